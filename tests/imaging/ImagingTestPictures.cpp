#include "ImagingTestPictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <jpeglib.h>

TBitmap MakeBitmap24(int w, int h, const std::vector<TRGBQuad>& pixels)
{
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGBQuad& c = pixels.at(size_t(y) * size_t(w) + size_t(x));
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = c.rgbBlue;
            p[1] = c.rgbGreen;
            p[2] = c.rgbRed;
        }
    return b;
}

TBitmap DistinctColours(int w, int h, int colours, uint32_t seed)
{
    std::mt19937 rnd(seed);
    std::vector<uint32_t> pool;
    std::vector<bool> used(size_t(1) << 24);
    while (int(pool.size()) < colours) {
        const uint32_t c = rnd() & 0xFFFFFF;
        if (!used[c]) {
            used[c] = true;
            pool.push_back(c);
        }
    }
    std::vector<TRGBQuad> px;
    for (int i = 0; i < w * h; ++i) {
        const uint32_t c = i < colours ? pool[size_t(i)] : pool[rnd() % pool.size()];
        px.push_back(TRGBQuad{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    }
    std::shuffle(px.begin(), px.end(), rnd);
    return MakeBitmap24(w, h, px);
}

TBitmap PhotoLike(int w, int h, uint32_t seed)
{
    std::mt19937 rnd(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    const double a = 0.5 + (seed % 7) * 0.1;
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double r = 40 + 180 * u + 30 * std::sin(9 * v * a);
            double g = 60 + 120 * v + 40 * std::cos(7 * u + 3 * v);
            double bl = 200 - 150 * u * v + 25 * std::sin(13 * (u + v));
            if ((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (w / 6) * (w / 6)) {
                r = 230 - 60 * v;
                g = 190 - 40 * v;
                bl = 40;
            }
            uint8_t* p = b.ScanLine(y) + 3 * x;
            auto clamp = [](double d) { return uint8_t(std::clamp(int(std::lround(d)), 0, 255)); };
            p[0] = clamp(bl + noise(rnd));
            p[1] = clamp(g + noise(rnd));
            p[2] = clamp(r + noise(rnd));
        }
    return b;
}

std::vector<uint8_t> PhotoJpegBytes(int w, int h, bool grey)
{
    TBitmap src = PhotoLike(w, h, 31);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (grey)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = src.ScanLine(int(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

TBitmap DecodedJpegPhoto(int w, int h)
{
    std::vector<uint8_t> bytes = PhotoJpegBytes(w, h, false);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    TBitmap b(int(c.output_width), int(c.output_height), pf24bit);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = b.ScanLine(int(c.output_scanline));
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return b;
}

TRGBQuad PixelAt(const TBitmap& b, int x, int y)
{
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGBQuad{p[0], p[1], p[2], 0};
}
