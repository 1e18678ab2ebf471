// Bitmap drawing: nearest-neighbour stretching and nearest-colour matching
// onto 8-bit bitmaps.
//
// Colour matching rule, used everywhere a colour is turned into an index of
// an 8-bit bitmap's table: the entry with the smallest squared Euclidean
// distance (dr^2 + dg^2 + db^2) in red, green, blue wins; among entries at
// the same distance the lowest index wins. A colour that is in the table is
// at distance 0 from its entry, so it always gets that entry (the first one
// when the table holds it more than once).

#include "Bitmap.h"
#include "WorkAbandon.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

namespace {

// Answers NearestColorIndex for a fixed table quickly, remembering every
// answer. The colour cube is split into cubes of 32, 8 and 4 colours a side.
// The first colour that falls into a small cube (4 a side) works out the
// answers for all 64 colours of that cube at once. Only entries that can be
// nearest somewhere in a cube are tried: an entry whose smallest possible
// distance to the cube exceeds the largest distance of another entry to the
// cube can never be nearest there, nor tie. This pruning is done once per
// cube of 32, its survivors are pruned again once per cube of 8 inside it,
// and those again for each small cube (an entry dropped for a cube is
// dropped for every part of it). A small cube left with a single entry
// shares a ready-made block of 64 answers that all name that entry, so only
// the small cubes that straddle a boundary between entries take memory of
// their own.
class TColorMatcher {
public:
    explicit TColorMatcher(const TPalette& table)
    {
        const size_t n = std::min<size_t>(table.size(), 256);
        FCount = int(n);
        for (size_t i = 0; i < n; ++i) {
            FRed[i] = table[i].rgbRed;
            FGreen[i] = table[i].rgbGreen;
            FBlue[i] = table[i].rgbBlue;
        }
        // An entry that repeats an earlier colour can never win (the earlier
        // one keeps every tie), so only first occurrences are searched.
        for (int i = 0; i < FCount; ++i) {
            bool repeat = false;
            for (int j = 0; j < i && !repeat; ++j)
                repeat = FRed[j] == FRed[i] && FGreen[j] == FGreen[i] && FBlue[j] == FBlue[i];
            if (!repeat)
                FFirsts[FFirstCount++] = uint8_t(i);
        }
        // Each channel's share of the small cube's number (bits 0..17) and
        // of the place within it (bits 20..25); the shares never overlap, so
        // adding them up for a colour gives both.
        for (unsigned v = 0; v < 256; ++v) {
            FKeyRed[v] = (v >> 2) << 12 | (v & 3) << 24;
            FKeyGreen[v] = (v >> 2) << 6 | (v & 3) << 22;
            FKeyBlue[v] = (v >> 2) | (v & 3) << 20;
        }
        FSmall.assign(size_t(1) << 18, Unknown);
        FBigFirst.assign(size_t(1) << 15, Unknown);
        FHugeFirst.assign(size_t(1) << 9, Unknown);
        FAnswers.reserve(size_t(1) << 20);
        FAnswers.resize(256 * 64);
        for (size_t i = 0; i < 256; ++i)
            std::memset(&FAnswers[i * 64], int(i), 64);
    }

    // Matches n pixels of a 24-bit row (blue, green, red) into out: pixel i
    // is taken from column srcX[i], or from column i when srcX is null. Kept
    // out of line, so that the loop has the registers to itself.
    __attribute__((noinline)) void MatchRow(const uint8_t* row, const int* srcX, uint8_t* out, size_t n)
    {
        // The tables are read through local pointers: the stores to out may
        // alias anything, and would otherwise make every pixel reload them.
        const uint32_t* small = FSmall.data();
        const uint8_t* answers = FAnswers.data();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = row + 3 * (srcX ? size_t(srcX[i]) : i);
            const uint32_t key = FKeyBlue[p[0]] + FKeyGreen[p[1]] + FKeyRed[p[2]];
            const unsigned cube = key & 0x3FFFF;
            uint32_t at = small[cube];
            if (at == Unknown) {
                at = FillSmall(cube);
                answers = FAnswers.data();  // the answers may have moved
            }
            out[i] = answers[at + (key >> 20)];
        }
    }

private:
    static constexpr uint32_t Unknown = 0xFFFFFFFFu;

    static int Sq(int v) { return v * v; }

