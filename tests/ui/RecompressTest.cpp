/*
 * These tests check what recompressing a loaded JPEG produces in every colour mode. The saved
 * bytes are compared with libjpeg-turbo's djpeg and cjpeg run with the same settings, and the
 * tests also cover the size comparison text, the colour labels and their flags, and the status
 * line at each stage. Other tests check that calls made during a running job supersede it, that
 * sums for a large white page do not overflow, how errors are reported, and that failed saves
 * leave existing files as they were. Each test writes a picture with Photo, loads it, changes
 * options that re-encode the altered picture, then inspects that picture, the labels and the
 * status. The fixture fixes the quality at 75 before each test.
 */
#include "AsUser.h"
#include "EngineFixture.h"
#include "JpegFixtures.h"
#include "PnmFiles.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "ToolRunner.h"

#include "Dialogs.h"
#include "JPEGImage.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"
#include "Zoret_utilsImages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class RecompressTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Quality 75 matches the -quality 75 given to cjpeg in the byte-for-byte comparison.
        h.SetQuality(75);
    }
    // A photographic colour JPEG written by the program itself.
    std::string Photo(const std::string& name, int w = 120, int h = 80, bool progressive = false)
    {
        TJPEGImage j;
        j.CopyFrom(MakeTestPicture(w, h));
        // The original is written at quality 92, not the 75 the engine re-encodes at, so the saved
        // file never just repeats the original's coding.
        j.EncodeQuality = 92;
        j.EncodeProgressive = progressive;
        const std::string p = File(name);
        j.WriteToFile(p);
        return p;
    }
    std::string ASize() const { return v.laInfoASize->text().toStdString(); }
    std::string AColors() const { return v.laInfoAColors->text().toStdString(); }
};

// ---- The saved file against libjpeg-turbo's own programs ----------------------

struct ModeCase {
    // This name becomes the test's name and is what PrintTo shows.
    const char* name;
    TColorMode mode;
    bool progressive;
    // djpeg options for the original, and cjpeg options for the result.
    const char* djpeg;
    const char* cjpeg;
    // This says whether the decoded pixels are toned before cjpeg encodes them.
    bool sepia;
};

// PrintTo makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavedFileMatchesLibjpeg : public RecompressTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SavedFileMatchesLibjpeg, ByteForByte)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    const ModeCase c = GetParam();
    // Neither dimension is a multiple of 8, so partial blocks at the right and bottom edges are
    // part of the comparison.
    const std::string orig = Photo("photo.jpg", 121, 77);
    h.SetColorMode(c.mode);
    h.SetProgressive(c.progressive);
    h.LoadFile(orig);
    ASSERT_EQ(view.Status(), "(pronto!)");

    std::string decoded = File("decoded.pnm");
    // The reference starts from the original file, decoded with the case's options split into
    // words.
    ASSERT_TOOL_OK(RunTool("djpeg", Concat(Words(c.djpeg), {"-outfile", decoded, orig})));
    if (c.sepia) {
        // Tone the decoded pixels with depth 20, as the sepia mode does.
        TBitmap b = ReadPpm(decoded);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                uint8_t* p = b.ScanLine(y) + 3 * x;  // blue, green, red
                // Grey is the truncated mean; for example, blue 10, green 20 and red 40 give grey
                // 23, so the pixel becomes red 63, green 43 and blue 23.
                const int grey = (p[0] + p[1] + p[2]) / 3;
                // Bright pixels clip: a grey of 240 gives red and green both 255.
                p[2] = uint8_t(std::min(255, grey + 40));
                p[1] = uint8_t(std::min(255, grey + 20));
                p[0] = uint8_t(grey);
            }
        decoded = File("sepia.ppm");
        WritePpm(decoded, b);
    }
    const std::string ref = File("ref.jpg");
    ASSERT_TOOL_OK(
        RunTool("cjpeg", Concat(Concat({"-quality", "75", "-baseline"}, Words(c.cjpeg)), {"-outfile", ref, decoded})));

    const std::string saved = File("photo 001.jpg");
    h.SaveJpeg(saved);
    const auto bytes = ReadAll(saved);
    // Byte equality requires the same tables, Huffman coding and markers as cjpeg, not merely a
    // similar picture.
    EXPECT_EQ(bytes, ReadAll(ref));
    // The size shown is the length of what was saved.
    EXPECT_EQ(ASize(), SizeComparison(bytes.size(), uint32_t(ReadAll(orig).size())));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SavedFileMatchesLibjpeg,
    ::testing::Values(ModeCase{"Colour", cmRGB24, false, "-ppm", "", false},
                      ModeCase{"ColourProgressive", cmRGB24, true, "-ppm", "-progressive", false},
                      ModeCase{"Grey", cmGray, false, "-grayscale -colors 236 -pnm", "-grayscale", false},
                      ModeCase{"GreyProgressive", cmGray, true, "-grayscale -colors 236 -pnm",
                               "-grayscale -progressive", false},
                      ModeCase{"Sepia", cmSepia, false, "-ppm", "", true}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// The smallest-file coding in every colour mode: the saved file is what the
// size label shows, decodes to the copy's size, and is never larger than the
// optimized coding's.
TEST_F(RecompressTest, SmallestFileCodingInEveryColourMode)
{
    const std::string orig = Photo("photo.jpg", 121, 77);
    // Each pass reloads the same original so the modes do not build on one another.
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
        SCOPED_TRACE(int(mode));
        h.SetColorMode(mode);
        h.SetOptimizedCoding(true);
        h.LoadFile(orig);
        ASSERT_EQ(view.Status(), "(pronto!)");
        const std::string optimized = File("optimized.jpg");
        // The optimized coding is saved first; switching on the smallest coding then re-encodes
        // the same loaded picture.
        h.SaveJpeg(optimized);
        h.SetSmallestCoding(true);
        ASSERT_EQ(view.Status(), "(pronto!)");
        const std::string smallest = File("smallest.jpg");
        h.SaveJpeg(smallest);
        const auto bytes = ReadAll(smallest);
        EXPECT_LE(bytes.size(), ReadAll(optimized).size());
        EXPECT_EQ(ASize(), SizeComparison(bytes.size(), uint32_t(ReadAll(orig).size())));
        auto back = FromBytes(bytes);
        EXPECT_EQ(back->Width(), 121);
        EXPECT_EQ(back->Height(), 77);
        // Only the grey mode decodes as grey; sepia is stored in colour.
        EXPECT_EQ(back->IsGray(), mode == cmGray);
    }
}

