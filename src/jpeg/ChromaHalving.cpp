#include "ChromaHalving.h"

#include <algorithm>
#include <cstring>

namespace {

// Output sample i of an axis of n samples takes 3/4 of half-size sample
// i / 2 and 1/4 of its neighbour on i's side, the edge repeated.
inline void Taps(int i, int m, int& k, int& j)
{
    k = i / 2;
    j = std::clamp(i % 2 ? k + 1 : k - 1, 0, m - 1);
}

// The enlargement's transpose along one axis: adds each of the n values
// of src with its weights into the m half-size ones of dst.
void AddTransposed(const float* src, int n, int m, float* dst)
{
    for (int i = 0; i < n; ++i) {
        int k, j;
        Taps(i, m, k, j);
        if (k == j) {
            dst[k] += src[i];
        } else {
            dst[k] += 0.75f * src[i];
            dst[j] += 0.25f * src[i];
        }
    }
}

}  // namespace

// The normal equations of one axis: U'U, with U the enlargement, is
// tridiagonal and strongly diagonal (20/16 against 6/16 either side inside
// the axis), so Gaussian elimination without pivoting is stable.
void THalfPlaneFit::TAxis::Init(int full)
{
    n = full;
    m = (full + 1) / 2;
    std::vector<double> d(size_t(m), 0.0), off(size_t(m), 0.0);  // off[k]: between k and k + 1
    for (int i = 0; i < n; ++i) {
        int k, j;
        Taps(i, m, k, j);
        if (k == j) {
            d[size_t(k)] += 1.0;
        } else {
            d[size_t(k)] += 9.0 / 16;
            d[size_t(j)] += 1.0 / 16;
            off[size_t(std::min(k, j))] += 3.0 / 16;
        }
    }
    upper.assign(size_t(m), 0.0f);
    lower.assign(size_t(m), 0.0f);
    inv.assign(size_t(m), 0.0f);
    double prevUpper = 0;
    for (int k = 0; k < m; ++k) {
        const double a = k ? off[size_t(k - 1)] : 0.0;
        const double den = d[size_t(k)] - a * prevUpper;
        const double c = k + 1 < m ? off[size_t(k)] / den : 0.0;
        lower[size_t(k)] = float(a);
        inv[size_t(k)] = float(1.0 / den);
        upper[size_t(k)] = float(c);
        prevUpper = c;
    }
}

void THalfPlaneFit::TAxis::Solve(float* v) const
{
    float prev = 0;
    for (int k = 0; k < m; ++k) {
        v[k] = (v[k] - lower[size_t(k)] * prev) * inv[size_t(k)];
        prev = v[k];
    }
    for (int k = m - 2; k >= 0; --k)
        v[k] -= upper[size_t(k)] * v[k + 1];
}

THalfPlaneFit::THalfPlaneFit(int width, int height, float* half, int halfStride, int halfRows)
    : half_(half), stride_(halfStride), rows_(halfRows)
{
    x_.Init(width);
    y_.Init(height);
    row_.assign(size_t(x_.m), 0.0f);
    for (int r = 0; r < rows_; ++r)
        std::memset(half_ + size_t(r) * size_t(stride_), 0, size_t(x_.m) * sizeof(float));
}

void THalfPlaneFit::AddRows(const float* rows, int stride, int y0, int count)
{
    for (int r = 0; r < count && y0 + r < y_.n; ++r) {
        std::fill(row_.begin(), row_.end(), 0.0f);
        AddTransposed(rows + size_t(r) * size_t(stride), x_.n, x_.m, row_.data());
        int k, j;
        Taps(y0 + r, y_.m, k, j);
        float* a = half_ + size_t(k) * size_t(stride_);
        float* b = half_ + size_t(j) * size_t(stride_);
        const float wa = k == j ? 1.0f : 0.75f, wb = k == j ? 0.0f : 0.25f;
        for (int x = 0; x < x_.m; ++x) {
            a[x] += wa * row_[size_t(x)];
            b[x] += wb * row_[size_t(x)];
        }
    }
}

void THalfPlaneFit::Finish(float lo, float hi)
{
    const int w = x_.m, h = y_.m;
    for (int r = 0; r < h; ++r)
        x_.Solve(half_ + size_t(r) * size_t(stride_));
    // Down the columns, a whole row at a time.
    for (int k = 0; k < h; ++k) {
        float* e = half_ + size_t(k) * size_t(stride_);
        const float* p = k ? e - stride_ : nullptr;
        const float a = y_.lower[size_t(k)], s = y_.inv[size_t(k)];
        for (int x = 0; x < w; ++x)
            e[x] = (e[x] - (p ? a * p[x] : 0.0f)) * s;
    }
    for (int k = h - 2; k >= 0; --k) {
        float* e = half_ + size_t(k) * size_t(stride_);
        const float* n = e + stride_;
        const float c = y_.upper[size_t(k)];
        for (int x = 0; x < w; ++x)
            e[x] -= c * n[x];
    }
    for (int r = 0; r < rows_; ++r) {
        float* e = half_ + size_t(r) * size_t(stride_);
        if (r >= h)
            std::memcpy(e, half_ + size_t(h - 1) * size_t(stride_), size_t(w) * sizeof(float));
        else
            for (int x = 0; x < w; ++x)
                e[x] = std::clamp(e[x], lo, hi);
        std::fill(e + w, e + stride_, e[w - 1]);
    }
}

namespace {

// Row y of the decoder's enlargement of a half-size plane, into out (width
// floats); column holds (width + 1) / 2 floats of scratch.
void EnlargeRow(const float* half, int halfStride, int width, int height, int y, float* column, float* out)
{
    const int m = (width + 1) / 2;
    int ky, jy;
    Taps(y, (height + 1) / 2, ky, jy);
    const float* a = half + size_t(ky) * size_t(halfStride);
    const float* b = half + size_t(jy) * size_t(halfStride);
    // Down the column first (3/4 of the own row, 1/4 of the next nearest),
    // then along the row.
    for (int x = 0; x < m; ++x)
        column[x] = 0.75f * a[x] + 0.25f * b[x];
    for (int x = 0; x < width; ++x) {
        int kx, jx;
        Taps(x, m, kx, jx);
        out[x] = 0.75f * column[kx] + 0.25f * column[jx];
    }
}

}  // namespace

void EnlargeHalfPlane(const float* half, int halfStride, int width, int height, float* out, int outStride)
{
    std::vector<float> column(size_t(width + 1) / 2);
    for (int y = 0; y < height; ++y)
        EnlargeRow(half, halfStride, width, height, y, column.data(), out + size_t(y) * size_t(outStride));
}

double FittedHalvingLoss(const float* plane, int stride, int width, int height, float lo, float hi)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int m = (width + 1) / 2, mh = (height + 1) / 2;
    std::vector<float> half(size_t(m) * size_t(mh) + size_t(m) + size_t(width));
    float* column = half.data() + size_t(m) * size_t(mh);
    float* back = column + m;
    THalfPlaneFit fit(width, height, half.data(), m, mh);
    fit.AddRows(plane, stride, 0, height);
    fit.Finish(lo, hi);
    double lost = 0;
    for (int y = 0; y < height; ++y) {
        EnlargeRow(half.data(), m, width, height, y, column, back);
        const float* p = plane + size_t(y) * size_t(stride);
        float row = 0;
        for (int x = 0; x < width; ++x)
            row += (p[x] - back[x]) * (p[x] - back[x]);
        lost += row;
    }
    return lost;
}
