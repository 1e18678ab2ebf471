// Times hostile pictures through the picture session as the program meets
// them: a load by path at the program's own limits (the original decoded as
// its pane shows it, and the copy built at its size), then every colour
// mode, with incremental display off and on; and a palette decode. Each run
// happens in a child process, so that its peak memory is its own and a run
// that takes too long can be stopped. No window and no application object
// take part.
//   zoret_bench_hostile [--limit SECONDS] picture.jpg...
#include "BenchUtil.h"
#include "FileBytes.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "Zoret_uPictureSession.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Step(const char* what, double start, const std::string& status)
{
    std::printf("    %-22s %7.2f s  %s\n", what, Now() - start, status.c_str());
    std::fflush(stdout);
}

// How the work asked last ended, in a few words: the altered picture's
// size, or the failure and the error's own text.
struct TOutcome {
    std::string Text = "nothing done";
    void Take(const TSessionReport& r)
    {
        switch (r.Kind) {
        case TSessionReport::rkOriginal:
            Text = r.Error ? "original shown undecoded: " + What(r.Error) : "original decoded";
            break;
        case TSessionReport::rkAltered:
            Text = "built, " + std::to_string(r.Size) + " bytes" + (r.Error ? ", pane: " + What(r.Error) : "");
            break;
        case TSessionReport::rkLoadFailed:
        case TSessionReport::rkBuildFailed:
            Text = std::string(r.Kind == TSessionReport::rkLoadFailed ? "load" : "build") + " failed (code " +
                   std::to_string(int(r.Failure)) + "): " + What(r.Error);
            break;
        default:
            break;
        }
    }
    static std::string What(const std::exception_ptr& e)
    {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        } catch (...) {
            return "?";
        }
    }
};

void EngineRun(const std::string& path, bool incremental)
{
    RegisterJPEGFormat();
    TRecompressOptions start;
    start.IncrementalDisplay = incremental;
    TPictureSession session(start);
    TOutcome outcome;
    // The lower pane's decoded copy is kept, as the window keeps it, and
    // handed to the worker to let go of when the next one is built, as the
    // window waiting for work lets go of its pixels.
    std::unique_ptr<TJPEGImage> pane;
    session.OnReport = [&](TSessionReport& r) {
        outcome.Take(r);
        if (r.Kind == TSessionReport::rkBuildStarted)
            session.LetGoOnWorker(std::move(pane));
        if (r.Kind == TSessionReport::rkAltered)
            pane = std::move(r.Picture);
    };
    double t = Now();
    session.Open(path);
    session.Settle();
    Step("load", t, outcome.Text);
    const std::pair<TColorMode, const char*> modes[] = {
        {cmRGB8, "256 colours"}, {cmGray, "grey"}, {cmSepia, "sepia"}, {cmRGB24, "true colour"}};
    for (const auto& m : modes) {
        t = Now();
        TRecompressOptions o = session.Options();
        o.ColorMode = m.first;
        outcome.Text = "nothing to build";
        session.SetOptions(o);
        session.Settle();
        Step(m.second, t, outcome.Text);
    }
}

void PaletteRun(const std::string& path, bool incremental)
{
    TMemoryStream s(ReadAll(path));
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
    int limit = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
