#include "Bitmap.h"

#include <algorithm>
#include <vector>

int NearestColorIndex(const TPalette& table, uint8_t r, uint8_t g, uint8_t b)
{
    int best = 0;
    int bestD = 1 << 30;
    for (size_t i = 0; i < table.size(); ++i) {
        int dr = int(table[i].rgbRed) - r;
        int dg = int(table[i].rgbGreen) - g;
        int db = int(table[i].rgbBlue) - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

void StretchDrawBitmap(TBitmap& dst, const TRect& r, const TBitmap& src)
{
    const int rw = r.Width(), rh = r.Height();
    const int sw = src.Width(), sh = src.Height();
    if (rw <= 0 || rh <= 0 || sw <= 0 || sh <= 0 || dst.Width() <= 0 || dst.Height() <= 0)
        return;
    TBitmap src24;
    const TBitmap* s = &src;
    if (src.PixelFormat() != pf24bit && src.PixelFormat() != pf8bit) {
        src24 = src;
        src24.SetPixelFormat(pf24bit);
        s = &src24;
    }
    const bool s8 = s->PixelFormat() == pf8bit;
    const bool d8 = dst.PixelFormat() == pf8bit;
    if (dst.PixelFormat() != pf24bit && !d8)
        return;

    const int x0 = std::max(0, r.Left), x1 = std::min(dst.Width(), r.Right);
    const int y0 = std::max(0, r.Top), y1 = std::min(dst.Height(), r.Bottom);
    if (x0 >= x1 || y0 >= y1)
        return;
    std::vector<int> srcX(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x)
        srcX[size_t(x - x0)] = int(int64_t(x - r.Left) * sw / rw);

    // Index map from the source's table to the target's, for 8 -> 8.
    std::vector<uint8_t> map8;
    if (s8 && d8) {
        map8.resize(256);
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad& c = s->ColorTable()[size_t(i)];
            map8[size_t(i)] = uint8_t(NearestColorIndex(dst.ColorTable(), c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    }
    // Nearest-colour cache for 24 -> 8, one entry per 24-bit colour.
    std::vector<int16_t> cache;
    if (!s8 && d8)
        cache.assign(size_t(1) << 24, int16_t(-1));

    for (int y = y0; y < y1; ++y) {
        const int sy = int(int64_t(y - r.Top) * sh / rh);
        const uint8_t* sl = s->ScanLine(sy);
        uint8_t* dl = dst.ScanLine(y);
        if (!d8) {
            if (s8) {
                const TPalette& t = s->ColorTable();
                for (int x = x0; x < x1; ++x) {
                    const TRGBQuad& c = t[sl[srcX[size_t(x - x0)]]];
                    dl[3 * x] = c.rgbBlue;
                    dl[3 * x + 1] = c.rgbGreen;
                    dl[3 * x + 2] = c.rgbRed;
                }
            } else {
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* p = sl + 3 * srcX[size_t(x - x0)];
                    dl[3 * x] = p[0];
                    dl[3 * x + 1] = p[1];
                    dl[3 * x + 2] = p[2];
                }
            }
        } else if (s8) {
            for (int x = x0; x < x1; ++x)
                dl[x] = map8[sl[srcX[size_t(x - x0)]]];
        } else {
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = sl + 3 * srcX[size_t(x - x0)];
                const uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                int16_t& e = cache[key];
                if (e < 0)
                    e = int16_t(NearestColorIndex(dst.ColorTable(), p[2], p[1], p[0]));
                dl[x] = uint8_t(e);
            }
        }
    }
}
