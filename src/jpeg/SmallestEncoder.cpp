#include "SmallestEncoder.h"

#include "ChromaHalving.h"
#include "JPEGGlue.h"
#include "OptimizedSize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

using namespace JPEGGlue;

namespace {


// ---- Quantization tables ----------------------------------------------------
//
// The tables follow the eye's contrast sensitivity: the step grows smoothly
// with the radial frequency of the basis function, a little faster along
// the diagonals (where the eye is less sensitive), and faster for colour than
// for brightness. They are given at the library's reference quality 50 and
// scaled with the slider the way the library scales its own.
//
// The two colour differences get tables of their own. The eye resolves the
// blue-yellow difference (Cb) least, so its steps are coarse throughout; the
// red-green one (Cr) starts finer than the brightness (small shifts of hue
// in skin, foliage and sky show) and then grows quickly. On photographs this
// gives the same look with markedly fewer bytes than one colour table for
// both.

struct TTableShape {
    double base;     // step of the lowest frequencies
    double knee;     // frequency (in basis units) where the growth starts
    double power;    // steepness of the growth
    double oblique;  // extra growth along the diagonals
};

// Pair 0: smooth tables; pair 1: the same brightness table with colour
// tables finer at the lowest frequencies (a block's mean and slope) and
// about the same beyond, for pictures made of large flat areas of strong
// colour, where those steps show as blotches and bands. Each pair holds
// the brightness, Cb and Cr tables.
constexpr TTableShape kShapes[2][3] = {
    {{15.0, 2.4, 1.55, 0.18}, {40.0, 1.5, 1.45, 0.10}, {10.0, 1.5, 1.45, 0.10}},
    {{15.0, 2.4, 1.55, 0.18}, {28.0, 1.2, 1.60, 0.10}, {7.5, 1.2, 1.60, 0.10}},
};

// The slider's quality mapped to the table scale (percent), as the
// library does it, then adjusted so that a picture of this coding looks
// as one of the standard coding at the same slider position does (within
// a few percent by butteraugli and luma SSIM on photograph-like pictures):
// the perceptual tables are coarser than the standard ones where the eye
// sees least, and rate-distortion optimisation gives up some precision,
// which finer steps buy back.
double TableScale(int quality)
{
    quality = std::clamp(quality, 1, 100);
    double s = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    // The finer steps matter less as the quality rises.
    const double adjust = 0.55 + 0.065 * std::clamp((quality - 75) / 20.0, 0.0, 1.0);
    return std::max(s, 1.0) * adjust;
}

// The brightness table's steps of the lowest frequencies against the
// shape's: its DC (the mean of a block, coded as the difference from its
// neighbour's) and the two first AC coefficients (a block's slope). On
// smooth pictures (dark gradients, haze, sky) fine steps there cost bytes in
// every block for a precision the eye does not see once the trellis has
// chosen the cheaper neighbour of each value, and a busy block hides them.
constexpr double kLumaDcFactor = 1.8;
constexpr double kLumaSlopeFactor = 1.15;

// The colour planes are halved for the decoder's enlargement (see
// THalfPlaneFit), which brings colour edges back sharper than 2 x 2
// averages do at the same steps; the colour steps are widened to spend
// that gain as fewer bytes. Colour detail costs more bits as the quality
// rises, so the widening grows with it.
double ColourTableFactor(int quality)
{
    return 1.3 + 0.5 * std::clamp((quality - 75) / 20.0, 0.0, 1.0);
}

// At high qualities, on pictures the encoder sees for the first time (no
// file's steps found in them), the grain, noise and faint gradients of
// photographs at their own size are what the eye still finds: the upper
// frequencies' steps, which grow fastest, hold them back. There the growth
// of every table is made gentler (its power lowered by kHighFlatter) and
// the colour steps finer (by kHighColourFiner), in proportion to how far
// the quality is into the range where that pays (HighShare). A picture
// decoded from a file keeps the tables its file's steps are fitted to.
constexpr double kHighFlatter = 0.15;
constexpr double kHighColourFiner = 0.2;
constexpr int kHighFrom = 80;
constexpr int kHighFull = 95;

// 0 up to kHighFrom, rising to 1 at kHighFull.
double HighShare(int quality)
{
    return std::clamp(double(quality - kHighFrom) / (kHighFull - kHighFrom), 0.0, 1.0);
}

void MakeTable(int pair, int component, int quality, uint16_t table[64], double finer = 1.0, double high = 0.0)
{
    TTableShape t = kShapes[std::clamp(pair, 0, 1)][std::clamp(component, 0, 2)];
    t.power *= 1.0 - kHighFlatter * high;
    if (component)
        finer *= 1.0 - kHighColourFiner * high;
    const double scale = TableScale(quality) * (component ? ColourTableFactor(quality) : 1.0) * finer;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const double r = std::sqrt(double(u * u + v * v));
            const double diag = (u && v) ? 2.0 * u * v / double(u * u + v * v) : 0.0;  // sin(2 theta)
            const double f = r * (1.0 + t.oblique * diag);
            double base = t.base * (1.0 + std::pow(f / t.knee, t.power));
            if (component == 0 && u + v == 0)
                base *= kLumaDcFactor;
            else if (component == 0 && u + v == 1)
                base *= kLumaSlopeFactor;
            const double q = std::floor(base * scale / 100.0 + 0.5);
            table[v * 8 + u] = uint16_t(std::clamp(q, 1.0, 255.0));
        }
}

// The blue-yellow steps are coarse because a busy picture hides errors in
// that colour difference. Where most of a picture is smooth (sky, bokeh, soft
// focus, haze), the hue shifts they leave show as blotches and bands across
// whole areas: its Cb steps are made finer by up to this share, in
// proportion to the share of its smooth blocks.
constexpr double kSmoothCbGain = 0.5;
// A luminance block counts as smooth when the flattest of its quarters
// varies by less than this (squared levels): under about 1.4 levels of
// noise, such as out-of-focus areas and clear sky.
constexpr float kSmoothActivity = 2.0f;

// At high qualities the standard coding's fine steps keep the faint
// gradients and grain of smooth areas, which the perceptual steps, coarse at
// the middle and upper frequencies, give up: there a picture of mostly
// smooth blocks would look worse than the standard coding at the same
// slider position, and a busy one (whose detail hides those steps) a little
// better. Every table's steps are multiplied by exp(kLookBusy - kLookSmooth
// * smooth share), in full from kLookFullQuality on, fading out towards
// kLookStartQuality. Fitted by butteraugli against the standard coding on
// photographs halved and at their own size.
constexpr double kLookBusy = 0.07;
constexpr double kLookSmooth = 0.30;
constexpr int kLookStartQuality = 75;
constexpr int kLookFullQuality = 90;

// Pixels a JPEG decoder made at their own size (SamplesAreWhole) carry the
// grain and the coding noise of their camera and file, which the
// perceptual steps give up more of than the standard coding's do: up to
// the web qualities such a picture looks about 9 % worse by butteraugli
// than the standard coding at the same slider position, where pictures
// that were resized look the same. Their steps are multiplied by
// kNativeLook up to kNativeFullQuality, fading out towards
// kNativeEndQuality (above it the file's own steps, where they are seen,
// and the smooth share decide). Fitted on native crops of photographs.
constexpr double kNativeLook = 0.88;
constexpr int kNativeFullQuality = 80;
constexpr int kNativeEndQuality = 90;
// The other way round at high qualities: the flatter high-quality tables
// (HighShare) make resized pictures, dense in clean detail, look 6-9 %
// better by butteraugli than the standard coding at the same slider
// position, where photographs at their own size look about the same. Their
// steps are multiplied by up to kResizedHighLook, in step with HighShare
// (which brings them to 0.96-1.0 with the savings at equal look a little
// up), where those tables are used (see EncodeSmallest).
constexpr double kResizedHighLook = 1.2;

double LookScale(int quality, double smoothShare, bool wholeSamples)
{
    const double t =
        std::clamp(double(quality - kLookStartQuality) / (kLookFullQuality - kLookStartQuality), 0.0, 1.0);
    const double native =
        wholeSamples ? std::pow(kNativeLook, std::clamp(double(kNativeEndQuality - quality) /
                                                            (kNativeEndQuality - kNativeFullQuality),
                                                        0.0, 1.0))
                     : 1.0;
    return native * std::exp(t * (kLookBusy - kLookSmooth * smoothShare));
}

// ---- Colour conversion, sampling and the forward DCT ------------------------

// A buffer whose elements are all written before they are read, so it is
// not filled when made (the planes and blocks of a large picture are tens
// of megabytes). Large buffers are asked for in huge pages where the system
// has them: the first touch of each page costs a fault, and a huge page
// takes one fault where small ones take 512.
template <class T>
struct TBuffer {
    struct TFree {
        void operator()(T* q) const { std::free(q); }
    };
    std::unique_ptr<T[], TFree> p;
    size_t n = 0;
    void resize(size_t k)
    {
        static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
        const size_t bytes = std::max<size_t>(k * sizeof(T), 1);
        void* m = nullptr;
#if defined(__linux__)
        constexpr size_t kHuge = size_t(2) << 20;
        // Only the whole huge pages: the rest keeps small pages, so that the
        // buffer takes no more memory than it needs.
        if (bytes >= kHuge) {
            if (posix_memalign(&m, kHuge, bytes) == 0)
                madvise(m, bytes / kHuge * kHuge, MADV_HUGEPAGE);
            else
                m = nullptr;
        }
#endif
        if (!m)
            m = std::malloc(bytes);
        if (!m)
            throw std::bad_alloc();
        p.reset(static_cast<T*>(m));
        n = k;
    }
    T* data() { return p.get(); }
    const T* data() const { return p.get(); }
    size_t size() const { return n; }
};

struct TPlane {
    int w = 0, h = 0;  // padded to whole blocks (whole MCUs for the luminance)
    TBuffer<float> px;
};

// Samples rounded to whole numbers (whole), as the library's conversion
// makes them, or kept as they come. Pixels decoded from a JPEG file come
// from whole luminance and colour samples (the decoder's planes, before its
// conversion to RGB); rounding brings those samples back exactly where the
// conversion's own rounding moved them less than half a level, which it
// does almost everywhere. Without it that rounding shows as fine noise the
// coding spends bits on, and in flat areas, where it is the same for every
// pixel of a block, it moves the file's DC values up to a step. Other
// pictures only lose a little to the rounding (SamplesAreWhole tells).
// A pixel's luminance (0 .. 255) and colour differences (centred on zero),
// one at a time; ConvertRows does four at a time the same way.
struct TYcc {
    float y, cb, cr;
};

