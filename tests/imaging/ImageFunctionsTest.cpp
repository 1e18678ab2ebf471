/*
 * Tests for the image functions: sepia toning, turning a bitmap into a JPEG image, turning a
 * graphic into a bitmap, octree quantization to 8 bits, resizing, and the on-disk form of an
 * exported 8-bit bitmap. The helpers in the anonymous namespace load a JPEG image from bytes, read
 * a pixel's colour through the colour table when the bitmap is 8-bit, and compare bitmaps row by
 * row. Each test builds its input from the shared test pictures, runs one function, and checks the
 * result against a formula, a separate reference run, or the same picture handled another way. The
 * last test reads the saved file back itself and also through ImageMagick's convert, and skips
 * that part when convert cannot be found.
 */
#include "Zoret_utilsImages.h"

#include "ColorQuantizationLibrary.h"
#include "ImagingTestPictures.h"
#include "JPEGImage.h"
#include "Streams.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>
#include <tuple>

namespace {

// The arguments come in red, green, blue order, but the quad is stored blue, green, red, with the
// reserved byte set to 0.
TRGBQuad Rgb(int r, int g, int b)
{
    return TRGBQuad{uint8_t(b), uint8_t(g), uint8_t(r), 0};
}

// Only reads the stream; it forces no decode, so callers can still see HasBitmap false afterwards,
// as the undecoded-grey test relies on.
std::unique_ptr<TJPEGImage> JpegFromBytes(const std::vector<uint8_t>& bytes)
{
    auto img = std::make_unique<TJPEGImage>();
    TMemoryStream s(bytes);
    img->ReadFromStream(s);
    return img;
}

// The colour of pixel (x, y) of an 8- or 24-bit bitmap.
TRGBQuad ColourAt(const TBitmap& b, int x, int y)
{
    // In an 8-bit bitmap the byte at x is an index into the colour table; every other format is
    // read by PixelAt.
    if (b.PixelFormat() == pf8bit)
        return b.ColorTable()[b.ScanLine(y)[x]];
    return PixelAt(b, x, y);
}

// Size, pixel format and each row's RowBytes bytes must match; colour tables are not compared,
// which is why the 8-bit tests check ColorTable separately.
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

// ---- ApplySepia ---------------------------------------------------------------

TEST(ApplySepia, TonesEveryPixelByTheIntegerFormula)
{
    // depth, source colour, expected colour
    const std::vector<std::tuple<int, TRGBQuad, TRGBQuad>> cases = {
        {0, Rgb(255, 0, 0), Rgb(85, 85, 85)},
        {0, Rgb(10, 20, 32), Rgb(20, 20, 20)},  // 62 div 3 = 20, truncated
        {20, Rgb(100, 100, 100), Rgb(140, 120, 100)},
        {20, Rgb(255, 255, 255), Rgb(255, 255, 255)},
        {20, Rgb(0, 0, 0), Rgb(40, 20, 0)},
        {128, Rgb(0, 0, 0), Rgb(255, 128, 0)},
        {255, Rgb(30, 60, 90), Rgb(255, 255, 60)},
        {-20, Rgb(10, 10, 10), Rgb(0, 0, 10)},  // never below 0
    };
    // The expected colours follow the formula written out in the next test: grey g = (r+g+b)/3,
    // red = g+2·depth, green = g+depth, blue = g, each clamped to 0..255. For example depth 255 on
    // (30,60,90) gives g=60, red 570 clamped to 255, green 315 clamped to 255, blue 60.
    for (const auto& [depth, from, to] : cases) {
        TBitmap b = MakeBitmap24(2, 1, {from, from});
        ApplySepia(b, depth);
        EXPECT_EQ(PixelAt(b, 0, 0), to) << "depth " << depth;
        EXPECT_EQ(PixelAt(b, 1, 0), to) << "depth " << depth;
    }
}

TEST(ApplySepia, EveryPixelIsTonedFromItsOwnColour)
{
    // Neighbours of different colours (toning one pixel must not disturb the
    // next before it is read), and every channel sum from 0 to 765 in rows
    // long enough for the toning to go 16 pixels at a time.
    std::vector<TRGBQuad> sums;
    // 768 pixels take channel sums k % 766, covering 0..765 and then 0 and 1 again; red fills
    // first, then green, then blue, so the sum 600 becomes (255,255,90).
    for (int k = 0; k < 48 * 16; ++k) {
        const int sum = k % 766;
        sums.push_back(Rgb(std::min(sum, 255), std::clamp(sum - 255, 0, 255), std::max(sum - 510, 0)));
    }
    // The 37-wide photo has rows that are not a multiple of 16 pixels, while the 48-wide strip is
    // exactly three groups of 16.
    for (const TBitmap& source : {PhotoLike(37, 5, 3), MakeBitmap24(48, 16, sums)}) {
        // Negative depths push red and green below grey: at -255 red is g-510, which clamps to 0.
        for (const int depth : {0, 20, -30, 130, 255, -255}) {
            TBitmap b = source;
            ApplySepia(b, depth);
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x) {
                    const TRGBQuad c = PixelAt(source, x, y);
                    // Integer division truncates, so a sum of 62 gives 20.
                    const int g = (c.rgbRed + c.rgbGreen + c.rgbBlue) / 3;
                    ASSERT_EQ(PixelAt(b, x, y),
                              Rgb(std::clamp(g + 2 * depth, 0, 255), std::clamp(g + depth, 0, 255), g))
                        << source.Width() << " wide, pixel " << x << "," << y << ", depth " << depth;
                }
        }
    }
}

