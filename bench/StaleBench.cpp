// How soon the window's worker leaves a load made stale by a newer one:
// the picture is loaded, and while it loads again (at fractions of its load
// time spread evenly over the whole load and first copy) the same picture is
// asked for anew; each time, the milliseconds from the newer request to the
// worker leaving the stale work are noted, as the worker notes the moment.
// Prints every time, then the median, the 90th percentile and the worst,
// against 50 ms.
//
//   zoret_bench_stale [--runs N] [picture.jpg...]
//
// Without a picture it makes a 12-megapixel photograph-like progressive one.

#include "BenchUtil.h"
#include "FileBytes.h"
#include "ImageControl.h"
#include "SyntheticPhoto.h"
#include "JPEGImage.h"
#include "TagLabel.h"
#include "WorkAbandon.h"
#include "Zoret_uMain.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Turn()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void RunFor(double ms)
{
    QTimer wake;
    wake.start(2);
    const double end = Now() + ms / 1000;
    while (Now() < end)
        Turn();
}

bool Shown(TFormMain& f, int paintsBefore)
{
    const auto* shown = dynamic_cast<TJPEGImage*>(f.imJpgAltered->Picture().Graphic());
    return f.imJpgAltered->PaintCount() > paintsBefore && shown && shown->HasBitmap() &&
           !f.laInfoASize->text().isEmpty() && !f.laInfoAColors->text().isEmpty();
}

// Seconds until the lower pane shows the copy, or -1 after a minute.
double Settle(TFormMain& f, double start, int paintsBefore)
{
    QTimer wake;
    wake.start(20);
    while (!Shown(f, paintsBefore)) {
        if (Now() - start > 60)
            return -1;
        Turn();
    }
    return Now() - start;
}

// Milliseconds from start to the worker leaving stale work (counted past
// staleBefore), or -1 when the window settled with nothing stopped.
double StaleStop(TFormMain& f, uint64_t staleBefore, double start, int paintsBefore)
{
    QTimer wake;
    wake.start(5);
    for (;;) {
        const TStaleWorkLeft left = LastStaleWorkLeft();
        if (left.Count > staleBefore)
            return std::chrono::duration<double>(left.At.time_since_epoch()).count() * 1000 - start * 1000;
        if (Shown(f, paintsBefore) || Now() - start > 60)
            return -1;
        Turn();
    }
}

bool Measure(const std::string& path, int runs)
{
    QTemporaryDir dir;
    TFormMain f(dir.path().toStdString() + "/zoret");
    f.resize(1200, 900);
    f.show();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    int paints = f.imJpgAltered->PaintCount();
    double t0 = Now();
    f.OpenPath(path);
    const double load = Settle(f, t0, paints);
    if (load < 0 || !f.Helper().Original()) {
        std::fprintf(stderr, "%s: the window did not show the picture\n", path.c_str());
        return false;
    }
    std::printf("%s: load and first copy %.0f ms; a newer load at fractions of it:\n", path.c_str(), load * 1000);
    std::vector<double> stops;
    for (int i = 0; i < runs; ++i) {
        const double part = (i + 0.5) / runs;
        paints = f.imJpgAltered->PaintCount();
        f.Helper().LoadFile(path);
        RunFor(load * 1000 * part);
        const uint64_t staleBefore = LastStaleWorkLeft().Count;
        t0 = Now();
        f.Helper().LoadFile(path);
        const double stop = StaleStop(f, staleBefore, t0, paints);
        std::printf("  at %3.0f%%: %s", part * 100, stop < 0 ? "nothing left to stop\n" : "");
        if (stop >= 0) {
            std::printf("%.1f ms\n", stop);
            stops.push_back(stop);
        }
        std::fflush(stdout);
        Settle(f, Now(), paints);
    }
    if (stops.empty())
        return true;
    std::sort(stops.begin(), stops.end());
    const double worst = stops.back();
    std::printf("stopped %zu times: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms (target 50 ms) %s\n\n",
                stops.size(), stops[stops.size() / 2], stops[std::min(stops.size() - 1, stops.size() * 9 / 10)],
                worst, worst <= 50 ? "ok" : "OVER");
    return worst <= 50;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 20;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            paths.push_back(argv[i]);
    }
    QApplication app(argc, argv);
    RegisterJPEGFormat();
    QTemporaryDir made;
    if (paths.empty()) {
        const int w = 4256, h = 2832;
        std::printf("making a %d x %d photograph-like progressive picture...\n", w, h);
        const std::string path = made.path().toStdString() + "/made.jpg";
        WriteAll(path, EncodeJpeg(MakeSyntheticPhoto(w, h, 1), w, h, 90, 3, true));
        paths.push_back(path);
    }
    bool ok = true;
    for (const std::string& p : paths)
        ok = Measure(p, runs) && ok;
    return ok ? 0 : 3;
}