inline TYcc Ycc(float R, float G, float B)
{
    return {0.299f * R + 0.587f * G + 0.114f * B, -0.168736f * R - 0.331264f * G + 0.5f * B,
            0.5f * R - 0.418688f * G - 0.081312f * B};
}

inline float Whole(float v, bool whole)
{
    return whole ? std::nearbyint(v) : v;
}
#if defined(__SSE2__)
inline __m128 Whole(__m128 v, bool whole)
{
    return whole ? _mm_cvtepi32_ps(_mm_cvtps_epi32(v)) : v;
}
#endif

// Whether the picture's pixels are what a JPEG decoder makes of whole
// samples: nearly every pixel not clipped at 0 or 255 is given back exactly
// by the library's conversion to RGB of its own samples rounded. A few
// hundred rows are read. Pixels made otherwise (resized, drawn, made
// finer) come back in at most about 85 % of cases; decoded ones in all.
constexpr double kWholeShare = 0.98;
constexpr size_t kWholeMinPixels = 1000;

bool SamplesAreWhole(const TBitmap& b)
{
    const int w = b.Width(), h = b.Height();
    if (b.PixelFormat() != pf24bit || w <= 0 || h <= 0)
        return false;
    // The library's decoder conversion (fixed point, 16 fraction bits).
    constexpr int kHalf = 1 << 15;
    const auto fix = [](double v) { return int(v * 65536.0 + 0.5); };
    std::array<int, 256> crR{}, cbB{}, crG{}, cbG{};
    for (int i = 0; i < 256; ++i) {
        const int x = i - 128;
        crR[size_t(i)] = (fix(1.40200) * x + kHalf) >> 16;
        cbB[size_t(i)] = (fix(1.77200) * x + kHalf) >> 16;
        crG[size_t(i)] = -fix(0.71414) * x;
        cbG[size_t(i)] = -fix(0.34414) * x + kHalf;
    }
    const auto level = [](float v) { return std::clamp(int(std::nearbyint(v)), 0, 255); };
    size_t inner = 0, same = 0;
    const int step = std::max(1, h / 256);
    for (int y = 0; y < h; y += step) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(x) * 3;
            const int B = p[0], G = p[1], R = p[2];
            if (std::min({R, G, B}) == 0 || std::max({R, G, B}) == 255)
                continue;
            ++inner;
            const TYcc v = Ycc(float(R), float(G), float(B));
            const int l = level(v.y), cb = level(v.cb + 128.0f), cr = level(v.cr + 128.0f);
            same += l + crR[size_t(cr)] == R && l + ((cbG[size_t(cb)] + crG[size_t(cr)]) >> 16) == G &&
                    l + cbB[size_t(cb)] == B;
        }
    }
    return inner >= kWholeMinPixels && double(same) >= kWholeShare * double(inner);
}

// Rows y0 .. y0 + rows - 1 of the bitmap as luminance and colour planes
// (centred on zero) of width padW, padded by repeating the last column and
// row. The planes are made once and reused for every strip.
void ConvertRows(const TBitmap& b, bool gray, int y0, int rows, int padW, TPlane planes[3], bool whole = false)
{
    const int w = b.Width(), h = b.Height();
    const int n = gray ? 1 : 3;
    for (int c = 0; c < n; ++c)
        if (planes[c].w != padW || planes[c].h != rows) {
            planes[c].w = padW;
            planes[c].h = rows;
            planes[c].px.resize(size_t(padW) * rows);
        }
    const bool indexed = b.PixelFormat() != pf24bit;
    std::array<std::array<uint8_t, 3>, 256> table{};
    if (indexed)
        for (size_t i = 0; i < 256 && i < b.ColorTable().size(); ++i)
            table[i] = {b.ColorTable()[i].rgbBlue, b.ColorTable()[i].rgbGreen, b.ColorTable()[i].rgbRed};
    // Each row's blue, green and red as floats first, then the planes from
    // them (four pixels at a time where SSE2 is there, each the same as alone).
    std::vector<float> bgr(size_t(padW) * 3);
    float* const fb = bgr.data();
    float* const fg = fb + padW;
    float* const fr = fg + padW;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = b.ScanLine(std::min(y0 + y, h - 1));
        for (int x = 0; x < padW; ++x) {
            const int sx = std::min(x, w - 1);
            const uint8_t* p = indexed ? table[row[sx]].data() : row + size_t(sx) * 3;
            fb[x] = p[0];
            fg[x] = p[1];
            fr[x] = p[2];
        }
        float* py = planes[0].px.data() + size_t(y) * padW;
        float* pb = gray ? nullptr : planes[1].px.data() + size_t(y) * padW;
        float* pr = gray ? nullptr : planes[2].px.data() + size_t(y) * padW;
        int x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= padW; x += 4) {
            const __m128 B = _mm_loadu_ps(fb + x), G = _mm_loadu_ps(fg + x), R = _mm_loadu_ps(fr + x);
            const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.299f), R), _mm_mul_ps(_mm_set1_ps(0.587f), G));
            _mm_storeu_ps(py + x, _mm_sub_ps(Whole(_mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(0.114f), B)), whole), _mm_set1_ps(128.0f)));
            if (gray)
                continue;
            const __m128 cb = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(-0.168736f), R), _mm_mul_ps(_mm_set1_ps(0.331264f), G));
            _mm_storeu_ps(pb + x, Whole(_mm_add_ps(cb, _mm_mul_ps(_mm_set1_ps(0.5f), B)), whole));
            const __m128 cr = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.5f), R), _mm_mul_ps(_mm_set1_ps(0.418688f), G));
            _mm_storeu_ps(pr + x, Whole(_mm_sub_ps(cr, _mm_mul_ps(_mm_set1_ps(0.081312f), B)), whole));
        }
#endif
        for (; x < padW; ++x) {
            const TYcc v = Ycc(fr[x], fg[x], fb[x]);
            py[x] = Whole(v.y, whole) - 128.0f;
            if (!gray) {
                pb[x] = Whole(v.cb, whole);
                pr[x] = Whole(v.cr, whole);
            }
        }
    }
}

// Halves a plane both ways by averaging each 2 x 2 square, into rows
// row0 .. row0 + p.h / 2 - 1 of r (p.w / 2 samples wide).
void HalveInto(const TPlane& p, TPlane& r, int row0)
{
    for (int y = 0; y < p.h / 2; ++y) {
        const float* a = p.px.data() + size_t(2 * y) * p.w;
        const float* b = a + p.w;
        float* d = r.px.data() + size_t(row0 + y) * r.w;
        for (int x = 0; x < r.w; ++x)
            d[x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
    }
}

struct TDct {
    float m[8][8];
    float mt[8][8];  // m transposed
    TDct()
    {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                m[u][x] = float((u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * M_PI / 16.0));
                mt[x][u] = m[u][x];
            }
    }
    // Orthonormal 2-D DCT of the 8 x 8 block at (bx, by); out in natural order.
    // Each output is summed over x (then y) in ascending order, products
    // and sums rounded one at a time; with SSE2 four outputs go at once,
    // each the same as alone.
    void Forward(const TPlane& p, int bx, int by, float out[64]) const
    {
#if defined(__SSE2__)
        alignas(16) float tmp[8][8];
        for (int y = 0; y < 8; ++y) {
            const float* row = p.px.data() + size_t(by * 8 + y) * p.w + bx * 8;
            __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
            for (int x = 0; x < 8; ++x) {
                const __m128 v = _mm_set1_ps(row[x]);
                lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(&mt[x][0]), v));
                hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(&mt[x][4]), v));
            }
            _mm_store_ps(&tmp[y][0], lo);
            _mm_store_ps(&tmp[y][4], hi);
        }
        for (int v = 0; v < 8; ++v) {
            __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
            for (int y = 0; y < 8; ++y) {
                const __m128 f = _mm_set1_ps(m[v][y]);
                lo = _mm_add_ps(lo, _mm_mul_ps(f, _mm_load_ps(&tmp[y][0])));
                hi = _mm_add_ps(hi, _mm_mul_ps(f, _mm_load_ps(&tmp[y][4])));
            }
            _mm_storeu_ps(out + v * 8, lo);
            _mm_storeu_ps(out + v * 8 + 4, hi);
        }
#else
        float tmp[8][8];
        for (int y = 0; y < 8; ++y) {
            const float* row = p.px.data() + size_t(by * 8 + y) * p.w + bx * 8;
            for (int u = 0; u < 8; ++u) {
                float s = 0;
                for (int x = 0; x < 8; ++x)
                    s += m[u][x] * row[x];
                tmp[y][u] = s;
            }
        }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                float s = 0;
                for (int y = 0; y < 8; ++y)
                    s += m[v][y] * tmp[y][u];
                out[v * 8 + u] = s;
            }
#endif
    }
};

// A component's blocks: the DCT coefficients, and the quantized values
// chosen for them (both in natural order).
struct TComponent {
    int wb = 0, hb = 0;
    TBuffer<float> dct;
    TBuffer<int16_t> q;
    TBuffer<float> activity;  // luminance only: how much each block masks its errors
    uint16_t table[64];
    int tableIndex = 0;  // Huffman tables and rate model: 0 luminance, 1 colour
    int quantIndex = 0;  // quantization table: 0 luminance, 1 Cb, 2 Cr
    int hs = 1, vs = 1;  // sampling factors
};

// How much a block's own content hides errors in it: the variance of the
// flattest of its four 4 x 4 quarters. A block where an edge meets a flat
// area counts as flat, because ringing shows in the flat part.
float BlockActivity(const TPlane& p, int bx, int by)
{
    float least = std::numeric_limits<float>::max();
    for (int qy = 0; qy < 8; qy += 4)
        for (int qx = 0; qx < 8; qx += 4) {
            float sum = 0, sq = 0;
            for (int y = 0; y < 4; ++y) {
                const float* row = p.px.data() + size_t(by * 8 + qy + y) * p.w + bx * 8 + qx;
                for (int x = 0; x < 4; ++x) {
                    sum += row[x];
                    sq += row[x] * row[x];
                }
            }
            least = std::min(least, sq / 16 - (sum / 16) * (sum / 16));
        }
    return std::max(least, 0.0f);
}

// The DCT of the blocks of a strip, from the component's block row by0 on
// (and the activity of the luminance's blocks).
void TransformRows(const TPlane& p, TComponent& c, int by0)
{
    static const TDct dct;
    for (int r = 0; r < p.h / 8 && by0 + r < c.hb; ++r)
        for (int bx = 0; bx < c.wb; ++bx) {
            const size_t b = size_t(by0 + r) * c.wb + bx;
            dct.Forward(p, bx, r, c.dct.data() + b * 64);
            if (c.activity.size())
                c.activity.data()[b] = BlockActivity(p, bx, r);
        }
}

