#include "Zoret_uMetadata.h"

#include "JPEGImage.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace {

// The largest content of one marker segment.
constexpr size_t kMaxSegmentData = 65533;

void MuteExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Sets a tag only when the block already has it; every copy of it, since
// a broken block may name a tag twice and readers differ in which they use.
template <class T>
void UpdateIfPresent(Exiv2::ExifData& exif, const char* key, T value)
{
    const std::string k(key);
    for (Exiv2::Exifdatum& d : exif)
        if (d.key() == k)
            d = value;
}

// The XMP toolkit is set up once, with a lock for use from several threads.
// Exiv2 takes the lock only to register a namespace with the toolkit (each
// encode does so again for every namespace that is not built in, such as one
// a decoded packet brought); parsing and writing packets run without it, so
// the workers of a mass conversion do not wait on it for ordinary packets.
std::mutex g_xmpLock;

void LockXmp(void*, bool lock)
{
    if (lock)
        g_xmpLock.lock();
    else
        g_xmpLock.unlock();
}

bool XmpReady()
{
    static const bool ready = Exiv2::XmpParser::initialize(LockXmp, nullptr);
    return ready;
}

template <class T>
void UpdateIfPresent(Exiv2::XmpData& xmp, const char* key, T value)
{
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end())
        *it = value;
}

const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and a zero byte
const char kXmpExtSignature[] = "http://ns.adobe.com/xmp/extension/";  // and a zero byte

// An extension chunk: the signature, the GUID (32 hexadecimal digits), the
// extension's full length and this chunk's offset in it (both 32 bits, most
// significant byte first), then the chunk's part of the extension.
constexpr size_t kChunkGuid = sizeof kXmpExtSignature;
constexpr size_t kChunkHeader = kChunkGuid + 32 + 8;

uint32_t U32At(const std::vector<uint8_t>& d, size_t at)
{
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The GUID that an XMP packet announces its extension by, as the
// attribute or element xmpNote:HasExtendedXMP; empty when it announces none.
std::string AnnouncedGuid(const std::vector<uint8_t>& xmp)
{
    const std::string packet(xmp.begin(), xmp.end());
    const size_t at = packet.find("HasExtendedXMP");
    if (at == std::string::npos)
        return std::string();
    // The value follows the name, after "=" and a quote, or after ">".
    size_t v = at + std::strlen("HasExtendedXMP");
    while (v < packet.size() && (packet[v] == ' ' || packet[v] == '=' || packet[v] == '"' || packet[v] == '\'' ||
                                 packet[v] == '>' || packet[v] == '\t' || packet[v] == '\r' || packet[v] == '\n'))
        ++v;
    if (v + 32 > packet.size() || !std::all_of(packet.begin() + long(v), packet.begin() + long(v + 32), IsHexDigit))
        return "?";  // announced, but no extension can match it
    return packet.substr(v, 32);
}

// The extension of the first XMP packet: what becomes of it, and which
// segments (by index) a copy keeps of it.
struct TXmpExtension {
    TXmpExtensionState State = xeNone;
    std::vector<size_t> Kept;
};

TXmpExtension FindXmpExtension(const TJPEGMetadata& original)
{
    TXmpExtension e;
    std::string guid;
    for (const TJPEGSegment& s : original.Segments)
        if (SegmentKind(s) == skXmp) {
            guid = AnnouncedGuid(s.Data);
            break;
        }
    if (guid.empty())
        return e;
    // Its chunks, by offset; a chunk that came twice is kept once.
    struct TChunk {
        uint32_t Offset, Size;
        size_t Index;
    };
    std::vector<TChunk> chunks;
    uint32_t full = 0;
    bool consistent = true;
    for (size_t i = 0; i < original.Segments.size(); ++i) {
        const TJPEGSegment& s = original.Segments[i];
        if (SegmentKind(s) != skXmpExtension || s.Data.size() < kChunkHeader ||
            std::memcmp(s.Data.data() + kChunkGuid, guid.data(), 32) != 0)
            continue;
        const uint32_t length = U32At(s.Data, kChunkGuid + 32);
        if (!chunks.empty() && length != full)
            consistent = false;
        full = length;
        chunks.push_back(TChunk{U32At(s.Data, kChunkGuid + 36), uint32_t(s.Data.size() - kChunkHeader), i});
    }
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const TChunk& a, const TChunk& b) { return a.Offset < b.Offset; });
    uint64_t covered = 0;
    for (const TChunk& c : chunks) {
        if (c.Offset == covered && c.Size > 0) {
            covered += c.Size;
            e.Kept.push_back(c.Index);
        } else if (e.Kept.empty() || original.Segments[c.Index].Data != original.Segments[e.Kept.back()].Data) {
            consistent = false;  // a gap, an overlap, or an empty chunk
        }
    }
    if (consistent && !chunks.empty() && covered == full) {
        std::sort(e.Kept.begin(), e.Kept.end());  // in file order
        e.State = xeWhole;
    } else {
        e.Kept.clear();
        e.State = original.XmpExtensionCut ? xeTooLarge : xeIncomplete;
    }
    return e;
}

