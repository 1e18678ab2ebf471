#pragma once
#include <cstdint>

// Multiplies a by b in 64 bits and divides by c, rounding halves away from
// zero. A zero divisor or a quotient outside signed 32 bits gives -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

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
