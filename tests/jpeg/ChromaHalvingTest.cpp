#include "ChromaHalving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace {

struct TSize {
    int w, h;
};

// The half-size plane (padded rows) of a full plane, fitted from strips of
// 16 rows as the encoder gives them, the last strip running past the
// picture.
std::vector<float> Fit(const std::vector<float>& full, int w, int h, int& stride, int& rows)
{
    stride = (w + 15) / 16 * 8;
    rows = (h + 15) / 16 * 8;
    std::vector<float> half(size_t(stride) * size_t(rows), -999.0f);
    THalfPlaneFit fit(w, h, half.data(), stride, rows);
    std::vector<float> strip(size_t(w) * 16);
    for (int y0 = 0; y0 < h; y0 += 16) {
        for (int y = 0; y < 16; ++y)
            std::memcpy(strip.data() + size_t(y) * size_t(w), full.data() + size_t(std::min(y0 + y, h - 1)) * size_t(w),
                        size_t(w) * sizeof(float));
        fit.AddRows(strip.data(), w, y0, 16);
    }
    fit.Finish(-128.0f, 127.0f);
    return half;
}

// Averages of 2 x 2 squares (the edge repeated), the plain way of halving.
std::vector<float> Box(const std::vector<float>& full, int w, int h, int stride, int rows)
{
    std::vector<float> half(size_t(stride) * size_t(rows));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) {
            float s = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    s += full[size_t(std::min(2 * y + dy, h - 1)) * size_t(w) + size_t(std::min(2 * x + dx, w - 1))];
            half[size_t(y) * size_t(stride) + size_t(x)] = s / 4;
        }
    return half;
}

// The colour plane (Cb) the library's decoder shows for a file holding the
// half-size plane at 4:2:0 and the highest quality (every step 1), with its
// default enlargement.
std::vector<float> DecodedColour(const std::vector<float>& half, int w, int h, int stride)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.raw_data_in = TRUE;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    for (int k = 1; k < 3; ++k)
        c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    const int lumaW = stride * 2;
    std::vector<JSAMPLE> luma(size_t(lumaW) * 16, 128), cb(size_t(stride) * 8), cr(size_t(stride) * 8, 128);
    JSAMPROW yRows[16], cbRows[8], crRows[8];
    for (int r = 0; r < 16; ++r)
        yRows[r] = luma.data() + size_t(r) * size_t(lumaW);
    for (int r = 0; r < 8; ++r) {
        cbRows[r] = cb.data() + size_t(r) * size_t(stride);
        crRows[r] = cr.data() + size_t(r) * size_t(stride);
    }
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    for (int m = 0; c.next_scanline < c.image_height; ++m) {
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < stride; ++x)
                cb[size_t(r) * size_t(stride) + size_t(x)] = JSAMPLE(
                    std::lround(std::clamp(half[size_t(8 * m + r) * size_t(stride) + size_t(x)] + 128.0f, 0.0f, 255.0f)));
        jpeg_write_raw_data(&c, planes, 16);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, mem, size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&d);
    std::vector<JSAMPLE> row(size_t(w) * 3);
    std::vector<float> out;
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&d, &p, 1);
        for (int x = 0; x < w; ++x)
            out.push_back(float(row[size_t(x) * 3 + 1]) - 128.0f);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::free(mem);
    return out;
}

double RmsError(const std::vector<float>& a, const std::vector<float>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += double(a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s / double(a.size()));
}

// A colour plane with hard edges and fine detail: discs of strong colour on
// a gradient, and thin stripes.
std::vector<float> EdgyColour(int w, int h)
{
    std::vector<float> p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = 40.0f * float(x) / float(w) - 20.0f;
            const float dx = float(x) - 0.3f * float(w), dy = float(y) - 0.4f * float(h);
            if (dx * dx + dy * dy < 0.04f * float(w * w))
                v = 90.0f;
            if (x > 2 * w / 3 && (x / 3) % 2 == 0)
                v = -100.0f;
            p[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    return p;
}

}  // namespace

