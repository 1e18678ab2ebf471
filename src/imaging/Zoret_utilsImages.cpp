#include "Zoret_utilsImages.h"

#include "ColorQuantizationLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

std::unique_ptr<TJPEGImage> BitmapToJpeg(TBitmap& bitmap)
{
    auto image = std::make_unique<TJPEGImage>();
    image->SetPalette(bitmap.Palette());
    bitmap.SetPixelFormat(pf24bit);
    image->CopyFrom(bitmap);
    return image;
}

std::unique_ptr<TJPEGImage> BitmapToJpeg(std::unique_ptr<TBitmap> bitmap)
{
    auto image = std::make_unique<TJPEGImage>();
    image->SetPalette(bitmap->Palette());
    bitmap->SetPixelFormat(pf24bit);
    image->CopyFrom(std::move(*bitmap));
    return image;
}

std::unique_ptr<TBitmap> GraphicToBitmap(TJPEGImage& image)
{
    // A picture the decode will refuse is refused before its bitmap exists.
    image.CheckDecode();
    auto bitmap = std::make_unique<TBitmap>();
    const int w = image.Width(), h = image.Height();
    // Drawn whole below.
    bitmap->Reshape(w, h, image.IsGray() ? pf8bit : pf24bit);
    // The palette is read before the draw, which may decode the image.
    const TOptPalette palette = image.Palette();
    if (palette)
        bitmap->SetPalette(palette);
    image.Draw(*bitmap, Rect(0, 0, w, h));
    return bitmap;
}

std::unique_ptr<TBitmap> QuantizeBitmap(const TBitmap& source, int colorBits)
{
    const int w = source.Width(), h = source.Height();
    auto result = std::make_unique<TBitmap>(w, h, pf8bit, UnsetPixels);
    TColorQuantizer quantizer(256, colorBits);
    quantizer.ScanBitmap(source);
    TPalette table = result->ColorTable();
    quantizer.FillColorTable(table);
    const size_t produced = size_t(std::min<int32_t>(quantizer.LeafTotal(), 256));
    if (produced > 0)
        std::fill(table.begin() + long(produced), table.end(), table[produced - 1]);
    result->SetColorTable(table);
    StretchDrawBitmap(*result, Rect(0, 0, w, h), source);
    return result;
}

void ResizeGraphic(TGraphic& picture, int width, int height)
{
    // The source's own refusal comes before the target is allocated.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&picture))
        jpeg->CheckDecode();
    TBitmap stretched(width, height, pf24bit, UnsetPixels);
    picture.Draw(stretched, Rect(0, 0, width, height));
    // A JPEG image takes the stretched pixels over instead of copying them.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&picture))
        jpeg->CopyFrom(std::move(stretched));
    else
        picture.Assign(stretched);
}

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZORET_SEPIA_SSSE3 1

// Shuffle masks between 16 blue, green, red pixels (48 bytes in three
// vectors) and one vector per channel: split[ch][v] picks channel ch's bytes
// out of vector v, join[v][ch] places channel ch's bytes into vector v; a
// lane of 0x80 stays 0, so the three picks of a result are or-ed together.
struct TBgrShuffles {
    alignas(16) uint8_t split[3][3][16];
    alignas(16) uint8_t join[3][3][16];

    TBgrShuffles()
    {
        for (int ch = 0; ch < 3; ++ch)
            for (int v = 0; v < 3; ++v)
                for (int lane = 0; lane < 16; ++lane) {
                    const int from = 3 * lane + ch;  // byte of the 48 holding this lane
                    split[ch][v][lane] = uint8_t(from / 16 == v ? from % 16 : 0x80);
                    const int to = 16 * v + lane;  // byte of the 48 being filled
                    join[v][ch][lane] = uint8_t(to % 3 == ch ? to / 3 : 0x80);
                }
    }
};

