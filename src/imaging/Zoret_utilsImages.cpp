#include "Zoret_utilsImages.h"

#include "ColorQuantizationLibrary.h"

#include <algorithm>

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

void ApplySepia(TBitmap& bitmap, int depth)
{
    bitmap.SetPixelFormat(pf24bit);
    // Beyond +-255 the results no longer change; the clamp keeps the sums
    // below from overflowing. A negative depth darkens red and green down
    // to 0 rather than wrapping.
    depth = std::clamp(depth, -255, 255);
    // Tone of every grey level, and grey level of every channel sum.
    uint8_t red[256], green[256], grey[766];
    for (int g = 0; g < 256; ++g) {
        red[g] = uint8_t(std::clamp(g + 2 * depth, 0, 255));
        green[g] = uint8_t(std::clamp(g + depth, 0, 255));
    }
    for (int s = 0; s < 766; ++s)
        grey[s] = uint8_t(s / 3);
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const uint8_t g = grey[p[0] + p[1] + p[2]];
            p[0] = g;
            p[1] = green[g];
            p[2] = red[g];
        }
    }
}
