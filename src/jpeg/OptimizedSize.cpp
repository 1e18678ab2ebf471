#include "OptimizedSize.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Natural (row-major) index -> zigzag position.
constexpr std::array<uint8_t, 64> ZigzagOf()
{
    std::array<uint8_t, 64> z{};
    for (int k = 0; k < 64; ++k)
        z[size_t(kNatural[k])] = uint8_t(k);
    return z;
}
constexpr std::array<uint8_t, 64> kZigzag = ZigzagOf();

// The coefficients of a block (natural order) whose magnitude is at
// least 2^al, as bits of their natural indices.
uint64_t NaturalMask(const int16_t* b, int al)
{
#if defined(__SSE2__)
    const __m128i hi = _mm_set1_epi16(int16_t((1 << al) - 1)), lo = _mm_set1_epi16(int16_t(-((1 << al) - 1)));
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i + 8));
        const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, hi), _mm_cmplt_epi16(a, lo));
        const __m128i mc = _mm_or_si128(_mm_cmpgt_epi16(c, hi), _mm_cmplt_epi16(c, lo));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mc)))) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int n = 0; n < 64; ++n)
        mask |= uint64_t((std::abs(int(b[n])) >> al) != 0) << n;
    return mask;
#endif
}

}  // namespace

uint64_t ZigzagMask(const int16_t* b, int al, int ss, int se)
{
    uint64_t z = 0;
    for (uint64_t m = NaturalMask(b, al); m; m &= m - 1)
        z |= uint64_t(1) << kZigzag[size_t(__builtin_ctzll(m))];
    const uint64_t band = (se == 63 ? ~uint64_t(0) : (uint64_t(1) << (se + 1)) - 1) & ~((uint64_t(1) << ss) - 1);
    return z & band;
}

void CountAcSymbols(const int16_t* b, uint32_t* counts, uint64_t& bits)
{
    // The nonzero coefficients in zigzag order, as bits.
    uint64_t nonzero = ZigzagMask(b, 0, 1, 63);
    int last = 0;
    while (nonzero) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        for (; run > 15; run -= 16)
            ++counts[0xF0];
        const int mv = BitLength(b[kNatural[k]]);
        ++counts[(run << 4) | mv];
        bits += uint64_t(mv);
        last = k;
    }
    if (last < 63)
        ++counts[0x00];
}

namespace {

// One scan's symbol counts for each of its Huffman tables (the DC tables
// first, then the AC ones), and the bits sent as they are (magnitudes,
// signs, corrections, run lengths).
struct TScanCounts {
    std::array<std::array<uint32_t, 256>, 4> counts{};
    bool used[4] = {false, false, false, false};
    uint64_t raw = 0;
    void Symbol(int table, int s)
    {
        ++counts[size_t(table)][size_t(s)];
        used[table] = true;
    }
};

// The bytes of a scan: its Huffman tables (one DHT segment each), its
// header and its coded data, padded to a whole byte.
size_t ScanBytes(const TScanCounts& s, int compsInScan)
{
    uint64_t bits = s.raw;
    size_t bytes = 8 + 2 * size_t(compsInScan);
    for (int t = 0; t < 4; ++t) {
        if (!s.used[t])
            continue;
        uint8_t lengths[256];
        HuffmanLengths(s.counts[size_t(t)].data(), 256, lengths);
        size_t symbols = 0;
        for (int k = 0; k < 256; ++k)
            if (s.counts[size_t(t)][size_t(k)]) {
                bits += uint64_t(s.counts[size_t(t)][size_t(k)]) * lengths[k];
                ++symbols;
            }
        bytes += 21 + symbols;
    }
    return bytes + size_t((bits + 7) / 8);
}

struct TScanPlan {
    int comps;  // all of them in an interleaved DC scan, else one
    int comp;
    int ss, se, ah, al;
};

// The library's standard progressive script: for colour pictures the DC
// first, then the luminance's low frequencies, the colours, the rest of
// the luminance and the refinements; for grey ones the same in one
// component.
std::vector<TScanPlan> ProgressiveScript(int n)
{
    if (n == 3)
        return {{3, 0, 0, 0, 0, 1},  {1, 0, 1, 5, 0, 2},  {1, 2, 1, 63, 0, 1}, {1, 1, 1, 63, 0, 1},
                {1, 0, 6, 63, 0, 2}, {1, 0, 1, 63, 2, 1}, {3, 0, 0, 0, 1, 0},  {1, 2, 1, 63, 1, 0},
                {1, 1, 1, 63, 1, 0}, {1, 0, 1, 63, 1, 0}};
    return {{1, 0, 0, 0, 0, 1},  {1, 0, 1, 5, 0, 2},  {1, 0, 6, 63, 0, 2},
            {1, 0, 1, 63, 2, 1}, {1, 0, 0, 0, 1, 0}, {1, 0, 1, 63, 1, 0}};
}

class TCounter {
public:
    TCounter(const TQuantizedPlane* planes, int n, int width, int height)
        : FPlanes(planes), FN(n), FWidth(width), FHeight(height)
    {
        for (int c = 0; c < n; ++c) {
            FMaxH = std::max(FMaxH, planes[c].hs);
            FMaxV = std::max(FMaxV, planes[c].vs);
        }
    }

