// Loads and recompresses many pictures in a row, as a user clicking through a
// folder would, and prints the resident memory every few rounds: after the
// first rounds the curve must stay flat. Run it under valgrind or the leak
// sanitizer for the leak check (scripts/memcheck does both).
//
//   zoret_memory_loop [rounds] [width height]

#include "BenchUtil.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "SyntheticPhoto.h"
#include "SessionBench.h"
#include "Zoret_uRecompress.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1200;

    // Four different pictures, so that every load replaces a different one.
    std::vector<std::vector<uint8_t>> files;
    for (int i = 0; i < 4; ++i) {
        const int w = width - 64 * i, h = height - 48 * i;
        files.push_back(EncodeJpeg(MakeSyntheticPhoto(w, h, uint32_t(i + 1)), w, h, 85));
    }

    // What the window holds: the picture session (the original, decoded for
    // its pane, and the altered picture) and the lower pane's decoded copy.
    TSessionBench engine;
    TPictureSession& session = engine.Session;
    const TColorMode modes[] = {cmRGB24, cmRGB8, cmGray, cmSepia};
    std::printf("round  rss-kb\n");
    long first = 0, last = 0;
    for (int r = 1; r <= rounds; ++r) {
        try {
            session.Close();
            TRecompressOptions o = session.Options();
            o.ColorMode = modes[r % 4];
            o.Progressive = r % 3 == 0;
            o.Quality = 80;
            session.SetOptions(o);
            // Typed while the picture loads: it is built once, at that width.
            session.Open(files[size_t(r) % files.size()]);
            session.SetTargetWidth(width / (1 + r % 3));
            engine.Settle();
            if (r % 5 == 0)
                session.ExportBitmap();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "round %d failed: %s\n", r, e.what());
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
    if (rounds >= 40)
        std::printf("growth from round 20 to %d: %ld kB\n", rounds, last - first);
    return 0;
}