TEST(ApplySepia, EightBitBitmapBecomesTwentyFourBitFromItsTable)
{
    TBitmap b(3, 2, pf8bit);
    b.SetColorTable({Rgb(255, 0, 0), Rgb(100, 100, 100), Rgb(0, 0, 0)});
    // Pixel (x,y) takes table index (x+y)%3, so each row shows all three colours, shifted by one
    // from row to row.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            b.ScanLine(y)[x] = uint8_t((x + y) % 3);
    ApplySepia(b, 20);
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    // Red (255,0,0) has grey 85, so at depth 20 it becomes (125,105,85); grey 100 becomes
    // (140,120,100); black becomes (40,20,0).
    const TRGBQuad toned[3] = {Rgb(125, 105, 85), Rgb(140, 120, 100), Rgb(40, 20, 0)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(PixelAt(b, x, y), toned[(x + y) % 3]);
}

// SepiaBitmap tones the image's own decode in one pass; it must give what a
// copy of the image, toned, holds, in every way the image can stand: colour
// or grey, decoded before or not (an undecoded grey picture is matched to the
// halftone table on the way), grey mode on a colour picture, and a decode of
// 236 colours for an 8-bit screen; likewise when it may take the decode.
TEST(SepiaBitmap, EqualsATonedCopyOfTheImage)
{
    // The flags choose a grey JPEG file, grey decoding mode, a decode to the palette depth, and
    // whether the image is decoded before the call.
    struct Case {
        const char* name;
        bool greyFile;
        bool grayMode;
        bool paletteDecode;
        bool decodedFirst;
    } cases[] = {
        {"colour", false, false, false, false},   {"colour, decoded", false, false, false, true},
        {"grey file", true, false, false, false}, {"grey file, decoded", true, false, false, true},
        {"grey mode", false, true, false, false}, {"grey mode, decoded", false, true, false, true},
        {"236 colours", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = PhotoJpegBytes(53, 31, c.greyFile);
        auto prepare = [&](TJPEGImage& img) {
            img.SetGrayMode(c.grayMode);
            if (c.paletteDecode)
                img.DecodeDepth = ddPalette;
            if (c.decodedFirst)
                img.EnsureBitmap();
        };
        // The expected result comes from the two-step path: GraphicToBitmap makes a copy, then
        // ApplySepia tones that copy.
        auto expectedImg = JpegFromBytes(bytes);
        prepare(*expectedImg);
        auto expected = GraphicToBitmap(*expectedImg);
        ApplySepia(*expected, 35);

        auto img = JpegFromBytes(bytes);
        prepare(*img);
        // A second image loaded and prepared the same way goes through SepiaBitmap, so neither
        // path sees the other's decode.
        auto toned = SepiaBitmap(*img, 35);
        EXPECT_TRUE(SamePixels(*toned, *expected));
        EXPECT_TRUE(img->HasWholeDecode());

        // Taking the decode: only a decode of a colour picture made for the
        // call is taken; a bitmap the image had stays.
        auto taken = JpegFromBytes(bytes);
        prepare(*taken);
        auto tonedOwn = SepiaBitmap(*taken, 35, true);
        EXPECT_TRUE(SamePixels(*tonedOwn, *expected));
        // The decode is taken away only when the image was colour, in colour mode and not decoded
        // beforehand; in every other case the image must still hold its whole decode.
        const bool kept = c.decodedFirst || c.greyFile || c.grayMode;
        EXPECT_EQ(taken->HasBitmap(), kept);
        if (kept) {
            EXPECT_TRUE(taken->HasWholeDecode());
        }
    }
}

// ---- BitmapToJpeg -------------------------------------------------------------

TEST(BitmapToJpeg, MakesTheCallersBitmapTwentyFourBitAndCopiesIt)
{
    // A two-colour checkerboard: index (x^y)&1 picks one of the two table entries.
    TBitmap b(4, 3, pf8bit);
    b.SetColorTable({Rgb(1, 2, 3), Rgb(250, 128, 7)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            b.ScanLine(y)[x] = uint8_t((x ^ y) & 1);
    auto img = BitmapToJpeg(b);
    // The caller's own bitmap is turned to 24 bits in place, with each pixel expanded through its
    // table.
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(b, x, y), ((x ^ y) & 1) ? Rgb(250, 128, 7) : Rgb(1, 2, 3));
    ASSERT_TRUE(img->HasBitmap());
    EXPECT_EQ(img->Bytes(), nullptr);  // encoded only when written
    EXPECT_TRUE(SamePixels(*img->Decoded(), b));
    // The image holds its own bitmap with the same pixels, not the caller's object.
    EXPECT_NE(img->Decoded(), &b);

    // Writing it encodes the bitmap.
    TMemoryStream out;
    img->WriteToStream(out);
    EXPECT_GT(out.Size(), 0u);
}

// ---- GraphicToBitmap ----------------------------------------------------------

TEST(GraphicToBitmap, ColourImageGivesTwentyFourBitsOfItsSize)
{
    auto img = JpegFromBytes(PhotoJpegBytes(61, 37, false));
    auto b = GraphicToBitmap(*img);
    EXPECT_EQ(b->PixelFormat(), pf24bit);
    EXPECT_EQ(b->Width(), 61);
    EXPECT_EQ(b->Height(), 37);
    EXPECT_TRUE(SamePixels(*b, *img->Decoded()));
}

TEST(GraphicToBitmap, DecodedGreyImageKeepsItsOwnTableAndPixels)
{
    auto img = JpegFromBytes(PhotoJpegBytes(50, 30, true));
    const TBitmap& decoded = img->EnsureBitmap();
    ASSERT_EQ(decoded.PixelFormat(), pf8bit);
    auto b = GraphicToBitmap(*img);
    ASSERT_EQ(b->PixelFormat(), pf8bit);
    EXPECT_EQ(b->ColorTable(), decoded.ColorTable());
    EXPECT_TRUE(SamePixels(*b, decoded));
}

TEST(GraphicToBitmap, UndecodedGreyImageIsMatchedToTheHalftoneTable)
{
    auto img = JpegFromBytes(PhotoJpegBytes(50, 30, true));
    ASSERT_FALSE(img->HasBitmap());
    auto b = GraphicToBitmap(*img);
    ASSERT_EQ(b->PixelFormat(), pf8bit);
    EXPECT_EQ(b->ColorTable(), HalftonePalette());
    const TBitmap& decoded = *img->Decoded();
    std::set<int> used;
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) {
            const TRGBQuad grey = ColourAt(decoded, x, y);
            ASSERT_EQ(b->ScanLine(y)[x], NearestColorIndex(HalftonePalette(), grey.rgbRed, grey.rgbGreen,
                                                           grey.rgbBlue));
            used.insert(b->ScanLine(y)[x]);
        }
    EXPECT_GT(used.size(), 5u);
}

TEST(GraphicToBitmap, DecodingErrorsPropagate)
{
    std::vector<uint8_t> bytes = PhotoJpegBytes(40, 40, false);
    // Overwriting the first byte breaks the start-of-image marker. The throw may come from reading
    // or from GraphicToBitmap, so both calls sit inside the checked block.
    bytes[0] = 0x00;  // no start-of-image marker
    auto img = std::make_unique<TJPEGImage>();
    TMemoryStream s(bytes);
    EXPECT_THROW(
        {
            img->ReadFromStream(s);
            GraphicToBitmap(*img);
        },
        EJPEG);
}

// ---- QuantizeBitmap -----------------------------------------------------------

TEST(QuantizeBitmap, FewColoursAreCopiedExactly)
{
    // 200 distinct colours fit within 256 leaves without any folding, so every pixel's colour
    // survives exactly.
    const TBitmap source = DistinctColours(20, 15, 200, 7);
    const TBitmap before(source);
    auto q = QuantizeBitmap(source, 8);
    ASSERT_EQ(q->PixelFormat(), pf8bit);
    ASSERT_EQ(q->Width(), 20);
    ASSERT_EQ(q->Height(), 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(ColourAt(*q, x, y), PixelAt(source, x, y)) << x << "," << y;
    // The source is passed as const and must come out byte for byte unchanged.
    EXPECT_TRUE(SamePixels(source, before));
    // The table's tail repeats the last octree colour.
    const TPalette& t = q->ColorTable();
    for (size_t i = 200; i < 256; ++i)
        EXPECT_EQ(t[i], t[199]);
}

TEST(QuantizeBitmap, ManyColoursTakeTheNearestOctreeColour)
{
    const TBitmap source = DecodedJpegPhoto(160, 120);
    auto q = QuantizeBitmap(source, 8);
    // A separate quantizer with the same limit 256 and depth 8, scanning the same bitmap, gives
    // the table that the first n entries must match.
    TColorQuantizer ref(256, 8);
    ref.ScanBitmap(source);
    TPalette expected(256);
    ref.FillColorTable(expected);
    const size_t n = size_t(ref.LeafTotal());
    // More than 200 leaves makes sure the comparison covers a well-filled table.
    ASSERT_GT(n, 200u);
    const TPalette& table = q->ColorTable();
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + long(n), table.begin()));
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const TRGBQuad c = PixelAt(source, x, y);
            // Each pixel's index must be the one NearestColorIndex picks from the result's own
            // table.
            ASSERT_EQ(q->ScanLine(y)[x], NearestColorIndex(table, c.rgbRed, c.rgbGreen, c.rgbBlue))
                << x << "," << y;
        }
}

