#include "Zoret_utilsImages.h"

#include "ColorQuantizationLibrary.h"

#include <algorithm>
#include <cstring>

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
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(image.IsGray() ? pf8bit : pf24bit);
    const int w = image.Width(), h = image.Height();
    bitmap->SetSize(w, h);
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
    auto result = std::make_unique<TBitmap>(w, h, pf8bit);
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
    TBitmap stretched(width, height, pf24bit);
    picture.Draw(stretched, Rect(0, 0, width, height));
    // A JPEG image takes the stretched pixels over instead of copying them.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&picture))
        jpeg->CopyFrom(std::move(stretched));
    else
        picture.Assign(stretched);
}

namespace {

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

std::unique_ptr<TBitmap> SepiaBitmap(TJPEGImage& image, int depth, bool takeDecode)
{
    const bool ownDecode = takeDecode && !image.HasBitmap();
    const bool grey = image.IsGray();
    const int w = image.Width(), h = image.Height();
    // The palette is read before the decode, as GraphicToBitmap does.
    const TOptPalette palette = image.Palette();
    const TBitmap& decoded = image.EnsureBitmap();
    const TPixelFormat pf = decoded.PixelFormat();
    const bool direct = decoded.Width() == w && decoded.Height() == h &&
                        (pf == pf8bit || (pf == pf24bit && !grey));
    if (!direct) {
        // What GraphicToBitmap makes of the decoded picture, toned.
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(grey ? pf8bit : pf24bit);
        bitmap->SetSize(w, h);
        if (palette)
            bitmap->SetPalette(palette);
        StretchDrawBitmap(*bitmap, Rect(0, 0, w, h), decoded);
        ApplySepia(*bitmap, depth);
        return bitmap;
    }

    const TSepiaTone tone(depth);
    if (pf == pf24bit && ownDecode) {
        std::unique_ptr<TBitmap> own = image.TakeBitmap();
        for (int y = 0; y < h; ++y)
            tone.Row(own->ScanLine(y), own->ScanLine(y), w);
        return own;
    }
    auto toned = std::make_unique<TBitmap>(w, h, pf24bit);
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
