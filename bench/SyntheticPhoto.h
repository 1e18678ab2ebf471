#pragma once
// A photograph-like test picture made in code: smooth gradients, fractal
// texture at several scales, hard-edged shapes and sensor grain, so that it
// holds hundreds of thousands of distinct colours as a camera picture does.

#include <cstdint>
#include <vector>

// Fills a width x height picture of blue, green, red bytes, top row first.
std::vector<uint8_t> MakeSyntheticPhoto(int width, int height, uint32_t seed);

// Encodes blue, green, red rows as a baseline JPEG with 2x2 chroma sampling.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bgr, int width, int height, int quality);