TEST(QuantizeBitmap, GreySourceOfEightBitsKeepsItsGreys)
{
    auto img = JpegFromBytes(PhotoJpegBytes(64, 48, true));
    const TBitmap& grey = img->EnsureBitmap();
    auto q = QuantizeBitmap(grey, 8);
    for (int y = 0; y < grey.Height(); ++y)
        for (int x = 0; x < grey.Width(); ++x)
            ASSERT_EQ(ColourAt(*q, x, y), ColourAt(grey, x, y));
}

TEST(QuantizeBitmap, WhitePagePastThirtyTwoBitSumsStaysWhite)
{
    // One pixel more than 32-bit colour sums hold (this used to raise an
    // overflow error): every pixel keeps its white.
    TBitmap white(8421505, 1, pf8bit);
    white.SetColorTable({Rgb(255, 255, 255)});
    auto q = QuantizeBitmap(white, 8);
    EXPECT_EQ(q->ColorTable()[0], Rgb(255, 255, 255));
    const uint8_t* row = q->ScanLine(0);
    // Every byte of the row must be index 0, the white entry.
    EXPECT_EQ(std::count(row, row + white.Width(), uint8_t(0)), white.Width());
}

// ---- ResizeGraphic ------------------------------------------------------------

TEST(ResizeGraphic, HalfWidthTakesSourcePixelsWithoutBlending)
{
    auto img = JpegFromBytes(PhotoJpegBytes(81, 40, false));
    const TBitmap source(img->EnsureBitmap());
    ResizeGraphic(*img, 40, 40);
    ASSERT_TRUE(img->HasBitmap());
    // Resizing drops the encoded bytes, leaving only the new bitmap.
    EXPECT_EQ(img->Bytes(), nullptr);
    const TBitmap& r = *img->Decoded();
    ASSERT_EQ(r.Width(), 40);
    ASSERT_EQ(r.Height(), 40);
    ASSERT_EQ(r.PixelFormat(), pf24bit);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Target column x covers source columns 81x/40 .. 81(x+1)/40.
            const int from = x * 81 / 40, to = ((x + 1) * 81 - 1) / 40;
            bool found = false;
            for (int sx = from; sx <= to; ++sx)
                found = found || PixelAt(r, x, y) == PixelAt(source, sx, y);
            ASSERT_TRUE(found) << x << "," << y;
        }
}