    // Adds one channel's contribution to the smallest and largest squared
    // distance between the value v and the span lo .. hi.
    static void Span(int v, int lo, int hi, int& minD, int& maxD)
    {
        if (v < lo)
            minD += Sq(lo - v);
        else if (v > hi)
            minD += Sq(v - hi);
        maxD += Sq(std::max(v - lo, hi - v));
    }

    // Keeps, in ascending order, those of the entries from[0..count) that
    // can be nearest to a colour of the box with corner (r0, g0, b0) and the
    // given side; returns how many were kept in out.
    int Prune(const uint8_t* from, int count, int r0, int g0, int b0, int side, uint8_t* out) const
    {
        int minD[256];
        int limit = 1 << 30;
        for (int j = 0; j < count; ++j) {
            const int e = from[j];
            int lo = 0, hi = 0;
            Span(FRed[e], r0, r0 + side - 1, lo, hi);
            Span(FGreen[e], g0, g0 + side - 1, lo, hi);
            Span(FBlue[e], b0, b0 + side - 1, lo, hi);
            minD[j] = lo;
            limit = std::min(limit, hi);
        }
        int k = 0;
        for (int j = 0; j < count; ++j)
            if (minD[j] <= limit)
                out[k++] = from[j];
        return k;
    }

    // The entries that can be nearest somewhere in a cube of the given side
    // (32 or 8) around the colour (r, g, b): count - 1, then the entries, in
    // lists that are worked out once per cube.
    const uint8_t* Candidates(int r, int g, int b, int side)
    {
        const int bits = side == 32 ? 3 : 5;  // cubes per channel: 8 or 32
        const int shift = 8 - bits;
        std::vector<uint32_t>& first = side == 32 ? FHugeFirst : FBigFirst;
        const unsigned cube = unsigned(r >> shift) << (2 * bits) | unsigned(g >> shift) << bits |
                              unsigned(b >> shift);
        if (first[cube] == Unknown) {
            uint8_t from[256], kept[256];
            int count;
            if (side == 32) {
                std::memcpy(from, FFirsts, size_t(FFirstCount));
                count = FFirstCount;
            } else {
                const uint8_t* outer = Candidates(r, g, b, 32);
                count = int(outer[0]) + 1;
                std::memcpy(from, outer + 1, size_t(count));
            }
            const int mask = ~(side - 1);
            const int k = Prune(from, count, r & mask, g & mask, b & mask, side, kept);
            first[cube] = uint32_t(FLists.size());
            FLists.push_back(uint8_t(k - 1));  // 1..256 entries
            FLists.insert(FLists.end(), kept, kept + k);
        }
        return &FLists[first[cube]];
    }

    // Works out a small cube; returns where its 64 answers start.
    __attribute__((noinline)) uint32_t FillSmall(unsigned small)
    {
        if (FCount == 0)
            return FSmall[small] = 0;
        const int r0 = int(small >> 12) << 2, g0 = int((small >> 6) & 63) << 2, b0 = int(small & 63) << 2;
        const uint8_t* bigList = Candidates(r0, g0, b0, 8);
        uint8_t cand[256];
        const int k = bigList[0] == 0 ? (cand[0] = bigList[1], 1)
                                      : Prune(bigList + 1, int(bigList[0]) + 1, r0, g0, b0, 4, cand);
        if (k == 1)
            return FSmall[small] = uint32_t(cand[0]) * 64;

        const uint32_t at = uint32_t(FAnswers.size());
        FAnswers.resize(FAnswers.size() + 64);
        uint8_t* answers = &FAnswers[at];
        for (int dr = 0; dr < 4; ++dr)
            for (int dg = 0; dg < 4; ++dg)
                for (int db = 0; db < 4; ++db) {
                    const int r = r0 + dr, g = g0 + dg, b = b0 + db;
                    int best = cand[0];
                    int bestD = Sq(FRed[best] - r) + Sq(FGreen[best] - g) + Sq(FBlue[best] - b);
                    for (int j = 1; j < k && bestD > 0; ++j) {
                        const int e = cand[j];
                        const int d = Sq(FRed[e] - r) + Sq(FGreen[e] - g) + Sq(FBlue[e] - b);
                        if (d < bestD) {  // strict: the lower index keeps a tie
                            bestD = d;
                            best = e;
                        }
                    }
                    answers[dr << 4 | dg << 2 | db] = uint8_t(best);
                }
        return FSmall[small] = at;
    }

