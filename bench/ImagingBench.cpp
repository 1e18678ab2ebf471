// Times the image conversions on a picture of 12 megapixels or more against
// a plain libjpeg decode of the same picture, in the same run, and reports
// the extra memory each one needs at its peak.
//
//   zoret_bench_imaging [--rounds N] [picture.jpg]
//
// Without a picture, a photograph-like picture of 4256 x 2832 pixels is made
// in memory and encoded at quality 90.

#include "BitmapOrient.h"
#include "Bitmap.h"
#include "ColorQuantizationLibrary.h"
#include "BenchUtil.h"
#include "JPEGImage.h"
#include "SyntheticPhoto.h"
#include "Zoret_utilsImages.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>

namespace {

// The reference: libjpeg's decode into a fresh buffer of blue, green, red
// rows, with the library's default (accurate) settings.
std::unique_ptr<uint8_t[]> PlainDecode(const std::vector<uint8_t>& jpeg, int& w, int& h)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    w = int(c.output_width);
    h = int(c.output_height);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(w) * size_t(h) * 3]);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.get() + size_t(c.output_scanline) * size_t(w) * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

struct TCase {
    TCase(const char* n, double t, std::function<void()> p, std::function<void()> r)
        : name(n), target(t), prepare(std::move(p)), run(std::move(r))
    {
    }
    const char* name;
    double target;                     // ratio to the decode, 0 = none
    std::function<void()> prepare;     // untimed
    std::function<void()> run;         // timed
    std::vector<double> times;
    long peakKb = 0;                   // most memory above the start of a run
};

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            path = argv[i];
    }

    // Large blocks always come straight from the system and go back to it
    // when freed, so that each operation's peak is its own.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    std::vector<uint8_t> jpeg;
    if (!path.empty()) {
        std::ifstream f(path, std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (jpeg.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
    } else {
        const int w = 4256, h = 2832;
        std::printf("making a %d x %d photograph-like picture...\n", w, h);
        jpeg = EncodeJpeg(MakeSyntheticPhoto(w, h, 2024), w, h, 90);
    }

    // The decoded picture every conversion starts from.
    int w = 0, h = 0;
    TBitmap decoded;
    {
        auto px = PlainDecode(jpeg, w, h);
        decoded = TBitmap(w, h, pf24bit);
        for (int y = 0; y < h; ++y)
            std::memcpy(decoded.ScanLine(y), px.get() + size_t(y) * w * 3, size_t(w) * 3);
    }
    std::printf("picture: %d x %d (%.1f MP), %zu bytes of JPEG\n", w, h, double(w) * h / 1e6, jpeg.size());

    TBitmap work;
    std::unique_ptr<TBitmap> result;
    std::unique_ptr<TJPEGImage> image;
    TPalette table(256);
    std::unique_ptr<TColorQuantizer> quantizer;

    std::vector<TCase> cases;
    cases.push_back({"plain libjpeg decode", 0, [] {}, [&] {
                         int dw, dh;
                         auto px = PlainDecode(jpeg, dw, dh);
                     }});
    cases.push_back({"QuantizeBitmap (scan + table + draw)", 4.0, [&] { result.reset(); },
                     [&] { result = QuantizeBitmap(decoded, 8); }});
    cases.push_back({"  of which octree scan + table", 0, [&] { quantizer.reset(); },
                     [&] {
                         quantizer = std::make_unique<TColorQuantizer>(256, 8);
                         quantizer->ScanBitmap(decoded);
                         quantizer->FillColorTable(table);
                     }});
    cases.push_back({"  of which nearest-colour draw", 0,
                     [&] {
                         result = std::make_unique<TBitmap>(w, h, pf8bit);
                         result->SetColorTable(table);
                     },
                     [&] { StretchDrawBitmap(*result, Rect(0, 0, w, h), decoded); }});
    cases.push_back({"ApplySepia", 0.5, [&] { work = decoded; }, [&] { ApplySepia(work, 20); }});
    cases.push_back({"ResizeGraphic, same size", 0.5,
                     [&] {
                         image = std::make_unique<TJPEGImage>();
                         image->CopyFrom(decoded);
                     },
                     [&] { ResizeGraphic(*image, w, h); }});
    cases.push_back({"ResizeGraphic, half size", 0.5,
                     [&] {
                         image = std::make_unique<TJPEGImage>();
                         image->CopyFrom(decoded);
                     },
                     [&] { ResizeGraphic(*image, w / 2, h / 2); }});
    cases.push_back({"  stretch alone, same size", 0.5, [&] { work = TBitmap(w, h, pf24bit); },
                     [&] { StretchDrawBitmap(work, Rect(0, 0, w, h), decoded); }});
    cases.push_back({"  stretch alone, half size", 0.5, [&] { work = TBitmap(w / 2, h / 2, pf24bit); },
                     [&] { StretchDrawBitmap(work, Rect(0, 0, w / 2, h / 2), decoded); }});
    cases.push_back({"OrientedBitmap, quarter turn (EXIF 6)", 0, [&] { work = TBitmap(); },
                     [&] { work = OrientedBitmap(decoded, 6); }});
    cases.push_back({"OrientedBitmap, half turn (EXIF 3)", 0, [&] { work = TBitmap(); },
                     [&] { work = OrientedBitmap(decoded, 3); }});

    // Rounds interleave the cases, so that a busy machine slows all alike.
    long runPeakKb = 0;
    for (int r = 0; r < rounds; ++r)
        for (TCase& c : cases) {
            c.prepare();
            const long before = ReadStatusKb("VmRSS:");
            ResetPeak();
            const double t0 = Now();
            c.run();
            const double t = Now() - t0;
            c.times.push_back(t);
            const long peak = ReadStatusKb("VmHWM:");
            c.peakKb = std::max(c.peakKb, peak - before);
            runPeakKb = std::max(runPeakKb, peak);
        }
    result.reset();
    image.reset();
    quantizer.reset();

    const double decode = Median(cases[0].times);
    const double decodeMin = *std::min_element(cases[0].times.begin(), cases[0].times.end());
    std::printf("\n%d rounds; times are medians (fastest in brackets); ratio = time / decode time\n\n", rounds);
    std::printf("%-38s %9s %9s %7s %7s %8s %11s\n", "operation", "ms", "(min)", "ratio", "(min)", "target",
                "+peak MB");
    bool ok = true;
    for (const TCase& c : cases) {
        const double med = Median(c.times);
        const double mn = *std::min_element(c.times.begin(), c.times.end());
        const double ratio = med / decode;
        char target[16] = "";
        if (c.target > 0) {
            std::snprintf(target, sizeof target, "<= %.1f", c.target);
            ok = ok && ratio <= c.target;
        }
        std::printf("%-38s %9.1f %9.1f %7.2f %7.2f %8s %11.1f\n", c.name, med * 1e3, mn * 1e3, ratio,
                    mn / decodeMin, target, double(c.peakKb) / 1024.0);
    }
    std::printf("\npeak memory (resident) of the whole run: %.1f MB; the decoded picture alone is %.1f MB\n",
                double(runPeakKb) / 1024.0, double(w) * h * 3 / (1024.0 * 1024.0));
    std::printf("%s\n", ok ? "all targets met" : "SOME TARGETS MISSED");
    return 0;
}
