#pragma once
#include <cstdint>
#include <string>

// Multiplies a by b in 64 bits and divides by c, rounding halves away from
// zero. A zero divisor or a quotient outside signed 32 bits gives -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// The side of a picture that follows when another side of it is scaled
// from den to num: MulDiv's rounding for non-negative sizes, but a result
// beyond signed 32 bits is held at INT32_MAX (so that it is refused as too
// large) instead of becoming -1. A zero or negative den gives 0.
int32_t ScaledSide(int32_t side, int32_t num, int32_t den);

// Milliseconds since an arbitrary fixed moment (monotonic), wrapping at 2^32.
uint32_t GetTickCount();

// Replaces the clock behind GetTickCount (nullptr restores the real one);
// lets tests drive time-throttled code.
void SetTickCountSource(uint32_t (*source)());

// Bits per pixel of the primary screen, read once on first use (24 when
// there is no screen). SetScreenColorDepth overrides it before first use,
// or for tests.
int ScreenColorDepth();
void SetScreenColorDepth(int bits);

// Whether the path names a folder, or a regular file (links followed).
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
