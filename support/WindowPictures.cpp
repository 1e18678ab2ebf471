#include "WindowPictures.h"

#include <utility>

// Builds the original picture from its bytes, with a choice of incremental decoding, and decodes
// it before returning it.
std::unique_ptr<TJPEGImage> DecodedOriginal(std::vector<uint8_t> bytes, bool incremental)
{
    auto original = PictureFromBytes(std::move(bytes));
    original->IncrementalDecode = incremental;
    original->EnsureBitmap();
    return original;
}

void TWindowPictures::Recompress(const TRecompressOptions& options)
{
    // The old altered picture is released before the new one is built.
    Altered.reset();
    if (Pane) {
        // The pane becomes a fresh picture sharing the old bytes without their decoded pixels.
        auto lean = std::make_unique<TJPEGImage>();
        lean->ShareBytes(*Pane);
        Pane = std::move(lean);
    }
    TRecompressResult result = RecompressPicture(*Original, options);
    Altered = std::move(result.Altered);
    // The lean pane is released before its decoded replacement is built.
    Pane.reset();
    Pane = std::make_unique<TJPEGImage>();
    Pane->CopyFrom(*Altered);
    Pane->DisplayBitmap();
}

void TWindowPictures::Clear()
{
    Pane.reset();
    Altered.reset();
    Original.reset();
}
