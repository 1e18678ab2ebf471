#include "JPEGMetadata.h"

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

const char kExifSignature[] = "Exif\0\0";  // 6 bytes
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero byte
const char kXmpExtSignature[] = "http://ns.adobe.com/xmp/extension/";
const char kIptcSignature[] = "Photoshop 3.0";
const char kIccSignature[] = "ICC_PROFILE";  // followed by a zero byte, sequence number, count
constexpr size_t kIccHeader = 14;

bool StartsWith(const std::vector<uint8_t>& d, const char* sig, size_t n)
{
    return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

bool StartsWith(const uint8_t* d, size_t size, const char* sig, size_t n)
{
    return size >= n && std::memcmp(d, sig, n) == 0;
}

// Reads from a TIFF structure in its byte order; every read is checked by
// the caller against the structure's size first.
struct TiffReader {
    const uint8_t* p;
    size_t size;
    bool little;
    uint32_t U16(size_t at) const
    {
        return little ? uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 : uint32_t(p[at]) << 8 | uint32_t(p[at + 1]);
    }
    uint32_t U32(size_t at) const
    {
        return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
    }
};

// One ICC chunk found in the file: where its part of the profile lies.
struct IccChunk {
    const uint8_t* data;
    size_t size;
};

// Puts the chunks together in sequence order. They must all name the same
// count, and every number from 1 to the count must appear exactly once.
std::vector<uint8_t> AssembleIcc(const std::vector<IccChunk>& chunks, const std::vector<int>& seq, int count)
{
    if (chunks.empty() || count <= 0 || int(chunks.size()) != count)
        return {};
    std::vector<const IccChunk*> bySeq(size_t(count) + 1, nullptr);
    size_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const int n = seq[i];
        if (n < 1 || n > count || bySeq[size_t(n)])
            return {};
        bySeq[size_t(n)] = &chunks[i];
        total += chunks[i].size;
    }
    std::vector<uint8_t> profile;
    profile.reserve(total);
    for (int n = 1; n <= count; ++n)
        profile.insert(profile.end(), bySeq[size_t(n)]->data, bySeq[size_t(n)]->data + bySeq[size_t(n)]->size);
    return profile;
}

}  // namespace

TSegmentKind SegmentKind(const TJPEGSegment& s)
{
    switch (s.Marker) {
    case kMarkerApp1:
        if (StartsWith(s.Data, kExifSignature, 6))
            return skExif;
        if (StartsWith(s.Data, kXmpSignature, sizeof kXmpSignature))
            return skXmp;
        if (StartsWith(s.Data, kXmpExtSignature, sizeof kXmpExtSignature))
            return skXmpExtension;
        return skOther;
    case kMarkerApp2:
        return StartsWith(s.Data, kIccSignature, sizeof kIccSignature) ? skIcc : skOther;
    case kMarkerApp13:
        return StartsWith(s.Data, kIptcSignature, sizeof kIptcSignature) ? skIptc : skOther;
    case kMarkerCom:
        return skComment;
    default:
        return skOther;
    }
}