// The colour planes halved for the decoder's enlargement (THalfPlaneFit)
// are made whole in the components' own DCT buffers, as rows of wb * 8
// samples, which take the same place as the blocks of the same rows; then
// each row of blocks is transformed in place.
THalfPlaneFit HalfPlaneIn(TComponent& c, int width, int height)
{
    return THalfPlaneFit(width, height, c.dct.data(), c.wb * 8, c.hb * 8);
}

void TransformHalfPlane(THalfPlaneFit& fit, TComponent& c, bool whole)
{
    fit.Finish(-128.0f, 127.0f);
    // Whole samples, as the library's halving makes them: the half planes
    // of a JPEG file come back exactly where the fit lands within half a
    // level of them.
    if (whole) {
        float* half = c.dct.data();
        for (size_t i = 0; i < c.dct.size(); ++i)
            half[i] = std::nearbyint(half[i]);
    }
    TPlane rows;
    rows.w = c.wb * 8;
    rows.h = 8;
    rows.px.resize(size_t(rows.w) * 8);
    for (int by = 0; by < c.hb; ++by) {
        std::memcpy(rows.px.data(), c.dct.data() + size_t(by) * c.wb * 64, rows.px.size() * sizeof(float));
        TransformRows(rows, c, by);
    }
}

// ---- Rate-distortion optimised quantization ---------------------------------
//
// Each block's AC coefficients are chosen by a trellis over the symbols the
// Huffman coder will write: a state is the position of the last nonzero
// coefficient so far, a transition codes a run of zeros (with ZRL symbols
// for every 16) and one nonzero value (the rounded one or one step nearer
// zero), and the end codes EOB. The cost of a path is its squared error in
// quantizer steps plus lambda times its bits, the bits coming from code
// lengths measured on the picture itself. The quantizer steps follow the
// eye's sensitivity, so an error of one step weighs about the same at every
// frequency; the weights of ErrorWeights lean that a little towards the
// high frequencies.

struct TRateModel {
    float ac[256];  // bits of each AC symbol (run << 4 | size)
};

constexpr int kMaxAc = 1023;  // largest AC magnitude a baseline Huffman code holds

TRateModel ModelFromCounts(const std::array<uint32_t, 256>& counts)
{
    TRateModel m;
    double total = 0;
    for (uint32_t c : counts)
        total += c;
    // Symbols never seen cost a long code; the others about -log2 of their
    // share, within what a Huffman code of at most 16 bits gives.
    const double denom = total + 0.5 * 256;
    for (int s = 0; s < 256; ++s) {
        const double p = (counts[s] + 0.5) / denom;
        m.ac[s] = float(std::clamp(-std::log2(p), 1.0, 16.0));
    }
    return m;
}

void CountSymbols(const int16_t* q, std::array<uint32_t, 256>& counts)
{
    uint64_t bits = 0;
    CountAcSymbols(q, counts.data(), bits);
}

// A block's coefficients divided by their steps (natural order).
void Divide(const float* dct, const uint16_t* table, float x[64])
{
#if defined(__SSE2__)
    for (int i = 0; i < 64; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i));
        const __m128i zero = _mm_setzero_si128();
        const __m128 lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(t, zero));
        const __m128 hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(t, zero));
        _mm_storeu_ps(x + i, _mm_div_ps(_mm_loadu_ps(dct + i), lo));
        _mm_storeu_ps(x + i + 4, _mm_div_ps(_mm_loadu_ps(dct + i + 4), hi));
    }
#else
    for (int i = 0; i < 64; ++i)
        x[i] = dct[i] / table[i];
#endif
}

// Plain rounding (the first estimate of the symbols' frequencies).
void RoundBlock(const float* dct, const uint16_t* table, int16_t* q)
{
    float x[64];
    Divide(dct, table, x);
#if defined(__SSE2__)
    // Clamping before taking the floor gives the same whole numbers as
    // after it; the floor is the truncation, one less where that rounded up.
    for (int i = 0; i < 64; i += 8) {
        __m128i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 lims = i + h ? _mm_set1_ps(float(kMaxAc))
                                      : _mm_setr_ps(2047.0f, float(kMaxAc), float(kMaxAc), float(kMaxAc));
            __m128 y = _mm_add_ps(_mm_loadu_ps(x + i + 4 * h), _mm_set1_ps(0.5f));
            y = _mm_max_ps(_mm_min_ps(y, lims), _mm_sub_ps(_mm_setzero_ps(), lims));
            const __m128i t = _mm_cvttps_epi32(y);
            r[h] = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), y)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_packs_epi32(r[0], r[1]));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const int lim = i ? kMaxAc : 2047;
        q[i] = int16_t(std::clamp(int(std::floor(x[i] + 0.5f)), -lim, lim));
    }
#endif
}

// Whether every AC coefficient (in steps) rounds to zero.
bool AllRoundToZero(const float steps[64])
{
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    int any = 0;
    for (int i = 0; i < 64; i += 4) {
        const __m128 y = _mm_add_ps(_mm_and_ps(_mm_loadu_ps(steps + i), magnitude), half);
        any |= _mm_movemask_ps(_mm_cmpge_ps(y, one)) & (i ? 0xF : 0xE);
    }
    return !any;
#else
    for (int i = 1; i < 64; ++i)
        if (std::fabs(steps[i]) + 0.5f >= 1.0f)
            return false;
    return true;
#endif
}

void TrellisBlock(const float* dct, const uint16_t* table, const float* weight, const TRateModel& rate, float lambda,
                  int16_t* q)
{
    float steps[64];  // natural order
    Divide(dct, table, steps);
    std::memset(q, 0, 64 * sizeof(int16_t));
    q[0] = int16_t(std::clamp(int(std::lround(steps[0])), -2047, 2047));
    if (AllRoundToZero(steps))
        return;
    float x[64], z[64];  // magnitudes in steps (zigzag); prefix sums of weighted x^2
    float wt[64];        // weight of a squared error of one step (zigzag)
    bool kept[64];       // too large for any symbol's bits to pay for dropping
    int r[64], sign[64];
    int cand[64], nCand = 0;
    z[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kNatural[k];
        const float v = steps[n];
        x[k] = std::fabs(v);
        sign[k] = v < 0 ? -1 : 1;
        r[k] = std::min(int(x[k] + 0.5f), kMaxAc);
        wt[k] = weight[k];
        z[k] = z[k - 1] + wt[k] * x[k] * x[k];
        kept[k] = wt[k] * (x[k] * x[k] - 0.25f) > lambda * 32.0f;
        if (r[k])
            cand[nCand++] = k;
    }
    if (!nCand)
        return;

    float best[64];
    int from[64], value[64];
    best[0] = 0;
    const float zrl = lambda * rate.ac[0xF0];
    for (int ci = 0; ci < nCand; ++ci) {
        const int k = cand[ci];
        float bestK = std::numeric_limits<float>::max();
        int bestFrom = 0, bestValue = r[k];
        for (int v = r[k]; v >= 1 && v >= r[k] - 1; --v) {
            const int s = BitLength(v);
            const float base = wt[k] * (x[k] - v) * (x[k] - v) + lambda * s;
            // Predecessors from the nearest back to the start of the block;
            // the zeros in between only add error as the run grows.
            for (int cj = ci - 1; cj >= -1; --cj) {
                const int j = cj >= 0 ? cand[cj] : 0;
                const float zd = z[k - 1] - z[j];
                if (zd + base >= bestK)
                    break;
                // Beyond a coefficient whose dropping costs more error than
                // any symbol's bits could pay for, no path is cheaper.
                if (cj + 1 < ci && kept[cand[cj + 1]])
                    break;
                const int run = k - j - 1;
                const float c = best[j] + zd + base + float(run >> 4) * zrl + lambda * rate.ac[((run & 15) << 4) | s];
                if (c < bestK) {
                    bestK = c;
                    bestFrom = j;
                    bestValue = v;
                }
            }
        }
        best[k] = bestK;
        from[k] = bestFrom;
        value[k] = bestValue;
    }
    const float eob = lambda * rate.ac[0x00];
    float bestEnd = z[63] + eob;
    int last = 0;
    for (int ci = 0; ci < nCand; ++ci) {
        const int k = cand[ci];
        const float c = best[k] + (z[63] - z[k]) + (k < 63 ? eob : 0.0f);
        if (c < bestEnd) {
            bestEnd = c;
            last = k;
        }
    }
    for (int k = last; k > 0; k = from[k])
        q[kNatural[k]] = int16_t(sign[k] * value[k]);
}

// ---- Writing through the library ------------------------------------------

struct TScan {
    int comps;
    int comp[3];
    int ss, se, ah, al;
};

struct WriteJob {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    MemoryDest dest;
    bool created;
    TMemoryStream* stream;
    const TComponent* comps;
    int nComps;
    int width, height;
    const jpeg_scan_info* scans;  // null: one sequential scan
    int nScans;
    const std::vector<uint8_t>* icc;
    const std::vector<TJPEGSegment>* segments;
};

static_assert(sizeof(JCOEF) == sizeof(int16_t) && sizeof(JBLOCK) == 64 * sizeof(int16_t),
              "the library's coefficients are copied as our own");

bool RunWrite(WriteJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_compress_struct& c = j->cinfo;
    jpeg_create_compress(&c);
    j->created = true;
    SetMemoryDest(&c, j->dest, j->stream);
    c.image_width = JDIMENSION(j->width);
    c.image_height = JDIMENSION(j->height);
    c.input_components = j->nComps;
    c.in_color_space = j->nComps == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, j->nComps == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    for (int i = 0; i < j->nComps; ++i) {
        const TComponent& src = j->comps[i];
        c.comp_info[i].h_samp_factor = src.hs;
        c.comp_info[i].v_samp_factor = src.vs;
        c.comp_info[i].quant_tbl_no = src.quantIndex;
        unsigned int basic[64];
        for (int k = 0; k < 64; ++k)
            basic[k] = src.table[k];
        jpeg_add_quant_table(&c, src.quantIndex, basic, 100, TRUE);
    }
    c.optimize_coding = TRUE;
    if (j->scans) {
        c.scan_info = j->scans;
        c.num_scans = j->nScans;
    }
    jvirt_barray_ptr arrays[3];
    for (int i = 0; i < j->nComps; ++i) {
        const TComponent& src = j->comps[i];
        arrays[i] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, FALSE,
                                                  JDIMENSION(src.wb), JDIMENSION(src.hb), JDIMENSION(src.vs));
    }
    (*c.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&c));
    for (int i = 0; i < j->nComps; ++i) {
        const TComponent& src = j->comps[i];
        for (int by = 0; by < src.hb; ++by) {
            JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[i],
                                                           JDIMENSION(by), 1, TRUE);
            // The library's blocks of a row lie one after the other, as ours do.
            std::memcpy(row[0][0], src.q.data() + size_t(by) * src.wb * 64, size_t(src.wb) * sizeof(JBLOCK));
        }
    }
    jpeg_write_coefficients(&c, arrays);
    WriteJpegSegments(&c, *j->icc, *j->segments);
    jpeg_finish_compress(&c);
    return true;
}

