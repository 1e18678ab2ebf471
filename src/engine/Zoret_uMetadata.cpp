#include "Zoret_uMetadata.h"

#include "JPEGImage.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <exception>
#include <mutex>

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

}  // namespace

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

std::vector<TJPEGSegment> SegmentsForCopy(const TJPEGMetadata& original, int width, int height)
{
    std::vector<TJPEGSegment> out;
    out.reserve(original.Segments.size());
    for (const TJPEGSegment& s : original.Segments) {
        const TSegmentKind kind = SegmentKind(s);
        if (kind == skExif || kind == skXmp) {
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

void PrepareCopyEncoding(TJPEGImage& copy, const TJPEGMetadata& original, bool grayCopy, bool keepMetadata,
                         bool optimizedCoding)
{
    copy.EncodeOptimize = optimizedCoding;
    copy.EncodeIccProfile = ProfileForCopy(original, grayCopy);
    const TBitmap* b = copy.Decoded();
    copy.EncodeSegments = keepMetadata && b ? SegmentsForCopy(original, b->Width(), b->Height())
                                            : std::vector<TJPEGSegment>();
}