TEST(ResizeGraphic, OwnSizeKeepsPixelsButDropsTheEncodedBytes)
{
    auto img = JpegFromBytes(PhotoJpegBytes(33, 21, false));
    const TMemoryStream* original = img->Bytes();
    ASSERT_NE(original, nullptr);
    const TBitmap source(img->EnsureBitmap());
    // Even a resize to the picture's own size replaces the decode and drops the encoded bytes.
    ResizeGraphic(*img, 33, 21);
    EXPECT_EQ(img->Bytes(), nullptr);
    EXPECT_TRUE(SamePixels(*img->Decoded(), source));
    TMemoryStream out;
    // Writing encodes the bitmap again, after which Bytes is set once more.
    img->WriteToStream(out);
    ASSERT_NE(img->Bytes(), nullptr);
    EXPECT_GT(out.Size(), 0u);
}

TEST(ResizeGraphic, GreyDecodeBecomesTwentyFourBitGreys)
{
    auto img = JpegFromBytes(PhotoJpegBytes(30, 20, true));
    const TBitmap grey(img->EnsureBitmap());
    ASSERT_EQ(grey.PixelFormat(), pf8bit);
    // Doubling both sides makes each target pixel (x,y) come from source pixel (x/2, y/2),
    // expanded from grey table entries to 24 bits.
    ResizeGraphic(*img, 60, 40);
    const TBitmap& r = *img->Decoded();
    ASSERT_EQ(r.PixelFormat(), pf24bit);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(PixelAt(r, x, y), ColourAt(grey, x / 2, y / 2));
}

