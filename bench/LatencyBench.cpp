// Times what a user waits for in the window: from an option change (a
// quality step, each colour mode, progressive on, a new width) to the lower
// pane painted with the new picture and both of its labels written, in the
// real main window (offscreen). Each change is set against its codec floor,
// measured in the same run: libjpeg-turbo encoding the held decoded picture
// with the change's settings and decoding the result, with every buffer
// allocated once beforehand (what cjpeg from a PPM and djpeg of the result
// do). Also reports the peak memory above the window's own while each change
// runs and over all of them, as a multiple of the decoded picture (width x
// height x 3). The clock
// decides; the processor time of both (all threads) is shown beside, for a
// machine busy with other work.
//
//   zoret_bench_latency [--rounds N] [--only NAME] [picture.jpg...]
//
// --only times the changes whose name contains NAME.
// Without a picture it makes a 12-megapixel photograph-like one.

#include "BenchUtil.h"
#include "FileBytes.h"
#include "ImageControl.h"
#include "JPEGImage.h"
#include "SizeBox.h"
#include "TagLabel.h"
#include "SyntheticPhoto.h"
#include "TrackBar.h"
#include "Zoret_uMain.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>
#include <time.h>

namespace {

// Processor seconds of the whole program (every thread); on a busy machine
// they show the work done where the clock also counts the waits for a core.
double CpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// libjpeg-turbo on buffers allocated once: encodes the held pixels into a
// fixed output buffer and decodes the result into a fixed picture buffer.
class TCodecFloor {
public:
    TCodecFloor(const std::vector<uint8_t>& bgr, int w, int h) : FPixels(bgr), FWidth(w), FHeight(h)
    {
        FOut.resize(size_t(w) * h * 3 + (1 << 20));
        FShown.resize(size_t(w) * h * 3);
    }
    // Seconds for one encode and decode, and the processor seconds.
    double Run(int quality, bool grey, bool progressive, int width, int height, double& cpu)
    {
        const double t0 = Now(), c0 = CpuNow();
        const size_t size = Encode(quality, grey, progressive, width, height);
        Decode(size);
        cpu = CpuNow() - c0;
        return Now() - t0;
    }

private:
    size_t Encode(int quality, bool grey, bool progressive, int width, int height)
    {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* out = FOut.data();
        unsigned long outSize = FOut.size();
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = JDIMENSION(width);
        c.image_height = JDIMENSION(height);
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        if (grey)
            jpeg_set_colorspace(&c, JCS_GRAYSCALE);
        if (progressive)
            jpeg_simple_progression(&c);
        jpeg_start_compress(&c, TRUE);
        // A smaller width reads the top-left part of the held rows: the
        // same amount of work as a resized copy, without making one.
        const size_t stride = size_t(FWidth) * 3;
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(FPixels.data() + size_t(c.next_scanline) * stride);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        if (out != FOut.data()) {
            std::fprintf(stderr, "the floor's output buffer was too small\n");
            std::exit(1);
        }
        return size_t(outSize);
    }
    void Decode(size_t size)
    {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, FOut.data(), size);
        jpeg_read_header(&d, TRUE);
        if (d.jpeg_color_space != JCS_GRAYSCALE)
            d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        const size_t stride = size_t(d.output_width) * d.output_components;
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = FShown.data() + size_t(d.output_scanline) * stride;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }

    const std::vector<uint8_t>& FPixels;
    int FWidth, FHeight;
    std::vector<uint8_t> FOut;
    std::vector<uint8_t> FShown;
};

// Runs events until the lower pane has painted since paintsBefore and both
// of its labels are written; seconds since start, or -1 after a minute.
double Settle(TFormMain& f, double start, int paintsBefore)
{
    // The loop sleeps between events, as the window's own does: a loop that
    // spun here would take processor time from the worker it waits for. The
    // timer wakes it to look at the clock.
    QTimer wake;
    wake.start(100);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const auto* shown = dynamic_cast<TJPEGImage*>(f.imJpgAltered->Picture().Graphic());
        if (f.imJpgAltered->PaintCount() > paintsBefore && shown && shown->HasBitmap() &&
            !f.laInfoASize->text().isEmpty() && !f.laInfoAColors->text().isEmpty())
            return Now() - start;
        if (Now() - start > 60)
            return -1;
    }
}

// Does what a setting-up step asks and waits until its picture is painted:
// the next timing starts with no work of the window left running beside it.
void SettleAfter(TFormMain& f, const std::function<void()>& step)
{
    const int before = f.imJpgAltered->PaintCount();
    step();
    Settle(f, Now(), before);
}

struct TChange {
    const char* name;
    double target;  // most time allowed, as a multiple of the floor
    // Makes the change in the window (round r), and puts things back after
    // it when the change is not one that can simply repeat.
    std::function<void(int r)> apply, undo;
    // The change's floor.
    int quality;
    bool grey, progressive;
    int width, height;
};

std::string g_only;

