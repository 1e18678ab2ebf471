// Loads and recompresses many pictures in a row, as a user clicking through a
// folder would, and prints the resident memory every few rounds: after the
// first rounds the curve must stay flat. Run it under valgrind or the leak
// sanitizer for the leak check (scripts/memcheck does both).
//
//   zoret_memory_loop [rounds] [width height]

#include "BenchUtil.h"
#include "Dialogs.h"
#include "EngineTestView.h"
#include "JPEGImage.h"
#include "SyntheticPhoto.h"
#include "Zoret_uJgpHelper.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

namespace {


struct SilentDialogs : TDialogService {
    bool ExecuteSave(QWidget*, TSaveDialog&) override { return false; }
    void ShowError(QWidget*, const std::string&) override {}
    void ShowMessage(QWidget*, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1200;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterJPEGFormat();
    SilentDialogs dialogs;
    SetDialogs(&dialogs);

    // Four different pictures, so that every load replaces a different one.
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const int w = width - 64 * i, h = height - 48 * i;
        auto jpeg = EncodeJpeg(MakeSyntheticPhoto(w, h, uint32_t(i + 1)), w, h, 85);
        files.push_back(dir.filePath(QStringLiteral("p%1.jpg").arg(i)).toStdString());
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }

    TestView view;
    T2JpgHelper engine(view.v);
    engine.SetQuality(80);
    const TColorMode modes[] = {cmRGB24, cmRGB8, cmGray, cmSepia};
    std::printf("round  rss-kb\n");
    long first = 0, last = 0;
    for (int r = 1; r <= rounds; ++r) {
        engine.SetColorMode(modes[r % 4]);
        engine.SetProgressive(r % 3 == 0);
        engine.LoadFile(files[size_t(r) % files.size()]);
        engine.SetTargetWidth(width / (1 + r % 3));
        if (auto* g = view.v.imJpgAltered->Picture().Graphic())
            g->DisplayBitmap();
        if (engine.Original())
            engine.Original()->EnsureBitmap();
        if (view.Status() != "(pronto!)") {
            std::fprintf(stderr, "round %d failed: %s\n", r, view.Status().c_str());
            return 1;
        }
        if (r % 20 == 0 || r == 1) {
            malloc_trim(0);
            const long kb = ReadStatusKb("VmRSS:");
            std::printf("%5d  %7ld\n", r, kb);
            if (r == 20)
                first = kb;
            last = kb;
        }
    }
    engine.ClearViews();
    if (rounds >= 40)
        std::printf("growth from round 20 to %d: %ld kB\n", rounds, last - first);
    SetDialogs(nullptr);
    return 0;
}