// ---- Size comparison --------------------------------------------------------

TEST(SizeComparisonText, SignPercentageAndBand)
{
    // Fixing the separators makes SizeToText independent of the system's locale.
    SetSizeFormat(TSizeFormat{",", "."});
    struct Case {
        uint64_t size;
        uint32_t original;
        const char* suffix;
    } cases[] = {
        {1500, 2000, "  - 25%"}, {2300, 2000, "  + 15%"}, {2010, 2000, ""},     {7000, 8000, "  - 13%"},
        {990, 1000, ""},         {1010, 1000, ""},        {989, 1000, "  - 1%"}, {1011, 1000, "  + 1%"},
        {1234, 0, "  - 100%"},   {0, 5000, "  - 100%"},  {0, 0, "  - 100%"},     {9000, 8000, "  + 13%"},
    };
    // A difference of at most 1% adds no suffix: 990 and 1010 against 1000 show none, while 989
    // shows minus 1%. A half rounds up: 7000 against 8000 is 12.5%, shown as 13. A zero on either
    // side shows minus 100%.
    for (const Case& c : cases)
        EXPECT_EQ(SizeComparison(c.size, c.original), SizeToText(int32_t(c.size)) + c.suffix)
            << c.size << " of " << c.original;
}

// ---- Recompression ----------------------------------------------------------

TEST_F(RecompressTest, LabelsAndFlagsFollowTheColourMode)
{
    const std::string orig = Photo("p.jpg", 40, 30);
    struct Case {
        TColorMode mode;
        bool progressive;
        int flags;
        const char* pt;
        const char* en;
    } cases[] = {
        {cmRGB24, false, 1, "Colorido/RGB 24bits", "Color/RGB 24bits"},
        {cmRGB8, true, 2 | 16, "RGB 8bits 256 cores JPG Progressivo", "RGB 8bits 256 colors Progressive JPG"},
        {cmGray, true, 4 | 16, "256 tons de cinza JPG Progressivo", "256 Grayscale 8bits Progressive JPG"},
        {cmSepia, false, 8, "Sepia", "Sepia"},
    };
    h.LoadFile(orig);
    for (const Case& c : cases) {
        h.SetProgressive(c.progressive);
        h.SetColorMode(c.mode);
        // The flag is 1, 2, 4 or 8 for the four modes, and 16 is added in the progressive rows.
        EXPECT_EQ(v.laInfoAColors->Tag, c.flags);
        EXPECT_EQ(AColors(), c.pt);
        h.SetLanguage(lgEN);
        EXPECT_EQ(AColors(), c.en);
        // Portuguese is restored before the next case, whose labels are checked in Portuguese
        // first.
        h.SetLanguage(lgPTBR);
        ASSERT_NE(h.Altered(), nullptr);
        EXPECT_EQ(h.Altered()->IsGray(), c.mode == cmGray);
        EXPECT_EQ(h.Altered()->EncodeProgressive, c.progressive);
        EXPECT_FALSE(h.Altered()->HasBitmap()) << "the altered image holds only its encoded bytes";
    }
    EXPECT_EQ(view.Status(), "(pronto!)");
}