void Write(const std::vector<TComponent>& comps, int width, int height, const std::vector<jpeg_scan_info>* scans,
           const TSmallestSettings& s, TMemoryStream& out)
{
    static const std::vector<uint8_t> noIcc;
    static const std::vector<TJPEGSegment> noSegments;
    WriteJob j{};
    InitErrorMgr(j.err);
    j.cinfo.err = &j.err.pub;
    j.stream = &out;
    j.comps = comps.data();
    j.nComps = int(comps.size());
    j.width = width;
    j.height = height;
    j.scans = scans ? scans->data() : nullptr;
    j.nScans = scans ? int(scans->size()) : 0;
    j.icc = s.IccProfile ? s.IccProfile : &noIcc;
    j.segments = s.Segments ? s.Segments : &noSegments;
    TLibraryGuard guard(reinterpret_cast<j_common_ptr>(&j.cinfo), j.created);
    if (!RunWrite(&j)) {
        std::exception_ptr pending = j.err.pending;
        if (pending)
            std::rethrow_exception(pending);
        throw LibraryError(j.err, reinterpret_cast<j_common_ptr>(&j.cinfo));
    }
}

// The bytes of each scan of a file (with the table segments written just
// before it), and the component of each single-component scan (-1 for
// interleaved ones).
struct TScanBytes {
    int comp;
    size_t bytes;
};

