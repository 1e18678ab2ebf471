#pragma once
// Recompression options made in one call for the tests.
#include "Zoret_uRecompress.h"

// The options of a mode at a size; sepia at depth 33, so that a depth left
// at its default shows.
inline TRecompressOptions ModeOptions(TColorMode mode, int w, int h, bool progressive = false, int quality = 75)
{
    TRecompressOptions o;
    o.ColorMode = mode;
    o.TargetWidth = w;
    o.TargetHeight = h;
    o.Quality = quality;
    o.Progressive = progressive;
    o.SepiaDepth = 33;
    return o;
}

// The colour modes' names in test messages, by their value.
inline const char* const kModeNames[] = {"rgb24", "rgb8", "gray", "sepia"};
