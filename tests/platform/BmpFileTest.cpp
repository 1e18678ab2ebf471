#include "Bitmap.h"
#include "Exceptions.h"
#include "Streams.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>

namespace {

TBitmap RandomBitmap(int w, int h, TPixelFormat pf, uint32_t seed)
{
    std::mt19937 rnd(seed);
    TBitmap b(w, h, pf);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < b.RowBytes(); ++i)
            b.ScanLine(y)[i] = uint8_t(rnd());
    if (pf == pf8bit) {
        TPalette t;
        for (int i = 0; i < 256; ++i)
            t.push_back(TRGBQuad{uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), 0});
        b.SetColorTable(t);
    }
    return b;
}

std::vector<uint8_t> Saved(TBitmap& b)
{
    TMemoryStream s;
    b.SaveToStream(s);
    return s.Bytes();
}

uint32_t U32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

bool SamePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.RowBytes(), b.ScanLine(y)))
            return false;
    return true;
}

}  // namespace

TEST(BmpFile, HeaderAndRowsFollowTheWindowsLayout)
{
    // 5 pixels of 3 bytes need one byte of padding per row.
    TBitmap b = RandomBitmap(5, 3, pf24bit, 1);
    const std::vector<uint8_t> f = Saved(b);
    ASSERT_EQ(f.size(), 54u + 16u * 3u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), f.size());
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), 5u);
    EXPECT_EQ(U32(f, 22), 3u);  // positive height: bottom row first
    EXPECT_EQ(f[28], 24);
    // The first row in the file is the bottom row, blue-green-red, padded.
    EXPECT_TRUE(std::equal(b.ScanLine(2), b.ScanLine(2) + 15, f.begin() + 54));
    EXPECT_EQ(f[54 + 15], 0);

    TBitmap p = RandomBitmap(3, 2, pf8bit, 2);
    const std::vector<uint8_t> g = Saved(p);
    ASSERT_EQ(g.size(), 54u + 1024u + 2u * 4u);
    EXPECT_EQ(U32(g, 10), 54u + 1024u);
    EXPECT_EQ(g[28], 8);
    EXPECT_EQ(U32(g, 46), 256u);
    for (size_t i = 0; i < 256; ++i) {
        const TRGBQuad& c = p.ColorTable()[i];
        EXPECT_EQ(g[54 + 4 * i], c.rgbBlue);
        EXPECT_EQ(g[55 + 4 * i], c.rgbGreen);
        EXPECT_EQ(g[56 + 4 * i], c.rgbRed);
        EXPECT_EQ(g[57 + 4 * i], 0);
    }
}

TEST(BmpFile, FilesReadBackAndOpenInImageMagick)
{
    SKIP_UNLESS_TOOLS("convert");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (TPixelFormat pf : {pf24bit, pf8bit}) {
        TBitmap b = RandomBitmap(7, 5, pf, 3);
        const QString path = dir.filePath(pf == pf8bit ? "p8.bmp" : "p24.bmp");
        b.SaveToFile(path.toStdString());
        TBitmap back;
        back.LoadFromFile(path.toStdString());
        EXPECT_TRUE(SamePixels(back, b));
        EXPECT_EQ(back.ColorTable(), b.ColorTable());

        // A file ImageMagick refuses is a fault of the writer.
        const ToolRun run = ReadWithImageMagick(path.toStdString());
        ASSERT_TOOL_OK(run);
        const std::string& im = run.Out;
        ASSERT_EQ(im.size(), 7u * 5u * 3u);
        TBitmap rgb(b);
        rgb.SetPixelFormat(pf24bit);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const uint8_t* p = rgb.ScanLine(y) + 3 * x;
                const char* q = im.data() + (y * 7 + x) * 3;
                ASSERT_EQ(uint8_t(q[0]), p[2]);
                ASSERT_EQ(uint8_t(q[1]), p[1]);
                ASSERT_EQ(uint8_t(q[2]), p[0]);
            }
    }
}

TEST(BmpFile, OtherFormatsAreWrittenAsTwentyFourBitsWithoutChangingTheBitmap)
{
    TBitmap b(2, 1, pf32bit);
    const uint8_t px[8] = {10, 20, 30, 0, 200, 100, 50, 0};
    std::copy(px, px + 8, b.ScanLine(0));
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    TMemoryStream s;
    b.SaveToStream(s);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    s.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(s);
    ASSERT_EQ(back.PixelFormat(), pf24bit);
    const uint8_t want[6] = {10, 20, 30, 200, 100, 50};
    EXPECT_TRUE(std::equal(want, want + 6, back.ScanLine(0)));
}

TEST(BmpFile, TopDownFilesAndFilesInsideAStream)
{
    TBitmap b = RandomBitmap(4, 3, pf24bit, 4);
    std::vector<uint8_t> f = Saved(b);
    // Flip to a top-down file: negative height, rows top first.
    std::vector<uint8_t> td(f.begin(), f.begin() + 54);
    Set32(td, 22, uint32_t(-3));
    for (int y = 0; y < 3; ++y)
        td.insert(td.end(), f.begin() + 54 + (2 - y) * 12, f.begin() + 54 + (3 - y) * 12);
    // Preceded by other bytes in the stream: offsets count from the file.
    std::vector<uint8_t> stream(17, 0xAB);
    stream.insert(stream.end(), td.begin(), td.end());
    TMemoryStream s(stream);
    s.SetPosition(17);
    TBitmap back;
    back.LoadFromStream(s);
    EXPECT_TRUE(SamePixels(back, b));
}

TEST(BmpFile, DamagedFilesAreRefusedWithoutHarm)
{
    TBitmap b = RandomBitmap(6, 4, pf8bit, 5);
    const std::vector<uint8_t> good = Saved(b);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty", [](std::vector<uint8_t>& v) { v.clear(); }},
        {"not BM", [](std::vector<uint8_t>& v) { v[0] = 'X'; }},
        {"cut in the header", [](std::vector<uint8_t>& v) { v.resize(30); }},
        {"cut in the table", [](std::vector<uint8_t>& v) { v.resize(300); }},
        {"cut in the pixels", [](std::vector<uint8_t>& v) { v.resize(v.size() - 3); }},
        {"huge header size", [](std::vector<uint8_t>& v) { Set32(v, 14, 0xFFFFFFF0u); }},
        {"huge width", [](std::vector<uint8_t>& v) { Set32(v, 18, 0x7FFFFFFFu); }},
        {"huge height", [](std::vector<uint8_t>& v) { Set32(v, 22, 0x40000000u); }},
        {"most negative height", [](std::vector<uint8_t>& v) { Set32(v, 22, 0x80000000u); }},
        {"negative width", [](std::vector<uint8_t>& v) { Set32(v, 18, uint32_t(-6)); }},
        {"compressed", [](std::vector<uint8_t>& v) { Set32(v, 30, 1); }},
        {"16 bits", [](std::vector<uint8_t>& v) { v[28] = 16; }},
        {"pixels past the end", [](std::vector<uint8_t>& v) { Set32(v, 10, 0x7FFFFF00u); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        TMemoryStream s(bad);
        TBitmap target = RandomBitmap(2, 2, pf24bit, 6);
        const TBitmap before(target);
        EXPECT_THROW(target.LoadFromStream(s), EInvalidGraphic) << c.what;
        EXPECT_TRUE(SamePixels(target, before)) << c.what;
    }
}