// An XMP segment's content without the announcement of an extension; empty
// when the packet cannot be edited.
std::vector<uint8_t> WithoutExtensionNote(const std::vector<uint8_t>& xmp)
{
    const size_t head = sizeof kXmpSignature;
    const std::string packet(xmp.begin() + long(head), xmp.end());
    MuteExiv2();
    try {
        Exiv2::XmpData data;
        if (!XmpReady() || Exiv2::XmpParser::decode(data, packet) != 0)
            return {};
        auto it = data.findKey(Exiv2::XmpKey("Xmp.xmpNote.HasExtendedXMP"));
        if (it != data.end())
            data.erase(it);
        std::string edited;
        if (Exiv2::XmpParser::encode(edited, data, Exiv2::XmpParser::useCompactFormat) != 0 ||
            head + edited.size() > kMaxSegmentData)
            return {};
        std::vector<uint8_t> out(xmp.begin(), xmp.begin() + long(head));
        out.insert(out.end(), edited.begin(), edited.end());
        // A packet left without a property is no loss.
        return edited.empty() || edited.find("HasExtendedXMP") != std::string::npos ? std::vector<uint8_t>() : out;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

TXmpExtensionState XmpExtensionStateOf(const TJPEGMetadata& original)
{
    return FindXmpExtension(original).State;
}

std::vector<uint8_t> ProfileForCopy(const TJPEGMetadata& original, bool grayCopy)
{
    const std::string space = IccColorSpace(original.IccProfile);
    if (space == (grayCopy ? "GRAY" : "RGB "))
        return original.IccProfile;
    return {};
}

std::vector<uint8_t> EditedExif(const std::vector<uint8_t>& exif, int width, int height)
{
    if (exif.size() <= 6 || exif.size() > kMaxSegmentData)
        return {};
    MuteExiv2();
    try {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(data, exif.data() + 6, uint32_t(exif.size() - 6));
        if (order == Exiv2::invalidByteOrder)
            return {};
        Exiv2::ExifThumb(data).erase();
        UpdateIfPresent(data, "Exif.Image.Orientation", uint16_t(1));
        data["Exif.Photo.PixelXDimension"] = uint32_t(width);
        data["Exif.Photo.PixelYDimension"] = uint32_t(height);
        // Some cameras and editors also give the main image's size in IFD0.
        UpdateIfPresent(data, "Exif.Image.ImageWidth", uint32_t(width));
        UpdateIfPresent(data, "Exif.Image.ImageLength", uint32_t(height));
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        if (blob.empty() || blob.size() + 6 > kMaxSegmentData)
            return {};
        std::vector<uint8_t> out(exif.begin(), exif.begin() + 6);
        out.insert(out.end(), blob.begin(), blob.end());
        return out;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return {};
}

std::vector<uint8_t> EditedXmp(const std::vector<uint8_t>& xmp, int width, int height)
{
    const size_t head = sizeof kXmpSignature;
    if (xmp.size() < head || std::memcmp(xmp.data(), kXmpSignature, head) != 0)
        return {};
    const std::string packet(xmp.begin() + long(head), xmp.end());
    // A packet that names neither the orientation nor the size stays as it is.
    bool names = false;
    for (const char* word : {"Orientation", "PixelXDimension", "PixelYDimension", "ImageWidth", "ImageLength"})
        names = names || packet.find(word) != std::string::npos;
    if (!names)
        return xmp;
    MuteExiv2();
    try {
        Exiv2::XmpData data;
        if (!XmpReady() || Exiv2::XmpParser::decode(data, packet) != 0)
            return {};
        UpdateIfPresent(data, "Xmp.tiff.Orientation", std::string("1"));
        UpdateIfPresent(data, "Xmp.exif.PixelXDimension", std::to_string(width));
        UpdateIfPresent(data, "Xmp.exif.PixelYDimension", std::to_string(height));
        UpdateIfPresent(data, "Xmp.tiff.ImageWidth", std::to_string(width));
        UpdateIfPresent(data, "Xmp.tiff.ImageLength", std::to_string(height));
        std::string edited;
        if (Exiv2::XmpParser::encode(edited, data, Exiv2::XmpParser::useCompactFormat) != 0 || edited.empty() ||
            head + edited.size() > kMaxSegmentData)
            return {};
        std::vector<uint8_t> out(xmp.begin(), xmp.begin() + long(head));
        out.insert(out.end(), edited.begin(), edited.end());
        return out;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return {};
}

namespace {
// The original's segments for a copy. The XMP extension is kept whole, or
// left out together with its announcement; with resized, the EXIF and XMP
// blocks are also edited for a copy of width x height pixels, upright.
std::vector<TJPEGSegment> CopiedSegments(const TJPEGMetadata& original, bool resized, int width, int height)
{
    std::vector<TJPEGSegment> out;
    out.reserve(original.Segments.size());
    const TXmpExtension extension = FindXmpExtension(original);
    for (size_t i = 0; i < original.Segments.size(); ++i) {
        const TJPEGSegment& s = original.Segments[i];
        const TSegmentKind kind = SegmentKind(s);
        if (kind == skXmpExtension) {
            if (std::binary_search(extension.Kept.begin(), extension.Kept.end(), i))
                out.push_back(s);
        } else if (kind == skXmp && (extension.State == xeIncomplete || extension.State == xeTooLarge)) {
            // An announcement of what the copy does not hold would make
            // readers look for it.
            std::vector<uint8_t> kept = WithoutExtensionNote(s.Data);
            if (resized && !kept.empty())
                kept = EditedXmp(kept, width, height);
            if (!kept.empty())
                out.push_back(TJPEGSegment{s.Marker, std::move(kept)});
        } else if (resized && (kind == skExif || kind == skXmp)) {
            std::vector<uint8_t> edited =
                kind == skExif ? EditedExif(s.Data, width, height) : EditedXmp(s.Data, width, height);
            if (!edited.empty())
                out.push_back(TJPEGSegment{s.Marker, std::move(edited)});
        } else {
            out.push_back(s);
        }
    }
    return out;
}
}  // namespace

std::vector<TJPEGSegment> SegmentsForCopy(const TJPEGMetadata& original, int width, int height)
{
    return CopiedSegments(original, true, width, height);
}

std::vector<TJPEGSegment> SegmentsWithWholeXmpExtension(const TJPEGMetadata& original)
{
    return CopiedSegments(original, false, 0, 0);
}

void PrepareCopyEncoding(TJPEGImage& copy, const TJPEGMetadata& original, bool grayCopy, bool keepMetadata,
                         bool optimizedCoding)
{
    copy.EncodeOptimize = optimizedCoding;
    copy.EncodeIccProfile = ProfileForCopy(original, grayCopy);
    const TBitmap* b = copy.Decoded();
    copy.EncodeSegments = keepMetadata && b ? SegmentsForCopy(original, b->Width(), b->Height())
                                            : std::vector<TJPEGSegment>();
}