    // Calls f(component, block) for every block an interleaved scan of all
    // components sends, MCU after MCU (one component alone: its own blocks
    // row after row). Blocks of the MCUs beyond those the planes hold are
    // the coder's empty ones.
    template <class F>
    void Interleaved(F f) const
    {
        if (FN == 1) {
            Alone(0, [&](const int16_t* b) { f(0, b); });
            return;
        }
        const int mcuW = (FWidth + 8 * FMaxH - 1) / (8 * FMaxH);
        const int mcuH = (FHeight + 8 * FMaxV - 1) / (8 * FMaxV);
        int16_t empty[64] = {};
        for (int my = 0; my < mcuH; ++my)
            for (int mx = 0; mx < mcuW; ++mx)
                for (int c = 0; c < FN; ++c) {
                    const TQuantizedPlane& p = FPlanes[c];
                    for (int y = 0; y < p.vs; ++y)
                        for (int x = 0; x < p.hs; ++x) {
                            const int bx = mx * p.hs + x, by = my * p.vs + y;
                            if (bx < p.wb && by < p.hb) {
                                f(c, Block(p, bx, by));
                            } else {
                                empty[0] = int16_t(Dc(p, bx, by));
                                f(c, static_cast<const int16_t*>(empty));
                            }
                        }
                }
    }

    // The DC of a block of a plane's MCUs: its own, or for an empty block
    // right of the plane's blocks the DC of the row's last block, and for
    // one below them the DC of the last block of its MCU in the row above.
    static int Dc(const TQuantizedPlane& p, int bx, int by)
    {
        if (by >= p.hb)
            return Dc(p, bx / p.hs * p.hs + p.hs - 1, by - 1);
        return Block(p, std::min(bx, p.wb - 1), by)[0];
    }

    // Calls f(block) for the blocks of a scan of component c alone: those
    // that hold the component's own samples, row after row.
    template <class F>
    void Alone(int c, F f) const
    {
        const TQuantizedPlane& p = FPlanes[c];
        const int w = (FWidth * p.hs + FMaxH - 1) / FMaxH, h = (FHeight * p.vs + FMaxV - 1) / FMaxV;
        const int wb = (w + 7) / 8, hb = (h + 7) / 8;
        for (int by = 0; by < hb; ++by)
            for (int bx = 0; bx < wb; ++bx)
                f(Block(p, bx, by));
    }

    size_t Sequential() const
    {
        TScanCounts counts;
        int lastDc[3] = {0, 0, 0};
        Interleaved([&](int c, const int16_t* b) {
            const int dc = c ? 1 : 0, ac = dc + 2;
            const int m = BitLength(b[0] - lastDc[c]);
            lastDc[c] = b[0];
            counts.Symbol(dc, m);
            counts.raw += uint64_t(m);
            // Every block sends at least one AC symbol.
            CountAcSymbols(b, counts.counts[size_t(ac)].data(), counts.raw);
            counts.used[ac] = true;
        });
        return ScanBytes(counts, FN);
    }