bool Measure(const std::string& path, int rounds)
{
    std::vector<uint8_t> file = ReadAll(path);
    int W = 0, H = 0, comps = 0;
    // The held decoded picture: what the floor encodes.
    std::vector<uint8_t> held = DecodeJpeg(file, false, W, H, comps);
    if (comps != 3) {
        std::fprintf(stderr, "%s: only colour pictures are timed\n", path.c_str());
        return false;
    }
    TCodecFloor floor(held, W, H);
    const double decodedMb = double(W) * H * 3 / 1e6;
    std::printf("%s: %d x %d (%.1f MP), %zu bytes, %d rounds\n", path.c_str(), W, H, W * double(H) / 1e6,
                file.size(), rounds);
    file.clear();
    file.shrink_to_fit();

    QTemporaryDir dir;
    const std::string exe = dir.path().toStdString() + "/zoret";
    TFormMain f(exe);
    f.resize(1200, 900);
    f.show();
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    // The window's own memory, without the picture.
    malloc_trim(0);
    const long startKb = ReadStatusKb("VmRSS:");
    const int paints = f.imJpgAltered->PaintCount();
    double t0 = Now();
    f.OpenPath(path);
    double load = Settle(f, t0, paints);
    if (load < 0 || !f.Helper().Original()) {
        std::fprintf(stderr, "%s: the window did not show the picture\n", path.c_str());
        return false;
    }
    std::printf("load and first copy: %.0f ms\n\n", load * 1000);
    SettleAfter(f, [&] {
        f.trbOptQuality->setValue(75);
        f.mnColorRGB24Bits->trigger();
        if (f.mnOptProgressive->isChecked())
            f.mnOptProgressive->trigger();
    });

    const int w2 = W * 3 / 4, h2 = int(int64_t(H) * w2 / W);
    const auto mode = [&](QAction* a) { return [a](int) { a->trigger(); }; };
    const auto back = [&](int) { f.mnColorRGB24Bits->trigger(); };
    const auto setWidth = [&](int width) {
        f.cbOptResizeX->setEditText(QString::number(width));
        f.cbOptResizeXKeyDown(13);  // Enter
    };
    const std::vector<TChange> changes = {
        {"quality step", 1.3, [&](int r) { f.trbOptQuality->setValue(r % 2 ? 75 : 74); }, {}, 74, false, false, W, H},
        {"256 colours", 2.0, mode(f.mnColorRGB8bits), back, 75, false, false, W, H},
        {"256 greys", 1.3, mode(f.mnColorGray), back, 75, true, false, W, H},
        {"sepia", 1.3, mode(f.mnColorSepia), back, 75, false, false, W, H},
        {"24-bit colour", 1.3, mode(f.mnColorRGB24Bits), mode(f.mnColorGray), 75, false, false, W, H},
        {"progressive", 1.3, mode(f.mnOptProgressive), mode(f.mnOptProgressive), 75, false, true, W, H},
        {"new width", 1.3, [&](int) { setWidth(w2); }, [&](int) { setWidth(W); }, 75, false, false, w2, h2},
    };
    // The 24-bit change starts from grey.
    SettleAfter(f, [&] { f.mnColorGray->trigger(); });
    SettleAfter(f, [&] { f.mnColorRGB24Bits->trigger(); });

    malloc_trim(0);
    ResetPeak();
    long peakKb = 0;
    bool allMet = true;
    std::printf("%-15s %10s %10s %8s %8s %10s %8s\n", "change", "floor ms", "window ms", "ratio", "target",
                "cpu ratio", "memory");
    for (const TChange& c : changes) {
        if (!g_only.empty() && std::string(c.name).find(g_only) == std::string::npos)
            continue;
        std::vector<double> floors, window, floorsCpu, windowCpu;
        if (std::strcmp(c.name, "24-bit colour") == 0) {
            SettleAfter(f, [&] { c.undo(0); });
        }
        // This change's own peak, from what the window holds before it.
        malloc_trim(0);
        ResetPeak();
        long changePeakKb = 0;
        for (int r = 0; r < rounds; ++r) {
            double cpu = 0;
            floors.push_back(floor.Run(c.quality, c.grey, c.progressive, c.width, c.height, cpu));
            floorsCpu.push_back(cpu);
            const int before = f.imJpgAltered->PaintCount();
            t0 = Now();
            const double c0 = CpuNow();
            c.apply(r);
            const double took = Settle(f, t0, before);
            windowCpu.push_back(CpuNow() - c0);
            changePeakKb = std::max(changePeakKb, ReadStatusKb("VmHWM:"));
            if (took < 0) {
                std::fprintf(stderr, "%s: the window did not settle\n", c.name);
                return false;
            }
            window.push_back(took);
            if (c.undo) {
                SettleAfter(f, [&] { c.undo(r); });
                changePeakKb = std::max(changePeakKb, ReadStatusKb("VmHWM:"));
            }
        }
        peakKb = std::max(peakKb, changePeakKb);
        const double fl = Median(floors) * 1000, wi = Median(window) * 1000;
        const bool met = wi <= c.target * fl;
        allMet = allMet && met;
        std::printf("%-15s %10.1f %10.1f %7.2fx %7.1fx %-4s %8.2fx %7.2fx\n", c.name, fl, wi, wi / fl, c.target,
                    met ? "ok" : "OVER", Median(windowCpu) / Median(floorsCpu),
                    double(changePeakKb - startKb) * 1024 / 1e6 / decodedMb);
        std::fflush(stdout);
    }
    const double peakMb = double(peakKb - startKb) * 1024 / 1e6;
    const bool memMet = peakMb <= 3 * decodedMb;
    std::printf("\npeak memory above the window without the picture: %.1f MB = %.2fx the decoded picture "
                "(%.1f MB); target 3x %s\n\n",
                peakMb, peakMb / decodedMb, decodedMb, memMet ? "ok" : "OVER");
    return allMet && memMet;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            g_only = argv[++i];
        else
            paths.push_back(argv[i]);
    }
    QApplication app(argc, argv);
    RegisterJPEGFormat();

    QTemporaryDir made;
    if (paths.empty()) {
        const int w = 4256, h = 2832;
        std::printf("making a %d x %d photograph-like picture...\n", w, h);
        const std::string path = made.path().toStdString() + "/made.jpg";
        WriteAll(path, EncodeJpeg(MakeSyntheticPhoto(w, h, 1), w, h, 90));
        paths.push_back(path);
    }
    bool ok = true;
    for (const std::string& p : paths)
        ok = Measure(p, rounds) && ok;
    return ok ? 0 : 3;
}
