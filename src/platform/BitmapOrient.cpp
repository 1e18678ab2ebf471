#include "BitmapOrient.h"

#include "WorkAbandon.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

TBitmap OrientedBitmap(const TBitmap& src, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return src;
    const int w = src.Width(), h = src.Height();
    const bool swap = orientation >= 5;
    const int bpp = src.PixelFormat() == pf8bit ? 1 : 3;
    TBitmap copy;
    const TBitmap* s = &src;
    if (src.PixelFormat() != pf8bit && src.PixelFormat() != pf24bit) {
        copy = src;
        copy.SetPixelFormat(pf24bit);
        s = &copy;
    }
    TBitmap dst(swap ? h : w, swap ? w : h, s->PixelFormat(), UnsetPixels);
    if (bpp == 1)
        dst.SetColorTable(s->ColorTable());
    if (w == 0 || h == 0)
        return dst;
    const ptrdiff_t row = ptrdiff_t(s->RowBytes()), px = bpp;
    const uint8_t* base = s->Bits();
    // The stored pixel that shows at (0, y) of the upright picture; the
    // step to the next one along the upright row is the same for all rows.
    ptrdiff_t step = px;
    switch (orientation) {
    case 2: case 3: step = -px; break;
    case 4: step = px; break;
    case 5: case 8: step = row; break;
    case 6: case 7: step = -row; break;
    }
    auto origin = [&](int y) -> ptrdiff_t {
        switch (orientation) {
        case 2: return y * row + (w - 1) * px;
        case 3: return (h - 1 - y) * row + (w - 1) * px;
        case 4: return (h - 1 - y) * row;
        case 5: return y * px;
        case 6: return (h - 1) * row + y * px;
        case 7: return (h - 1) * row + (w - 1 - y) * px;
        default: return (w - 1 - y) * px;  // 8
        }
    };
    // Captured by value: the byte stores below may alias anything reached
    // through a reference.
    auto copyRow = [&dst, px, step, base, &origin](int y, int x0, int x1) {
        const uint8_t* src = base + origin(y) + x0 * step;
        uint8_t* out = dst.ScanLine(y) + size_t(x0) * size_t(px);
        const int n = x1 - x0;
        if (px == 3) {
            for (int i = 0; i < n; ++i, out += 3, src += step) {
                const uint8_t b0 = src[0], b1 = src[1], b2 = src[2];
                out[0] = b0;
                out[1] = b1;
                out[2] = b2;
            }
        } else {
            for (int i = 0; i < n; ++i, src += step)
                out[i] = *src;
        }
    };
    const int dw = dst.Width(), dh = dst.Height();
    // Work called off stops between bands of rows: a large photo takes a
    // while to turn.
    constexpr int kBand = 64;
    if (orientation == 4) {
        for (int y = 0; y < dh; ++y) {
            if (y % kBand == 0)
                CheckAbandoned();
            std::memcpy(dst.ScanLine(y), base + origin(y), size_t(row));
        }
    } else if (!swap) {
        for (int y = 0; y < dh; ++y) {
            if (y % kBand == 0)
                CheckAbandoned();
            copyRow(y, 0, dw);
        }
    } else {
        // Upright rows run down stored columns: work in square tiles, so
        // that the stored rows a tile reads stay in the cache.
        constexpr int kTile = 16;
        for (int ty = 0; ty < dh; ty += kTile) {
            if (ty % kBand == 0)
                CheckAbandoned();
            for (int tx = 0; tx < dw; tx += kTile)
                for (int y = ty; y < std::min(dh, ty + kTile); ++y)
                    copyRow(y, tx, std::min(dw, tx + kTile));
        }
    }
    return dst;
}
