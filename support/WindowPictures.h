#pragma once
// The pictures the main window holds around the recompression function,
// without the window: the original (decoded as the upper pane shows it),
// the altered picture, and the lower pane's copy of it. The benchmarks, the
// memory loop, the fuzz harness and the tests run the engine through it.
#include "JPEGImage.h"
#include "Zoret_uRecompress.h"

#include <cstdint>
#include <memory>
#include <vector>

// The original as the window holds it once its pane has shown it: read from
// the bytes and decoded (progressively when incremental, as the pane does).
std::unique_ptr<TJPEGImage> DecodedOriginal(std::vector<uint8_t> bytes, bool incremental = true);

struct TWindowPictures {
    std::unique_ptr<TJPEGImage> Original;
    std::unique_ptr<TJPEGImage> Altered;
    std::unique_ptr<TJPEGImage> Pane;

    // One recompression as the window runs it: the altered picture is
    // dropped, the pane keeps its bytes but not its decoded pixels, and the
    // new picture is built from Original and shown (decoded) in the pane.
    // Errors of the function pass through, and leave the pane undecoded.
    void Recompress(const TRecompressOptions& options);
    // Everything let go, as when the window closes.
    void Clear();
};