TEST_F(RecompressTest, PaneSharesTheEncodedBytesAndIsSizedWithRounding)
{
    h.LoadFile(Photo("p.jpg", 206, 100));
    auto* pane = dynamic_cast<TJPEGImage*>(v.imJpgAltered->Picture().Graphic());
    ASSERT_NE(pane, nullptr);
    // The pane holds its own TJPEGImage object, yet the next check shows it shares the encoded
    // data.
    EXPECT_NE(pane, h.Altered());
    EXPECT_EQ(pane->Data(), h.Altered()->Data());
    EXPECT_TRUE(h.HasAlteredJpeg());

    h.SetZoom(1);  // 50 %
    h.SetTargetWidth(103);
    // With 206 by 100 scaled to 103 wide, 103 × 100 / 206 gives a height of exactly 50.
    EXPECT_EQ(h.TargetHeight(), 50);
    EXPECT_EQ(v.imJpgAltered->width(), 52);  // 51.5 to the even neighbour
    h.SetTargetWidth(101);
    EXPECT_EQ(v.imJpgAltered->width(), 50);  // 50.5 to the even neighbour
    // The pane's width is halved by the zoom, but the altered picture keeps the target width.
    EXPECT_EQ(h.Altered()->Width(), 101);
}

TEST_F(RecompressTest, SepiaDepthAndIncrementalDisplayRebuildTheAlteredPicture)
{
    h.LoadFile(Photo("p.jpg", 48, 32, true));
    const std::vector<uint8_t> plain = h.Altered()->Bytes()->Bytes();

    // The depth is stored and the picture rebuilt in any mode; it shows only
    // in sepia.
    h.SetSepiaDepth(60);
    EXPECT_EQ(h.SepiaDepth(), 60);
    EXPECT_EQ(view.Status(), "(pronto!)");
    // Outside sepia the depth changes no bytes of the altered picture.
    EXPECT_EQ(h.Altered()->Bytes()->Bytes(), plain);
    h.SetColorMode(cmSepia);
    const std::vector<uint8_t> deep = h.Altered()->Bytes()->Bytes();
    h.SetSepiaDepth(0);
    EXPECT_NE(h.Altered()->Bytes()->Bytes(), deep);
    // Back in plain colour, so the bytes compared below are again those recorded at load.
    h.SetColorMode(cmRGB24);

    // Incremental display reaches the engine's altered image only; the pane's
    // copy decodes with the defaults, and the encoding does not change.
    h.SetIncrementalDisplay(true);
    EXPECT_TRUE(h.Altered()->IncrementalDecode);
    auto* pane = dynamic_cast<TJPEGImage*>(v.imJpgAltered->Picture().Graphic());
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->IncrementalDecode);
    EXPECT_EQ(h.Altered()->Bytes()->Bytes(), plain);
    h.SetIncrementalDisplay(false);
    EXPECT_FALSE(h.Altered()->IncrementalDecode);
}

TEST_F(RecompressTest, ZeroTargetSizeEncodesToNothing)
{
    const std::string orig = Photo("p.jpg", 64, 48);
    h.LoadFile(orig);
    h.SetTargetWidth(0);
    EXPECT_EQ(h.TargetHeight(), 0);
    // A zero size against any original gives minus 100%, as in the size comparison cases.
    EXPECT_EQ(ASize(), "0 kb  - 100%");
    EXPECT_EQ(view.Status(), "(pronto!)");
}

