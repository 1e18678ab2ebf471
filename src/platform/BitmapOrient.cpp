#include "BitmapOrient.h"

#include <cstddef>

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
    TBitmap dst(swap ? h : w, swap ? w : h, s->PixelFormat());
    if (bpp == 1)
        dst.SetColorTable(s->ColorTable());
    if (w == 0 || h == 0)
        return dst;
    const ptrdiff_t row = ptrdiff_t(s->RowBytes()), px = bpp;
    const uint8_t* base = s->Bits();
    for (int y = 0; y < dst.Height(); ++y) {
        // The stored pixel that shows at (0, y) of the upright picture, and
        // the step to the next one along the upright row.
        ptrdiff_t at = 0, step = px;
        switch (orientation) {
        case 2: at = y * row + (w - 1) * px; step = -px; break;
        case 3: at = (h - 1 - y) * row + (w - 1) * px; step = -px; break;
        case 4: at = (h - 1 - y) * row; break;
        case 5: at = y * px; step = row; break;
        case 6: at = (h - 1) * row + y * px; step = -row; break;
        case 7: at = (h - 1) * row + (w - 1 - y) * px; step = -row; break;
        case 8: at = (w - 1 - y) * px; step = row; break;
        }
        uint8_t* out = dst.ScanLine(y);
        const int n = dst.Width();
        if (bpp == 3) {
            for (int x = 0; x < n; ++x, out += 3, at += step) {
                out[0] = base[at];
                out[1] = base[at + 1];
                out[2] = base[at + 2];
            }
        } else {
            for (int x = 0; x < n; ++x, at += step)
                out[x] = base[at];
        }
    }
    return dst;
}
