// Times a whole recompression of a picture of 12 megapixels or more, in each
// colour mode at the original's size, against its floor: the libjpeg work
// that the mode cannot avoid, done directly on the same picture in the same
// run (decode the original with the mode's decode settings, encode at the
// same quality and form, decode that result with default settings as the
// pane does). The engine is the picture session as the window runs it: the
// original decoded (the upper pane), the altered picture built on its
// worker and the lower pane's decode of it, handed out when done.
//
// Also reports the peak memory of the engine's runs as a multiple of the
// decoded picture's size (width x height x 3), and the memory a picture file
// padded with junk to a large size takes while it is recompressed.
//
//   zoret_bench_recompress [--rounds N] [--progressive] [--progressive-output] [--padded MB] [picture.jpg]
//
// --progressive makes the picture made in memory progressive; with
// --progressive-output the recompressions (and their floors) encode
// progressive.

#include "BenchUtil.h"
#include "JPEGImage.h"
#include "SyntheticPhoto.h"
#include "FileBytes.h"
#include "SessionBench.h"
#include "Zoret_uRecompress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>

namespace {

struct Mode {
    const char* name;
    TColorMode mode;
    double target;
};

// Peak memory above the start while a small picture padded to paddedMb
// megabytes of junk after its end is loaded and recompressed in 24-bit
// colour and grey.
void PaddedFile(int paddedMb)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> bytes = EncodeJpeg(MakeSyntheticPhoto(w, h, 5), w, h, 90);
    const size_t fileBytes = size_t(paddedMb) << 20;
    malloc_trim(0);
    const long startKb = ReadStatusKb("VmRSS:");
    ResetPeak();
    bytes.resize(std::max(fileBytes, bytes.size()), 0x5A);
    TSessionBench engine;
    // Opened, it is built in 24-bit colour at its own size; then in grey.
    engine.Session.Open(std::move(bytes));
    engine.Settle();
    TRecompressOptions o = engine.Session.Options();
    o.ColorMode = cmGray;
    engine.Build(o);
    const double peakMb = double(ReadStatusKb("VmHWM:") - startKb) * 1024 / 1e6;
    std::printf("a %d x %d picture padded to %d MB: peak above start %.1f MB = %.2fx the file\n", w, h, paddedMb,
                peakMb, peakMb * 1e6 / double(fileBytes));
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int paddedMb = 256;
    bool progressive = false, progressiveOutput = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--padded") == 0 && i + 1 < argc)
            paddedMb = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--progressive") == 0)
            progressive = true;
        else if (std::strcmp(argv[i], "--progressive-output") == 0)
            progressiveOutput = true;
        else
            path = argv[i];
    }
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    std::vector<uint8_t> original;
    if (path.empty()) {
        const int w = 4256, h = 2832;
        std::printf("making a %d x %d photograph-like %s picture...\n", w, h, progressive ? "progressive" : "baseline");
        original = EncodeJpeg(MakeSyntheticPhoto(w, h, 1), w, h, 90, 3, progressive);
    } else {
        original = ReadAll(path);
    }

    const int quality = 75;
    malloc_trim(0);
    const long startKb = ReadStatusKb("VmRSS:");
    auto engine = std::make_unique<TSessionBench>();
    try {
        engine->Session.Open(original);
        engine->Settle();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.empty() ? "the picture" : path.c_str(), e.what());
        return 1;
    }
    const int W = engine->Session.Original()->Width(), H = engine->Session.Original()->Height();
    const double decodedMb = double(W) * H * 3 / 1e6;
    std::printf("picture %d x %d (%.1f MP), %zu bytes, quality %d%s, %d rounds\n\n", W, H, W * double(H) / 1e6,
                original.size(), quality, progressiveOutput ? ", progressive output" : "", rounds);

    const Mode modes[] = {{"24-bit colour", cmRGB24, 1.3},
                          {"256 colours", cmRGB8, 4.0},
                          {"256 greys", cmGray, 1.3},
                          {"sepia", cmSepia, 1.3}};
    long peakKb = ReadStatusKb("VmHWM:");
    std::printf("%-15s %10s %10s %8s %8s\n", "mode", "floor ms", "engine ms", "ratio", "target");
    for (const Mode& m : modes) {
        std::vector<double> floor, eng;
        const bool grey = m.mode == cmGray;
        TRecompressOptions o;
        o.ColorMode = m.mode;
        o.TargetWidth = W;
        o.TargetHeight = H;
        o.Quality = quality;
        o.Progressive = progressiveOutput;
        for (int r = 0; r < rounds; ++r) {
            // The floor, straight on libjpeg.
            double t0 = Now();
            int w, h, comps;
            auto px = DecodeJpeg(original, grey, w, h, comps);
            auto enc = EncodeJpeg(px, w, h, quality, comps, progressiveOutput);
            px.clear();
            px.shrink_to_fit();
            int w2, h2, c2;
            auto shown = DecodeJpeg(enc, false, w2, h2, c2);
            floor.push_back(Now() - t0);
            shown.clear();
            shown.shrink_to_fit();

            // The engine: one recompression and the pane's decode of it. The
            // floor's buffers are gone before the peak is taken again.
            malloc_trim(0);
            ResetPeak();
            t0 = Now();
            try {
                engine->Build(o);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "recompression failed: %s\n", e.what());
                return 1;
            }
            eng.push_back(Now() - t0);
            peakKb = std::max(peakKb, ReadStatusKb("VmHWM:"));
        }
        const double f = Median(floor) * 1000, e = Median(eng) * 1000;
        std::printf("%-15s %10.1f %10.1f %7.2fx %7.1fx %s\n", m.name, f, e, e / f, m.target,
                    e / f <= m.target ? "ok" : "OVER");
    }
    const double peakMb = double(peakKb - startKb) * 1024 / 1e6;
    std::printf("\npeak memory of the engine above start: %.1f MB = %.2fx the decoded picture (%.1f MB); target 4x\n",
                peakMb, peakMb / decodedMb, decodedMb);
    engine.reset();
    if (paddedMb > 0)
        PaddedFile(paddedMb);
    return 0;
}
