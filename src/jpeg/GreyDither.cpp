#include "GreyDither.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int LevelIndex(int v)
{
    return (v * 235 + 7) / 255;
}

int LevelValue(int k)
{
    return (k * 255 + 117) / 235;
}

size_t RowBytes(int width)
{
    // Whole 64-pixel words, so that 16 pixels can always be read at once.
    return size_t((width + 63) / 64) * 64;
}

#if defined(__SSE2__)
// LevelIndex and LevelValue of eight 16-bit values; for x up to 60180,
// x / 255 is (x + x / 256 + 1) / 256.
__m128i IndexOf(__m128i v)
{
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(235)), _mm_set1_epi16(7));
    x = _mm_add_epi16(x, _mm_add_epi16(_mm_srli_epi16(x, 8), _mm_set1_epi16(1)));
    return _mm_srli_epi16(x, 8);
}

__m128i ValueOf(__m128i k)
{
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(k, _mm_set1_epi16(255)), _mm_set1_epi16(117));
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(short(17849))), 6);
}

// The levels of sixteen values, and a bit for each that is not exactly its
// level.
__m128i Match(__m128i v, unsigned& misses)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i klo = IndexOf(lo), khi = IndexOf(hi);
    const __m128i exactLo = _mm_cmpeq_epi16(ValueOf(klo), lo), exactHi = _mm_cmpeq_epi16(ValueOf(khi), hi);
    misses = unsigned(~_mm_movemask_epi8(_mm_packs_epi16(exactLo, exactHi))) & 0xFFFFu;
    return _mm_packus_epi16(klo, khi);
}

// Sixteen bits as sixteen bytes of all ones or all zeros.
__m128i Spread(unsigned bits)
{
    const __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i v = _mm_unpacklo_epi64(_mm_set1_epi8(char(bits & 0xFF)), _mm_set1_epi8(char(bits >> 8)));
    return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}
#endif

}  // namespace

size_t TGreyDither::MemoryBytes(int width)
{
    const size_t words = size_t((width + 63) / 64);
    return 3 * RowBytes(width) + 3 * words * sizeof(uint64_t);
}

TGreyDither::TGreyDither(int width, void* memory) : FWidth(width), FWords((width + 63) / 64)
{
    const size_t row = RowBytes(width);
    auto* words = static_cast<uint64_t*>(memory);
    FMiss0 = words;
    FMiss1 = words + FWords;
    FErrorBits = words + 2 * FWords;
    auto* bytes = reinterpret_cast<uint8_t*>(words + 3 * FWords);
    FDown = bytes;
    FLevel0 = bytes + row;
    FLevel1 = bytes + 2 * row;
    std::memset(FDown, 0, row);
}

void TGreyDither::Row(uint8_t* row)
{
    Candidates(row);
    Chain();
    Finish(row);
    FBackward = !FBackward;
}

void TGreyDither::CandidatesPlain(const uint8_t* row, int from, int to)
{
    for (int x = from; x < to; ++x) {
        // What comes down from above, with the seven sixteenths the pixel
        // before passes on when its error is 1 (0 otherwise), rounded.
        const int down = FDown[x];
        const int v0 = std::min(row[x] + (down >= 8 ? 1 : 0), 255);
        const int v1 = std::min(row[x] + (down >= 1 ? 1 : 0), 255);
        const int k0 = LevelIndex(v0), k1 = LevelIndex(v1);
        FLevel0[x] = uint8_t(k0);
        FLevel1[x] = uint8_t(k1);
        const uint64_t bit = uint64_t(1) << (x & 63);
        if (v0 != LevelValue(k0))
            FMiss0[x >> 6] |= bit;
        if (v1 != LevelValue(k1))
            FMiss1[x >> 6] |= bit;
    }
}