std::vector<TScanBytes> MeasureScans(const std::vector<uint8_t>& f)
{
    std::vector<TScanBytes> r;
    size_t i = 2, start = 0;
    bool started = false;
    while (i + 4 <= f.size()) {
        if (f[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = f[i + 1];
        if (m == 0xD9)
            break;
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        if (m == 0xC4 && !started) {
            start = i;
            started = true;
        }
        if (m != 0xDA) {
            i += 2 + len;
            continue;
        }
        const int ns = f[i + 4];
        int comp = -1;
        if (ns == 1)
            comp = f[i + 5] - 1;  // the library numbers components from 1
        size_t e = i + 2 + len;
        while (e + 1 < f.size() && !(f[e] == 0xFF && f[e + 1] != 0 && (f[e + 1] < 0xD0 || f[e + 1] > 0xD7)))
            ++e;
        if (!started)
            start = i;
        r.push_back({comp, e - start});
        started = false;
        i = e;
    }
    return r;
}

// Ways of sending one component's AC coefficients progressively.
struct TAcScan {
    int ss, se, ah, al;
};
const std::vector<std::vector<TAcScan>> kAcScripts = {
    {{1, 63, 0, 0}},
    {{1, 5, 0, 0}, {6, 63, 0, 0}},
    {{1, 63, 0, 1}, {1, 63, 1, 0}},
    {{1, 5, 0, 1}, {6, 63, 0, 1}, {1, 63, 1, 0}},
    {{1, 5, 0, 2}, {6, 63, 0, 2}, {1, 63, 2, 1}, {1, 63, 1, 0}},
};

std::vector<jpeg_scan_info> Script(int nComps, const int choice[3])
{
    std::vector<jpeg_scan_info> s;
    jpeg_scan_info dc{};
    dc.comps_in_scan = nComps;
    for (int c = 0; c < nComps; ++c)
        dc.component_index[c] = c;
    s.push_back(dc);
    // The luminance first, then the colours, each with its own script.
    for (int c = 0; c < nComps; ++c)
        for (const TAcScan& a : kAcScripts[size_t(choice[c])]) {
            jpeg_scan_info i{};
            i.comps_in_scan = 1;
            i.component_index[0] = c;
            i.Ss = a.ss;
            i.Se = a.se;
            i.Ah = a.ah;
            i.Al = a.al;
            s.push_back(i);
        }
    return s;
}

// Every few rows of MCUs of the components (all of them for a small
// picture), as components of a picture sampleHeight pixels high: the scan
// scripts are compared on it.
std::vector<TComponent> SampleRows(const std::vector<TComponent>& comps, int height, int& sampleHeight)
{
    const int mcuRows = comps[0].hb / comps[0].vs;
    const int step = mcuRows >= 32 ? 4 : 1;
    const int kept = (mcuRows + step - 1) / step;
    sampleHeight = std::min(height, kept * 8 * comps[0].vs);
    std::vector<TComponent> r(comps.size());
    for (size_t i = 0; i < comps.size(); ++i) {
        const TComponent& c = comps[i];
        TComponent& k = r[i];
        k.wb = c.wb;
        k.hb = kept * c.vs;
        k.hs = c.hs;
        k.vs = c.vs;
        k.tableIndex = c.tableIndex;
        k.quantIndex = c.quantIndex;
        std::memcpy(k.table, c.table, sizeof k.table);
        k.q.resize(size_t(k.wb) * k.hb * 64);
        const size_t rowSize = size_t(c.wb) * 64;
        for (int m = 0; m < kept; ++m)
            for (int v = 0; v < c.vs; ++v) {
                // The last MCU row of the picture may have fewer block rows
                // in the component than its sampling factor.
                const int from = std::min(m * step * c.vs + v, c.hb - 1);
                std::memcpy(k.q.data() + size_t(m * c.vs + v) * rowSize, c.q.data() + size_t(from) * rowSize,
                            rowSize * sizeof(int16_t));
            }
    }
    return r;
}

// ---- Per-picture choices ----------------------------------------------------

// A 16 x 16 square is flat when the variance of its brightness is below
// kFlatVariance, strongly coloured when the magnitude of its colour
// differences (root mean square) is above kStrongColour, and not dark when
// its mean brightness (centred on zero) is above kDarkLevel: in such
// squares the colour tables' steps show as blotches and bands of colour.
constexpr double kFlatVariance = 16.0;
constexpr double kStrongColour = 25.0;
constexpr double kDarkLevel = -60.0;

// What the colour choices look at, gathered on one strip of 16 rows in
// eight (in four on a picture under 512 rows high, every strip of one
// under 256).
struct TColourStats {
    // The squared error per pixel the fitted halving (what the decoder
    // shows of it) loses of the Cb and Cr planes.
    double lost[2] = {0, 0};
    // The share of 16 x 16 squares that are flat and strongly coloured.
    double flatColour = 0;
};

TColourStats GatherColourStats(const TBitmap& b, int padW, int padH)
{
    TColourStats st;
    const int w = b.Width(), h = b.Height();
    size_t pixels = 0, squares = 0, flatColour = 0;
    TPlane planes[3];
    const int step = padH >= 512 ? 128 : padH >= 256 ? 64 : 16;
    for (int y0 = 0, k = 0; y0 < h; y0 += step, ++k) {
        const int rows = std::min(16, h - y0);
        ConvertRows(b, false, y0, 16, padW, planes);
        // The halving's loss changes little across a picture: every other
        // strip of the sample is enough for it.
        if (k % 2 == 0 || step == 16) {
            for (int c = 0; c < 2; ++c)
                st.lost[c] += FittedHalvingLoss(planes[c + 1].px.data(), padW, w, rows, -128.0f, 127.0f);
            pixels += size_t(w) * size_t(rows);
        }
        for (int sx = 0; sx < w; sx += 16) {
            float sum = 0, sq = 0, colour = 0;
            for (int y = 0; y < 16; ++y) {
                const size_t at = size_t(y) * padW + size_t(sx);
                const float* py = planes[0].px.data() + at;
                const float* pb = planes[1].px.data() + at;
                const float* pr = planes[2].px.data() + at;
                for (int x = 0; x < 16; ++x) {
                    sum += py[x];
                    sq += py[x] * py[x];
                    colour += pb[x] * pb[x] + pr[x] * pr[x];
                }
            }
            const float mean = sum / 256;
            ++squares;
            if (sq / 256 - mean * mean < kFlatVariance && colour / 256 > kStrongColour * kStrongColour &&
                mean > kDarkLevel)
                ++flatColour;
        }
    }
    for (double& l : st.lost)
        l /= double(std::max<size_t>(pixels, 1));
    st.flatColour = double(flatColour) / double(std::max<size_t>(squares, 1));
    return st;
}

// The squared error per pixel that quantization with a table makes of the
// upper half of the frequencies (either way), where the detail halving
// loses lies, were they all coded: the detail whole colour planes could
// keep is only what stands above it.
double UpperBandNoise(const uint16_t table[64])
{
    double noise = 0;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            if (u >= 4 || v >= 4)
                noise += double(table[v * 8 + u]) * table[v * 8 + u] / 12.0;
    return noise / 64;
}

// The colour planes stay whole (4:4:4) when what halving loses of them,
// each plane against its own table's noise, adds up to over
// kWholeColourLoss: detail the whole planes' steps would keep.
constexpr double kWholeColourLoss = 1.0;

// The finer colour tables (pair 1) are used when at least this share of
// the picture is flat and strongly coloured.
constexpr double kFinerColourShare = 0.9;

// The table pair and the colours' sampling for a picture, from what
// GatherColourStats found and the pair 0 colour tables at the quality.
void ChooseColours(const TColourStats& st, const uint16_t cb[64], const uint16_t cr[64], TSmallestChoice& choice)
{
    choice.HalvingLoss =
        st.lost[0] / std::max(UpperBandNoise(cb), 1e-9) + st.lost[1] / std::max(UpperBandNoise(cr), 1e-9);
    choice.FlatColour = st.flatColour;
    choice.Subsampled = choice.HalvingLoss <= kWholeColourLoss;
    choice.TablePair = st.flatColour >= kFinerColourShare ? 1 : 0;
}

// Lambda (squared steps per bit) of the luminance and the colours.
constexpr float kLambdaLuma = 0.07f;
constexpr float kLambdaChroma = 0.08f;

// Masking: lambda is scaled in each block by (activity + kMaskFloor)
// ^ kMaskPower, relative to the picture's geometric mean, so that busy
// blocks give up bits to flat ones and the picture's total stays about the
// same.
constexpr float kMaskFloor = 6.0f;
constexpr float kMaskPower = 0.35f;
constexpr float kMaskMin = 0.4f, kMaskMax = 2.5f;

// How much each luminance block's surroundings hide its errors: the least
// activity of the block and of its neighbours within kMaskReach blocks. The
// errors of a busy block next to a flat one (ringing and blur at an edge)
// show against the flat one, and the eye's masking spreads over more than
// a block: busy blocks inside a busy area give up bits, those at its border
// keep them.
constexpr int kMaskReach = 1;

// out[i] = the least of in[] within kMaskReach places of i, along lines of
// len values step apart; the lines start lineStep apart.
void LeastNearby(const float* in, float* out, int len, int lines, size_t step, size_t lineStep)
{
    for (int l = 0; l < lines; ++l)
        for (int i = 0; i < len; ++i) {
            const float* line = in + size_t(l) * lineStep;
            float m = line[size_t(i) * step];
            for (int d = std::max(i - kMaskReach, 0); d <= std::min(i + kMaskReach, len - 1); ++d)
                m = std::min(m, line[size_t(d) * step]);
            out[size_t(l) * lineStep + size_t(i) * step] = m;
        }
}

std::vector<float> SurroundingActivity(const TComponent& luma)
{
    const size_t wb = size_t(luma.wb);
    std::vector<float> rows(wb * size_t(luma.hb)), r(rows.size());
    LeastNearby(luma.activity.data(), rows.data(), luma.wb, luma.hb, 1, wb);
    LeastNearby(rows.data(), r.data(), luma.hb, luma.wb, wb, 1);
    return r;
}

// The share of the luminance's blocks that are smooth (0 .. 1).
double SmoothShare(const TComponent& luma)
{
    const size_t n = size_t(luma.wb) * luma.hb;
    if (!n || !luma.activity.size())
        return 0;
    size_t smooth = 0;
    for (size_t b = 0; b < n; ++b)
        smooth += luma.activity.data()[b] < kSmoothActivity;
    return double(smooth) / double(n);
}

// The lambda factor of every luminance block.
std::vector<float> MaskWeights(const TComponent& luma)
{
    const size_t n = size_t(luma.wb) * luma.hb;
    std::vector<float> w(n, 1.0f);
    if (!luma.activity.size() || !n)
        return w;
    const std::vector<float> activity = SurroundingActivity(luma);
    double logSum = 0;
    for (size_t b = 0; b < n; ++b)
        logSum += std::log(double(activity[b]) + kMaskFloor);
    const double mean = logSum / double(n);
    for (size_t b = 0; b < n; ++b) {
        const double rel = std::log(double(activity[b]) + kMaskFloor) - mean;
        w[b] = std::clamp(float(std::exp(kMaskPower * rel)), kMaskMin, kMaskMax);
    }
    return w;
}

// The lambda factor of block (bx, by) of a component: its own for the
// luminance, the mean of the luminance blocks it covers for the colours.
float BlockWeight(const std::vector<float>& w, const TComponent& luma, const TComponent& c, int bx, int by)
{
    if (&c == &luma || (c.wb == luma.wb && c.hb == luma.hb))
        return w[size_t(by) * luma.wb + bx];
    const int fx = luma.wb / c.wb, fy = luma.hb / c.hb;
    float sum = 0;
    for (int y = 0; y < fy; ++y)
        for (int x = 0; x < fx; ++x)
            sum += w[size_t(by * fy + y) * luma.wb + bx * fx + x];
    return sum / float(fx * fy);
}

// The order in which the coder sends a component's blocks, and so the
// chain along which each DC is sent as the difference from the one before:
// whole MCUs in turn when the luminance has four blocks in each (its
// blocks two by two), else row by row.
std::vector<uint32_t> DcOrder(const TComponent& c)
{
    std::vector<uint32_t> order;
    order.reserve(size_t(c.wb) * c.hb);
    if (c.hs == 2 && c.vs == 2) {
        for (int my = 0; my < c.hb / 2; ++my)
            for (int mx = 0; mx < c.wb / 2; ++mx)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 2; ++x)
                        order.push_back(uint32_t((2 * my + y) * c.wb + 2 * mx + x));
    } else {
        for (uint32_t b = 0; b < uint32_t(c.wb) * uint32_t(c.hb); ++b)
            order.push_back(b);
    }
    return order;
}

// The DCs of a component chosen together: each block's DC may move one
// step either way from its rounded value when that makes the differences
// cheaper to send, by the same cost (squared error in steps plus lambda
// times bits) as the AC coefficients, the bits from the code the rounded
// DCs' differences make. A Viterbi search along the chain finds the
// cheapest choice of all.
void TrellisDc(TComponent& c, const std::vector<float>& weights, const TComponent& luma, float lambda)
{
    const std::vector<uint32_t> order = DcOrder(c);
    const size_t n = order.size();
    if (!n)
        return;
    // The differences' size categories (0..11) with plain rounding.
    uint32_t counts[12] = {};
    int prev = 0;
    for (uint32_t b : order) {
        const int v = c.q.data()[size_t(b) * 64];
        ++counts[BitLength(std::abs(v - prev))];
        prev = v;
    }
    uint8_t lengths[12];
    HuffmanLengths(counts, 12, lengths);
    float bits[12];
    for (int k = 0; k < 12; ++k)
        bits[k] = float(k) + (lengths[k] ? float(lengths[k]) : 16.0f);

    constexpr int kChoices = 3;
    constexpr int kLimit = 2047;
    std::vector<std::array<uint8_t, kChoices>> from(n);
    float cost[kChoices] = {0, 0, 0};
    int value[kChoices] = {0, 0, 0};
    int nPrev = 1;  // the chain starts from a DC of 0
    for (size_t i = 0; i < n; ++i) {
        const size_t b = order[i];
        const float x = c.dct.data()[b * 64] / c.table[0];
        const int r = std::clamp(int(std::lround(x)), -kLimit, kLimit);
        const int bx = int(b % size_t(c.wb)), by = int(b / size_t(c.wb));
        const float l = lambda * BlockWeight(weights, luma, c, bx, by);
        float nextCost[kChoices];
        int nextValue[kChoices];
        int nNext = 0;
        for (int d = -1; d <= 1; ++d) {
            const int v = r + d;
            if (v < -kLimit || v > kLimit)
                continue;
            float best = std::numeric_limits<float>::max();
            int bestFrom = 0;
            for (int j = 0; j < nPrev; ++j) {
                const int cat = BitLength(std::abs(v - value[j]));
                if (cat > 11)
                    continue;
                const float t = cost[j] + l * bits[cat];
                if (t < best) {
                    best = t;
                    bestFrom = j;
                }
            }
            nextCost[nNext] = best + (x - float(v)) * (x - float(v));
            nextValue[nNext] = v;
            from[i][size_t(nNext)] = uint8_t(bestFrom);
            ++nNext;
        }
        std::memcpy(cost, nextCost, sizeof cost);
        std::memcpy(value, nextValue, sizeof value);
        nPrev = nNext;
    }
    int k = 0;
    for (int j = 1; j < nPrev; ++j)
        if (cost[j] < cost[k])
            k = j;
    // Back along the chain: the values of the blocks are recovered from
    // their rounded values and the choice kept for each.
    for (size_t i = n; i-- > 0;) {
        const size_t b = order[i];
        const float x = c.dct.data()[b * 64] / c.table[0];
        const int r = std::clamp(int(std::lround(x)), -kLimit, kLimit);
        const int lo = std::max(r - 1, -kLimit);
        c.q.data()[b * 64] = int16_t(lo + k);
        k = from[i][size_t(k)];
    }
}

// The trellis weighs an error of one step at each frequency by
// (step / typical step)^(2 - 2 * kErrorGamma): the table sets how finely
// each frequency is quantized, and this how readily the trellis gives a
// coefficient up for bits. Below 1, errors at the coarse high frequencies
// weigh a little more than their steps alone say and those at the fine low
// frequencies a little less, so that fewer high-frequency coefficients are
// dropped (edges and fine texture keep their contrast) and the bits come
// from the low frequencies, whose steps are small enough to lose a value
// to a neighbouring one unseen.
constexpr double kErrorGamma = 0.7;

// The weights (zigzag) of a squared error of one step at each frequency of
// a table, relative to the geometric mean of its AC steps (so that lambda
// keeps its meaning).
void ErrorWeights(const uint16_t* table, float base[64], double gamma = kErrorGamma)
{
    double logSum = 0;
    for (int k = 1; k < 64; ++k)
        logSum += std::log(double(table[kNatural[k]]));
    const double mean = logSum / 63.0;
    base[0] = 0;
    for (int k = 1; k < 64; ++k)
        base[k] = float(std::exp((2.0 - 2.0 * gamma) * (std::log(double(table[kNatural[k]])) - mean)));
}

// Where the tables are made flatter (see kHighFlatter), the trellis also
// weighs the errors of the upper frequencies more, by raising kErrorGamma
// by up to this: it then gives up less of the grain those steps keep.
constexpr double kHighErrorGamma = 0.15;

// high: the share of the high-quality tables (see HighShare) the
// components' tables were made with.
void Quantize(std::vector<TComponent>& comps, double high = 0.0)
{
    const std::vector<float> weights = MaskWeights(comps[0]);
    // The code lengths come from plain rounding; the trellis then runs once
    // with them.
    std::array<uint32_t, 256> counts[2];
    for (auto& c : counts)
        c.fill(0);
    for (TComponent& c : comps)
        for (size_t b = 0; b < size_t(c.wb) * c.hb; ++b) {
            RoundBlock(c.dct.data() + b * 64, c.table, c.q.data() + b * 64);
            CountSymbols(c.q.data() + b * 64, counts[c.tableIndex]);
        }
    for (int pass = 0; pass < 1; ++pass) {
        const TRateModel models[2] = {ModelFromCounts(counts[0]), ModelFromCounts(counts[1])};
        for (auto& c : counts)
            c.fill(0);
        for (TComponent& c : comps) {
            const float lambda = c.tableIndex ? kLambdaChroma : kLambdaLuma;
            float w[64];
            ErrorWeights(c.table, w, kErrorGamma + kHighErrorGamma * high);
            for (int by = 0; by < c.hb; ++by)
                for (int bx = 0; bx < c.wb; ++bx) {
                    const size_t b = size_t(by) * c.wb + bx;
                    const float l = lambda * BlockWeight(weights, comps[0], c, bx, by);
                    TrellisBlock(c.dct.data() + b * 64, c.table, w, models[c.tableIndex], l, c.q.data() + b * 64);
                }
        }
    }
    for (TComponent& c : comps)
        TrellisDc(c, weights, comps[0], c.tableIndex ? kLambdaChroma : kLambdaLuma);
}

// ---- The size of the library's optimized coding -----------------------------
//
// What the library's own optimized coding of the picture would weigh, from
// our transform of it: the library's tables at the slider's quality, its
// colours halved both ways, its blocks beyond the picture's edge (in the
// MCUs of the luminance) empty and carrying the DC of their neighbour, and
// its coding of the symbols counted as it would code them.

struct TStandardTablesJob {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    bool created;
    int quality;
    uint16_t tables[2][64];  // luminance, colour (natural order)
};

bool RunStandardTables(TStandardTablesJob* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_compress_struct& c = j->cinfo;
    jpeg_create_compress(&c);
    j->created = true;
    c.in_color_space = JCS_YCbCr;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, j->quality, TRUE);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k)
            j->tables[t][k] = c.quant_tbl_ptrs[t]->quantval[k];
    return true;
}