// A plane that is itself an enlargement of a half-size one is fitted back
// to exactly that one, at even and odd sizes, whatever the strip boundaries.
TEST(HalfPlaneFit, RecoversAnEnlargedPlane)
{
    for (const TSize s : {TSize{1, 1}, TSize{2, 3}, TSize{13, 9}, TSize{32, 32}, TSize{65, 34}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const int m = (s.w + 1) / 2, k = (s.h + 1) / 2;
        std::mt19937 rng(uint32_t(s.w * 100 + s.h));
        std::uniform_real_distribution<float> value(-100.0f, 100.0f);
        std::vector<float> half(size_t(m) * size_t(k));
        for (float& v : half)
            v = value(rng);
        // The decoder's enlargement: 3/4 of the nearest sample and 1/4 of
        // the next one on the pixel's side, along each axis.
        std::vector<float> full(size_t(s.w) * size_t(s.h));
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const int ky = y / 2, jy = std::clamp(y % 2 ? ky + 1 : ky - 1, 0, k - 1);
                const int kx = x / 2, jx = std::clamp(x % 2 ? kx + 1 : kx - 1, 0, m - 1);
                auto at = [&](int yy, int xx) { return half[size_t(yy) * size_t(m) + size_t(xx)]; };
                full[size_t(y) * size_t(s.w) + size_t(x)] = 0.75f * (0.75f * at(ky, kx) + 0.25f * at(ky, jx)) +
                                                          0.25f * (0.75f * at(jy, kx) + 0.25f * at(jy, jx));
            }
        int stride = 0, rows = 0;
        const std::vector<float> fit = Fit(full, s.w, s.h, stride, rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride; ++x) {
                // Beyond the half size the last column and row repeat.
                const float want = half[size_t(std::min(y, k - 1)) * size_t(m) + size_t(std::min(x, m - 1))];
                ASSERT_NEAR(fit[size_t(y) * size_t(stride) + size_t(x)], want, 0.01f) << x << "," << y;
            }
    }
}

// Through the library's own decoder, the fitted plane brings the colour
// edges back markedly closer than 2 x 2 averages do.
TEST(HalfPlaneFit, DecoderShowsLessColourErrorThanAverages)
{
    for (const TSize s : {TSize{96, 64}, TSize{75, 41}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::vector<float> full = EdgyColour(s.w, s.h);
        int stride = 0, rows = 0;
        const std::vector<float> fit = Fit(full, s.w, s.h, stride, rows);
        const std::vector<float> box = Box(full, s.w, s.h, stride, rows);
        const double fitError = RmsError(DecodedColour(fit, s.w, s.h, stride), full);
        const double boxError = RmsError(DecodedColour(box, s.w, s.h, stride), full);
        EXPECT_LT(fitError, 0.85 * boxError) << fitError << " against " << boxError;
    }
}

// The enlargement the encoder judges its halving by is the library's own:
// a half plane of whole values comes back from the decoder as it does from
// EnlargeHalfPlane (within the decoder's rounding), and the loss the fit
// reports is the squared error the decoder shows.
TEST(HalfPlaneFit, LossIsWhatTheDecoderShows)
{
    for (const TSize s : {TSize{96, 64}, TSize{75, 41}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::vector<float> full = EdgyColour(s.w, s.h);
        int stride = 0, rows = 0;
        std::vector<float> fit = Fit(full, s.w, s.h, stride, rows);
        for (float& v : fit)
            v = std::round(v);
        std::vector<float> mine(size_t(s.w) * size_t(s.h));
        EnlargeHalfPlane(fit.data(), stride, s.w, s.h, mine.data(), s.w);
        const std::vector<float> decoded = DecodedColour(fit, s.w, s.h, stride);
        for (size_t i = 0; i < mine.size(); ++i)
            ASSERT_NEAR(mine[i], decoded[i], 1.5f) << "pixel " << i;

        const double n = double(s.w) * s.h;
        const double lost = FittedHalvingLoss(full.data(), s.w, s.w, s.h, -128.0f, 127.0f) / n;
        const double shown = std::pow(RmsError(DecodedColour(Fit(full, s.w, s.h, stride, rows), s.w, s.h, stride), full), 2);
        EXPECT_NEAR(lost, shown, 0.05 * shown + 0.5);
        const double boxShown = std::pow(RmsError(DecodedColour(Box(full, s.w, s.h, stride, rows), s.w, s.h, stride), full), 2);
        EXPECT_LT(lost, boxShown);
    }
}