TEST_F(RecompressTest, StatusLineWalksThroughTheStages)
{
    const std::string orig = Photo("p.jpg", 32, 32);
    std::vector<std::string> seen;
    // Every status change is recorded in order, so the lists below also check that no stage is
    // skipped or repeated.
    QObject::connect(v.stbStatus, &QStatusBar::messageChanged,
                     [&](const QString& s) { seen.push_back(s.toStdString()); });
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> expect;
    } cases[] = {
        {"load", [&] { h.LoadFile(orig); },
         {"(compactando)", "(obtendo dados)", "(carregando dados)", "(pronto!)"}},
        {"english", [&] {
             h.SetLanguage(lgEN);
             h.SetProgressive(true);
         },
         {"(compacting)", "(getting data)", "(loading data)", "(ok)"}},
        {"bad quality", [&] { h.SetQuality(101); },
         {"(compacting)", "(getting data)", "(loading data)", "Range check error"}},
        {"no picture", [&] {
             h.ClearViews();
             // Without a picture, changing the mode shows only the error and runs no stage.
             h.SetColorMode(cmGray);
         }, {"Picture is not a JPG file!"}},
        {"quality without picture", [&] { h.SetQuality(30); }, {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        c.act();
        EXPECT_EQ(seen, c.expect) << c.name;
    }
}

TEST_F(RecompressTest, QualityOutOfRangeIsARangeError)
{
    h.LoadFile(Photo("p.jpg", 32, 32));
    h.SetTargetWidth(20);
    ASSERT_TRUE(h.HasAlteredJpeg());
    h.SetQuality(101);
    EXPECT_EQ(view.Status(), "Range check error");
    EXPECT_FALSE(h.Busy());
    // With quality still 101, any further change fails the same way.
    h.SetColorMode(cmGray);  // fails as well
    EXPECT_EQ(view.Status(), "Range check error");
    // The run stopped while encoding: no picture is shown or kept, and no
    // size describes one; the colour label names the mode that was chosen.
    EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
    EXPECT_EQ(h.Altered(), nullptr);
    EXPECT_EQ(ASize(), "");
    EXPECT_EQ(AColors(), "256 tons de cinza");
    // lfGray matches the 4 in the flags table, without the progressive bit.
    EXPECT_EQ(v.laInfoAColors->Tag, lfGray);
    EXPECT_FALSE(h.HasAlteredJpeg());
    // A low value is accepted and the run succeeds, unlike 101.
    h.SetQuality(0);  // stored as 1
    EXPECT_EQ(view.Status(), "(pronto!)");
    EXPECT_TRUE(h.HasAlteredJpeg());
}

TEST_F(RecompressTest, CallsDuringARunMakeItStaleAndTheNewestWins)
{
    // Not waited for, each call returns at once; what the running work
    // would have shown is never shown over the newest request's result.
    struct Case {
        const char* name;
        std::function<void()> during;
        std::function<void()> check;
    };
    std::string second;
    const Case cases[] = {
        {"options",
         [&] {
             h.SetQuality(10);
             h.SetColorMode(cmSepia);
         },
         [&] {
             EXPECT_EQ(h.Quality(), 10);
             EXPECT_EQ(h.ColorMode(), cmSepia);
             EXPECT_EQ(v.laInfoAColors->Tag, lfSepia);
         }},
        {"another file",
         [&] { h.LoadFile(second); },
         [&] {
             EXPECT_EQ(h.FileName(), second);
             ASSERT_NE(h.Original(), nullptr);
             EXPECT_EQ(h.Original()->Width(), 48);
         }},
        {"a missing file",
         [&] { h.LoadFile("/nonexistent.jpg"); },
         [&] {
             EXPECT_EQ(h.Original(), nullptr);
             EXPECT_EQ(h.Altered(), nullptr);
             EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
         }},
        {"ClearViews",
         [&] { h.ClearViews(); },
         [&] {
             EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
             EXPECT_EQ(h.Altered(), nullptr);
             EXPECT_FALSE(h.HasAlteredJpeg());
         }},
    };
    second = Photo("second.jpg", 48, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Waiting here makes the initial load finish before the call returns, so each case starts
        // from a completed picture at quality 75.
        h.SetWaitForWork(true);
        h.SetQuality(75);
        // A progressive 640 by 480 picture takes long enough to encode that the quality change
        // below is still running when the case's calls arrive.
        h.LoadFile(Photo("p.jpg", 640, 480, true));
        h.SetWaitForWork(false);
        h.SetQuality(50);
        EXPECT_TRUE(h.Busy());
        c.during();
        // This waits, up to 30 seconds, for the newest request to settle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.Busy(); }, 30000));
        c.check();
        // The missing file and ClearViews cases leave no altered picture, so there is nothing to
        // re-encode.
        if (!h.Altered())
            continue;
        EXPECT_EQ(view.Status(), "(pronto!)");
        const std::vector<uint8_t> shown = Encoded(*h.Altered());
        h.SetWaitForWork(true);
        // Re-encoding now, with the same settings and while waiting, must give the bytes already
        // shown; this proves the shown result came from the newest request and not from the stale
        // one.
        h.Recompress();
        EXPECT_EQ(Encoded(*h.Altered()), shown);
    }
}

TEST_F(RecompressTest, WhitePagePastThirtyTwoBitSumsConvertsTo256Colours)
{
    // More than 8 421 504 white pixels in one leaf used to overflow the
    // colour sums ("Integer overflow"); a scanned white page converts.
    const std::string orig = File("white.jpg");
    {
        // 2910 × 2900 is 8 439 000 pixels, past the count in the comment above.
        TBitmap white(2910, 2900, pf24bit);
        // RowBytes covers any row padding, so the whole buffer is white.
        std::fill(white.Bits(), white.Bits() + white.RowBytes() * 2900, 0xFF);
        TJPEGImage j;
        j.CopyFrom(white);
        j.EncodeQuality = 100;
        j.WriteToFile(orig);
    }
    h.LoadFile(orig);
    ASSERT_EQ(view.Status(), "(pronto!)");
    h.SetColorMode(cmRGB8);
    EXPECT_TRUE(dialogs.Messages.empty());
    EXPECT_EQ(view.Status(), "(pronto!)");
    ASSERT_NE(h.Altered(), nullptr);
    const TBitmap& b = h.Altered()->EnsureBitmap();
    EXPECT_EQ(b.Width(), 2910);
    for (int y : {0, 1450, 2899})
        for (int x : {0, 1455, 2909})
            EXPECT_GE(b.ScanLine(y)[3 * x], 0xFE) << x << "," << y;
}

TEST_F(RecompressTest, ConversionErrorIsShownInAMessageBox)
{
    // The 256-colour conversion cannot have its bitmap: the bitmap limit is
    // set just below the size of its 8-bit bitmap after the picture has
    // loaded (and been decoded).
    h.LoadFile(Photo("p.jpg", 64, 64));
    ASSERT_EQ(view.Status(), "(pronto!)");
    const uint64_t saved = MaxBitmapBytes();
    // The 8-bit bitmap of a 64 by 64 picture is one byte per pixel with no row padding, so one
    // byte less than 4096 refuses it. The limit is restored at once because the conversion ran
    // within SetColorMode.
    SetMaxBitmapBytes(64 * 64 - 1);
    h.SetColorMode(cmRGB8);
    SetMaxBitmapBytes(saved);
    char refusal[100];
    // The refusal text is formatted with the picture's width and height in Portuguese, the
    // language in use.
    std::snprintf(refusal, sizeof refusal, LimitMsg(lmPictureTooLarge, lgPTBR), 64, 64);
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0], refusal);
    EXPECT_EQ(view.Status(), refusal);
    EXPECT_FALSE(h.Busy());
    EXPECT_EQ(h.Altered(), nullptr);
    // Saving then reports a failure instead of writing anything.
    EXPECT_THROW(h.SaveJpeg(File("out.jpg")), Exception);
    EXPECT_THROW(h.ExportBitmap(File("out.bmp")), Exception);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("out.jpg"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("out.bmp"))));
}

