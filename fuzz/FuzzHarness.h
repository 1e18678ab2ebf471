#pragma once
// The fuzz harnesses as plain functions, so that the corpus replay runs
// both in one normal program. Each fuzz target calls one of them from
// libFuzzer's entry point.
#include <cstddef>
#include <cstdint>

// Reads the bytes as a JPEG picture and decodes them in every mode.
int FuzzDecode(const uint8_t* data, size_t size);
// Recompresses the bytes in every colour mode and builds the export bitmaps.
int FuzzRecompress(const uint8_t* data, size_t size);
