// Fuzz entry point: one input is the content of a file named like a JPEG
// picture. It goes through the picture loader, then is decoded in every
// mode the program uses.
#include "Dialogs.h"
#include "EngineTestView.h"
#include "JPEGImage.h"
#include "Picture.h"
#include "Streams.h"
#include "Zoret_uJgpHelper.h"

#include <QApplication>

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

// Message boxes are answered at once.
struct SilentDialogs : TDialogService {
    bool ExecuteSave(QWidget*, TSaveDialog&) override { return false; }
    void ShowError(QWidget*, const std::string&) override {}
    void ShowMessage(QWidget*, const std::string&) override {}
};

QApplication* MakeApp()
{
    static int argc = 1;
    static char name[] = "zoret-fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

// The engine with stand-alone controls, as the main window would drive it.
struct Engine {
    Engine()
    {
        SetDialogs(&dialogs);
        helper = new T2JpgHelper(view.v);
        helper->SetQuality(60);
    }
    QApplication* app = MakeApp();  // first: the controls need it
    SilentDialogs dialogs;
    TestView view;
    T2JpgHelper* helper;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine* engine = [] {
        RegisterJPEGFormat();
        // Keep single runs small; the limit itself is what is tested.
        TJPEGLimits::SetMaxPixels(uint64_t(1) << 18);
        return new Engine;
    }();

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
        // One whole recompression in every colour mode at a small size.
        T2JpgHelper& h = *engine->helper;
        h.SetColorMode(cmRGB24);
        h.LoadFile(TempPath());
        h.SetTargetWidth(17);
        for (TColorMode m : {cmRGB8, cmGray, cmSepia, cmRGB24})
            h.SetColorMode(m);
        h.ClearViews();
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
