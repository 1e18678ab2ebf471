#pragma once
// The "smallest file" coding: an encoder of our own that makes the
// quantized coefficients itself (colour conversion and sampling as the
// library's encoder does them, a forward DCT, perceptual quantization
// tables, rate-distortion optimised quantization of every block) and hands
// them to the library through jpeg_write_coefficients, so that the result
// is an ordinary JPEG file with optimized Huffman tables.

#include "Bitmap.h"
#include "JPEGMetadata.h"
#include "Streams.h"

#include <cstdint>
#include <vector>

struct TSmallestSettings {
    int Quality = 90;          // 1..100, the slider's meaning
    bool Gray = false;         // one grey component
    bool Progressive = false;  // progressive scans, the script searched for
    const std::vector<uint8_t>* IccProfile = nullptr;
    const std::vector<TJPEGSegment>* Segments = nullptr;
    // For measurements: a table pair (0 or 1) and a colour sampling (0 full
    // size, 1 halved both ways) to use on every picture instead of the ones
    // the encoder would choose; -1 leaves the choice to the encoder.
    int ForcedPair = -1;
    int ForcedSubsampling = -1;
};

// What the encoder chose for a picture (for tests and measurements).
struct TSmallestChoice {
    bool Subsampled = false;  // colours at half size both ways (4:2:0)
    int TablePair = 0;        // index of the quantization table pair
    int Scans = 0;            // scans written
    // The factor the steps of every table were multiplied by (and rounded)
    // when the first coding came out larger than the optimized coding's:
    // 1 when the tables are those of SmallestQuantTable.
    double Coarser = 1.0;
    // The factor (0 .. 1] the steps of the Cb table were multiplied by
    // before rounding: below 1 on pictures with large smooth areas.
    double CbFiner = 1.0;
    // The factor every step was multiplied by before rounding so that the
    // picture looks at this quality as the standard coding's does: below 1
    // on smooth pictures at high qualities, a little above on busy ones, and
    // below 1 up to the web qualities on pixels a JPEG decoder made.
    double LookScale = 1.0;
    // How far (0 .. 1) the tables and the trellis are those of high
    // qualities, which keep more of a photograph's grain and colour: 0
    // below quality 80 and where the file's steps were found.
    double HighShare = 0;
    // The size the library's optimized coding of the same pixels at the
    // same quality would have (as sequential or progressive as this one),
    // counted from this encoder's own transform of the pixels: within
    // about a percent of the true size on photographs.
    size_t OptimizedBytes = 0;
    // What the colour choices were made on (0 for grey): what halving the
    // colour planes would lose against what their steps would keep (over 1:
    // kept whole), and the share of the picture that is flat and strongly
    // coloured.
    double HalvingLoss = 0;
    double FlatColour = 0;
    // The pixels are what a JPEG decoder makes of whole samples, and the
    // samples were rounded to whole numbers to take them back.
    bool WholeSamples = false;
    // Pixels decoded from a JPEG file whose blocks line up with ours: how
    // many steps of that file were seen (of 64 per component), how many
    // of the tables' steps were changed to them or to multiples of them,
    // and the quality of the library's tables the file's steps are (0 when
    // they are not, or too few were seen to tell).
    int SourceFound = 0;
    int SourceSteps = 0;
    int SourceQuality = 0;
    // The file's steps seen (natural order, 0 where none was).
    uint16_t SourceTable[3][64] = {};
};

// Encodes a 24-bit (blue, green, red) or 8-bit (colour table) bitmap and
// appends the JPEG file to out. Raises EJPEG when the library refuses.
// The same bitmap and settings always give the same bytes.
TSmallestChoice EncodeSmallest(const TBitmap& bitmap, const TSmallestSettings& settings, TMemoryStream& out);

// The quantization table (natural order, baseline range) the encoder uses
// for a component (0 luminance, 1 Cb, 2 Cr) of a table pair at a quality,
// its steps multiplied by finer before rounding, and made with the share
// high of the high-quality tables (TSmallestChoice::HighShare).
void SmallestQuantTable(int pair, int component, int quality, uint16_t table[64], double finer = 1.0,
                        double high = 0.0);
