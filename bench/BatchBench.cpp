// Helper of the mass conversion benchmark (scripts/bench batch).
//
//   zoret_bench_batch make DIR N      writes N photograph-like JPEG files of
//                                     8 to 18 megapixels (quality 92)
//   zoret_bench_batch floor DIR Q [MODE]
//                                     converts each picture of DIR alone (one
//                                     thread) in every colour mode, or only
//                                     in MODE (rgb24, rgb8, gray, sepia), and
//                                     times it against its libjpeg floor
//
// The floor of one picture is the work a batch cannot avoid, done straight
// on libjpeg in the same run: read the file, decode it (grey output for the
// grey mode), encode the pixels at quality Q with the same form, write the
// bytes to a file. The grey mode decodes to 236 grey levels, as the
// program's grey decode does. The batch's time is that of converting the picture file
// into a new file, as zoret --convert does for each picture.

#include "BenchUtil.h"
#include "JPEGImage.h"
#include "SyntheticPhoto.h"
#include "Zoret_uBatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}


int Make(const std::string& dir, int n)
{
    // Camera sizes from 8 to 18 megapixels.
    const int sizes[][2] = {{3456, 2304}, {4000, 3000}, {4608, 3072}, {5184, 3456}};
    for (int i = 0; i < n; ++i) {
        const int w = sizes[i % 4][0], h = sizes[i % 4][1];
        char name[64];
        std::snprintf(name, sizeof name, "/photo%02d.jpg", i + 1);
        WriteFile(dir + name, EncodeJpeg(MakeSyntheticPhoto(w, h, uint32_t(i + 1)), w, h, 92));
        std::printf("  %s %d x %d (%.1f MP)\n", name + 1, w, h, double(w) * h / 1e6);
        std::fflush(stdout);
    }
    return 0;
}

int Floor(const std::string& dir, int quality, const std::string& only)
{
    RegisterJPEGFormat();
    std::vector<std::string> errors;
    const std::vector<TBatchItem> items = ListBatchPictures({dir}, false, errors);
    if (items.empty()) {
        std::fprintf(stderr, "no pictures in %s\n", dir.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/zoret-bench-XXXXXX";
    const std::string out = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    struct Mode {
        const char* name;
        const char* flag;
        TColorMode mode;
        double target;
    } modes[] = {{"24-bit colour", "rgb24", cmRGB24, 1.05}, {"256 colours", "rgb8", cmRGB8, 2.0},
                 {"256 greys", "gray", cmGray, 1.05}, {"sepia", "sepia", cmSepia, 1.05}};
    std::printf("%-14s %12s %12s %14s %8s\n", "mode", "floor s/pic", "batch s/pic", "median ratio", "target");
    for (const Mode& m : modes) {
        if (!only.empty() && only != m.flag)
            continue;
        TBatchOptions o;
        o.Picture.Quality = quality;
        o.Picture.ColorMode = m.mode;
        o.SkipLarger = false;
        o.OutDir = out;
        std::vector<double> ratios;
        double floorSum = 0, batchSum = 0;
        for (const TBatchItem& item : items) {
            double t0 = Now();
            const std::vector<uint8_t> bytes = ReadFile(item.Path);
            int w, h, comps;
            std::vector<uint8_t> px = DecodeJpeg(bytes, m.mode == cmGray, w, h, comps);
            WriteFile(out + "/floor.jpg", EncodeJpeg(px, w, h, quality, comps, false));
            const double f = Now() - t0;
            px = std::vector<uint8_t>();

            t0 = Now();
            const TBatchResult r = ConvertPicture(item, o, EngineBatchEncoder());
            const double b = Now() - t0;
            if (r.Status != bsWritten) {
                std::fprintf(stderr, "%s: %s\n", item.Path.c_str(), r.Message.c_str());
                return 1;
            }
            ::unlink(r.Target.c_str());
            floorSum += f;
            batchSum += b;
            ratios.push_back(b / f);
        }
        const double ratio = Median(ratios);
        std::printf("%-14s %12.3f %12.3f %13.2fx %7.2fx %s\n", m.name, floorSum / double(items.size()),
                    batchSum / double(items.size()), ratio, m.target, ratio <= m.target ? "ok" : "OVER");
        std::fflush(stdout);
    }
    ::unlink((out + "/floor.jpg").c_str());
    ::rmdir(out.c_str());
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return Make(argv[2], std::atoi(argv[3]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "floor") == 0)
        return Floor(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
    std::fprintf(stderr, "usage: zoret_bench_batch make DIR N | floor DIR QUALITY [rgb24|rgb8|gray|sepia]\n");
    return 2;
}