void TGreyDither::Candidates(const uint8_t* row)
{
    std::fill(FMiss0, FMiss0 + FWords, uint64_t(0));
    std::fill(FMiss1, FMiss1 + FWords, uint64_t(0));
    int x = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1), seven = _mm_set1_epi8(7), zero = _mm_setzero_si128();
    for (; x + 16 <= FWidth; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FDown + x));
        const __m128i up0 = _mm_and_si128(_mm_cmpgt_epi8(down, seven), one);
        const __m128i up1 = _mm_and_si128(_mm_cmpgt_epi8(down, zero), one);
        unsigned miss0 = 0, miss1 = 0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(FLevel0 + x), Match(_mm_adds_epu8(p, up0), miss0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(FLevel1 + x), Match(_mm_adds_epu8(p, up1), miss1));
        FMiss0[x >> 6] |= uint64_t(miss0) << (x & 63);
        FMiss1[x >> 6] |= uint64_t(miss1) << (x & 63);
    }
#endif
    CandidatesPlain(row, x, FWidth);
}

void TGreyDither::Chain()
{
    // A pixel's error is e = miss0 ^ (flip & e of the pixel before), with
    // flip = miss0 ^ miss1. Over a word these steps compose by doubling:
    // after the step of distance d each bit has absorbed the d bits before
    // it. The first pixel of a row has 0 before it, and the bits past the
    // row's end are 0 with nothing to flip, so that a row read backwards
    // starts from 0 too.
    uint64_t carry = 0;
    if (!FBackward) {
        for (int w = 0; w < FWords; ++w) {
            uint64_t e = FMiss0[w], flip = e ^ FMiss1[w];
            e ^= flip & carry;
            flip &= ~uint64_t(1);
            for (int d = 1; d < 64; d <<= 1) {
                e ^= flip & (e << d);
                flip &= flip << d;
            }
            FErrorBits[w] = e;
            carry = e >> 63;
        }
    } else {
        for (int w = FWords - 1; w >= 0; --w) {
            uint64_t e = FMiss0[w], flip = e ^ FMiss1[w];
            e ^= flip & (carry << 63);
            flip &= ~(uint64_t(1) << 63);
            for (int d = 1; d < 64; d <<= 1) {
                e ^= flip & (e >> d);
                flip &= flip >> d;
            }
            FErrorBits[w] = e;
            carry = e & 1;
        }
    }
}

void TGreyDither::FinishPlain(uint8_t* row, int from, int to, uint64_t before, uint64_t self, uint64_t after) const
{
    for (int x = from; x < to; ++x) {
        const int b = x & 63;
        const int eBefore = int(before >> b) & 1, e = int(self >> b) & 1, eAfter = int(after >> b) & 1;
        row[x] = eBefore ? FLevel1[x] : FLevel0[x];
        FDown[x] = uint8_t(eBefore + 5 * e + 3 * eAfter);
    }
}

void TGreyDither::Finish(uint8_t* row)
{
    // Each pixel takes the level for the error of the pixel before it (in
    // the row's direction), and the next row gets, below each pixel, 3/16 of
    // the error of the pixel after it, 5/16 of its own and 1/16 of the one
    // before it.
    for (int w = 0; w < FWords; ++w) {
        const uint64_t self = FErrorBits[w];
        const uint64_t left = (self << 1) | (w > 0 ? FErrorBits[w - 1] >> 63 : 0);
        const uint64_t right = (self >> 1) | (w + 1 < FWords ? FErrorBits[w + 1] << 63 : 0);
        const uint64_t before = FBackward ? right : left, after = FBackward ? left : right;
        const int end = std::min(w * 64 + 64, FWidth);
        int x = w * 64;
#if defined(__SSE2__)
        for (; x + 16 <= end; x += 16) {
            const int b = x & 63;
            const __m128i eBefore = Spread(unsigned(before >> b) & 0xFFFFu);
            const __m128i e = Spread(unsigned(self >> b) & 0xFFFFu);
            const __m128i eAfter = Spread(unsigned(after >> b) & 0xFFFFu);
            const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FLevel0 + x));
            const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FLevel1 + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                             _mm_or_si128(_mm_and_si128(eBefore, k1), _mm_andnot_si128(eBefore, k0)));
            const __m128i down = _mm_add_epi8(_mm_and_si128(eBefore, _mm_set1_epi8(1)),
                                              _mm_add_epi8(_mm_and_si128(e, _mm_set1_epi8(5)),
                                                           _mm_and_si128(eAfter, _mm_set1_epi8(3))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(FDown + x), down);
        }
#endif
        FinishPlain(row, x, end, before, self, after);
    }
}
