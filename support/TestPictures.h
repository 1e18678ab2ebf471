#pragma once
#include "Bitmap.h"

#include <cmath>
#include <cstdint>

// A deterministic 24-bit picture with smooth gradients, edges and a little
// noise, so that encoders and decoders have real work to do.
inline TBitmap MakeTestPicture(int w, int h, uint32_t seed = 1)
{
    TBitmap b(w, h, pf24bit);
    uint32_t s = seed * 2654435761u + 12345u;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int((s >> 24) & 15) - 8;
            const double fx = w > 1 ? double(x) / (w - 1) : 0.0;
            const double fy = h > 1 ? double(y) / (h - 1) : 0.0;
            int r = int(255 * fx) + noise;
            int g = int(128 + 127 * std::sin(6.0 * fy + 3.0 * fx)) + noise;
            int bl = ((x / 8 + y / 8) % 2) ? 200 : 40;
            bl += noise;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[3 * x] = clamp(bl);
            row[3 * x + 1] = clamp(g);
            row[3 * x + 2] = clamp(r);
        }
    }
    return b;
}