    uint32_t FKeyRed[256], FKeyGreen[256], FKeyBlue[256];
    int FCount = 0;
    int FRed[256] = {}, FGreen[256] = {}, FBlue[256] = {};
    uint8_t FFirsts[256] = {};  // entries whose colour no earlier entry has
    int FFirstCount = 0;
    std::vector<uint32_t> FSmall;      // per 4-cube: start of its answers, or Unknown
    std::vector<uint32_t> FBigFirst;   // per 8-cube: start of its entries in FLists, or Unknown
    std::vector<uint32_t> FHugeFirst;  // per 32-cube, likewise
    std::vector<uint8_t> FLists;       // count - 1, then the entries
    std::vector<uint8_t> FAnswers;    // 256 single-entry blocks, then the mixed blocks
};

}  // namespace

void StretchDrawBitmap(TBitmap& dst, const TRect& r, const TBitmap& src)
{
    const int rw = r.Width(), rh = r.Height();
    const int sw = src.Width(), sh = src.Height();
    if (rw <= 0 || rh <= 0 || sw <= 0 || sh <= 0 || dst.Width() <= 0 || dst.Height() <= 0)
        return;
    const bool d8 = dst.PixelFormat() == pf8bit;
    if (dst.PixelFormat() != pf24bit && !d8)
        return;
    TBitmap src24;
    const TBitmap* s = &src;
    if (src.PixelFormat() != pf24bit && src.PixelFormat() != pf8bit) {
        src24 = src;
        src24.OnChange = nullptr;
        src24.OnProgress = nullptr;
        src24.SetPixelFormat(pf24bit);
        s = &src24;
    }
    const bool s8 = s->PixelFormat() == pf8bit;

    const int x0 = std::max(0, r.Left), x1 = std::min(dst.Width(), r.Right);
    const int y0 = std::max(0, r.Top), y1 = std::min(dst.Height(), r.Bottom);
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t n = size_t(x1 - x0);

    // Source column of every target column: target pixel x samples source
    // pixel floor((x - left) * sw / rw), so a stretch repeats and a shrink
    // drops whole columns (and likewise rows); nothing is blended.
    std::vector<int> srcX(n);
    for (size_t i = 0; i < n; ++i)
        srcX[i] = int(int64_t(x0 + int(i) - r.Left) * sw / rw);
    // A run of source columns copied one for one allows a plain copy.
    const bool straight = rw == sw && !s8 && !d8;

    // 8-bit source to 8-bit target: match each source entry once.
    uint8_t map8[256];
    if (s8 && d8)
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad c = size_t(i) < s->ColorTable().size() ? s->ColorTable()[size_t(i)] : TRGBQuad{};
            map8[i] = uint8_t(NearestColorIndex(dst.ColorTable(), c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    // 8-bit source to 24-bit target: the table as blue, green, red triples.
    uint8_t lut[256][3];
    if (s8 && !d8)
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad c = size_t(i) < s->ColorTable().size() ? s->ColorTable()[size_t(i)] : TRGBQuad{};
            lut[i][0] = c.rgbBlue;
            lut[i][1] = c.rgbGreen;
            lut[i][2] = c.rgbRed;
        }
    std::unique_ptr<TColorMatcher> matcher;
    if (!s8 && d8)
        matcher = std::make_unique<TColorMatcher>(dst.ColorTable());

    const size_t dstPixelBytes = d8 ? 1 : 3;
    const size_t rowBytes = n * dstPixelBytes;
    int prevSy = -1;
    uint8_t* prevRow = nullptr;
    for (int y = y0; y < y1; ++y) {
        // A large picture takes long; work made stale stops here.
        CheckAbandoned();
        const int sy = int(int64_t(y - r.Top) * sh / rh);
        uint8_t* dl = dst.ScanLine(y) + size_t(x0) * dstPixelBytes;
        if (sy == prevSy) {
            // A repeated source row gives the same target row again.
            std::memcpy(dl, prevRow, rowBytes);
            continue;
        }
        prevSy = sy;
        prevRow = dl;
        const uint8_t* sl = s->ScanLine(sy);
        if (straight) {
            std::memcpy(dl, sl + size_t(srcX[0]) * 3, rowBytes);
        } else if (!d8 && !s8) {
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = sl + 3 * size_t(srcX[i]);
                dl[3 * i] = p[0];
                dl[3 * i + 1] = p[1];
                dl[3 * i + 2] = p[2];
            }
        } else if (!d8) {
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* c = lut[sl[srcX[i]]];
                dl[3 * i] = c[0];
                dl[3 * i + 1] = c[1];
                dl[3 * i + 2] = c[2];
            }
        } else if (s8) {
            for (size_t i = 0; i < n; ++i)
                dl[i] = map8[sl[srcX[i]]];
        } else {
            // Columns taken one for one need no column table.
            if (rw == sw)
                matcher->MatchRow(sl + size_t(srcX[0]) * 3, nullptr, dl, n);
            else
                matcher->MatchRow(sl, srcX.data(), dl, n);
        }
    }
}

