// Fuzz harness of the recompression: one input is the bytes of a JPEG file.
// It is recompressed in every colour mode, at a small size and at its own
// size, first from its bytes alone and then with the original decoded (as
// the window holds it), and the export bitmap of every mode is built.
#include "FuzzHarness.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "Zoret_uRecompress.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

void RecompressAll(TJPEGImage& original, bool progressive)
{
    const int w = original.Width(), h = original.Height();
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
            // EXIF and XMP editing; two modes also optimize the coding.
            o.OptimizedCoding = mode == cmRGB8 || mode == cmGray;
            try {
                TRecompressResult result = RecompressPicture(original, o);
                ExportPicture(&original, result.Altered.get(), o);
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
    RecompressAll(*original, false);
    original = PictureFromBytes(std::vector<uint8_t>(data, data + size));
    original->IncrementalDecode = true;
    try {
        original->EnsureBitmap();
    } catch (const Exception&) {
    }
    RecompressAll(*original, true);
    return 0;
}

#ifndef ZORET_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzRecompress(data, size);
}
#endif
