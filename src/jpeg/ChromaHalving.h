#pragma once
// Colour planes halved both ways for the way decoders bring them back.
//
// Decoders (the library's own by default, and so Qt's and the browsers')
// enlarge a colour plane sampled at half size both ways with a triangle
// filter: each output pixel is 9/16 of its own half-size sample, 3/16 of
// the nearest one across, 3/16 of the nearest one up or down and 1/16 of
// the diagonal one, the plane's edge repeated. Averaging each 2 x 2 square
// ignores that filter and blurs colour edges twice. THalfPlaneFit picks the
// half-size samples whose enlargement comes closest (least squares over the
// picture's pixels) to the full plane instead. The enlargement is the same
// filter along each axis, so the fit is two small banded solves, one along
// the rows and one along the columns.

#include <vector>

class THalfPlaneFit {
public:
    // width x height: the full plane's size (the picture's). half: the
    // result, rows of halfStride floats, halfRows of them (at least
    // (height + 1) / 2 rows of at least (width + 1) / 2 samples); the part
    // beyond the picture's half size repeats its last column and row.
    THalfPlaneFit(int width, int height, float* half, int halfStride, int halfRows);

    // Full-size rows y0 .. y0 + count - 1 (each of at least width floats,
    // stride apart). Rows are given in order, each once; rows at or beyond
    // height are ignored.
    void AddRows(const float* rows, int stride, int y0, int count);

    // Solves for the half-size samples once every row is in; values are
    // kept within lo .. hi (the range the decoder keeps).
    void Finish(float lo, float hi);

private:
    struct TAxis {
        int n = 0, m = 0;               // full and half sizes
        std::vector<float> upper, inv;  // the banded solve, factored once
        std::vector<float> lower;
        void Init(int full);
        void Solve(float* v) const;  // in place, m values
    };
    TAxis x_, y_;
    float* half_;
    int stride_, rows_;
    std::vector<float> row_;
};

// The decoder's enlargement of a half-size plane (rows of halfStride
// floats) to width x height, into rows of outStride floats.
void EnlargeHalfPlane(const float* half, int halfStride, int width, int height, float* out, int outStride);

// What halving loses of a full plane of width x height (rows stride
// apart): the squared error, summed over its pixels, of the fitted half
// plane (values kept within lo .. hi) once the decoder has enlarged it.
double FittedHalvingLoss(const float* plane, int stride, int width, int height, float lo, float hi);