void StandardTables(int quality, uint16_t tables[2][64])
{
    TStandardTablesJob j{};
    InitErrorMgr(j.err);
    j.cinfo.err = &j.err.pub;
    j.quality = quality;
    TLibraryGuard guard(reinterpret_cast<j_common_ptr>(&j.cinfo), j.created);
    if (!RunStandardTables(&j))
        throw LibraryError(j.err, reinterpret_cast<j_common_ptr>(&j.cinfo));
    std::memcpy(tables, j.tables, sizeof j.tables);
}

// Blocks quantized as the library does it: each coefficient rounded to
// the nearest step, halves away from zero.
void QuantizeAsLibrary(const float* dct, const uint16_t* table, size_t blocks, int16_t* q)
{
    float inverse[64];
    for (int i = 0; i < 64; ++i)
        inverse[i] = 1.0f / table[i];
    for (size_t b = 0; b < blocks; ++b, dct += 64, q += 64)
        for (int i = 0; i < 64; ++i) {
            const float x = dct[i] * inverse[i];
            const int m = int(std::fabs(x) + 0.5f);
            q[i] = int16_t(x < 0 ? -m : m);
        }
}

// ---- Pixels decoded from a JPEG file ---------------------------------------
//
// Pixels decoded from a JPEG file whose blocks line up with ours (a photo
// recompressed at its own size) give back, at each frequency, coefficients
// that sit on the multiples of the step the file was quantized with, give or
// take the decoder's rounding. A step finer than that one spends bits on
// that rounding only; the file's own step keeps every value as it was, and a
// coarser step that is a whole multiple of it keeps the multiples apart
// evenly instead of folding two neighbours into one step now and then.
//
// The steps are found from the coefficients' magnitudes at each frequency:
// the commonest one away from zero is the step or one of its multiples, and
// a step is taken when the values sit close to its multiples. Pictures that
// repeat one block over and over (drawings, patterns, synthetic pictures)
// also put their values on a few points, on the multiples of many steps, so
// the values must also differ from block to block as a photograph's do.
// Where the steps found are those of the library's tables scaled to one
// quality, the steps of that table are taken at the other frequencies too,
// where the few values away from zero (mostly one step) do not show a step
// by themselves, unless the values there contradict them.

// At most this many blocks of a component are read to find its steps.
constexpr size_t kSourceSample = 4096;
// A step is taken as the file's when the coefficients that are not near
// zero sit this close to its multiples (mean squared distance in steps
// squared; evenly spread values give 1/12), and there are enough of them.
constexpr double kOnStepsError = 0.025;
constexpr size_t kOnStepsCount = 128;
// ... spread over at least this many multiples, none holding more than
// this share of them, ...
constexpr int kOnStepsSpread = 3;
constexpr double kOnStepsMostShare = 0.9;
// ... and at least this share of them different values: the decoder's
// rounding leaves each block's value a little off the multiple, its own
// way, where repeated blocks of a drawing repeat their values. (Whole
// samples give a frequency along one axis only a few sums of them to
// take, so photographs repeat some values too.)
constexpr double kOnStepsDistinct = 0.2;
// A step of the scaled library table is confirmed at a frequency where the
// values away from zero sit this close to its multiples, when there are
// this many of them to tell: the file is known by then (its steps found
// elsewhere already differ from block to block), values that do not sit on
// the step's multiples are as far as 1/12 from them, and clipped colours
// (bright, saturated areas) move a few of them off.
constexpr double kConfirmError = 0.05;
constexpr size_t kConfirmCount = 16;
// A step is confirmed too where at least kConfirmNear of the values sit
// within kNear steps of its multiples (a fifth of evenly spread values
// do). Colour halved for the file is brought back to whole samples with a
// few of them a level off, which moves a block's DC a level or two: most
// values then sit off the multiples by that much, but far more of them
// than chance sit on them, and rounding to the step gives the file's values
// back.
constexpr double kNear = 0.1;
constexpr double kConfirmNear = 0.4;
// The library's tables are tried when at least this many steps of the
// brightness table were found, and fit when that many are those of one
// quality and at most one in kFitMisses of all the steps found is not.
constexpr int kFitSteps = 4;
constexpr int kFitMisses = 10;
// Other steps are taken only when at least this many of the brightness
// table were found, and they grow with the frequency as a JPEG file's do:
// a step finer than one of a lower frequency in both directions is allowed
// in this share of the pairs at most. A few frequencies of a picture that
// never was a JPEG file may show values bunched at a few points (a smooth
// gradient, a pattern repeated along the rows); a whole table does not.
constexpr int kTableSteps = 8;
constexpr double kTableDisorder = 0.15;

// The magnitudes are counted in bins of a quarter level, which adds less
// than a hundredth of a level squared to the distances measured, to try
// many steps on quickly.
constexpr int kBinsPerLevel = 4;
constexpr int kBins = 256 * kBinsPerLevel;

// How the magnitudes at one frequency of a component sit on the multiples
// of a step.
struct TOnSteps {
    size_t n = 0;          // values of half a step and more
    double error = 0;      // their mean squared distance to the multiples, in steps squared
    int multiples = 0;     // how many multiples hold values
    double mostShare = 0;  // share of the values on the fullest multiple
    double nearShare = 0;  // share of the values within kNear steps of a multiple
};

// The magnitudes at frequency k of a component's blocks, spread over the
// whole picture, from half a step of q up to 256 (the largest step's
// multiples).
void Magnitudes(const TComponent& c, int k, int q, std::vector<float>& values)
{
    values.clear();
    const size_t blocks = size_t(c.wb) * c.hb;
    const size_t stride = std::max<size_t>(1, blocks / kSourceSample);
    for (size_t b = 0; b < blocks; b += stride) {
        const float a = std::fabs(c.dct.data()[b * 64 + size_t(k)]);
        if (a >= 0.5f * float(q) && a < 256.0f)
            values.push_back(a);
    }
}

// How the magnitudes of one frequency counted in bins (CountMagnitudes)
// sit on the multiples of step q, from half a step up.
TOnSteps OnSteps(const uint16_t* bins, int q)
{
    TOnSteps r;
    std::array<uint32_t, 129> onMultiple{};  // steps of 2 and over
    for (int i = int(std::ceil(0.5 * q * kBinsPerLevel)); i < kBins; ++i) {
        if (!bins[i])
            continue;
        const double v = (i + 0.5) / kBinsPerLevel / q;
        const double m = std::floor(v + 0.5);
        r.error += bins[i] * (v - m) * (v - m);
        r.nearShare += std::fabs(v - m) < kNear ? bins[i] : 0;
        onMultiple[size_t(m)] += bins[i];
        r.n += bins[i];
    }
    if (!r.n)
        return r;
    r.error /= double(r.n);
    r.nearShare /= double(r.n);
    uint32_t most = 0;
    for (uint32_t count : onMultiple) {
        r.multiples += count > 0;
        most = std::max(most, count);
    }
    r.mostShare = double(most) / double(r.n);
    return r;
}

// Whether at least kOnStepsDistinct of the values are different values,
// among at most kDistinctSample of them taken evenly (reorders them).
constexpr size_t kDistinctSample = 2048;

bool Distinct(std::vector<float>& values)
{
    if (values.size() > kDistinctSample) {
        const size_t n = values.size();
        for (size_t i = 0; i < kDistinctSample; ++i)
            values[i] = values[i * n / kDistinctSample];
        values.resize(kDistinctSample);
    }
    std::sort(values.begin(), values.end());
    size_t kinds = 0;
    for (size_t i = 0; i < values.size(); ++i)
        kinds += i == 0 || values[i] != values[i - 1];
    return double(kinds) >= kOnStepsDistinct * double(values.size());
}

// The magnitudes from 1 to 256 at every frequency of a component, counted
// in bins of 1 / kBinsPerLevel of a level (natural order, kBins each).
void CountMagnitudes(const TComponent& c, uint16_t* bins)
{
    const size_t blocks = size_t(c.wb) * c.hb;
    const size_t stride = std::max<size_t>(1, blocks / kSourceSample);
    for (size_t b = 0; b < blocks; b += stride) {
        const float* d = c.dct.data() + b * 64;
        for (int k = 0; k < 64; ++k) {
            const float a = std::fabs(d[k]);
            if (a >= 1.0f && a < 256.0f)
                ++bins[size_t(k) * kBins + size_t(a * kBinsPerLevel)];
        }
    }
}

// The step the coefficients at frequency k of a component were last
// quantized with, or 0 when they do not show one; bins are its magnitudes
// at that frequency (CountMagnitudes).
int SourceStep(const TComponent& c, int k, const uint16_t* bins, std::vector<float>& scratch)
{
    // The commonest magnitude away from zero is the step itself or, when
    // most values are larger, one of its multiples.
    std::array<uint32_t, 257> levels{};
    size_t away = 0;
    for (int i = 3 * kBinsPerLevel / 2; i < kBins; ++i) {
        levels[size_t((2 * i + kBinsPerLevel) / (2 * kBinsPerLevel))] += bins[i];
        away += bins[i];
    }
    if (away < kOnStepsCount)
        return 0;
    int mode = 0;
    for (int v = 2; v < 256; ++v)
        if (levels[size_t(v)] > levels[size_t(mode)])
            mode = v;
    if (mode < 3)
        return 0;
    // The distances are counted in steps: a divisor of the step puts the
    // same values twice as far from its multiples, and a step one off puts
    // the values of one step a whole level off. The closest fit is the step.
    // Values that nearly all sit on one multiple do not tell the step: it
    // is left to the table's other steps (PredictStandardSteps), since a
    // divisor of it would spread them over several.
    int found = 0;
    TOnSteps best;
    best.error = kOnStepsError;
    for (int d = 1; d <= 4; ++d)
        for (int q = mode / d - 1; q <= mode / d + 1; ++q) {
            if (q < 3 || q == found)
                continue;
            const TOnSteps s = OnSteps(bins, q);
            if (s.n >= kOnStepsCount && s.error < best.error) {
                found = q;
                best = s;
            }
        }
    if (!found || best.multiples < kOnStepsSpread || best.mostShare > kOnStepsMostShare)
        return 0;
    Magnitudes(c, k, found, scratch);
    return Distinct(scratch) ? found : 0;
}

