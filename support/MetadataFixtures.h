#pragma once
// Metadata blocks built byte by byte for the tests: EXIF (TIFF) structures,
// colour profiles and marker segments spliced into JPEG files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TiffEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;  // a SHORT value sits in the first two bytes of Value's field
};

// A TIFF structure whose IFD0 (at ifdOffset) holds the entries.
inline std::vector<uint8_t> TiffBlock(bool little, const std::vector<TiffEntry>& entries, uint32_t ifdOffset = 8)
{
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) {
        if (little)
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    u16(42);
    u32(ifdOffset);
    b.resize(ifdOffset < 8 ? 8 : ifdOffset);
    u16(uint32_t(entries.size()));
    for (const TiffEntry& e : entries) {
        u16(e.Tag);
        u16(e.Type);
        u32(e.Count);
        if (e.Type == 3) {
            u16(e.Value);
            u16(0);
        } else {
            u32(e.Value);
        }
    }
    u32(0);  // no next IFD
    return b;
}

// The content of an EXIF APP1 segment holding only an orientation.
inline std::vector<uint8_t> ExifWithOrientation(int orientation, bool little = true)
{
    std::vector<uint8_t> d{'E', 'x', 'i', 'f', 0, 0};
    const auto t = TiffBlock(little, {{0x0112, 3, 1, uint32_t(orientation)}});
    d.insert(d.end(), t.begin(), t.end());
    return d;
}

// A marker segment: 0xFF, the marker, the length and the content.
inline std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& data)
{
    const size_t n = data.size() + 2;
    std::vector<uint8_t> s{0xFF, marker, uint8_t(n >> 8), uint8_t(n & 0xFF)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

inline std::vector<uint8_t> Text(const std::string& s, bool zero = false)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (zero)
        v.push_back(0);
    return v;
}

// The JPEG file with raw segment bytes put right after its start marker.
inline std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& raw)
{
    jpeg.insert(jpeg.begin() + 2, raw.begin(), raw.end());
    return jpeg;
}

// A structurally valid colour profile of the given size and colour space
// ("RGB ", "GRAY", "CMYK"): header, a tag table with one private tag that
// fills the rest with a pattern.
inline std::vector<uint8_t> TestIccProfile(const char* space, uint32_t size)
{
    std::vector<uint8_t> p(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        p[at] = uint8_t(v >> 24);
        p[at + 1] = uint8_t(v >> 16);
        p[at + 2] = uint8_t(v >> 8);
        p[at + 3] = uint8_t(v);
    };
    put32(0, size);
    std::memcpy(&p[4], "none", 4);
    put32(8, 0x02100000);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    put32(128, 1);
    std::memcpy(&p[132], "zrtp", 4);
    put32(136, 144);
    put32(140, size - 144);
    for (uint32_t i = 144; i < size; ++i)
        p[i] = uint8_t(i * 7 + i / 251);
    return p;
}

// The APP2 segments that carry a profile in chunks of at most chunk bytes.
inline std::vector<uint8_t> IccSegments(const std::vector<uint8_t>& profile, size_t chunk = 65519)
{
    std::vector<uint8_t> out;
    const size_t count = (profile.size() + chunk - 1) / chunk;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> d = Text("ICC_PROFILE", true);
        d.push_back(uint8_t(i + 1));
        d.push_back(uint8_t(count));
        const size_t from = i * chunk, to = std::min(profile.size(), from + chunk);
        d.insert(d.end(), profile.begin() + long(from), profile.begin() + long(to));
        const auto s = Segment(0xE2, d);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The JPEG file without its APPn and comment segments (all else unchanged).
inline std::vector<uint8_t> WithoutAppAndComments(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const uint8_t m = jpeg[pos + 1];
        const size_t n = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (!((m >= 0xE0 && m <= 0xEF) || m == 0xFE))
            out.insert(out.end(), jpeg.begin() + long(pos), jpeg.begin() + long(pos + 2 + n));
        pos += 2 + n;
    }
    out.insert(out.end(), jpeg.begin() + long(std::min(pos, jpeg.size())), jpeg.end());
    return out;
}

// An EXIF block (orientation 6) whose IFD0 names itself as the next IFD and
// as the EXIF sub-IFD (0x8769).
inline std::vector<uint8_t> ExifWithLoopingIfds()
{
    std::vector<uint8_t> d{'E', 'x', 'i', 'f', 0, 0};
    auto tiff = TiffBlock(true, {{0x0112, 3, 1, 6}, {0x8769, 4, 1, 8}});
    tiff[tiff.size() - 4] = 8;  // next IFD: IFD0 again
    d.insert(d.end(), tiff.begin(), tiff.end());
    return d;
}

// An EXIF block (orientation 3, big-endian) whose thumbnail offset and
// length run far past the block.
inline std::vector<uint8_t> ExifWithThumbnailBeyondIt()
{
    std::vector<uint8_t> d{'E', 'x', 'i', 'f', 0, 0};
    const auto tiff = TiffBlock(false, {{0x0112, 3, 1, 3}, {0x0201, 4, 1, 0x7FFFFFF0}, {0x0202, 4, 1, 0x7FFFFFF0}});
    d.insert(d.end(), tiff.begin(), tiff.end());
    return d;
}

// The content of an XMP segment whose packet announces an extension by its
// GUID (xmpNote:HasExtendedXMP), with a title.
inline std::vector<uint8_t> XmpAnnouncing(const std::string& guid, const std::string& title = "Praia")
{
    std::vector<uint8_t> d = Text("http://ns.adobe.com/xap/1.0/", true);
    const auto packet = Text(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
        "xmlns:dc='http://purl.org/dc/elements/1.1/' xmpNote:HasExtendedXMP='" +
        guid + "'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" + title +
        "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
    d.insert(d.end(), packet.begin(), packet.end());
    return d;
}

// One chunk of an XMP extension: signature, GUID, the extension's full
// length and the chunk's offset (most significant byte first), its bytes.
inline std::vector<uint8_t> XmpExtensionChunk(const std::string& guid, uint32_t fullLength, uint32_t offset,
                                              const std::string& bytes)
{
    std::vector<uint8_t> d = Text("http://ns.adobe.com/xmp/extension/", true);
    d.insert(d.end(), guid.begin(), guid.end());
    for (uint32_t v : {fullLength, offset})
        d.insert(d.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    d.insert(d.end(), bytes.begin(), bytes.end());
    return d;
}

// The JPEG file without the n-th (from 0) segment whose content starts
// with the signature (all else unchanged).
inline std::vector<uint8_t> WithoutSegmentStartingWith(const std::vector<uint8_t>& jpeg, const std::string& signature,
                                                       int n)
{
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length - 2 >= signature.size() && pos + 4 + signature.size() <= jpeg.size() &&
            std::memcmp(&jpeg[pos + 4], signature.data(), signature.size()) == 0 && n-- == 0) {
            std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + long(pos));
            out.insert(out.end(), jpeg.begin() + long(pos + 2 + length), jpeg.end());
            return out;
        }
        pos += 2 + length;
    }
    return jpeg;
}

// How many segments of the JPEG file start with the signature.
inline int SegmentsStartingWith(const std::vector<uint8_t>& jpeg, const std::string& signature)
{
    int count = 0;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length - 2 >= signature.size() && pos + 4 + signature.size() <= jpeg.size() &&
            std::memcmp(&jpeg[pos + 4], signature.data(), signature.size()) == 0)
            ++count;
        pos += 2 + length;
    }
    return count;
}
