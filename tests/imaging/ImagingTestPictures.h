#pragma once
// Small pictures made in code for the imaging tests.

#include "Bitmap.h"

#include <cstdint>
#include <vector>

// A 24-bit bitmap with the given pixels, row by row from the top.
TBitmap MakeBitmap24(int w, int h, const std::vector<TRGBQuad>& pixels);

// A w x h picture of exactly `colours` distinct colours spread over the
// whole cube (colours <= w * h), each used at least once, in a random layout.
TBitmap DistinctColours(int w, int h, int colours, uint32_t seed);

// Smooth gradients with fine noise, like a small photograph: thousands of
// distinct, clustered colours.
TBitmap PhotoLike(int w, int h, uint32_t seed);

// PhotoLike encoded as a quality-85 JPEG by libjpeg and decoded again.
TBitmap DecodedJpegPhoto(int w, int h);

// The same picture as JPEG file bytes (colour, or one grey component).
std::vector<uint8_t> PhotoJpegBytes(int w, int h, bool grey);

// The colour of pixel x of row y of a 24-bit bitmap.
TRGBQuad PixelAt(const TBitmap& b, int x, int y);
