// Fuzz harness of the recompression: one input is the bytes of a JPEG file.
// It is recompressed in every colour mode, at a small size and at its own
// size, first from its bytes alone and then with the original decoded (as
// the window holds it), each result decoded as the lower pane shows it, and
// the export bitmap of every mode is built.
#include "FuzzHarness.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "WindowPictures.h"
#include "Zoret_uRecompress.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Runs the modes as the window does, the pane decoding each result.
void RecompressAll(std::unique_ptr<TJPEGImage> original, bool progressive)
{
    TWindowPictures window;
    window.Original = std::move(original);
    const int w = window.Original->Width(), h = window.Original->Height();
    const TPoint sizes[] = {{17, MulDiv(h, 17, w)}, {w, h}};
    for (const TPoint& size : sizes) {
        for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
            TRecompressOptions o;
            o.ColorMode = mode;
            o.TargetWidth = size.X;
            o.TargetHeight = size.Y;
            o.Quality = 60;
            o.Progressive = progressive;
            // Metadata is kept (the default), so hostile blocks reach the
            // EXIF and XMP editing. Each mode goes through the smallest-file
            // coding in one of the two passes; two modes optimize the coding
            // in the other.
            o.SmallestCoding = (mode == cmRGB24 || mode == cmRGB8) == progressive;
            o.OptimizedCoding = !o.SmallestCoding && (mode == cmRGB8 || mode == cmGray);
            try {
                window.Recompress(o);
                ExportPicture(window.Original.get(), window.Altered.get(), o);
            } catch (const Exception&) {
                // Every failure must arrive as one of the program's own errors.
            }
        }
    }
}

}  // namespace

int FuzzRecompress(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        // Keep single runs small; the limit itself is what is tested.
        TJPEGLimits::SetMaxPixels(uint64_t(1) << 18);
        return true;
    }();
    (void)limited;

    std::unique_ptr<TJPEGImage> original;
    try {
        original = PictureFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const Exception&) {
        return 0;
    }
    RecompressAll(std::move(original), false);
    original = PictureFromBytes(std::vector<uint8_t>(data, data + size));
    original->IncrementalDecode = true;
    try {
        original->EnsureBitmap();
    } catch (const Exception&) {
    }
    RecompressAll(std::move(original), true);
    return 0;
}

#ifndef ZORET_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzRecompress(data, size);
}
#endif
