// Times a whole recompression of a picture of 12 megapixels or more, in each
// colour mode at the original's size, against its floor: the libjpeg work
// that the mode cannot avoid, done directly on the same picture in the same
// run (decode the original with the mode's decode settings, encode at the
// same quality and form, decode that result with default settings as the
// pane does). Also reports the peak memory as a multiple of the decoded
// picture's size (width x height x 3).
//
//   zoret_bench_recompress [--rounds N] [picture.jpg]

#include "EngineTestView.h"
#include "BenchUtil.h"
#include "JPEGImage.h"
#include "SyntheticPhoto.h"
#include "Zoret_uJgpHelper.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>

namespace {

// Decodes with the settings a mode's first decode uses: 24-bit colour, or
// 236 grey levels for the grey mode. Returns the pixel rows.
std::vector<uint8_t> FloorDecode(const std::vector<uint8_t>& jpeg, bool grey, int& w, int& h, int& comps)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&c, TRUE);
    if (grey || c.jpeg_color_space == JCS_GRAYSCALE) {
        c.out_color_space = JCS_GRAYSCALE;
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = 236;
    } else {
        c.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&c);
    w = int(c.output_width);
    h = int(c.output_height);
    comps = c.quantize_colors ? 1 : 3;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(comps));
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + size_t(c.output_scanline) * size_t(w) * size_t(comps);
        jpeg_read_scanlines(&c, &row, 1);
    }
    // Indexes of the grey map become grey values, as the encoder needs them.
    if (c.quantize_colors) {
        const JSAMPROW map = c.colormap[0];
        for (uint8_t& v : out)
            v = map[v];
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

struct Mode {
    const char* name;
    TColorMode mode;
    double target;
};

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            path = argv[i];
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterJPEGFormat();
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    QTemporaryDir dir;
    std::string file = path;
    if (file.empty()) {
        const int w = 4256, h = 2832;
        std::printf("making a %d x %d photograph-like picture...\n", w, h);
        auto jpeg = EncodeJpeg(MakeSyntheticPhoto(w, h, 1), w, h, 90);
        file = dir.filePath("photo.jpg").toStdString();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    std::streamsize(jpeg.size()));
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const int quality = 75;
    TestView view;
    T2JpgHelper engine(view.v);
    engine.SetQuality(quality);

    const long startKb = ReadStatusKb("VmRSS:");
    ResetPeak();
    engine.LoadFile(file);
    if (engine.Original() == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", file.c_str(), view.Status().c_str());
        return 1;
    }
    engine.Original()->EnsureBitmap();  // what the upper pane shows
    const int W = engine.Original()->Width(), H = engine.Original()->Height();
    const double decodedMb = double(W) * H * 3 / 1e6;
    std::printf("picture %d x %d (%.1f MP), %zu bytes, quality %d, %d rounds\n\n", W, H, W * double(H) / 1e6,
                original.size(), quality, rounds);

    const Mode modes[] = {{"24-bit colour", cmRGB24, 1.3},
                          {"256 colours", cmRGB8, 4.0},
                          {"256 greys", cmGray, 1.3},
                          {"sepia", cmSepia, 1.3}};
    long peakKb = ReadStatusKb("VmHWM:");
    std::printf("%-15s %10s %10s %8s %8s\n", "mode", "floor ms", "engine ms", "ratio", "target");
    for (const Mode& m : modes) {
        std::vector<double> floor, eng;
        const bool grey = m.mode == cmGray;
        for (int r = 0; r < rounds; ++r) {
            // The floor, straight on libjpeg.
            double t0 = Now();
            int w, h, comps;
            auto px = FloorDecode(original, grey, w, h, comps);
            auto enc = EncodeJpeg(px, w, h, quality, comps, false);
            px.clear();
            px.shrink_to_fit();
            int w2, h2, c2;
            auto shown = FloorDecode(enc, false, w2, h2, c2);
            floor.push_back(Now() - t0);
            shown.clear();
            shown.shrink_to_fit();

            // The engine: one recompression and the pane's decode of it.
            engine.SetColorMode(m.mode == cmRGB24 ? cmSepia : cmRGB24);  // untimed, so the next call rebuilds
            t0 = Now();
            engine.SetColorMode(m.mode);
            view.v.imJpgAltered->Picture().Graphic()->DisplayBitmap();
            eng.push_back(Now() - t0);
            if (view.Status() != "(pronto!)" && view.Status() != "(ok)") {
                std::fprintf(stderr, "recompression failed: %s\n", view.Status().c_str());
                return 1;
            }
            peakKb = std::max(peakKb, ReadStatusKb("VmHWM:"));
        }
        const double f = Median(floor) * 1000, e = Median(eng) * 1000;
        std::printf("%-15s %10.1f %10.1f %7.2fx %7.1fx %s\n", m.name, f, e, e / f, m.target,
                    e / f <= m.target ? "ok" : "OVER");
    }
    const double peakMb = double(peakKb - startKb) * 1024 / 1e6;
    std::printf("\npeak memory above start: %.1f MB = %.2fx the decoded picture (%.1f MB); target 6x\n", peakMb,
                peakMb / decodedMb, decodedMb);
    return 0;
}
