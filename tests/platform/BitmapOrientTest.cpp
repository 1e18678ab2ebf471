#include "BitmapOrient.h"

#include "PnmFiles.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

std::vector<uint8_t> Pixels(const TBitmap& b)
{
    return std::vector<uint8_t>(b.Bits(), b.Bits() + b.RowBytes() * size_t(b.Height()));
}

// ImageMagick's own turn for each EXIF orientation.
TEST(OrientedBitmap, MatchesImageMagickForEveryOrientation)
{
    if (!HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const std::string in = dir.filePath("in.ppm").toStdString(), out = dir.filePath("out.ppm").toStdString();
    const TBitmap b = MakeTestPicture(7, 4);  // odd sizes, not square
    WritePpm(in, b);
    const char* ops[] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90", "-transverse",
                         "-rotate 270"};
    for (int o = 1; o <= 8; ++o) {
        ASSERT_EQ(RunCommand(std::string("convert ") + in + " " + ops[o] + " " + out), 0);
        const TBitmap want = ReadPpm(out);
        const TBitmap got = OrientedBitmap(b, o);
        EXPECT_EQ(got.Width(), want.Width()) << o;
        EXPECT_EQ(Pixels(got), Pixels(want)) << o;
    }
    EXPECT_EQ(Pixels(OrientedBitmap(b, 0)), Pixels(b));
    EXPECT_EQ(Pixels(OrientedBitmap(b, 9)), Pixels(b));
}

TEST(OrientedBitmap, IndexedAndEmptyBitmaps)
{
    TBitmap b(3, 2, pf8bit);
    TPalette t(256);
    t[5] = TRGBQuad{1, 2, 3, 0};
    b.SetColorTable(t);
    for (int i = 0; i < 6; ++i)
        b.ScanLine(i / 3)[i % 3] = uint8_t(i);
    const TBitmap r = OrientedBitmap(b, 6);  // a quarter clockwise
    ASSERT_EQ(r.Width(), 2);
    ASSERT_EQ(r.Height(), 3);
    EXPECT_EQ(r.ColorTable(), b.ColorTable());
    EXPECT_EQ(Pixels(r), (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
    for (int o = 2; o <= 8; ++o) {
        const TBitmap e = OrientedBitmap(TBitmap(0, 5, pf24bit), o);
        EXPECT_EQ(e.Width() * e.Height(), 0) << o;
    }
}

}  // namespace
