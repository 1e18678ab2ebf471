#pragma once
// What a JPEG file carries besides its pixels: the EXIF orientation, the
// colour profile, and the EXIF, XMP and IPTC blocks and comments that a
// saved copy may keep. Reading never fails: a block that is broken, cut off
// or out of bounds is simply not there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct jpeg_compress_struct;

constexpr uint8_t kMarkerApp1 = 0xE1;
constexpr uint8_t kMarkerApp2 = 0xE2;
constexpr uint8_t kMarkerApp13 = 0xED;
constexpr uint8_t kMarkerCom = 0xFE;

// One marker segment: its marker byte (0xE0..0xEF for APPn, 0xFE for a
// comment) and its content without marker and length.
struct TJPEGSegment {
    uint8_t Marker = 0;
    std::vector<uint8_t> Data;
    bool operator==(const TJPEGSegment& o) const { return Marker == o.Marker && Data == o.Data; }
};

enum TSegmentKind { skOther, skExif, skXmp, skXmpExtension, skIptc, skComment, skIcc };

// What a segment holds, judged by its marker and signature.
TSegmentKind SegmentKind(const TJPEGSegment& s);

struct TJPEGMetadata {
    // EXIF orientation 1..8 (1: stored upright, also when there is no tag).
    int Orientation = 1;
    // The whole colour profile, reassembled from its chunks; empty when the
    // file has none or its chunks do not fit together.
    std::vector<uint8_t> IccProfile;
    // The first EXIF block, the first XMP packet with its extensions, IPTC
    // blocks and comments, in file order (at most kMaxKeptSegments of them
    // and kMaxKeptBytes in all, not counting the XMP extension's segments,
    // of which at most kMaxXmpExtensionBytes are kept; the rest is left
    // out).
    std::vector<TJPEGSegment> Segments;
    // Segments of the XMP extension were left out for that limit.
    bool XmpExtensionCut = false;
};

constexpr size_t kMaxKeptSegments = 64;
constexpr size_t kMaxKeptBytes = 1024 * 1024;
// An XMP packet's extension (the part beyond one segment: a depth map, an
// editor's history) can take megabytes.
constexpr size_t kMaxXmpExtensionBytes = 64 * 1024 * 1024;

// Reads the segments in front of the first scan of JPEG file bytes.
TJPEGMetadata ReadJpegMetadata(const uint8_t* data, size_t size);

// The orientation tag (0x0112) of IFD0 of an EXIF block's TIFF structure
// (the bytes after "Exif\0\0"); 1 when the tag is missing, out of range or
// the structure is broken.
int ExifOrientation(const uint8_t* tiff, size_t size);

// The colour space of a profile's header ("RGB ", "GRAY", "CMYK", ...);
// empty when the profile is too short or its declared size is wrong.
std::string IccColorSpace(const std::vector<uint8_t>& profile);

// True for orientations that swap width and height (5 to 8).
inline bool OrientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Writes the segments with markers below APP2 (EXIF, XMP), then the profile
// as APP2 chunks, then the other segments, each group in the given order;
// called between jpeg_start_compress and the first row. Library errors leave
// through the library's error hook.
void WriteJpegSegments(jpeg_compress_struct* cinfo, const std::vector<uint8_t>& icc,
                       const std::vector<TJPEGSegment>& segments);
