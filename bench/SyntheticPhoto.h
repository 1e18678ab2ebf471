#pragma once
// A photograph-like test picture made in code: smooth gradients, fractal
// texture at several scales, hard-edged shapes and sensor grain, so that it
// holds hundreds of thousands of distinct colours as a camera picture does.

#include <cstdint>
#include <vector>

// Fills a width x height picture of blue, green, red bytes, top row first.
std::vector<uint8_t> MakeSyntheticPhoto(int width, int height, uint32_t seed);

// Encodes rows of blue, green, red pixels (components 3: a colour JPEG with
// 2x2 chroma sampling) or of grey levels (components 1: a grey JPEG) with
// libjpeg's defaults at the quality, baseline or progressive.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int quality,
                                int components = 3, bool progressive = false);

// Decodes with the settings a colour mode's first decode uses: blue, green,
// red rows (comps 3), or 236 grey levels (comps 1) for the grey mode and for
// a grey picture.
std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& jpeg, bool grey, int& w, int& h, int& comps);
