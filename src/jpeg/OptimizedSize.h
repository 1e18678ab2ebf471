#pragma once
// The size of the file the library's optimized coding (Huffman tables made
// for the picture, sequential or with the library's standard progressive
// script) makes of given quantized coefficients, counted without writing
// it: the symbols of every scan are counted as the coder would send them,
// each scan's code is built from its counts as the library builds it, and
// the markers and tables are added. Bytes the coder inserts after a 0xFF
// byte of coded data are not counted (about one in 256), so a file made of
// the same coefficients is a little larger.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Zigzag position -> natural (row-major) index.
inline constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The size category of a coefficient or difference: the bits of its
// magnitude.
inline int BitLength(int v)
{
    int n = 0;
    for (v = std::abs(v); v; v >>= 1)
        ++n;
    return n;
}

// One component's quantized blocks (natural order, row after row). The
// blocks of the MCUs beyond wb x hb are those the library's encoder adds
// itself: empty, with the DC of the row's last block on the right, and of
// the last block of their MCU in the row above at the bottom.
struct TQuantizedPlane {
    const int16_t* blocks = nullptr;
    int wb = 0, hb = 0;  // blocks across and down
    int hs = 1, vs = 1;  // sampling factors
    int stride = 0;      // blocks from one row to the next in the buffer (0: wb)
};

// Bytes of the JPEG file of width x height pixels the library's optimized
// coding writes for the planes (one grey or three YCbCr components),
// without the metadata segments: start and end markers, JFIF header,
// quantization tables (8-bit), frame header, and for each scan its
// Huffman tables, its header and its coded data.
size_t OptimizedCodingBytes(const TQuantizedPlane* planes, int n, int width, int height, bool progressive);

// The code length of every symbol in the optimal Huffman code of at most 16
// bits that a JPEG encoder builds from the counts of n (at most 256)
// symbols; symbols never counted get length 0.
void HuffmanLengths(const uint32_t* counts, int n, uint8_t* lengths);

// The coefficients of a block (natural order) at zigzag positions ss..se
// whose magnitude is at least 2^al, as bits of their zigzag positions.
uint64_t ZigzagMask(const int16_t* block, int al, int ss, int se);

// Counts the AC symbols a sequential scan sends for a block (natural order)
// into counts (256 of them) and adds the bits sent as they are (the
// magnitudes) to bits.
void CountAcSymbols(const int16_t* block, uint32_t* counts, uint64_t& bits);
