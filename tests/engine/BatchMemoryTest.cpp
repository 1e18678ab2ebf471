// The memory of a run of many pictures: the buffers of one picture (its
// file's bytes, its pixels, the new file's bytes) serve the next, instead of
// fresh pages from the system for every picture.
#include "Bitmap.h"
#include "FileBytes.h"
#include "JPEGImage.h"
#include "Zoret_uBatch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {
long MinorFaults()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

size_t MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

// Noise: a file of some megabytes, as a photo's is.
std::vector<uint8_t> NoisyJpeg(int w, int h, int quality)
{
    TBitmap b(w, h, pf24bit, UnsetPixels);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (size_t i = 0; i < size_t(w) * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = uint8_t(s >> 24);
        }
    }
    TJPEGImage j;
    j.CopyFrom(b);
    j.EncodeQuality = quality;
    j.Encode();
    return j.Data()->FBytes->Bytes();
}
}  // namespace

TEST(BatchMemory, FurtherPicturesOfARunTakeNoFreshPages)
{
    RegisterJPEGFormat();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Pictures of one size whose files grow from one to the next, as a
    // folder's do: each file is larger than any before it.
    std::vector<TBatchItem> items;
    long pagesPerFile = 0;
    for (int i = 0; i < 10; ++i) {
        const std::vector<uint8_t> bytes = NoisyJpeg(1600, 1200, 85 + i);
        if (i == 0)
            pagesPerFile = long(bytes.size() / size_t(::sysconf(_SC_PAGESIZE)));
        const std::string path = root + "/p" + std::to_string(i) + ".jpg";
        WriteAll(path, bytes);
        items.push_back({path, ""});
    }
    ASSERT_GT(pagesPerFile, 256);
    // Faults of a run over the first n pictures; the first pictures of each
    // run (its worker's first buffers) cost the same in both runs measured.
    const auto faultsOfRun = [&](size_t n, const std::string& out) {
        TBatchOptions o;
        o.SkipLarger = false;
        o.Picture.Quality = 80;
        o.OutDir = out;
        const long before = MinorFaults();
        {
            TBatchRun run(std::vector<TBatchItem>(items.begin(), items.begin() + long(n)), o, 1);
            TBatchResult r;
            while (run.Next(r))
                EXPECT_EQ(r.Status, bsWritten) << r.Message;
        }
        return MinorFaults() - before;
    };
    faultsOfRun(2, root + "/warm-up");
    const long two = faultsOfRun(2, root + "/two");
    const long ten = faultsOfRun(10, root + "/ten");
    const long perFurtherPicture = (ten - two) / 8;
    // A new bitmap alone would take more than four times the file's size in
    // fresh pages, and reading the file its size again.
    EXPECT_LT(perFurtherPicture, pagesPerFile / 4) << "two: " << two << ", ten: " << ten;
}

// A pixel buffer keeps its content as it grows to a size that is mapped on
// its own and shrinks below it again, and a mapped one is given back whole.
TEST(BatchMemory, PixelBuffersKeepTheirContentAcrossTheirTwoKindsOfMemory)
{
    TPixelBuffer b(1000);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 7);
    b.resize(size_t(9) << 20);
    std::memset(b.data() + 1000, 0xEE, b.size() - 1000);
    b.resize(3000);
    b.shrink_to_fit();
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(b[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(b[2999], 0xEE);
    // Mapped buffers are unmapped whole: many in a row leave no mappings.
    const size_t mappings = MappingCount();
    for (int i = 0; i < 200; ++i) {
        TPixelBuffer big((size_t(5) << 20) + size_t(i) * 4096);
        big[big.size() - 1] = 1;
    }
    EXPECT_LE(MappingCount(), mappings + 2);
}

// The pixels of a large picture reach the program in large pages where the
// system offers them: a 64 MB bitmap written whole takes a few dozen page
// faults rather than sixteen thousand.
TEST(BatchMemory, ALargeBitmapTakesFewPageFaults)
{
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(thp, modes);
    if (modes.find("[never]") != std::string::npos || modes.empty())
        GTEST_SKIP() << "the system offers no large pages";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator serves every pixel buffer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's allocator serves every pixel buffer";
#endif
#endif
    const int w = 4096, h = 5461;  // 64 MiB at 24 bits
    const long pages = long(size_t(w) * h * 3 / size_t(::sysconf(_SC_PAGESIZE)));
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    TBitmap b(w, h, pf24bit, UnsetPixels);
    std::memset(b.Bits(), 0x5A, b.RowBytes() * size_t(h));
    ::getrusage(RUSAGE_THREAD, &after);
    EXPECT_LT(after.ru_minflt - before.ru_minflt, pages / 4);
}