// ---- Saving and exporting -----------------------------------------------------

TEST_F(RecompressTest, ExportBuildsTheBitmapOfTheColourMode)
{
    const std::string orig = Photo("p.jpg", 90, 60);
    h.LoadFile(orig);
    h.SetTargetWidth(45);
    ASSERT_EQ(h.TargetHeight(), 30);

    struct Case {
        TColorMode mode;
        int width, height, bits;
    } cases[] = {{cmRGB24, 45, 30, 24}, {cmRGB8, 45, 30, 8}, {cmGray, 45, 30, 8}, {cmSepia, 90, 60, 24}};
    for (const Case& c : cases) {
        h.SetColorMode(c.mode);
        const std::string out = File("out.bmp");
        h.ExportBitmap(out);
        TBitmap b;
        b.LoadFromFile(out);
        EXPECT_EQ(b.Width(), c.width) << c.mode;
        EXPECT_EQ(b.Height(), c.height) << c.mode;
        EXPECT_EQ(b.BitsPerPixel(), c.bits) << c.mode;
        // The export decoded the altered image, which keeps its pixels.
        EXPECT_EQ(h.Altered()->HasBitmap(), c.mode != cmSepia) << c.mode;
        if (c.mode == cmRGB8) {
            // The table is the octree table of the decoded altered picture.
            auto decoded = GraphicToBitmap(*h.Altered());
            // The colour table is compared with quantizing the decoded altered picture to 8 bits.
            auto quantized = QuantizeBitmap(*decoded, 8);
            EXPECT_EQ(b.ColorTable(), quantized->ColorTable());
        }
        if (c.mode == cmSepia) {
            // Pixel 10 of row 10 starts at byte 30, with bytes in blue, green, red order.
            const uint8_t* p = b.ScanLine(10) + 30;
            EXPECT_EQ(p[2], std::min(255, p[0] + 40));  // red = grey + 2 * 20
            EXPECT_EQ(p[1], std::min(255, p[0] + 20));  // green = grey + 20
        }
    }
}