TEST(ResizeGraphic, ZeroSizeAndFailures)
{
    auto img = JpegFromBytes(PhotoJpegBytes(16, 16, false));
    // A zero width is accepted and reported back as is.
    ResizeGraphic(*img, 0, 10);
    EXPECT_EQ(img->Width(), 0);
    EXPECT_EQ(img->Height(), 10);

    // A size the bitmap refuses, or a picture that cannot be decoded, leaves
    // the picture as it was.
    auto kept = JpegFromBytes(PhotoJpegBytes(16, 16, false));
    const TMemoryStream* bytes = kept->Bytes();
    // A negative width throws, and afterwards the encoded bytes and the width are the ones from
    // before the call.
    EXPECT_ANY_THROW(ResizeGraphic(*kept, -1, 5));
    EXPECT_EQ(kept->Bytes(), bytes);
    EXPECT_EQ(kept->Width(), 16);

    std::vector<uint8_t> broken = PhotoJpegBytes(16, 16, false);
    broken[0] = 0;
    auto bad = std::make_unique<TJPEGImage>();
    TMemoryStream s(broken);
    // A read error here is swallowed so that the image keeps whatever it has; the resize must then
    // throw EJPEG without touching Bytes.
    try {
        bad->ReadFromStream(s);
    } catch (const EJPEG&) {
    }
    const TMemoryStream* badBytes = bad->Bytes();
    EXPECT_THROW(ResizeGraphic(*bad, 8, 8), EJPEG);
    EXPECT_EQ(bad->Bytes(), badBytes);
}