    size_t Progressive() const
    {
        size_t bytes = 0;
        for (const TScanPlan& s : ProgressiveScript(FN)) {
            TScanCounts counts;
            if (s.ss == 0)
                DcScan(s, counts);
            else if (s.ah == 0)
                AcFirst(s, counts);
            else
                AcRefine(s, counts);
            bytes += ScanBytes(counts, s.comps);
        }
        return bytes;
    }

private:
    static const int16_t* Block(const TQuantizedPlane& p, int bx, int by)
    {
        return p.blocks + (size_t(by) * size_t(p.stride ? p.stride : p.wb) + size_t(bx)) * 64;
    }

    void DcScan(const TScanPlan& s, TScanCounts& counts) const
    {
        int last[3] = {0, 0, 0};
        auto f = [&](int c, const int16_t* b) {
            if (s.ah) {
                ++counts.raw;  // one bit of each DC
                return;
            }
            const int v = b[0] >> s.al;  // an arithmetic shift, as the coder's
            const int m = BitLength(v - last[c]);
            last[c] = v;
            counts.Symbol(c ? 1 : 0, m);
            counts.raw += uint64_t(m);
        };
        if (s.comps > 1)
            Interleaved(f);
        else
            Alone(s.comp, [&](const int16_t* b) { f(s.comp, b); });
    }

    // A run of blocks with nothing left in the band is sent as one symbol
    // (its length's size class) with the length's lower bits.
    static void EndOfBands(TScanCounts& counts, uint32_t& run)
    {
        if (!run)
            return;
        const int m = BitLength(int(run)) - 1;
        counts.Symbol(0, m << 4);
        counts.raw += uint64_t(m);
        run = 0;
    }

    // The magnitudes of a block's coefficients ss..se (zigzag) shifted down
    // by al bits, and the positions of those left nonzero as bits.
    // Only the magnitudes of those positions are set.
    static uint64_t Band(const int16_t* b, const TScanPlan& s, int abs[64])
    {
        const uint64_t nonzero = ZigzagMask(b, s.al, s.ss, s.se);
        for (uint64_t m = nonzero; m; m &= m - 1) {
            const int k = __builtin_ctzll(m);
            abs[k] = std::abs(int(b[kNatural[k]])) >> s.al;
        }
        return nonzero;
    }

    void AcFirst(const TScanPlan& s, TScanCounts& counts) const
    {
        uint32_t eobRun = 0;
        Alone(s.comp, [&](const int16_t* b) {
            int abs[64];
            uint64_t nonzero = Band(b, s, abs);
            int prev = s.ss - 1;
            while (nonzero) {
                const int k = __builtin_ctzll(nonzero);
                nonzero &= nonzero - 1;
                EndOfBands(counts, eobRun);
                int run = k - prev - 1;
                for (; run > 15; run -= 16)
                    counts.Symbol(0, 0xF0);
                const int m = BitLength(abs[k]);
                counts.Symbol(0, (run << 4) | m);
                counts.raw += uint64_t(m);
                prev = k;
            }
            if (prev < s.se && ++eobRun == 0x7FFF)
                EndOfBands(counts, eobRun);
        });
        EndOfBands(counts, eobRun);
    }

    // A refinement sends one bit of each coefficient already known to be
    // nonzero (held back until the next symbol), and codes the ones that
    // become nonzero with this bit as (zero run, size 1) symbols; the run
    // counts only the coefficients still zero.
    void AcRefine(const TScanPlan& s, TScanCounts& counts) const
    {
        uint32_t eobRun = 0;
        uint64_t heldAtEnd = 0;  // correction bits sent with the end-of-bands run
        auto endRun = [&] {
            if (!eobRun)
                return;
            EndOfBands(counts, eobRun);
            counts.raw += heldAtEnd;
            heldAtEnd = 0;
        };
        Alone(s.comp, [&](const int16_t* b) {
            int abs[64];
            uint64_t nonzero = Band(b, s, abs);
            int lastNew = 0;
            for (uint64_t m = nonzero; m; m &= m - 1) {
                const int k = __builtin_ctzll(m);
                if (abs[k] == 1)
                    lastNew = k;
            }
            int run = 0, prev = s.ss - 1;
            uint64_t held = 0;
            while (nonzero) {
                const int k = __builtin_ctzll(nonzero);
                nonzero &= nonzero - 1;
                run += k - prev - 1;
                prev = k;
                while (run > 15 && k <= lastNew) {
                    endRun();
                    counts.Symbol(0, 0xF0);
                    run -= 16;
                    counts.raw += held;
                    held = 0;
                }
                if (abs[k] > 1) {
                    ++held;
                    continue;
                }
                endRun();
                counts.Symbol(0, (run << 4) | 1);
                counts.raw += 1 + held;  // the sign, then the held bits
                held = 0;
                run = 0;
            }
            run += s.se - prev;
            if (run > 0 || held > 0) {
                ++eobRun;
                heldAtEnd += held;
                if (eobRun == 0x7FFF || heldAtEnd > 1000 - 64 + 1)
                    endRun();
            }
        });
        endRun();
    }

