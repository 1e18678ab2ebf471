#pragma once
// What a recompressed copy keeps of its original besides the pixels: the
// colour profile where it fits the copy's colours, and by choice the EXIF,
// XMP and IPTC blocks and comments, brought up to date for the copy.

#include "JPEGMetadata.h"

class TJPEGImage;

#include <cstdint>
#include <vector>

// The original's colour profile when it describes the copy's colour space
// (an RGB profile for a colour copy, a grey one for a grey copy); else none.
std::vector<uint8_t> ProfileForCopy(const TJPEGMetadata& original, bool grayCopy);

// What becomes of the extension of the original's XMP packet (the part
// that does not fit one segment, carried in chunks that the packet
// announces by their GUID, xmpNote:HasExtendedXMP) in a copy.
enum TXmpExtensionState {
    xeNone,        // no extension announced
    xeWhole,       // every chunk is there and fits: the copy keeps them all
    xeIncomplete,  // chunks are missing or do not fit together: left out
    xeTooLarge,    // beyond the limit of kept metadata: left out
};

TXmpExtensionState XmpExtensionStateOf(const TJPEGMetadata& original);

// The original's EXIF, XMP and IPTC blocks and comments for an upright copy
// of width x height pixels: the EXIF block says orientation 1 (when it has
// the tag) and the copy's pixel dimensions (also in IFD0's width and length
// where it has them), and loses its thumbnail; an XMP
// packet that names the orientation or the size says the same. A block that
// needs editing but cannot be read or written back is left out. The XMP
// extension is kept whole, or left out together with its announcement in
// the packet (XmpExtensionStateOf); chunks that no packet announces are
// left out.
std::vector<TJPEGSegment> SegmentsForCopy(const TJPEGMetadata& original, int width, int height);

// The original's segments unchanged, for a copy of the same pixels, except
// for the XMP extension: kept whole, or left out together with its
// announcement, as above.
std::vector<TJPEGSegment> SegmentsWithWholeXmpExtension(const TJPEGMetadata& original);

// An EXIF segment's content ("Exif\0\0" and the TIFF structure) edited as
// above; empty when it cannot be.
std::vector<uint8_t> EditedExif(const std::vector<uint8_t>& exif, int width, int height);

// Readies the copy's next encoding: optimized Huffman tables or not, the
// original's profile where it fits, and with keepMetadata its metadata for
// the copy's present size (the size of its bitmap).
void PrepareCopyEncoding(TJPEGImage& copy, const TJPEGMetadata& original, bool grayCopy, bool keepMetadata,
                         bool optimizedCoding);

// An XMP segment's content (signature and packet) edited as above: returned
// unchanged when the packet names neither orientation nor size, empty when
// it does but cannot be edited.
std::vector<uint8_t> EditedXmp(const std::vector<uint8_t>& xmp, int width, int height);