int ExifOrientation(const uint8_t* tiff, size_t size)
{
    if (!tiff || size < 8)
        return 1;
    TiffReader r{tiff, size, false};
    if (tiff[0] == 'I' && tiff[1] == 'I')
        r.little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    if (r.U16(2) != 42)
        return 1;
    // Only IFD0 is read, and only within the block: no offsets are followed
    // beyond the one to IFD0, so no chain can loop.
    const uint64_t ifd = r.U32(4);
    if (ifd + 2 > size)
        return 1;
    const uint32_t count = r.U16(size_t(ifd));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
        if (entry + 12 > size)
            return 1;
        const size_t e = size_t(entry);
        if (r.U16(e) != 0x0112)
            continue;
        const uint32_t type = r.U16(e + 2);
        if (type != 3 || r.U32(e + 4) < 1)  // SHORT, value held in the entry
            return 1;
        const uint32_t v = r.U16(e + 8);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

std::string IccColorSpace(const std::vector<uint8_t>& profile)
{
    if (profile.size() < 132)
        return {};
    const uint32_t declared = uint32_t(profile[0]) << 24 | uint32_t(profile[1]) << 16 | uint32_t(profile[2]) << 8 |
                              uint32_t(profile[3]);
    if (declared != profile.size() || std::memcmp(profile.data() + 36, "acsp", 4) != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(profile.data()) + 16, 4);
}

TJPEGMetadata ReadJpegMetadata(const uint8_t* data, size_t size)
{
    TJPEGMetadata m;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return m;
    std::vector<IccChunk> icc;
    std::vector<int> iccSeq;
    int iccCount = -1;
    bool iccBroken = false;
    bool haveExif = false, haveXmp = false;
    size_t kept = 0, keptExtension = 0, keptExtensionSegments = 0;
    size_t pos = 2;
    // Walk the marker segments up to the first scan. Anything that does not
    // look like a segment ends the walk; a segment that runs past the end of
    // the data is not used.
    while (pos < size) {
        if (data[pos] != 0xFF)
            break;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            break;
        const uint8_t marker = data[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;  // markers without a length
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA)
            break;
        if (pos + 2 > size)
            break;
        const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        if (length < 2 || pos + length > size)
            break;
        const uint8_t* payload = data + pos + 2;
        const size_t n = length - 2;
        pos += length;

        if (marker == kMarkerApp2) {
            if (StartsWith(payload, n, kIccSignature, sizeof kIccSignature) && n >= kIccHeader) {
                const int count = payload[13];
                if (iccCount >= 0 && count != iccCount)
                    iccBroken = true;
                iccCount = count;
                // More chunks than any count can name: the profile is broken
                // anyway, and the list stays small.
                if (icc.size() <= 255) {
                    icc.push_back(IccChunk{payload + kIccHeader, n - kIccHeader});
                    iccSeq.push_back(payload[12]);
                } else {
                    iccBroken = true;
                }
            }
            continue;
        }

        TSegmentKind kind = skOther;
        if (marker == kMarkerApp1 && StartsWith(payload, n, kExifSignature, 6)) {
            if (haveExif)
                continue;  // readers use the first EXIF block only
            haveExif = true;
            m.Orientation = ExifOrientation(payload + 6, n - 6);
            kind = skExif;
        } else if (marker == kMarkerApp1 && StartsWith(payload, n, kXmpSignature, sizeof kXmpSignature)) {
            if (haveXmp)
                continue;
            haveXmp = true;
            kind = skXmp;
        } else if (marker == kMarkerApp1 && StartsWith(payload, n, kXmpExtSignature, sizeof kXmpExtSignature)) {
            kind = skXmpExtension;
        } else if (marker == kMarkerApp13 && StartsWith(payload, n, kIptcSignature, sizeof kIptcSignature)) {
            kind = skIptc;
        } else if (marker == kMarkerCom) {
            kind = skComment;
        }
        if (kind == skOther)
            continue;
        if (kind == skXmpExtension) {
            if (keptExtension + n > kMaxXmpExtensionBytes) {
                m.XmpExtensionCut = true;
                continue;
            }
            keptExtension += n;
            ++keptExtensionSegments;
        } else {
            if (m.Segments.size() - keptExtensionSegments >= kMaxKeptSegments || kept + n > kMaxKeptBytes)
                continue;
            kept += n;
        }
        m.Segments.push_back(TJPEGSegment{marker, std::vector<uint8_t>(payload, payload + n)});
    }
    if (!iccBroken)
        m.IccProfile = AssembleIcc(icc, iccSeq, iccCount);
    return m;
}

void WriteJpegSegments(jpeg_compress_struct* cinfo, const std::vector<uint8_t>& icc,
                       const std::vector<TJPEGSegment>& segments)
{
    // Only references and plain values live here: the library may leave
    // this function through its error hook.
    for (size_t i = 0; i < segments.size(); ++i) {
        const TJPEGSegment& s = segments[i];
        if (s.Marker < kMarkerApp2)
            jpeg_write_marker(cinfo, s.Marker, s.Data.data(), unsigned(s.Data.size()));
    }
    if (!icc.empty())
        jpeg_write_icc_profile(cinfo, icc.data(), unsigned(icc.size()));
    for (size_t i = 0; i < segments.size(); ++i) {
        const TJPEGSegment& s = segments[i];
        if (s.Marker > kMarkerApp2)
            jpeg_write_marker(cinfo, s.Marker, s.Data.data(), unsigned(s.Data.size()));
    }
}