    const TQuantizedPlane* FPlanes;
    int FN, FWidth, FHeight;
    int FMaxH = 1, FMaxV = 1;
};

}  // namespace

// The code length of every symbol in the optimal Huffman code of at most 16
// bits that a JPEG encoder builds from the symbols' counts (the procedure
// of the JPEG standard's annex K.2: one code point is kept free so that no
// code is all ones, and codes longer than 16 bits are shortened by moving
// pairs of leaves up the tree). Symbols never counted get length 0.
void HuffmanLengths(const uint32_t* counts, int n, uint8_t* lengths)
{
    std::array<uint64_t, 257> freq{};
    std::array<int, 257> size{}, next{};
    for (int s = 0; s < n; ++s)
        freq[size_t(s)] = counts[s];
    freq[size_t(n)] = 1;  // the reserved code point
    for (int s = 0; s <= n; ++s)
        next[size_t(s)] = -1;
    for (;;) {
        // The two least frequent trees (the later symbol on a tie).
        int c1 = -1, c2 = -1;
        for (int s = 0; s <= n; ++s)
            if (freq[size_t(s)] && (c1 < 0 || freq[size_t(s)] <= freq[size_t(c1)]))
                c1 = s;
        for (int s = 0; s <= n; ++s)
            if (freq[size_t(s)] && s != c1 && (c2 < 0 || freq[size_t(s)] <= freq[size_t(c2)]))
                c2 = s;
        if (c2 < 0)
            break;
        freq[size_t(c1)] += freq[size_t(c2)];
        freq[size_t(c2)] = 0;
        int s = c1;
        for (;;) {
            ++size[size_t(s)];
            if (next[size_t(s)] < 0)
                break;
            s = next[size_t(s)];
        }
        next[size_t(s)] = c2;
        for (s = c2; s >= 0; s = next[size_t(s)])
            ++size[size_t(s)];
    }
    std::array<int, 64> bits{};
    for (int s = 0; s <= n; ++s)
        if (size[size_t(s)])
            ++bits[size_t(size[size_t(s)])];
    for (int i = 63; i > 16; --i)
        while (bits[size_t(i)] > 0) {
            int j = i - 2;
            while (bits[size_t(j)] == 0)
                --j;
            bits[size_t(i)] -= 2;
            ++bits[size_t(i - 1)];
            bits[size_t(j + 1)] += 2;
            --bits[size_t(j)];
        }
    int longest = 16;
    while (longest > 0 && bits[size_t(longest)] == 0)
        --longest;
    if (longest > 0)
        --bits[size_t(longest)];  // the reserved code point
    // Shorter codes go to the symbols of shorter first sizes, in symbol
    // order within a size.
    std::memset(lengths, 0, size_t(n));
    int len = 1;
    for (int sz = 1; sz < 64; ++sz)
        for (int s = 0; s < n; ++s) {
            if (size[size_t(s)] != sz)
                continue;
            while (len <= 16 && bits[size_t(len)] == 0)
                ++len;
            if (len > 16)
                return;
            --bits[size_t(len)];
            lengths[s] = uint8_t(len);
        }
}


size_t OptimizedCodingBytes(const TQuantizedPlane* planes, int n, int width, int height, bool progressive)
{
    if (n <= 0 || width <= 0 || height <= 0)
        return 0;
    const TCounter counter(planes, n, width, height);
    // Start, JFIF header, one 8-bit table per kind of component, frame
    // header, end.
    const size_t fixed = 2 + 18 + size_t(n > 1 ? 2 : 1) * 69 + 10 + 3 * size_t(n) + 2;
    return fixed + (progressive ? counter.Progressive() : counter.Sequential());
}
