// Fuzz harness of the recompression: one input is the bytes of a JPEG file.
// It is recompressed in every colour mode, at a small size and at its own
// size, first by the recompression function from its bytes alone, then by
// a picture session that opened it (the original decoded as the window's
// pane shows it, each result decoded for the lower pane on the session's
// worker), and the export bitmap of every mode is built.
#include "FuzzHarness.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "Zoret_uPictureSession.h"
#include "Zoret_uRecompress.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace {

// The options of each run: every colour mode at both sizes.
template <class Run>
void ForEachOptions(int w, int h, bool progressive, const Run& run)
{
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
            run(o);
        }
    }
}

// The function on an original that holds only its bytes; each result is
// decoded as the lower pane shows it.
void RecompressBytesAlone(TJPEGImage& original)
{
    ForEachOptions(original.Width(), original.Height(), false, [&](const TRecompressOptions& o) {
        try {
            TRecompressResult result = RecompressPicture(original, o);
            TJPEGImage pane;
            pane.ShareBytes(*result.Altered);
            pane.DisplayBitmap();
            ExportPicture(&original, result.Altered.get(), o);
        } catch (const Exception&) {
            // Every failure must arrive as one of the program's own errors.
        }
    });
}

// A session that opens the bytes and builds every run, as the window asks.
void RecompressInSession(const uint8_t* data, size_t size)
{
    TPictureSession session;
    bool unknownError = false;
    session.OnReport = [&](TSessionReport& r) {
        // Every failure must arrive as one of the program's own errors.
        if (r.Error) {
            try {
                std::rethrow_exception(r.Error);
            } catch (const Exception&) {
            } catch (...) {
                unknownError = true;
            }
        }
    };
    session.Open(std::vector<uint8_t>(data, data + size));
    session.Settle();
    if (unknownError)
        __builtin_trap();
    TJPEGImage* original = session.Original();
    if (!original)
        return;
    ForEachOptions(original->Width(), original->Height(), true, [&](const TRecompressOptions& o) {
        session.SetOptions(o);
        session.Settle();
        try {
            session.ExportBitmap();
        } catch (const Exception&) {
        }
    });
    if (unknownError)
        __builtin_trap();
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
    RecompressBytesAlone(*original);
    original.reset();
    RecompressInSession(data, size);
    return 0;
}

#ifndef ZORET_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzRecompress(data, size);
}
#endif
