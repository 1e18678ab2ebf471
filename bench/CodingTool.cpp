// Encodes a picture with one of the program's codings, for the coding
// benchmark (scripts/bench coding):
//   zoret_coding_tool encode IN.ppm OUT.jpg standard|optimized|smallest QUALITY [progressive] [gray]
//   zoret_coding_tool synthetic WIDTH HEIGHT SEED OUT.ppm
// Prints the processor time of the encode in seconds on one line.
// ZORET_SMALLEST_FORCE=PAIR,SAMPLING (SAMPLING 444 or 420) makes the smallest
// coding use that table pair and colour sampling on every picture, to
// measure what each setting gives. ZORET_SMALLEST_STATS prints what the
// encoder's colour choices were made on, and what it chose.
#include "Bitmap.h"
#include "JPEGImage.h"
#include "SmallestEncoder.h"
#include "SyntheticPhoto.h"

#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool ReadPpm(const std::string& path, TBitmap& b)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    if (!(f >> magic >> w >> h >> maxv) || magic != "P6" || maxv != 255 || w <= 0 || h <= 0)
        return false;
    f.get();
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    std::string row(size_t(w) * 3, '\0');
    for (int y = 0; y < h; ++y) {
        if (!f.read(&row[0], std::streamsize(row.size())))
            return false;
        uint8_t* d = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = uint8_t(row[3 * x + 2]);
            d[3 * x + 1] = uint8_t(row[3 * x + 1]);
            d[3 * x + 2] = uint8_t(row[3 * x]);
        }
    }
    return true;
}

// The forced table pair and sampling of ZORET_SMALLEST_FORCE, if any.
bool ForcedSettings(TSmallestSettings& s)
{
    const char* v = std::getenv("ZORET_SMALLEST_FORCE");
    int pair = -1, sampling = 0;
    if (!v || std::sscanf(v, "%d,%d", &pair, &sampling) != 2 || pair < 0 || pair > 1 ||
        (sampling != 444 && sampling != 420))
        return std::getenv("ZORET_SMALLEST_STATS") != nullptr;
    s.ForcedPair = pair;
    s.ForcedSubsampling = sampling == 420 ? 1 : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "synthetic") == 0) {
        const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
        const std::vector<uint8_t> px = MakeSyntheticPhoto(w, h, uint32_t(std::atoi(argv[4])));
        std::ofstream f(argv[5], std::ios::binary);
        f << "P6\n" << w << " " << h << "\n255\n";
        for (size_t i = 0; i + 2 < px.size(); i += 3) {
            const char rgb[3] = {char(px[i + 2]), char(px[i + 1]), char(px[i])};
            f.write(rgb, 3);
        }
        return f ? 0 : 1;
    }
    if (argc < 6 || std::strcmp(argv[1], "encode") != 0) {
        std::cerr << "usage: zoret_coding_tool encode IN.ppm OUT.jpg standard|optimized|smallest QUALITY "
                     "[progressive] [gray]\n";
        return 2;
    }
    TBitmap b;
    if (!ReadPpm(argv[2], b)) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 1;
    }
    const std::string coding = argv[4];
    TJPEGImage j;
    j.EncodeQuality = std::atoi(argv[5]);
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], "progressive") == 0)
            j.EncodeProgressive = true;
        if (std::strcmp(argv[i], "gray") == 0)
            j.SetGrayMode(true);
    }
    j.EncodeOptimize = coding == "optimized";
    j.EncodeSmallest = coding == "smallest";
    j.CopyFrom(b);
    TSmallestSettings forced;
    const bool force = j.EncodeSmallest && ForcedSettings(forced);
    // Processor time of this thread, so that other work on the machine
    // does not count.
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    TMemoryStream own;
    if (force) {
        // The encoder with the forced settings, then (as the program does)
        // the optimized coding when ours is not clearly the smaller.
        forced.Quality = j.EncodeQuality;
        forced.Gray = j.GrayMode();
        forced.Progressive = j.EncodeProgressive;
        const TSmallestChoice choice = EncodeSmallest(b, forced, own);
        if (std::getenv("ZORET_SMALLEST_STATS")) {
            std::fprintf(stderr,
                         "halving loss %.4g, flat colour %.4g, pair %d, %s, Cb steps x%.3f, all steps x%.3f, %s samples, "
                         "source steps %d found, %d changed (library table q%d)\n",
                         choice.HalvingLoss, choice.FlatColour, choice.TablePair, choice.Subsampled ? "4:2:0" : "4:4:4",
                         choice.CbFiner, choice.LookScale, choice.WholeSamples ? "whole" : "unrounded", choice.SourceFound,
                         choice.SourceSteps, choice.SourceQuality);
            // The source file's steps seen, row by row (0 where none was).
            for (int c = 0; c < 3 && choice.SourceFound; ++c) {
                std::fprintf(stderr, "source steps %c:", "YBR"[c]);
                for (int k = 0; k < 64; ++k)
                    std::fprintf(stderr, "%s%d", k % 8 ? " " : (k ? " / " : " "), int(choice.SourceTable[c][k]));
                std::fprintf(stderr, "\n");
            }
        }
        if (double(own.Size()) >= 0.97 * double(choice.OptimizedBytes)) {
            j.EncodeSmallest = false;
            j.EncodeOptimize = true;
            j.Encode();
        }
    } else {
        j.Encode();
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const double s = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
    if (force && (j.EncodeSmallest || own.Size() < j.Bytes()->Size())) {
        std::ofstream f(argv[3], std::ios::binary);
        f.write(reinterpret_cast<const char*>(own.Bytes().data()), std::streamsize(own.Size()));
    } else {
        j.WriteToFile(argv[3]);
    }
    std::printf("%.4f\n", s);
    return 0;
}
