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

// Noise at quality 95: a file of some megabytes, as a photo's is.
std::vector<uint8_t> NoisyJpeg(int w, int h)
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
    j.EncodeQuality = 95;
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
    const std::vector<uint8_t> bytes = NoisyJpeg(1600, 1200);
    const long pagesPerFile = long(bytes.size() / size_t(::sysconf(_SC_PAGESIZE)));
    ASSERT_GT(pagesPerFile, 256);
    std::vector<TBatchItem> items;
    for (int i = 0; i < 10; ++i) {
        const std::string path = root + "/p" + std::to_string(i) + ".jpg";
        WriteAll(path, bytes);
        items.push_back({path, ""});
    }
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
    // Reading the file and writing the new one alone would take more than
    // the file's size in fresh pages for each picture.
    EXPECT_LT(perFurtherPicture, pagesPerFile / 8) << "two: " << two << ", ten: " << ten;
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