// Tones the first count / 16 * 16 pixels of src into dst (which may be src)
// 16 at a time, by the same formula as the table; returns how many it toned.
__attribute__((target("ssse3"))) int SepiaBlocksSsse3(const uint8_t* src, uint8_t* dst, int count, int depth)
{
    static const TBgrShuffles masks;
    const auto mask = [](const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i third = _mm_set1_epi16(short(0xAAAB));  // (sum * 0xAAAB) >> 17 == sum / 3 below 2^16
    // clamp(grey + d, 0, 255) is a saturating add of d or subtract of -d.
    const int green = std::min(std::abs(depth), 255), red = std::min(2 * std::abs(depth), 255);
    const __m128i greenBy = _mm_set1_epi8(char(green)), redBy = _mm_set1_epi8(char(red));
    const bool up = depth >= 0;
    const int blocks = count / 16;
    for (int i = 0; i < blocks; ++i, src += 48, dst += 48) {
        __m128i in[3];
        for (int v = 0; v < 3; ++v)
            in[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * v));
        __m128i ch[3];
        for (int c = 0; c < 3; ++c)
            ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], mask(masks.split[c][0])),
                                              _mm_shuffle_epi8(in[1], mask(masks.split[c][1]))),
                                 _mm_shuffle_epi8(in[2], mask(masks.split[c][2])));
        const __m128i sumLo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(ch[0], zero), _mm_unpacklo_epi8(ch[1], zero)),
                                            _mm_unpacklo_epi8(ch[2], zero));
        const __m128i sumHi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(ch[0], zero), _mm_unpackhi_epi8(ch[1], zero)),
                                            _mm_unpackhi_epi8(ch[2], zero));
        const __m128i grey = _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(sumLo, third), 1),
                                              _mm_srli_epi16(_mm_mulhi_epu16(sumHi, third), 1));
        const __m128i out[3] = {grey, up ? _mm_adds_epu8(grey, greenBy) : _mm_subs_epu8(grey, greenBy),
                                up ? _mm_adds_epu8(grey, redBy) : _mm_subs_epu8(grey, redBy)};
        for (int v = 0; v < 3; ++v)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v),
                             _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(out[0], mask(masks.join[v][0])),
                                                       _mm_shuffle_epi8(out[1], mask(masks.join[v][1]))),
                                          _mm_shuffle_epi8(out[2], mask(masks.join[v][2]))));
    }
    return blocks * 16;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// The sepia tone of every colour: its grey level (the channel sum divided by
// 3) as blue, and the green and red that grey level takes.
class TSepiaTone {
public:
    explicit TSepiaTone(int depth)
    {
        // Beyond +-255 the results no longer change; the clamp keeps the sums
        // below from overflowing. A negative depth darkens red and green down
        // to 0 rather than wrapping.
        depth = std::clamp(depth, -255, 255);
        FDepth = depth;
        for (int s = 0; s < 766; ++s) {
            const int g = s / 3;
            FToned[s][0] = uint8_t(g);
            FToned[s][1] = uint8_t(std::clamp(g + depth, 0, 255));
            FToned[s][2] = uint8_t(std::clamp(g + 2 * depth, 0, 255));
            FToned[s][3] = 0;
        }
    }

    // Tones count blue, green, red triples from src into dst, which may be
    // src itself. Each pixel is one look-up by channel sum and one 4-byte
    // store whose fourth byte the next pixel overwrites, so every pixel is
    // read before the store ahead of it; the last pixel stores three bytes.
    void Row(const uint8_t* src, uint8_t* dst, int count) const
    {
#ifdef ZORET_SEPIA_SSSE3
        if (count >= 16 && HasSsse3()) {
            const int done = SepiaBlocksSsse3(src, dst, count, FDepth);
            src += 3 * size_t(done);
            dst += 3 * size_t(done);
            count -= done;
        }
#endif
        if (count <= 0)
            return;
        unsigned sum = unsigned(src[0]) + src[1] + src[2];
        for (int x = 1; x < count; ++x) {
            src += 3;
            const unsigned next = unsigned(src[0]) + src[1] + src[2];
            std::memcpy(dst, FToned[sum], 4);
            dst += 3;
            sum = next;
        }
        std::memcpy(dst, FToned[sum], 3);
    }