// Whether the magnitudes of one frequency (bins) agree with a step
// predicted for them. Too few values away from zero to tell agree: that
// step gives them back as they were, where a finer one would keep the
// decoder's rounding of the zeros and put the few others between its own
// steps.
bool ConfirmsStep(const uint16_t* bins, int q)
{
    if (q < 2)
        return false;
    const TOnSteps s = OnSteps(bins, q);
    return s.n < kConfirmCount || s.error < kConfirmError || s.nearShare >= kConfirmNear;
}

// The library's tables at every quality (index quality - 1), made once.
using TStandardTableSet = std::array<std::array<std::array<uint16_t, 64>, 2>, 100>;

const TStandardTableSet& AllStandardTables()
{
    static const TStandardTableSet all = [] {
        TStandardTableSet t{};
        for (int quality = 1; quality <= 100; ++quality) {
            uint16_t tables[2][64];
            StandardTables(quality, tables);
            for (int c = 0; c < 2; ++c)
                std::copy(tables[c], tables[c] + 64, t[size_t(quality - 1)][size_t(c)].begin());
        }
        return t;
    }();
    return all;
}

// Fills in the steps not found (0) from the library's table scaled to a
// quality, where the steps found are that table's and the values present
// confirm the prediction; steps of 1 are taken as they are (every value is
// on them). A quality fits when at least kFitSteps of its brightness steps
// were found and at most one in kFitMisses of the steps found is not its
// own: the values of a frequency can sit on another step by chance (colour
// blocks that do not line up with the file's, a divisor of the file's
// step), and such a step is dropped. Of the qualities that fit, the one
// with the most steps found wins (the highest of those on a tie). Returns
// the quality, or 0.
int PredictStandardSteps(size_t comps, const std::vector<uint16_t>& bins, int found[3][64])
{
    int onLuma = 0;
    for (int k = 0; k < 64; ++k)
        onLuma += found[0][k] > 0;
    if (onLuma < kFitSteps)
        return 0;
    const TStandardTableSet& all = AllStandardTables();
    int fit = 0, bestMatch = 0;
    for (int quality = 100; quality >= 1; --quality) {
        const auto& tables = all[size_t(quality - 1)];
        int match = 0, luma = 0, miss = 0;
        for (size_t c = 0; c < comps; ++c)
            for (int k = 0; k < 64; ++k) {
                if (!found[c][k])
                    continue;
                const bool own = found[c][k] == tables[c ? 1 : 0][size_t(k)];
                match += own;
                luma += own && c == 0;
                miss += !own;
            }
        if (luma >= kFitSteps && miss * kFitMisses <= match + miss && match > bestMatch) {
            fit = quality;
            bestMatch = match;
        }
    }
    if (!fit)
        return 0;
    const auto& tables = all[size_t(fit - 1)];
    for (size_t c = 0; c < comps; ++c)
        for (int k = 0; k < 64; ++k) {
            const int q = tables[c ? 1 : 0][size_t(k)];
            if (found[c][k] && found[c][k] != q)
                found[c][k] = 0;
            if (!found[c][k] && (q == 1 || ConfirmsStep(bins.data() + (c * 64 + size_t(k)) * kBins, q)))
                found[c][k] = q;
        }
    return fit;
}

// Whether the brightness steps found are enough, and ordered enough, to be
// those of a JPEG file's table.
bool LooksLikeTable(const int found[64])
{
    int steps = 0, pairs = 0, disorder = 0;
    for (int a = 1; a < 64; ++a) {
        if (!found[a])
            continue;
        ++steps;
        for (int b = 1; b < 64; ++b)
            if (b != a && found[b] && b % 8 >= a % 8 && b / 8 >= a / 8) {
                ++pairs;
                disorder += found[b] < found[a];
            }
    }
    return steps >= kTableSteps && double(disorder) <= kTableDisorder * double(pairs);
}

// The whole multiple of a file's step q nearest a step of ours (the step
// itself where ours is finer), within the baseline range.
int NearestMultiple(int ours, int q)
{
    const int m = std::max(1, int(std::lround(double(ours) / q)));
    return std::min(m * q, 255 / q * q);
}

// From this quality on, the steps that follow a file's are the largest
// multiple of its step not coarser than ours: the file's own step where ours
// is less than twice it. The pixels keep the file's look then (its values
// come back as they were), for a few percent more bytes than the whole
// multiples nearest ours: on photographs recompressed at their own size
// this brings the look at qualities 85-95 near the standard coding's at the
// same bytes saved for that look, and a file of a higher quality than the
// slider's is not copied at its own. Below it, the nearest multiples' fewer
// bytes are worth more than the look they cost.
constexpr int kFileStepsFrom = 85;

// Sets each step of the tables that the pixels show the file's step for:
// to that step where ours is not coarser (a finer one buys nothing), and
// where ours is coarser to the whole multiple of it nearest ours, or from
// kFileStepsFrom on the largest one not coarser than ours. Returns how many
// steps changed.
int FollowSourceSteps(std::vector<TComponent>& comps, int quality, TSmallestChoice& choice)
{
    int found[3][64] = {};
    std::vector<uint16_t> bins(comps.size() * 64 * kBins, 0);
    std::vector<float> scratch;
    for (size_t c = 0; c < comps.size(); ++c) {
        CountMagnitudes(comps[c], bins.data() + c * 64 * kBins);
        for (int k = 0; k < 64; ++k)
            found[c][k] = SourceStep(comps[c], k, bins.data() + (c * 64 + size_t(k)) * kBins, scratch);
    }
    choice.SourceQuality = PredictStandardSteps(comps.size(), bins, found);
    if (!choice.SourceQuality && !LooksLikeTable(found[0]))
        return 0;
    int changed = 0;
    for (size_t c = 0; c < comps.size(); ++c)
        for (int k = 0; k < 64; ++k) {
            const int q = found[c][k];
            if (!q)
                continue;
            choice.SourceTable[c][k] = uint16_t(q);
            choice.SourceFound += 1;
            uint16_t& t = comps[c].table[k];
            const int step = quality >= kFileStepsFrom ? std::max(1, t / q) * q : NearestMultiple(t, q);
            if (step != t) {
                t = uint16_t(step);
                ++changed;
            }
        }
    choice.SourceSteps = changed;
    return changed;
}

// Brings the steps that follow a file's steps back onto whole multiples of
// them after the tables were scaled.
void KeepSourceMultiples(std::vector<TComponent>& comps, const TSmallestChoice& choice)
{
    for (size_t c = 0; c < comps.size(); ++c)
        for (int k = 0; k < 64; ++k)
            if (const int q = choice.SourceTable[c][k])
                comps[c].table[k] = uint16_t(NearestMultiple(comps[c].table[k], q));
}

// From kFileStepsFrom on, the coefficients at the frequencies that follow a
// file's steps are rounded to the nearest step rather than chosen for their
// cost: they sit on the file's multiples, and any other choice moves a
// value a whole step of the file away from what it showed, where rounding
// gives it back as it was.
void RoundOnSourceSteps(std::vector<TComponent>& comps, int quality, const TSmallestChoice& choice)
{
    if (quality < kFileStepsFrom || !choice.SourceFound)
        return;
    for (size_t c = 0; c < comps.size(); ++c) {
        TComponent& comp = comps[c];
        bool onSteps[64];
        for (int k = 0; k < 64; ++k)
            onSteps[k] = choice.SourceTable[c][k] == comp.table[k];
        // A DC step of 1 would let neighbours differ by more than the
        // Huffman coder codes; TrellisDc keeps those in range.
        onSteps[0] = onSteps[0] && comp.table[0] >= 2;
        int16_t rounded[64];
        for (size_t b = 0; b < size_t(comp.wb) * comp.hb; ++b) {
            RoundBlock(comp.dct.data() + b * 64, comp.table, rounded);
            for (int k = 0; k < 64; ++k)
                if (onSteps[k])
                    comp.q.data()[b * 64 + size_t(k)] = rounded[k];
        }
    }
}

// Bytes the metadata segments take in a file.
size_t MetadataBytes(const TSmallestSettings& s)
{
    size_t n = 0;
    if (s.Segments)
        for (const TJPEGSegment& g : *s.Segments)
            if (g.Marker != kMarkerApp2)
                n += 4 + g.Data.size();
    if (s.IccProfile && !s.IccProfile->empty()) {
        // Chunks of at most 65519 bytes, each behind a marker, its length
        // and a 14-byte name and sequence header.
        const size_t chunks = (s.IccProfile->size() + 65518) / 65519;
        n += chunks * 18 + s.IccProfile->size();
    }
    return n;
}

// The library's coding of the picture at the slider's quality: its tables,
// and its colour planes halved as it halves them (2 x 2 averages, not the
// encoder's own halving, which is made for the decoder) and quantized. The
// colours are made strip by strip from the rows the encoder converts for
// its own coding.
class TLibraryCoding {
public:
    TLibraryCoding(int quality, bool gray, int padW, int padH)
    {
        StandardTables(quality, tables);
        if (gray)
            return;
        cw = padW / 16;
        ch = padH / 16;
        for (int c = 0; c < 2; ++c) {
            halved[c].resize(size_t(cw) * ch * 64);
            half_[c].w = cw * 8;
            half_[c].h = 8;
            half_[c].px.resize(size_t(cw) * 64);
        }
    }

    // The colour planes' rows y0 .. y0 + chroma[0].h - 1 of the padded
    // picture, given in order in strips of 8 or 16 rows.
    void AddRows(const TPlane chroma[2], int y0)
    {
        static const TDct dct;
        float block[64];
        const int rows = chroma[0].h;
        const bool mcuDone = (y0 + rows) % 16 == 0;
        const int my = y0 / 16;
        for (int c = 0; c < 2; ++c) {
            HalveInto(chroma[c], half_[c], (y0 % 16) / 2);
            if (!mcuDone)
                continue;
            for (int bx = 0; bx < cw; ++bx) {
                dct.Forward(half_[c], bx, 0, block);
                QuantizeAsLibrary(block, tables[1], 1, halved[c].data() + (size_t(my) * cw + bx) * 64);
            }
        }
    }

