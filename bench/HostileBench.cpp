// Times hostile pictures through the engine as the program meets them: a
// load by path at the program's own limits, then every colour mode, with
// incremental display off and on; and a palette decode. Each run happens in
// a child process, so that its peak memory is its own and a run that takes
// too long can be stopped.
//   zoret_bench_hostile [--limit SECONDS] [--hidden] picture.jpg...
// (--hidden leaves the panes unshown, so that loading does not paint and
// decode the original.)
#include "BenchUtil.h"
#include "Dialogs.h"
#include "EngineTestView.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "Zoret_uJgpHelper.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool g_hidden = false;

struct Silent : TDialogService {
    bool ExecuteSave(QWidget*, TSaveDialog&) override { return false; }
    void ShowError(QWidget*, const std::string&) override {}
    void ShowMessage(QWidget*, const std::string&) override {}
};

void Step(const char* what, double start, const std::string& status)
{
    std::printf("    %-22s %7.2f s  %s\n", what, Now() - start, status.c_str());
    std::fflush(stdout);
}

void EngineRun(const std::string& path, bool incremental)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    RegisterJPEGFormat();
    Silent dialogs;
    SetDialogs(&dialogs);
    TestView view;
    // Shown, as in the program: loading paints (and decodes) the original.
    if (!g_hidden) {
        view.v.imJpgOriginal->show();
        view.v.imJpgAltered->show();
    }
    T2JpgHelper h(view.v);
    h.SetQuality(75);
    h.SetIncrementalDisplay(incremental);
    double t = Now();
    h.LoadFile(path);
    Step("load", t, view.Status());
    const std::pair<TColorMode, const char*> modes[] = {
        {cmRGB8, "256 colours"}, {cmGray, "grey"}, {cmSepia, "sepia"}, {cmRGB24, "true colour"}};
    for (const auto& m : modes) {
        t = Now();
        h.SetColorMode(m.first);
        Step(m.second, t, view.Status());
    }
}

void PaletteRun(const std::string& path, bool incremental)
{
    std::ifstream f(path, std::ios::binary);
    TMemoryStream s(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {}));
    TJPEGImage img;
    img.DecodeDepth = ddPalette;
    img.IncrementalDecode = incremental;
    const double t = Now();
    std::string status = "ok";
    try {
        img.ReadFromStream(s);
        img.EnsureBitmap();
    } catch (const std::exception& e) {
        status = e.what();
    }
    const TJPEGDecodeStats& st = img.LastDecodeStats();
    if (status == "ok")
        status += ", " + std::to_string(st.scans) + " scans, " + std::to_string(st.displayPasses) +
                  " pictures before the final one";
    Step(incremental ? "palette, incremental" : "palette", t, status);
}

void InChild(const char* title, int limit, const std::function<void()>& run)
{
    std::printf("  %s\n", title);
    std::fflush(stdout);
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(unsigned(limit));
        run();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    std::string end;
    if (WIFSIGNALED(status))
        end = WTERMSIG(status) == SIGALRM ? " (stopped at the limit)" : " (died of signal " + std::to_string(WTERMSIG(status)) + ")";
    std::printf("    total %.2f s%s, peak %.0f MB\n", Now() - start, end.c_str(), double(ru.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int limit = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hidden") {
            g_hidden = true;
            continue;
        }
        if (a == "--limit" && i + 1 < argc) {
            limit = std::atoi(argv[++i]);
            continue;
        }
        std::printf("%s\n", a.c_str());
        InChild("engine", limit, [&] { EngineRun(a, false); });
        InChild("engine, incremental display", limit, [&] { EngineRun(a, true); });
        InChild("palette decodes", limit, [&] {
            PaletteRun(a, false);
            PaletteRun(a, true);
        });
    }
    return 0;
}
