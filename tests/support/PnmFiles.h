#pragma once
// Binary PPM files (P6) as libjpeg-turbo's cjpeg and djpeg and ImageMagick
// read and write them, to and from 24-bit bitmaps (blue, green, red).
#include "Bitmap.h"

#include <fstream>
#include <string>

inline void WritePpm(const std::string& path, const TBitmap& b)
{
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.ScanLine(y) + 3 * x;
            const char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
            f.write(rgb, 3);
        }
}

inline TBitmap ReadPpm(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char rgb[3];
            f.read(rgb, 3);
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(rgb[2]);
            p[1] = uint8_t(rgb[1]);
            p[2] = uint8_t(rgb[0]);
        }
    return b;
}
