// Fuzz entry point: one input is the content of a file named like a JPEG
// picture. It goes through the picture loader, then is decoded in every
// mode the program uses.
#include "JPEGImage.h"
#include "Picture.h"
#include "Streams.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string TempPath()
{
    static std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string d = dir && *dir ? dir : "/tmp";
        return d + "/zoret-fuzz-" + std::to_string(::getpid()) + ".jpg";
    }();
    return path;
}

void Decode(const uint8_t* data, size_t size, void (*setup)(TJPEGImage&))
{
    TJPEGImage img;
    img.DecodeDepth = ddTrueColor;
    setup(img);
    TMemoryStream s(std::vector<uint8_t>(data, data + size));
    try {
        img.ReadFromStream(s);
        img.EnsureBitmap();
        // Re-encode what was decoded, as a save of the copy would.
        img.EncodeQuality = 50;
        img.Encode();
    } catch (const Exception&) {
        // Every failure must arrive as one of the program's own errors.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        RegisterJPEGFormat();
        // Keep single runs small; the limit itself is what is tested.
        TJPEGLimits::SetMaxPixels(uint64_t(1) << 22);
        return true;
    }();
    (void)once;

    if (std::FILE* f = std::fopen(TempPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        TPicture pic;
        try {
            pic.LoadFromFile(TempPath());
            if (TGraphic* g = pic.Graphic())
                g->DisplayBitmap();
        } catch (const Exception&) {
        }
        std::remove(TempPath().c_str());
    }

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
