#pragma once
// Working on a JPEG file's coefficients without decoding its pixels: a new
// encoding of the same picture with computed Huffman tables (optionally
// progressive), turned upright by a lossless transform where the picture's
// size allows it, and an estimate of the quality the file was made at.
// Errors are raised as EJPEG (the library's or a limit's refusal).

#include "JPEGImage.h"
#include "JPEGMetadata.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The quality 1..100 whose standard (IJG) quantization tables come nearest
// to the file's own, luminance and chrominance together; 0 when the file's
// header cannot be read or holds no tables.
int EstimateJpegQuality(const TMemoryStream& bytes);

struct TLosslessOptions {
    bool Progressive = false;
    // The EXIF orientation to undo (1..8; 1 leaves the picture as stored).
    int Orientation = 1;
    // Written after the frame header, as WriteJpegSegments writes them.
    std::vector<uint8_t> IccProfile;
    std::vector<TJPEGSegment> Segments;
};

// True when the turn that undoes the orientation moves no partial block
// row or column: the picture's width and height are whole multiples of
// its MCU along the edges the turn mirrors.
bool LosslessTurnFits(int orientation, int width, int height, int mcuWidth, int mcuHeight);

struct TLosslessResult {
    std::vector<uint8_t> Bytes;
    // False when the orientation could not be undone losslessly (nothing
    // is in Bytes then).
    bool Turned = true;
    // The file ended before the picture did; what was missing is carried
    // over as blank blocks.
    bool Cut = false;
};

// The picture's coefficients carried into a new file with optimized
// Huffman tables, the file's own quantization tables, sampling and JFIF
// density, and the options' segments; the same bytes that jpegtran
// -optimize (and -progressive) writes for the same turn and markers.
TLosslessResult LosslessCopy(const TMemoryStream& bytes, const TLosslessOptions& options);
