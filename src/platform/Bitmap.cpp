#include "Bitmap.h"

#include "Exceptions.h"
#include "Streams.h"

#include <algorithm>
#include <cstring>

namespace {
uint64_t g_maxBitmapBytes = uint64_t(2) << 30;  // 2 GiB

int BitsOf(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    }
    return 24;
}

bool Indexed(TPixelFormat pf)
{
    return pf == pf1bit || pf == pf4bit || pf == pf8bit;
}

TPalette MakeHalftone()
{
    // 216 colours of a 6x6x6 cube, then 40 greys that the cube lacks,
    // evenly spread between black and white.
    TPalette p;
    p.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(TRGBQuad{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
    for (int i = 1; p.size() < 256; ++i) {
        int v = i * 255 / 41;
        if (v % 51 == 0)
            v += 1;
        p.push_back(TRGBQuad{uint8_t(v), uint8_t(v), uint8_t(v), 0});
    }
    return p;
}
}  // namespace

const TPalette& HalftonePalette()
{
    static const TPalette p = MakeHalftone();
    return p;
}

uint64_t MaxBitmapBytes()
{
    return g_maxBitmapBytes;
}

void SetMaxBitmapBytes(uint64_t bytes)
{
    g_maxBitmapBytes = bytes;
}

TBitmap::TBitmap(int w, int h, TPixelFormat pf)
{
    Allocate(w, h, pf);
}

int TBitmap::BitsPerPixel() const
{
    return BitsOf(FFormat);
}

void TBitmap::Allocate(int w, int h, TPixelFormat pf)
{
    if (w < 0 || h < 0)
        throw EInvalidGraphicOperation("Invalid bitmap size");
    uint64_t rowBytes = (uint64_t(w) * BitsOf(pf) + 7) / 8;
    uint64_t total = rowBytes * uint64_t(h);
    if (total > g_maxBitmapBytes)
        throw EOutOfMemory("Not enough memory for a picture of " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels");
    std::vector<uint8_t> pixels;
    try {
        pixels.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory for a picture of " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels");
    }
    FPixels.swap(pixels);
    FWidth = w;
    FHeight = h;
    FFormat = pf;
    FRowBytes = size_t(rowBytes);
    if (Indexed(pf)) {
        if (FColorTable.size() != 256)
            FColorTable = HalftonePalette();
    } else {
        FColorTable.clear();
    }
}

void TBitmap::SetSize(int w, int h)
{
    if (w == FWidth && h == FHeight)
        return;
    TBitmap old;
    old.FPixels.swap(FPixels);
    old.FWidth = FWidth;
    old.FHeight = FHeight;
    old.FRowBytes = FRowBytes;
    Allocate(w, h, FFormat);
    size_t copyBytes = std::min(FRowBytes, old.FRowBytes);
    int rows = std::min(FHeight, old.FHeight);
    if (copyBytes)
        for (int y = 0; y < rows; ++y)
            std::memcpy(ScanLine(y), old.ScanLine(y), copyBytes);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat pf)
{
    if (pf == FFormat)
        return;
    TBitmap old(*this);
    old.OnChange = nullptr;
    old.OnProgress = nullptr;
    TPalette table = FColorTable;
    Allocate(FWidth, FHeight, pf);
    if (Indexed(old.FFormat) && pf == pf24bit) {
        int bits = BitsOf(old.FFormat);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* s = old.ScanLine(y);
            uint8_t* d = ScanLine(y);
            for (int x = 0; x < FWidth; ++x) {
                int idx;
                if (bits == 8)
                    idx = s[x];
                else if (bits == 4)
                    idx = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    idx = (s[x >> 3] >> (7 - (x & 7))) & 1;
                const TRGBQuad& c = table[idx];
                d[3 * x] = c.rgbBlue;
                d[3 * x + 1] = c.rgbGreen;
                d[3 * x + 2] = c.rgbRed;
            }
        }
    } else if (old.FFormat == pf24bit && pf == pf8bit) {
        StretchDrawBitmap(*this, TRect{0, 0, FWidth, FHeight}, old);
    } else if (Indexed(old.FFormat) && Indexed(pf)) {
        FColorTable = table;
        if (old.FFormat == pf8bit && pf == pf8bit)
            FPixels = old.FPixels;
    }
    // Any other change (16/32-bit) starts from blank pixels.
    Changed();
}

void TBitmap::SetColorTable(const TPalette& colors)
{
    if (!Indexed(FFormat))
        return;
    size_t n = std::min<size_t>(colors.size(), 256);
    std::copy(colors.begin(), colors.begin() + n, FColorTable.begin());
    PaletteModified = true;
    Changed();
}

void TBitmap::Clear()
{
    FPixels.clear();
    FPixels.shrink_to_fit();
    FWidth = FHeight = 0;
    FRowBytes = 0;
}

void TBitmap::Draw(TBitmap& target, const TRect& r)
{
    StretchDrawBitmap(target, r, *this);
}

void TBitmap::Assign(TGraphic& src)
{
    if (auto* b = dynamic_cast<TBitmap*>(&src)) {
        if (b == this)
            return;
        FWidth = b->FWidth;
        FHeight = b->FHeight;
        FFormat = b->FFormat;
        FRowBytes = b->FRowBytes;
        FPixels = b->FPixels;
        FColorTable = b->FColorTable;
        Changed();
        return;
    }
    // Any other picture: draw it onto a 24-bit bitmap of its size.
    int w = src.Width(), h = src.Height();
    Allocate(w, h, pf24bit);
    src.Draw(*this, TRect{0, 0, w, h});
    Changed();
}