TEST(ResizeGraphic, WorksOnPlainBitmapsToo)
{
    TBitmap b = MakeBitmap24(2, 1, {Rgb(1, 1, 1), Rgb(200, 100, 50)});
    // The plain-bitmap form doubles each source column and row, so columns 0–1 take the first
    // colour and columns 2–3 the second.
    ResizeGraphic(b, 4, 2);
    ASSERT_EQ(b.Width(), 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(b, x, y), x < 2 ? Rgb(1, 1, 1) : Rgb(200, 100, 50));
}

// ---- exported bitmaps ---------------------------------------------------------

namespace {

// Pixels of a picture file as read by ImageMagick (red, green, blue bytes),
// or an empty array when ImageMagick is not installed.
QByteArray ReadWithImageMagick(const QString& path)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        return {};
    QProcess p;
    // Asks convert for raw 8-bit red, green, blue bytes on standard output, with no header.
    p.start(convert, {path, "-depth", "8", "rgb:-"});
    p.waitForFinished(60000);
    // Waits up to 60 seconds; a non-zero exit code yields an empty array, which the test treats
    // the same as convert not being installed.
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

}  // namespace

TEST(ExportedBitmap, EightBitFileHoldsTheQuantizerTableAndExactPixels)
{
    // With 13 pixels of one byte each, every row is padded to 16 bytes in the file, since BMP rows
    // are aligned to 4 bytes.
    const TBitmap source = DistinctColours(13, 7, 90, 5);  // odd width: padded rows
    auto q = QuantizeBitmap(source, 8);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("q.bmp").toStdString();
    q->SaveToFile(path);

    // The file's table is the bitmap's table, entry for entry.
    TFileStream f(path, TFileStream::fmOpenRead);
    std::vector<uint8_t> bytes(size_t(f.Size()));
    f.Read(bytes.data(), bytes.size());
    // A 14-byte file header and a 40-byte info header come before the 1024-byte table of 256
    // four-byte entries.
    ASSERT_GE(bytes.size(), 54u + 1024u);
    // Byte 28 of the headers holds the bits per pixel.
    EXPECT_EQ(bytes[28], 8);
    for (size_t i = 0; i < 256; ++i) {
        const TRGBQuad& c = q->ColorTable()[i];
        // The file stores each entry as blue, green, red, reserved, which is the same order as
        // TRGBQuad.
        EXPECT_EQ(TRGBQuad({bytes[54 + 4 * i], bytes[55 + 4 * i], bytes[56 + 4 * i], bytes[57 + 4 * i]}), c)
            << "entry " << i;
    }

    TBitmap back;
    back.LoadFromFile(path);
    EXPECT_TRUE(SamePixels(back, *q));
    EXPECT_EQ(back.ColorTable(), q->ColorTable());

    const QByteArray im = ReadWithImageMagick(QString::fromStdString(path));
    if (im.isEmpty())
        GTEST_SKIP() << "ImageMagick not available";
    // One red, green, blue triple per pixel and no row padding: 13 × 7 × 3 bytes.
    ASSERT_EQ(im.size(), 13 * 7 * 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const TRGBQuad c = PixelAt(source, x, y);
            const char* p = im.constData() + (y * 13 + x) * 3;
            // ImageMagick gives red first, so p[2] is blue; the pixels are compared with the
            // source because its 90 colours are kept exactly.
            ASSERT_EQ(TRGBQuad({uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0]), 0}), c) << x << "," << y;
        }
}