    // Tones count indexes of src through lut, the toned blue, green, red of
    // every index and a spare byte, stored as Row stores them.
    static void IndexedRow(const uint8_t* src, uint8_t* dst, int count, const uint8_t (*lut)[4])
    {
        if (count <= 0)
            return;
        for (int x = 0; x + 1 < count; ++x, dst += 3)
            std::memcpy(dst, lut[src[x]], 4);
        std::memcpy(dst, lut[src[count - 1]], 3);
    }

private:
    int FDepth;
    // The toned blue, green, red of every channel sum, and a spare byte.
    alignas(4) uint8_t FToned[766][4];
};

}  // namespace

void ApplySepia(TBitmap& bitmap, int depth)
{
    bitmap.SetPixelFormat(pf24bit);
    const TSepiaTone tone(depth);
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y)
        tone.Row(bitmap.ScanLine(y), bitmap.ScanLine(y), w);
}

TSepiaRows SepiaRows(int depth)
{
    TSepiaRows rows;
    rows.Filter = [](const void* t, uint8_t* row, int width) {
        static_cast<const TSepiaTone*>(t)->Row(row, row, width);
    };
    rows.Context = std::make_shared<const TSepiaTone>(depth);
    return rows;
}

std::unique_ptr<TBitmap> SepiaBitmap(TJPEGImage& image, int depth, bool takeDecode)
{
    const bool grey = image.IsGray();
    const int w = image.Width(), h = image.Height();
    // The palette is read before the decode, as GraphicToBitmap does.
    const TOptPalette palette = image.Palette();
    const TSepiaTone tone(depth);
    std::unique_ptr<TBitmap> own;
    if (takeDecode && !image.HasBitmap() && !grey) {
        // A 24-bit decode is toned row by row while each row is fresh.
        own = image.DecodeFiltered(
            [](const void* t, uint8_t* row, int width) { static_cast<const TSepiaTone*>(t)->Row(row, row, width); },
            &tone);
        if (own->PixelFormat() == pf24bit) {
            if (own->Width() == w && own->Height() == h)
                return own;
            own.reset();  // a copy would have been stretched: decode plainly
        }
    }
    const TBitmap& decoded = own ? *own : image.EnsureBitmap();
    const TPixelFormat pf = decoded.PixelFormat();
    const bool direct = decoded.Width() == w && decoded.Height() == h &&
                        (pf == pf8bit || (pf == pf24bit && !grey));
    if (!direct) {
        // What GraphicToBitmap makes of the decoded picture, toned.
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Reshape(w, h, grey ? pf8bit : pf24bit);
        if (palette)
            bitmap->SetPalette(palette);
        StretchDrawBitmap(*bitmap, Rect(0, 0, w, h), decoded);
        ApplySepia(*bitmap, depth);
        return bitmap;
    }

    auto toned = std::make_unique<TBitmap>(w, h, pf24bit, UnsetPixels);
    if (pf == pf24bit) {
        for (int y = 0; y < h; ++y)
            tone.Row(decoded.ScanLine(y), toned->ScanLine(y), w);
        return toned;
    }
    // An 8-bit decode: the colour each index stands for, toned once. A grey
    // picture's copy would hold the nearest colour of its own table (the
    // halftone table overlaid with the palette), a colour picture's copy the
    // index's own colour.
    TPalette table;
    if (grey) {
        table = HalftonePalette();
        if (palette)
            std::copy(palette->begin(), palette->begin() + long(std::min<size_t>(palette->size(), 256)),
                      table.begin());
    }
    const TPalette& source = decoded.ColorTable();
    uint8_t lut[256][4];
    for (size_t i = 0; i < 256; ++i) {
        TRGBQuad c = i < source.size() ? source[i] : TRGBQuad{};
        if (grey)
            c = table[size_t(NearestColorIndex(table, c.rgbRed, c.rgbGreen, c.rgbBlue))];
        const uint8_t bgr[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
        tone.Row(bgr, lut[i], 1);
        lut[i][3] = 0;
    }
    for (int y = 0; y < h; ++y)
        TSepiaTone::IndexedRow(decoded.ScanLine(y), toned->ScanLine(y), w, lut);
    return toned;
}
