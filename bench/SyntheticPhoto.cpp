#include "SyntheticPhoto.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct TRandom {
    uint64_t s;
    explicit TRandom(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    float Unit() { return float(Next() & 0xFFFFFF) / float(0x1000000); }
};

// Value noise on a lattice of the given spacing, smoothly interpolated.
class TNoise {
public:
    TNoise(int width, int height, int spacing, TRandom& rnd)
        : FSpacing(spacing), FCols(width / spacing + 2), FRows(height / spacing + 2),
          FValues(size_t(FCols) * FRows)
    {
        for (float& v : FValues)
            v = rnd.Unit() * 2.0f - 1.0f;
    }
    // Noise along row y for every x, added with weight into out.
    void AddRow(int y, float weight, std::vector<float>& out) const
    {
        const int gy = y / FSpacing;
        float fy = float(y % FSpacing) / float(FSpacing);
        fy = fy * fy * (3 - 2 * fy);
        const float* r0 = &FValues[size_t(gy) * FCols];
        const float* r1 = r0 + FCols;
        for (size_t x = 0; x < out.size(); ++x) {
            const int gx = int(x) / FSpacing;
            float fx = float(int(x) % FSpacing) / float(FSpacing);
            fx = fx * fx * (3 - 2 * fx);
            const float a = r0[gx] + (r0[gx + 1] - r0[gx]) * fx;
            const float b = r1[gx] + (r1[gx + 1] - r1[gx]) * fx;
            out[x] += weight * (a + (b - a) * fy);
        }
    }

private:
    int FSpacing, FCols, FRows;
    std::vector<float> FValues;
};

struct TShape {
    float cx, cy, rx, ry;
    float col[3];
};

uint8_t Clamp(float v)
{
    return uint8_t(std::clamp(int(std::lround(v)), 0, 255));
}

}  // namespace

std::vector<uint8_t> MakeSyntheticPhoto(int width, int height, uint32_t seed)
{
    TRandom rnd(seed);
    // Three channels of fractal texture, each from six octaves.
    const int spacings[] = {640, 256, 96, 32, 12, 4};
    const float weights[] = {0.55f, 0.3f, 0.18f, 0.1f, 0.06f, 0.035f};
    std::vector<TNoise> noise[3];
    for (auto& ch : noise)
        for (int s : spacings)
            ch.emplace_back(width, height, s, rnd);

    std::vector<TShape> shapes;
    for (int i = 0; i < 40; ++i) {
        TShape s;
        s.cx = rnd.Unit() * width;
        s.cy = height * (0.35f + 0.65f * rnd.Unit());
        s.rx = width * (0.01f + 0.08f * rnd.Unit());
        s.ry = s.rx * (0.4f + 1.2f * rnd.Unit());
        for (float& c : s.col)
            c = 30 + 200 * rnd.Unit();
        shapes.push_back(s);
    }

    std::vector<uint8_t> out(size_t(width) * height * 3);
    std::vector<float> tex[3];
    for (auto& t : tex)
        t.assign(size_t(width), 0.0f);
    const int horizon = height * 2 / 5;
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < 3; ++c) {
            std::fill(tex[c].begin(), tex[c].end(), 0.0f);
            for (size_t o = 0; o < noise[c].size(); ++o)
                noise[c][o].AddRow(y, weights[o], tex[c]);
        }
        uint8_t* row = &out[size_t(y) * width * 3];
        const float t = float(y) / float(height);
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            if (y < horizon) {
                // Sky: a blue gradient with soft clouds.
                const float cloud = std::max(0.0f, tex[0][size_t(x)] + tex[1][size_t(x)] * 0.5f) * 160;
                rgb[0] = 70 + 120 * t + cloud;
                rgb[1] = 120 + 90 * t + cloud;
                rgb[2] = 200 + 40 * t + cloud * 0.6f;
            } else {
                // Land: earthy colours driven by the texture.
                rgb[0] = 110 + 90 * tex[0][size_t(x)] + 40 * tex[2][size_t(x)];
                rgb[1] = 100 + 80 * tex[1][size_t(x)] + 30 * tex[0][size_t(x)];
                rgb[2] = 60 + 60 * tex[2][size_t(x)];
            }
            for (const TShape& s : shapes) {
                const float dx = (x - s.cx) / s.rx, dy = (y - s.cy) / s.ry;
                if (dx * dx + dy * dy < 1.0f) {
                    const float shade = 0.7f + 0.3f * (1.0f - dy) + 0.4f * tex[1][size_t(x)];
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = s.col[c] * shade;
                }
            }
            // Sensor grain.
            const float grain = (rnd.Unit() + rnd.Unit() - 1.0f) * 10.0f;
            row[3 * x + 0] = Clamp(rgb[2] + grain + (rnd.Unit() - 0.5f) * 4);
            row[3 * x + 1] = Clamp(rgb[1] + grain);
            row[3 * x + 2] = Clamp(rgb[0] + grain + (rnd.Unit() - 0.5f) * 4);
        }
    }
    return out;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int quality,
                                int components, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t(c.next_scanline) * size_t(width) * size_t(components)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// Decodes with the settings a mode's first decode uses: 24-bit colour, or
// 236 grey levels for the grey mode. Returns the pixel rows.
std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& jpeg, bool grey, int& w, int& h, int& comps)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&c, TRUE);
    if (grey || c.jpeg_color_space == JCS_GRAYSCALE) {
        c.out_color_space = JCS_GRAYSCALE;
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = 236;
    } else {
        c.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&c);
    w = int(c.output_width);
    h = int(c.output_height);
    comps = c.quantize_colors ? 1 : 3;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(comps));
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + size_t(c.output_scanline) * size_t(w) * size_t(comps);
        jpeg_read_scanlines(&c, &row, 1);
    }
    // Indexes of the grey map become grey values, as the encoder needs them.
    if (c.quantize_colors) {
        const JSAMPROW map = c.colormap[0];
        for (uint8_t& v : out)
            v = map[v];
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}
