// Fuzz harness of the decoder: one input is the bytes of a JPEG file. They
// are read as a picture and decoded in every mode the program uses (scales,
// grey, palette, fast, incremental), and what was decoded is encoded again,
// as a save of it would.
#include "FuzzHarness.h"
#include "JPEGImage.h"
#include "Streams.h"

#include <cstdint>
#include <vector>

namespace {

void Decode(const uint8_t* data, size_t size, void (*setup)(TJPEGImage&))
{
    TJPEGImage img;
    img.DecodeDepth = ddTrueColor;
    setup(img);
    TMemoryStream s(std::vector<uint8_t>(data, data + size));
    try {
        img.ReadFromStream(s);
        img.EnsureBitmap();
        img.EncodeQuality = 50;
        img.Encode();
    } catch (const Exception&) {
        // Every failure must arrive as one of the program's own errors.
    }
}

}  // namespace

int FuzzDecode(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        // Keep single runs small; the limit itself is what is tested.
        TJPEGLimits::SetMaxPixels(uint64_t(1) << 18);
        return true;
    }();
    (void)limited;

    Decode(data, size, [](TJPEGImage&) {});
    Decode(data, size, [](TJPEGImage& i) { i.SetDecodeScale(scHalf); });
    Decode(data, size, [](TJPEGImage& i) { i.SetDecodeScale(scEighth); });
    Decode(data, size, [](TJPEGImage& i) { i.SetGrayMode(true); });
    Decode(data, size, [](TJPEGImage& i) { i.DecodeDepth = ddPalette; });
    Decode(data, size, [](TJPEGImage& i) { i.SetDecodeSpeed(dsFast); });
    Decode(data, size, [](TJPEGImage& i) {
        i.IncrementalDecode = true;
        i.DecodeDepth = ddPalette;
    });
    Decode(data, size, [](TJPEGImage& i) { i.IncrementalDecode = true; });
    return 0;
}

#ifndef ZORET_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecode(data, size);
}
#endif