TOptPalette TBitmap::Palette()
{
    if (Indexed(FFormat))
        return FColorTable;
    return std::nullopt;
}

void TBitmap::SetPalette(const TOptPalette& p)
{
    if (p)
        SetColorTable(*p);
}

// ---- Windows BMP files ------------------------------------------------------

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
}  // namespace

void TBitmap::SaveToStream(TStream& s)
{
    // 8-bit bitmaps keep their 256-entry table; every other format is
    // written as 24 bits per pixel.
    if (FFormat != pf8bit && FFormat != pf24bit) {
        TBitmap copy(*this);
        copy.SetPixelFormat(pf24bit);
        copy.SaveToStream(s);
        return;
    }
    const bool pal = FFormat == pf8bit;
    const uint32_t bpp = pal ? 8 : 24;
    const uint64_t stride = (uint64_t(FWidth) * bpp / 8 + 3) & ~uint64_t(3);
    const uint32_t tableBytes = pal ? 256 * 4 : 0;
    const uint32_t offBits = 14 + 40 + tableBytes;
    const uint64_t imageBytes = stride * uint64_t(FHeight);
    if (imageBytes + offBits > 0xFFFFFFFFull)
        throw EInvalidGraphicOperation("Bitmap too large for a BMP file");

    std::vector<uint8_t> head;
    head.reserve(offBits);
    head.push_back('B');
    head.push_back('M');
    Put32(head, uint32_t(offBits + imageBytes));
    Put32(head, 0);
    Put32(head, offBits);
    Put32(head, 40);
    Put32(head, uint32_t(FWidth));
    Put32(head, uint32_t(FHeight));  // positive: bottom row first
    Put16(head, 1);
    Put16(head, uint16_t(bpp));
    Put32(head, 0);  // BI_RGB
    Put32(head, uint32_t(imageBytes));
    Put32(head, 0);
    Put32(head, 0);
    Put32(head, pal ? 256 : 0);
    Put32(head, 0);
    if (pal)
        for (const TRGBQuad& c : FColorTable) {
            head.push_back(c.rgbBlue);
            head.push_back(c.rgbGreen);
            head.push_back(c.rgbRed);
            head.push_back(0);
        }
    s.Write(head.data(), head.size());
    std::vector<uint8_t> row(size_t(stride), 0);
    for (int y = FHeight - 1; y >= 0; --y) {
        std::memcpy(row.data(), ScanLine(y), FRowBytes);
        s.Write(row.data(), row.size());
    }
}

void TBitmap::LoadFromStream(TStream& s)
{
    uint8_t fh[14], ih[40];
    if (s.Read(fh, 14) != 14 || fh[0] != 'B' || fh[1] != 'M' || s.Read(ih, 40) != 40)
        throw EInvalidGraphic("Bitmap image is not valid");
    uint32_t offBits = Get32(fh + 10);
    int32_t w = int32_t(Get32(ih + 4));
    int32_t h = int32_t(Get32(ih + 8));
    uint16_t bpp = Get16(ih + 14);
    uint32_t comp = Get32(ih + 16);
    uint32_t used = Get32(ih + 32);
    uint32_t hsize = Get32(ih);
    bool topDown = h < 0;
    if (topDown)
        h = -h;
    if (comp != 0 || (bpp != 8 && bpp != 24) || w < 0 || hsize < 40)
        throw EInvalidGraphic("Bitmap image is not valid");
    TPalette table;
    if (bpp == 8) {
        if (used == 0 || used > 256)
            used = 256;
        std::vector<uint8_t> skip(hsize - 40);
        if (!skip.empty() && s.Read(skip.data(), skip.size()) != skip.size())
            throw EInvalidGraphic("Bitmap image is not valid");
        std::vector<uint8_t> t(used * 4);
        if (s.Read(t.data(), t.size()) != t.size())
            throw EInvalidGraphic("Bitmap image is not valid");
        table = HalftonePalette();
        for (uint32_t i = 0; i < used; ++i)
            table[i] = TRGBQuad{t[4 * i], t[4 * i + 1], t[4 * i + 2], 0};
        (void)offBits;
    }
    TBitmap b(w, h, bpp == 8 ? pf8bit : pf24bit);
    if (bpp == 8)
        b.FColorTable = table;
    const uint64_t stride = (uint64_t(w) * bpp / 8 + 3) & ~uint64_t(3);
    s.SetPosition(offBits);
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    for (int i = 0; i < h; ++i) {
        if (s.Read(row.data(), row.size()) != row.size())
            throw EInvalidGraphic("Bitmap image is not valid");
        int y = topDown ? i : h - 1 - i;
        std::memcpy(b.ScanLine(y), row.data(), b.FRowBytes);
    }
    FWidth = b.FWidth;
    FHeight = b.FHeight;
    FFormat = b.FFormat;
    FRowBytes = b.FRowBytes;
    FPixels.swap(b.FPixels);
    FColorTable.swap(b.FColorTable);
    Changed();
}