TStretchedRows::TStretchedRows(const TBitmap& src, int width, int height) : FSrc(src), FWidth(width), FHeight(height)
{
    TBitmap::CheckSize(width, height, pf24bit);
    if (src.PixelFormat() != pf24bit && src.PixelFormat() != pf8bit)
        throw EInvalidGraphicOperation("Invalid bitmap format");
    const int sw = src.Width();
    // As StretchDrawBitmap samples: target column x takes source column
    // floor(x * sw / width), target row y source row floor(y * sh / height).
    const auto srcX = [&](int x) { return uint32_t(int64_t(x) * sw / width); };
    // Rows are copied 16 bytes at a time; the made row has room for the
    // last copy to run past its end.
    FRow.resize(size_t(width) * 3 + kCopyBytes);
    if (src.PixelFormat() == pf8bit) {
        FSrcX.resize(size_t(width));
        for (int x = 0; x < width; ++x)
            FSrcX[size_t(x)] = srcX(x);
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad c = size_t(i) < src.ColorTable().size() ? src.ColorTable()[size_t(i)] : TRGBQuad{};
            FLut[i][0] = c.rgbBlue;
            FLut[i][1] = c.rgbGreen;
            FLut[i][2] = c.rgbRed;
            FLut[i][3] = 0;
        }
        return;
    }
    for (int x = 0; x < width;) {
        const uint32_t first = srcX(x);
        int end = x + 1;
        while (end < width && srcX(end) == first + uint32_t(end - x))
            ++end;
        FRuns.push_back({first * 3, uint32_t(x) * 3, uint32_t(end - x) * 3});
        x = end;
    }
    // A run copied in whole blocks reads up to the end of its last block;
    // the runs at the end of the row would read past it, so they copy their
    // own bytes only. Those that need it are at the end, since runs only
    // move to the right.
    const uint64_t rowBytes = uint64_t(sw) * 3;
    FWholeFrom = FRuns.size();
    while (FWholeFrom > 0) {
        const TRun& r = FRuns[FWholeFrom - 1];
        if (uint64_t(r.From) + (r.Bytes + kCopyBytes - 1) / kCopyBytes * kCopyBytes <= rowBytes)
            break;
        --FWholeFrom;
    }
}

const uint8_t* TStretchedRows::Row(int y)
{
    const int sy = int(int64_t(y) * FSrc.Height() / FHeight);
    const uint8_t* sl = FSrc.ScanLine(sy);
    const bool s8 = FSrc.PixelFormat() == pf8bit;
    if (!s8 && FWidth == FSrc.Width())
        return sl;
    if (sy == FMadeFrom)
        return FRow.data();
    FMadeFrom = sy;
    uint8_t* d = FRow.data();
    if (s8) {
        // Each pixel copies its entry's four bytes; the next pixel
        // overwrites the spare one, the last one the room past the row.
        const uint32_t* srcX = FSrcX.data();
        for (int i = 0; i < FWidth; ++i, d += 3)
            std::memcpy(d, FLut[sl[srcX[i]]], 4);
        return FRow.data();
    }
    // Runs in target order: what a block writes past its run's end is
    // written again by the runs after it.
    const TRun* r = FRuns.data();
    const TRun* const whole = r + FWholeFrom;
    const TRun* const end = r + FRuns.size();
    for (; r != whole; ++r)
        for (uint32_t b = 0; b < r->Bytes; b += kCopyBytes)
            std::memcpy(d + r->To + b, sl + r->From + b, kCopyBytes);
    for (; r != end; ++r)
        std::memcpy(d + r->To, sl + r->From, r->Bytes);
    return FRow.data();
}