TEST_F(RecompressTest, FailedSaveAndExportLeaveExistingFilesUntouched)
{
    // Quality 100 on 300 by 200 makes both outputs larger than the 8 KiB limit set below.
    h.SetQuality(100);
    h.LoadFile(Photo("p.jpg", 300, 200));
    const std::vector<uint8_t> keep(2000, 0x42);
    const std::string jpg = File("keep.jpg"), bmp = File("keep.bmp");
    WriteAll(jpg, keep);
    WriteAll(bmp, keep);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 8192;  // a disk that fills up after 8 KiB
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool jpgFailed = false, bmpFailed = false;
    try {
        h.SaveJpeg(jpg);
    } catch (const Exception&) {
        jpgFailed = true;
    }
    try {
        h.ExportBitmap(bmp);
    } catch (const Exception&) {
        bmpFailed = true;
    }
    // The limit and the handler are restored before the checks, so the rest of the run writes
    // normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(jpgFailed);
    EXPECT_TRUE(bmpFailed);
    EXPECT_EQ(ReadAll(jpg), keep);
    EXPECT_EQ(ReadAll(bmp), keep);
    // Hidden entries are listed too, so a temporary file left behind by either attempt would show
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"keep.bmp", "keep.jpg", "p.jpg"}));
    EXPECT_THROW(h.SaveJpeg(File("no-such-folder/x.jpg")), EFileError);
    EXPECT_THROW(h.ExportBitmap(File("no-such-folder/x.bmp")), EFileError);
}

TEST_F(RecompressTest, ReadOnlyFolderRefusesSaveAndExport)
{
    h.LoadFile(Photo("p.jpg", 64, 48));
    const std::string folder = File("locked");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::vector<uint8_t> keep(100, 7);
    WriteAll(folder + "/old.jpg", keep);
    ::chmod((folder + "/old.jpg").c_str(), 0666);
    ::chmod(dir.path().toStdString().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // The attempts run without privileges, since a privileged process would pass the folder's
    // read-only mode. The callback returns the number of refusals.
    const int r = RunUnprivileged([&] {
        int failures = 0;
        for (const char* name : {"/old.jpg", "/new.jpg"}) {
            try {
                h.SaveJpeg(folder + name);
            } catch (const EFileError&) {
                ++failures;
            }
        }
        try {
            h.ExportBitmap(folder + "/old.bmp");
        } catch (const EFileError&) {
            ++failures;
        }
        return failures;
    });
    ::chmod(folder.c_str(), 0755);
    // The three refusals are overwriting old.jpg, creating new.jpg and creating old.bmp.
    EXPECT_EQ(r, 3);
    EXPECT_EQ(ReadAll(folder + "/old.jpg"), keep);
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden), QStringList{"old.jpg"});
}

TEST_F(RecompressTest, NoAlteredPictureWithoutALoadedOne)
{
    EXPECT_FALSE(h.HasAlteredJpeg());
    h.LoadFile(File("missing.jpg"));
    EXPECT_FALSE(h.HasAlteredJpeg());
    // English is chosen so the refusal text can be compared exactly.
    h.SetLanguage(lgEN);
    try {
        h.SaveJpeg(File("x.jpg"));
        // Reaching this line means SaveJpeg did not throw.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "There is not a picture to save...");
    }
}

}  // namespace