    // Gives back the colours' blocks once their size is counted.
    void Release()
    {
        for (auto& c : halved)
            c = TBuffer<int16_t>();
    }

    uint16_t tables[2][64];  // luminance, colour (natural order)
    TBuffer<int16_t> halved[2];
    int cw = 0, ch = 0;  // the colours' blocks across and down

private:
    TPlane half_[2];  // the half-size rows of one MCU row
};

// The quantized luminance blocks are made in the component's own buffer
// of quantized values, which the rate-distortion quantization fills later.
size_t OptimizedBytesOf(const TLibraryCoding& lib, std::vector<TComponent>& comps, int w, int h,
                        const TSmallestSettings& s)
{
    TComponent& luma = comps[0];
    QuantizeAsLibrary(luma.dct.data(), lib.tables[0], size_t(luma.wb) * luma.hb, luma.q.data());
    // The luminance's own blocks; those beyond (in the MCUs) are the
    // library's empty ones.
    TQuantizedPlane planes[3];
    planes[0] = {luma.q.data(), (w + 7) / 8, (h + 7) / 8, comps.size() > 1 ? 2 : 1, comps.size() > 1 ? 2 : 1,
                 luma.wb};
    if (comps.size() == 1)
        return OptimizedCodingBytes(planes, 1, w, h, s.Progressive) + MetadataBytes(s);
    for (int c = 1; c < 3; ++c)
        planes[c] = {lib.halved[c - 1].data(), lib.cw, lib.ch, 1, 1, lib.cw};
    return OptimizedCodingBytes(planes, 3, w, h, s.Progressive) + MetadataBytes(s);
}

// Writes the quantized components, sequential or progressive with the
// scan script searched for; returns the number of scans.
int WriteSearched(const std::vector<TComponent>& comps, int w, int h, const TSmallestSettings& s, TMemoryStream& out);

// Bytes of a file (from start on) up to its first scan's coded data: the
// markers, tables and headers, which do not shrink with coarser steps.
size_t HeaderBytes(const std::vector<uint8_t>& f, size_t start)
{
    size_t i = start + 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const uint8_t marker = f[i + 1];
        i += 2 + ((size_t(f[i + 2]) << 8) | f[i + 3]);
        if (marker == 0xDA)
            break;
    }
    return std::min(i, f.size()) - start;
}

// A picture whose first coding is over this share of the optimized coding's
// size is coded again with coarser steps (the program keeps the optimized
// coding's bytes unless ours are clearly smaller), by at most this factor.
constexpr double kRecodeTarget = 0.94;
constexpr double kRecodeMaxStep = 1.5;

}  // namespace

void SmallestQuantTable(int pair, int component, int quality, uint16_t table[64], double finer, double high)
{
    MakeTable(pair, component, quality, table, finer, high);
}

TSmallestChoice EncodeSmallest(const TBitmap& bitmap, const TSmallestSettings& s, TMemoryStream& out)
{
    TSmallestChoice choice;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0)
        return choice;
    const int nComps = s.Gray ? 1 : 3;
    uint16_t tables[3][64];
    for (int t = 0; t < 3; ++t)
        MakeTable(0, t, s.Quality, tables[t]);

    // Rows padded to whole 16 x 16 squares, enough for either sampling. The
    // picture is converted a strip of blocks at a time.
    const int padW = (w + 15) / 16 * 16, padH = (h + 15) / 16 * 16;
    if (!s.Gray) {
        ChooseColours(GatherColourStats(bitmap, padW, padH), tables[1], tables[2], choice);
        if (s.ForcedSubsampling >= 0)
            choice.Subsampled = s.ForcedSubsampling > 0;
        if (s.ForcedPair >= 0)
            choice.TablePair = std::clamp(s.ForcedPair, 0, 1);
        for (int t = 1; t < 3; ++t)
            MakeTable(choice.TablePair, t, s.Quality, tables[t]);
    }
    const bool sub = choice.Subsampled;

    std::vector<TComponent> comps(static_cast<size_t>(nComps));
    for (int c = 0; c < nComps; ++c) {
        TComponent& k = comps[size_t(c)];
        k.tableIndex = c ? 1 : 0;
        k.quantIndex = c;
        std::memcpy(k.table, tables[c], sizeof k.table);
        if (sub) {
            // Whole MCUs of 16 x 16 pixels.
            k.wb = c ? padW / 16 : padW / 8;
            k.hb = c ? padH / 16 : padH / 8;
            if (c == 0)
                k.hs = k.vs = 2;
        } else {
            k.wb = (w + 7) / 8;
            k.hb = (h + 7) / 8;
        }
        k.dct.resize(size_t(k.wb) * k.hb * 64);
        k.q.resize(k.dct.size());
        if (c == 0)
            k.activity.resize(size_t(k.wb) * k.hb);
    }
    const int stripH = sub ? 16 : 8;
    const int strips = sub ? padH / 16 : (h + 7) / 8;
    TPlane strip[3];
    std::vector<THalfPlaneFit> halves;
    if (sub)
        for (int c = 1; c < 3; ++c)
            halves.push_back(HalfPlaneIn(comps[size_t(c)], w, h));
    choice.WholeSamples = SamplesAreWhole(bitmap);
    TLibraryCoding lib(s.Quality, s.Gray, padW, padH);
    // The library's halving takes whole MCUs of 16 rows: the strips of 8
    // rows go on to the padded height for it.
    const int converted = s.Gray ? strips : padH / stripH;
    for (int si = 0; si < converted; ++si) {
        ConvertRows(bitmap, s.Gray, si * stripH, stripH, padW, strip, choice.WholeSamples);
        if (!s.Gray)
            lib.AddRows(strip + 1, si * stripH);
        if (si >= strips)
            continue;
        for (int c = 0; c < nComps; ++c) {
            if (c && sub)
                halves[size_t(c - 1)].AddRows(strip[c].px.data(), padW, si * stripH, stripH);
            else
                TransformRows(strip[c], comps[size_t(c)], si * (stripH / 8));
        }
    }
    for (size_t c = 0; c < halves.size(); ++c)
        TransformHalfPlane(halves[c], comps[c + 1], choice.WholeSamples);
    // The steps follow how smooth the picture is (from the luminance
    // blocks' activity, known only now): all of them at high qualities, and
    // the blue-yellow ones at every quality.
    const double smooth = SmoothShare(comps[0]);
    choice.LookScale = LookScale(s.Quality, smooth, choice.WholeSamples);
    if (nComps == 3)
        choice.CbFiner = 1.0 - kSmoothCbGain * smooth;
    for (int c = 0; c < nComps; ++c)
        MakeTable(c ? choice.TablePair : 0, c, s.Quality, comps[size_t(c)].table,
                  choice.LookScale * (c == 1 ? choice.CbFiner : 1.0));
    FollowSourceSteps(comps, s.Quality, choice);
    // The high-quality tables where the picture follows no file's steps
    // (which the tables made above are fitted to as they are).
    if (!choice.SourceFound && nComps == 3 && HighShare(s.Quality) > 0) {
        choice.HighShare = HighShare(s.Quality);
        if (!choice.WholeSamples)
            choice.LookScale *= std::pow(kResizedHighLook, choice.HighShare);
        for (int c = 0; c < nComps; ++c)
            MakeTable(c ? choice.TablePair : 0, c, s.Quality, comps[size_t(c)].table,
                      choice.LookScale * (c == 1 ? choice.CbFiner : 1.0), choice.HighShare);
    }
    choice.OptimizedBytes = OptimizedBytesOf(lib, comps, w, h, s);
    lib.Release();
    Quantize(comps, choice.HighShare);
    RoundOnSourceSteps(comps, s.Quality, choice);
    const uint64_t start = out.Size();
    choice.Scans = WriteSearched(comps, w, h, s, out);
    const double written = double(out.Size() - start);
    const double target = kRecodeTarget * double(choice.OptimizedBytes);
    if (written > target) {
        // Larger than the optimized coding would be: the tables are finer
        // than the standard ones where this picture's bytes go (smooth and
        // dark pictures), so it looks better than the standard coding at
        // this quality. Coarser steps bring it under that size; the coded
        // data shrink about as the steps grow to the power 0.7, the headers
        // not at all.
        const double head = double(HeaderBytes(out.Bytes(), size_t(start)));
        const double coded = written - head;
        const double ratio = coded / std::max(target - head, 0.5 * coded);
        const double f = std::min(std::pow(ratio, 1.0 / 0.7), kRecodeMaxStep);
        choice.Coarser = f;
        for (TComponent& c : comps)
            for (uint16_t& t : c.table)
                t = uint16_t(std::clamp(std::floor(t * f + 0.5), 1.0, 255.0));
        KeepSourceMultiples(comps, choice);
        Quantize(comps, choice.HighShare);
        out.SetSize(size_t(start));
        out.SetPosition(start);
        choice.Scans = WriteSearched(comps, w, h, s, out);
    }
    return choice;
}

namespace {

int WriteSearched(const std::vector<TComponent>& comps, int w, int h, const TSmallestSettings& s, TMemoryStream& out)
{
    const int nComps = int(comps.size());
    if (!s.Progressive) {
        Write(comps, w, h, nullptr, s, out);
        return 1;
    }
    // Progressive: every component's AC script is tried (all components in
    // one file per try) on a sample of the picture's rows of MCUs, and the
    // smallest of each kept; then the whole picture is written once.
    int sampleHeight = 0;
    const std::vector<TComponent> sample = SampleRows(comps, h, sampleHeight);
    size_t bestBytes[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    int best[3] = {0, 0, 0};
    for (size_t v = 0; v < kAcScripts.size(); ++v) {
        const int pick[3] = {int(v), int(v), int(v)};
        const std::vector<jpeg_scan_info> script = Script(nComps, pick);
        TMemoryStream trial;
        Write(sample, w, sampleHeight, &script, TSmallestSettings{}, trial);
        size_t per[3] = {0, 0, 0};
        for (const TScanBytes& sb : MeasureScans(trial.Bytes()))
            if (sb.comp >= 0 && sb.comp < 3)
                per[sb.comp] += sb.bytes;
        for (int c = 0; c < nComps; ++c)
            if (per[c] < bestBytes[c]) {
                bestBytes[c] = per[c];
                best[c] = int(v);
            }
    }
    const std::vector<jpeg_scan_info> script = Script(nComps, best);
    Write(comps, w, h, &script, s, out);
    return int(script.size());
}

}  // namespace
