#include "JPEGImage.h"
#include "Zoret_uStrsLimits.h"

#include "OsUtils.h"
#include "Picture.h"
#include "JpegFixtures.h"
#include "PnmFiles.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "ToolRunner.h"
#include "WorkAbandon.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QDir>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <jpeglib.h>
#include <jerror.h>

namespace {

// Pixels of a PPM (P6) or PGM (P5) file as red, green, blue triples.
std::vector<uint8_t> ReadPnmRgb(const std::string& path, int& w, int& h)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    const bool gray = magic == "P5";
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * (gray ? 1 : 3));
    f.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (!gray)
        return raw;
    std::vector<uint8_t> rgb;
    rgb.reserve(raw.size() * 3);
    for (uint8_t v : raw)
        rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

// Pixels of a decoded bitmap as red, green, blue triples.
std::vector<uint8_t> BitmapRgb(const TBitmap& b)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(b.Width()) * size_t(b.Height()) * 3);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (b.PixelFormat() == pf8bit) {
                const TRGBQuad& c = b.ColorTable()[b.ScanLine(y)[x]];
                rgb.insert(rgb.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
            } else {
                const uint8_t* p = b.ScanLine(y) + 3 * x;
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        }
    return rgb;
}

int CountMarkers(const std::vector<uint8_t>& b, uint8_t marker)
{
    int n = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            ++n;
    return n;
}

class JPEGImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        RegisterJPEGFormat();
    }
    std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    QTemporaryDir dir;
};

// ---- Encoding ---------------------------------------------------------------

struct EncodeCase {
    int quality;
    bool gray;
    bool progressive;
    bool optimize = false;
};

class EncodeMatchesCjpeg : public JPEGImageTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeMatchesCjpeg, SameBytes)
{
    SKIP_UNLESS_TOOLS("cjpeg");
    const EncodeCase c = GetParam();
    TBitmap b = MakeTestPicture(101, 67);
    WritePpm(Path("in.ppm"), b);
    std::vector<std::string> args{"-quality", std::to_string(c.quality), "-baseline"};
    for (const auto& [on, option] : {std::pair{c.gray, "-grayscale"}, {c.progressive, "-progressive"},
                                      {c.optimize, "-optimize"}})
        if (on)
            args.push_back(option);
    ASSERT_TOOL_OK(RunTool("cjpeg", Concat(args, {"-outfile", Path("ref.jpg"), Path("in.ppm")})));

    TJPEGImage img;
    img.SetGrayMode(c.gray);  // changing it drops a bitmap, so set it first
    img.CopyFrom(b);
    img.EncodeQuality = c.quality;
    img.EncodeProgressive = c.progressive;
    img.EncodeOptimize = c.optimize;
    EXPECT_EQ(Encoded(img), ReadAll(Path("ref.jpg")));
}

INSTANTIATE_TEST_SUITE_P(QualityColourForm, EncodeMatchesCjpeg,
                         ::testing::Values(EncodeCase{80, false, false}, EncodeCase{80, true, false},
                                           EncodeCase{75, false, true}, EncodeCase{60, true, true},
                                           EncodeCase{1, false, false}, EncodeCase{100, false, false},
                                           EncodeCase{75, false, false, true}, EncodeCase{90, true, false, true},
                                           EncodeCase{75, false, true, true}));

TEST_F(JPEGImageTest, EncodingAnIndexedBitmapUsesItsTableColours)
{
    TBitmap b8(16, 8, pf8bit);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            b8.ScanLine(y)[x] = uint8_t((x * 16 + y * 7) % 256);
    TBitmap b24(b8);
    b24.SetPixelFormat(pf24bit);
    TJPEGImage a, b;
    a.CopyFrom(b8);
    b.CopyFrom(b24);
    EXPECT_EQ(Encoded(a), Encoded(b));
}

// A grey encoding reads an 8-bit bitmap of greys as grey levels, and one
// with colours in its table through their luminance: the bytes of its
// 24-bit copy either way, and cjpeg's from that copy.
TEST_F(JPEGImageTest, GreyEncodingOfAnIndexedBitmapGivesTheBytesOfItsColours)
{
    SKIP_UNLESS_TOOLS("cjpeg");
    TPalette greys(256), nearlyGreys(256);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t v = uint8_t((255 - i) * 7 / 8 + 13);
        greys[i] = TRGBQuad{v, v, v, 0};
        nearlyGreys[i] = TRGBQuad{v, v, uint8_t(i == 200 ? 255 - v : v), 0};
    }
    for (const auto& [name, table] : {std::pair{"greys", greys}, {"one colour among greys", nearlyGreys},
                                      {"colours", HalftonePalette()}}) {
        SCOPED_TRACE(name);
        TBitmap b8(37, 11, pf8bit);
        b8.SetColorTable(table);
        for (int y = 0; y < b8.Height(); ++y)
            for (int x = 0; x < b8.Width(); ++x)
                b8.ScanLine(y)[x] = uint8_t((x * 29 + y * 83) % 256);
        std::fill(b8.ScanLine(5), b8.ScanLine(5) + 9, uint8_t(200));
        TBitmap b24(b8);
        b24.SetPixelFormat(pf24bit);
        WritePpm(Path("in.ppm"), b24);
        ASSERT_TOOL_OK(RunTool("cjpeg", {"-quality", "80", "-baseline", "-grayscale", "-outfile", Path("ref.jpg"),
                                         Path("in.ppm")}));
        TJPEGImage img;
        img.SetGrayMode(true);
        img.CopyFrom(b8);
        img.EncodeQuality = 80;
        EXPECT_EQ(Encoded(img), ReadAll(Path("ref.jpg")));
    }
}

std::vector<std::vector<int>> QuantTables(const std::vector<uint8_t>& bytes)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&c, TRUE);
    std::vector<std::vector<int>> tables;
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        if (!c.quant_tbl_ptrs[t])
            continue;
        std::vector<int> v;
        for (int i = 0; i < DCTSIZE2; ++i)
            v.push_back(c.quant_tbl_ptrs[t]->quantval[i]);
        tables.push_back(v);
    }
    jpeg_destroy_decompress(&c);
    return tables;
}

TEST_F(JPEGImageTest, QualityMapsToTheStandardTables)
{
    // The luminance and chrominance tables of the JPEG standard (Annex K),
    // in natural order; quant tables in the file are stored zig-zag, but
    // the library hands them back in natural order.
    const int lum[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int chr[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    TBitmap b = MakeTestPicture(16, 16);
    auto tablesAt = [&](int q) {
        TJPEGImage img;
        img.CopyFrom(b);
        img.EncodeQuality = q;
        return QuantTables(Encoded(img));
    };
    auto t50 = tablesAt(50);
    ASSERT_EQ(t50.size(), 2u);
    EXPECT_EQ(t50[0], std::vector<int>(lum, lum + 64));
    EXPECT_EQ(t50[1], std::vector<int>(chr, chr + 64));
    for (const auto& t : tablesAt(100))
        EXPECT_EQ(t, std::vector<int>(64, 1));
    for (const auto& t : tablesAt(1))
        EXPECT_EQ(t, std::vector<int>(64, 255));
}

TEST_F(JPEGImageTest, ProgressiveScriptHasTenScansInColourAndSixInGrey)
{
    TBitmap b = MakeTestPicture(40, 30);
    TJPEGImage colour, grey;
    colour.CopyFrom(b);
    colour.EncodeProgressive = true;
    grey.SetGrayMode(true);
    grey.CopyFrom(b);
    grey.EncodeProgressive = true;
    EXPECT_EQ(CountMarkers(Encoded(colour), 0xDA), 10);
    auto g = Encoded(grey);
    EXPECT_EQ(CountMarkers(g, 0xDA), 6);
    EXPECT_TRUE(grey.IsGray());
    EXPECT_TRUE(FromBytes(g)->IsGray());
}

TEST_F(JPEGImageTest, EmptyImagesWriteNothingAndNeverEncodeTwice)
{
    TJPEGImage img;
    int events = 0;
    img.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) { ++events; };
    EXPECT_TRUE(Encoded(img).empty());
    ASSERT_NE(img.Bytes(), nullptr);
    EXPECT_EQ(img.Bytes()->Size(), 0u);
    EXPECT_TRUE(Encoded(img).empty());

    TJPEGImage zero;
    zero.OnProgress = img.OnProgress;
    zero.CopyFrom(TBitmap(0, 5, pf24bit));
    auto bytes = Encoded(zero);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(events, 0);
    auto back = FromBytes(bytes);
    EXPECT_EQ(back->Width(), 0);
    EXPECT_EQ(back->Height(), 0);
    // The first decode of zero bytes fails with the library's code for empty input.
    try {
        back->EnsureBitmap();
        FAIL() << "decoding zero bytes must fail";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Code(), JERR_INPUT_EMPTY);
        EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_INPUT_EMPTY) + ": Empty input file");
    }
}

TEST_F(JPEGImageTest, ReadBytesAreWrittenBackUnchanged)
{
    TBitmap b = MakeTestPicture(33, 21);
    for (bool progressive : {false, true}) {
        TJPEGImage src;
        src.CopyFrom(b);
        src.EncodeProgressive = progressive;
        auto bytes = Encoded(src);
        auto img = FromBytes(bytes);
        EXPECT_EQ(img->EncodeProgressive, progressive);
        EXPECT_EQ(img->Width(), 33);
        EXPECT_EQ(img->Height(), 21);
        img->EncodeQuality = 10;  // no re-encoding happens while bytes exist
        EXPECT_EQ(Encoded(*img), bytes);
        img->EnsureBitmap();
        EXPECT_EQ(Encoded(*img), bytes);
    }
}

// A filtered decode gives the plain decode with every 24-bit row passed
// through the filter once (also when an incremental decode writes the rows
// in several passes, and for four-component pictures converted here); an
// 8-bit decode is left as it is. The image keeps no bitmap, not even after
// a failed decode.
TEST_F(JPEGImageTest, FilteredDecodeChangesEachRowOnceAndKeepsNothing)
{
    const auto invert = [](const void*, uint8_t* row, int width) {
        for (int i = 0; i < 3 * width; ++i)
            row[i] = uint8_t(255 - row[i]);
    };
    struct Case {
        const char* name;
        bool progressive, incremental, grayMode, cmyk;
    } cases[] = {{"baseline", false, false, false, false},
                 {"progressive, incremental", true, true, false, false},
                 {"grey mode", false, false, true, false},
                 {"cmyk", false, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        if (c.cmyk) {
            if (!HaveTool("convert"))
                continue;
            WritePpm(Path("rgb.ppm"), MakeTestPicture(40, 24));
            ASSERT_TOOL_OK(RunTool("convert", {Path("rgb.ppm"), "-colorspace", "CMYK", Path("cmyk.jpg")}));
            bytes = ReadAll(Path("cmyk.jpg"));
        } else {
            TJPEGImage src;
            src.CopyFrom(MakeTestPicture(40, 24));
            src.EncodeProgressive = c.progressive;
            bytes = Encoded(src);
        }
        const auto settle = [&](TJPEGImage& img) {
            img.IncrementalDecode = c.incremental;
            img.SetGrayMode(c.grayMode);
        };
        auto plain = FromBytes(bytes);
        settle(*plain);
        TBitmap expected = plain->EnsureBitmap();
        if (!c.grayMode)
            for (int y = 0; y < expected.Height(); ++y)
                invert(nullptr, expected.ScanLine(y), expected.Width());

        auto img = FromBytes(bytes);
        settle(*img);
        const std::unique_ptr<TBitmap> got = img->DecodeFiltered(invert, nullptr);
        ASSERT_EQ(got->PixelFormat(), expected.PixelFormat());
        EXPECT_EQ(BitmapRgb(*got), BitmapRgb(expected));
        EXPECT_FALSE(img->HasBitmap());
    }

    // A decode the size limit refuses.
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(40, 24));
    auto img = FromBytes(Encoded(src));
    const uint64_t limit = TJPEGLimits::MaxPixels();
    TJPEGLimits::SetMaxPixels(100);
    EXPECT_THROW(img->DecodeFiltered(invert, nullptr), EJPEG);
    TJPEGLimits::SetMaxPixels(limit);
    EXPECT_FALSE(img->HasBitmap());
}

TEST_F(JPEGImageTest, WriteToFileReplacesTheTarget)
{
    TJPEGImage img;
    img.CopyFrom(MakeTestPicture(20, 10));
    WriteAll(Path("out.jpg"), {1, 2, 3});
    img.WriteToFile(Path("out.jpg"));
    EXPECT_EQ(ReadAll(Path("out.jpg")), Encoded(img));
    EXPECT_THROW(img.WriteToFile(Path("missing-folder/out.jpg")), EFileError);
}

// A write that fails half-way (here: the file-size limit of a full disk)
// leaves an existing target exactly as it was and no stray file behind.
TEST_F(JPEGImageTest, FailedWriteLeavesTheTargetUntouched)
{
    TJPEGImage img;
    img.EncodeQuality = 100;
    img.CopyFrom(MakeTestPicture(200, 200));
    const std::vector<uint8_t> original(3000, 0x5A);
    WriteAll(Path("photo.jpg"), original);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        img.WriteToFile(Path("photo.jpg"));
    } catch (const EFileError& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("photo.jpg"), std::string::npos) << e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadAll(Path("photo.jpg")), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
}

// ---- Decoding -------------------------------------------------------------

struct DecodeCase {
    const char* name;
    bool grayData;     // the file itself is one-component
    bool grayMode;     // decode with GrayMode
    bool progressive;  // file form
    bool incremental;  // scan-by-scan decode
    TJPEGScale scale;
    bool fast;
    const char* djpegArgs;
    bool palette = false;  // DecodeDepth ddPalette
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeMatchesDjpeg : public JPEGImageTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeMatchesDjpeg, SamePixels)
{
    SKIP_UNLESS_TOOLS("djpeg");
    const DecodeCase c = GetParam();
    TJPEGImage src;
    src.SetGrayMode(c.grayData);
    src.CopyFrom(MakeTestPicture(93, 59));
    src.EncodeProgressive = c.progressive;
    src.EncodeQuality = 85;
    auto bytes = Encoded(src);
    WriteAll(Path("in.jpg"), bytes);
    ASSERT_TOOL_OK(RunTool("djpeg", Concat(Words(c.djpegArgs), {"-outfile", Path("ref.pnm"), Path("in.jpg")})));
    int w = 0, h = 0;
    auto ref = ReadPnmRgb(Path("ref.pnm"), w, h);

    auto img = FromBytes(bytes);
    img->SetGrayMode(c.grayMode);
    img->SetDecodeScale(c.scale);
    img->SetDecodeSpeed(c.fast ? dsFast : dsAccurate);
    img->IncrementalDecode = c.incremental;
    img->DecodeDepth = c.palette ? ddPalette : ddTrueColor;
    EXPECT_EQ(img->Width(), w);
    EXPECT_EQ(img->Height(), h);
    TBitmap& b = img->EnsureBitmap();
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    EXPECT_EQ(b.PixelFormat(), c.grayData || c.grayMode || c.palette ? pf8bit : pf24bit);
    EXPECT_EQ(BitmapRgb(b), ref);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeMatchesDjpeg,
    ::testing::Values(DecodeCase{"Baseline", false, false, false, false, scFull, false, "-ppm"},
                      DecodeCase{"Progressive", false, false, true, false, scFull, false, "-ppm"},
                      DecodeCase{"ProgressiveIncremental", false, false, true, true, scFull, false, "-ppm"},
                      DecodeCase{"Half", false, false, false, false, scHalf, false, "-scale 1/2 -ppm"},
                      DecodeCase{"Eighth", false, false, true, false, scEighth, false, "-scale 1/8 -ppm"},
                      DecodeCase{"FastDct", false, false, false, false, scFull, true, "-dct fast -ppm"},
                      DecodeCase{"GreyOutput", false, true, false, false, scFull, false, "-grayscale -colors 236 -pnm"},
                      DecodeCase{"GreyFile", true, false, false, false, scFull, false, "-colors 236 -pnm"},
                      DecodeCase{"GreyFileProgressiveIncremental", true, false, true, true, scFull, false,
                                 "-colors 236 -pnm"},
                      DecodeCase{"Palette", false, false, false, false, scFull, false, "-colors 236 -ppm", true},
                      DecodeCase{"PaletteFast", false, false, false, false, scFull, true,
                                 "-colors 236 -dct fast -onepass -dither ordered -ppm", true},
                      DecodeCase{"PaletteProgressiveIncremental", false, false, true, true, scFull, false,
                                 "-colors 236 -ppm", true}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// The error diffusion into 236 greys carries errors along each row and down
// to the next, whose direction alternates; narrow, odd and wide pictures
// (rows of whole and broken 16- and 64-pixel groups) of
// slow ramps with grain (most values fall between two greys) decode to
// djpeg's pixels, from colour data in grey mode and from grey data.
TEST_F(JPEGImageTest, GreyDecodesMatchDjpegAtEveryWidth)
{
    SKIP_UNLESS_TOOLS("djpeg");
    for (const TPoint size : {TPoint{1, 9}, TPoint{2, 3}, TPoint{3, 2}, TPoint{16, 5}, TPoint{17, 6}, TPoint{64, 4},
                              TPoint{65, 4}, TPoint{130, 5}, TPoint{403, 21}}) {
        TBitmap b(size.X, size.Y, pf24bit);
        uint32_t seed = 7;
        for (int y = 0; y < size.Y; ++y)
            for (int x = 0; x < size.X; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int v = std::clamp((x * 255) / std::max(1, size.X - 1) + int((seed >> 16) % 5) - 2, 0, 255);
                uint8_t* p = b.ScanLine(y) + 3 * x;
                p[0] = uint8_t(v);
                p[1] = uint8_t(255 - v);
                p[2] = uint8_t((v + 3 * y) & 255);
            }
        for (bool greyData : {false, true}) {
            SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + (greyData ? " grey data" : ""));
            TJPEGImage src;
            src.SetGrayMode(greyData);
            src.CopyFrom(b);
            src.EncodeQuality = 97;
            const auto bytes = Encoded(src);
            WriteAll(Path("in.jpg"), bytes);
            ASSERT_TOOL_OK(RunTool("djpeg", {"-grayscale", "-colors", "236", "-pnm", "-outfile", Path("ref.pnm"),
                                             Path("in.jpg")}));
            int w = 0, h = 0;
            const auto ref = ReadPnmRgb(Path("ref.pnm"), w, h);
            auto img = FromBytes(bytes);
            img->SetGrayMode(!greyData);
            const TBitmap& d = img->EnsureBitmap();
            ASSERT_EQ(d.PixelFormat(), pf8bit);
            EXPECT_EQ(BitmapRgb(d), ref);
            // The kept grey decode of an image is the same decode.
            EXPECT_EQ(BitmapRgb(FromBytes(bytes)->GreyDecode()), ref);
        }
    }
}

TEST_F(JPEGImageTest, GreyDataDecodesTo236EvenlySpacedGreys)
{
    TJPEGImage src;
    src.SetGrayMode(true);
    src.CopyFrom(MakeTestPicture(64, 64));
    auto img = FromBytes(Encoded(src));
    EXPECT_TRUE(img->IsGray());
    EXPECT_FALSE(img->GrayMode());
    TBitmap& b = img->EnsureBitmap();
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    const TPalette& t = b.ColorTable();
    EXPECT_EQ(t[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(t[235], (TRGBQuad{255, 255, 255, 0}));
    for (int i = 0; i < 236; ++i) {
        const int v = (i * 255 + 235 / 2) / 235;
        EXPECT_EQ(t[size_t(i)], (TRGBQuad{uint8_t(v), uint8_t(v), uint8_t(v), 0})) << i;
    }
    ASSERT_TRUE(img->Palette().has_value());
    EXPECT_EQ(*img->Palette(), t);
    EXPECT_TRUE(img->PaletteModified);
}

TEST_F(JPEGImageTest, SettingsWithSideEffectsDropTheBitmapOnlyOnChange)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(16, 16));
    auto img = FromBytes(Encoded(src));
    int changes = 0;
    img->OnChange = [&](TObject*) { ++changes; };
    img->EnsureBitmap();
    img->SetGrayMode(false);
    img->SetDecodeSpeed(dsAccurate);
    img->SetDecodeScale(scFull);
    EXPECT_TRUE(img->HasBitmap());
    EXPECT_EQ(changes, 0);
    img->SetGrayMode(true);
    EXPECT_FALSE(img->HasBitmap());
    EXPECT_EQ(changes, 1);
    img->EnsureBitmap();
    img->SetDecodeScale(scQuarter);
    EXPECT_FALSE(img->HasBitmap());
    EXPECT_EQ(img->Width(), 4);
    img->EnsureBitmap();
    img->SetDecodeSpeed(dsFast);
    EXPECT_FALSE(img->HasBitmap());
    EXPECT_THROW(img->SetWidth(10), EInvalidGraphicOperation);
    try {
        img->SetHeight(10);
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "Cannot change the size of a JPEG image");
    }
}

TEST_F(JPEGImageTest, CopiesShareTheBytesButNotTheSettings)
{
    TJPEGImage src;
    src.SetGrayMode(true);
    src.CopyFrom(MakeTestPicture(16, 16));
    src.IncrementalDecode = true;
    src.EncodeQuality = 40;
    src.Encode();
    TJPEGImage copy;
    copy.CopyFrom(src);
    EXPECT_FALSE(copy.GrayMode());
    EXPECT_FALSE(copy.IncrementalDecode);
    EXPECT_EQ(copy.EncodeQuality, 90);
    EXPECT_EQ(copy.Data(), src.Data());
    EXPECT_EQ(copy.Bytes(), src.Bytes());
    ASSERT_TRUE(copy.HasBitmap());
    EXPECT_NE(copy.Decoded(), src.Decoded());

    // Encoding again starts a new record; the copy keeps the old bytes.
    auto before = Encoded(copy);
    src.EncodeQuality = 90;
    src.Encode();
    EXPECT_NE(copy.Data(), src.Data());
    EXPECT_EQ(Encoded(copy), before);

    // A bitmap copy drops the bytes and keeps the settings.
    src.CopyFrom(MakeTestPicture(8, 8));
    EXPECT_EQ(src.Bytes(), nullptr);
    EXPECT_TRUE(src.GrayMode());
}

TEST_F(JPEGImageTest, CutOffDataDecodesAndBadDataFails)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(64, 48));
    for (bool progressive : {false, true}) {
        src.EncodeProgressive = progressive;
        src.Encode();
        auto bytes = Encoded(src);
        // Cut inside entropy-coded data: in the middle of the (single)
        // baseline scan, a little way into the last progressive scan, and
        // one byte before the end.
        size_t lastSos = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
                lastSos = i;
        const size_t inside = progressive ? lastSos + 40 : (lastSos + bytes.size()) / 2;
        for (size_t keep : {inside, bytes.size() - 1}) {
            auto img = FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
            EXPECT_NO_THROW(img->EnsureBitmap()) << keep;
            EXPECT_EQ(img->EnsureBitmap().Width(), 64);
        }
    }
    // Not JPEG at all: the header read fails with the library's code.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    try {
        FromBytes(png);
        FAIL();
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
        EXPECT_EQ(e.Code(), JERR_NO_SOI);
    }
}

// A valid baseline header declaring an enormous picture, without data.
std::vector<uint8_t> HugeHeader(int w, int h)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(8, 8));
    auto b = Encoded(src);
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = uint8_t(h >> 8);
            b[i + 6] = uint8_t(h);
            b[i + 7] = uint8_t(w >> 8);
            b[i + 8] = uint8_t(w);
            break;
        }
    return b;
}

TEST_F(JPEGImageTest, EnormousPictureFailsClearly)
{
    // In the language of the limit messages at the time of the decode.
    for (TLang lang : {lgEN, lgPTBR}) {
        SetLimitMsgLang(lang);
        auto img = FromBytes(HugeHeader(65000, 65000));
        EXPECT_EQ(img->Width(), 65000);
        char want[200];
        std::snprintf(want, sizeof want, LimitMsg(lmJpegTooLarge, lang), 65000u, 65000u);
        try {
            img->EnsureBitmap();
            FAIL();
        } catch (const EJPEG& e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
    EXPECT_EQ(std::string(LimitMsg(lmJpegTooLarge, lgEN)), "JPEG picture too large (%u x %u pixels)");
}

// ---- Progress -------------------------------------------------------------

struct Event {
    TProgressStage stage;
    int percent;
    bool redraw;
    TRect r;
};

uint32_t g_fakeNow = 0;
uint32_t FakeClock()
{
    return g_fakeNow += 600;
}

TEST_F(JPEGImageTest, QuickDecodeRaisesOnlyStartAndEnd)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(64, 64));
    auto img = FromBytes(Encoded(src));
    std::vector<Event> ev;
    img->OnProgress = [&](TObject*, TProgressStage s, uint8_t p, bool rd, const TRect& r, const std::string& m) {
        EXPECT_TRUE(m.empty());
        ev.push_back({s, p, rd, r});
    };
    img->EnsureBitmap();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].stage, psStarting);
    EXPECT_EQ(ev[0].percent, 0);
    EXPECT_EQ(ev[1].stage, psEnding);
    EXPECT_EQ(ev[1].percent, 100);
    EXPECT_FALSE(ev[1].redraw);  // a 24-bit result has no colour table
}

TEST_F(JPEGImageTest, SlowBufferedDecodeReportsBandsMovingDown)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(64, 512));
    src.EncodeProgressive = true;
    auto img = FromBytes(Encoded(src));
    img->IncrementalDecode = true;
    std::vector<Event> ev;
    img->OnProgress = [&](TObject*, TProgressStage s, uint8_t p, bool rd, const TRect& r, const std::string&) {
        ev.push_back({s, p, rd, r});
    };
    g_fakeNow = 0;
    SetTickCountSource(FakeClock);
    img->EnsureBitmap();
    SetTickCountSource(nullptr);

    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front().stage, psStarting);
    EXPECT_EQ(ev.back().stage, psEnding);
    int running = 0, lastPercent = -1, lastBottom = 0;
    bool wrapped = false;
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        const Event& e = ev[i];
        ASSERT_EQ(e.stage, psRunning);
        ++running;
        EXPECT_NE(e.percent, lastPercent);
        EXPECT_EQ(e.r.Left, 0);
        EXPECT_EQ(e.r.Right, 64);
        EXPECT_LE(e.r.Top, e.r.Bottom);
        EXPECT_EQ(e.redraw, e.r.Bottom - e.r.Top >= 4);
        // Each band starts where the previous one ended; when a new pass
        // has begun it runs from there to the bottom of the picture.
        if (running > 1 && lastBottom != 512) {
            EXPECT_EQ(e.r.Top, lastBottom);
        }
        wrapped = wrapped || (e.r.Bottom == 512 && e.r.Top > 0);
        lastPercent = e.percent;
        lastBottom = e.r.Bottom;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_GT(running, 2);
}

// A decode made stale while it draws a pass stops there: it reports no
// further progress and reads no further scan (the whole file has more), and the picture keeps no
// failure from it, so that a later decode that is wanted gives the whole
// picture.
TEST_F(JPEGImageTest, StaleDecodeStopsAtTheDrawnPass)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(256, 512));
    src.EncodeProgressive = true;
    auto img = FromBytes(Encoded(src));
    img->IncrementalDecode = true;
    std::atomic<uint64_t> latest{1};
    int drawn = 0, afterStale = 0;
    img->OnProgress = [&](TObject*, TProgressStage s, uint8_t, bool redraw, const TRect&, const std::string&) {
        if (latest != 1 && s == psRunning)
            ++afterStale;
        if (redraw && s == psRunning && ++drawn == 1)
            latest = 2;
    };
    g_fakeNow = 0;
    SetTickCountSource(FakeClock);
    {
        TAbandonScope scope(latest, 1);
        EXPECT_THROW(img->EnsureBitmap(), EAbandoned);
    }
    SetTickCountSource(nullptr);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(afterStale, 0);
    EXPECT_LE(img->LastDecodeStats().displayPasses, 1);
    const int scansRead = img->LastDecodeStats().scans;
    EXPECT_FALSE(img->HasBitmap());

    img->OnProgress = nullptr;
    EXPECT_EQ(BitmapRgb(img->EnsureBitmap()), BitmapRgb(FromBytes(Encoded(src))->EnsureBitmap()));
    EXPECT_LT(scansRead, img->LastDecodeStats().scans);
}

TEST_F(JPEGImageTest, EncodeRaisesStartAndEndWithEmptyBand)
{
    TJPEGImage img;
    img.CopyFrom(MakeTestPicture(32, 32));
    std::vector<Event> ev;
    img.OnProgress = [&](TObject*, TProgressStage s, uint8_t p, bool rd, const TRect& r, const std::string&) {
        ev.push_back({s, p, rd, r});
    };
    img.Encode();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].stage, psStarting);
    EXPECT_EQ(ev[1].stage, psEnding);
    EXPECT_EQ(ev[1].percent, 100);
    EXPECT_TRUE(ev[1].r.IsEmpty());
}

TEST_F(JPEGImageTest, ErrorInAProgressHandlerEndsTheDecodeCleanly)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(64, 256));
    src.EncodeProgressive = true;
    auto img = FromBytes(Encoded(src));
    int endings = 0;
    img->OnProgress = [&](TObject*, TProgressStage s, uint8_t p, bool, const TRect&, const std::string&) {
        if (s == psRunning)
            throw Exception("stop");
        if (s == psEnding) {
            ++endings;
            EXPECT_EQ(p, 0);
        }
    };
    g_fakeNow = 0;
    SetTickCountSource(FakeClock);
    EXPECT_THROW(img->EnsureBitmap(), Exception);
    SetTickCountSource(nullptr);
    EXPECT_EQ(endings, 1);
    // No partly filled bitmap stays; the handler's error is not the
    // picture's, so the next decode runs again and succeeds.
    EXPECT_FALSE(img->HasBitmap());
    img->OnProgress = nullptr;
    EXPECT_EQ(img->EnsureBitmap().Height(), 256);
}

// ---- Picture loader -------------------------------------------------------

TEST_F(JPEGImageTest, LoaderOpensJpgAndJpegInAnyCase)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(12, 7));
    auto bytes = Encoded(src);
    for (const char* name : {"a.jpg", "b.JPEG", "c.Jpg"}) {
        WriteAll(Path(name), bytes);
        TPicture pic;
        pic.LoadFromFile(Path(name));
        auto* j = dynamic_cast<TJPEGImage*>(pic.Graphic());
        ASSERT_NE(j, nullptr) << name;
        EXPECT_EQ(j->Width(), 12);
        EXPECT_EQ(Encoded(*j), bytes);
    }
    EXPECT_EQ(TPicture::FileFormatDescription("JPG"), "JPEG Image File");
    WriteAll(Path("d.jp2"), bytes);
    TPicture pic;
    try {
        pic.LoadFromFile(Path("d.jp2"));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.jp2)");
    }
}

}  // namespace

namespace {

// Four-component pictures (as Adobe programs write them, with inverted
// inks) are shown in their own colours, in colour and in grey.
TEST_F(JPEGImageTest, CmykPicturesShowTheirColours)
{
    SKIP_UNLESS_TOOLS("convert");
    const uint8_t colours[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {128, 128, 128}};
    TBitmap b(64, 16, pf24bit);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* c = colours[x / 16];
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
        }
    WritePpm(Path("rgb.ppm"), b);
    ASSERT_TOOL_OK(RunTool("convert", {Path("rgb.ppm"), "-colorspace", "CMYK", "-quality", "95", Path("cmyk.jpg")}));
    auto bytes = ReadAll(Path("cmyk.jpg"));
    for (bool grey : {false, true}) {
        auto img = FromBytes(bytes);
        img->SetGrayMode(grey);
        TBitmap& d = img->EnsureBitmap();
        ASSERT_EQ(d.PixelFormat(), grey ? pf8bit : pf24bit);
        for (int patch = 0; patch < 4; ++patch) {
            const uint8_t* want = colours[patch];
            const int x = patch * 16 + 8, y = 8;
            if (grey) {
                const int lum = (want[0] * 299 + want[1] * 587 + want[2] * 114) / 1000;
                const TRGBQuad& q = d.ColorTable()[d.ScanLine(y)[x]];
                EXPECT_NEAR(q.rgbRed, lum, 12) << patch;
                EXPECT_EQ(q.rgbRed, q.rgbBlue);
            } else {
                const uint8_t* p = d.ScanLine(y) + 3 * x;
                EXPECT_NEAR(p[2], want[0], 12) << patch;
                EXPECT_NEAR(p[1], want[1], 12) << patch;
                EXPECT_NEAR(p[0], want[2], 12) << patch;
            }
        }
    }
}

}  // namespace

namespace {

TEST_F(JPEGImageTest, GivenPaletteIsUsedForPaletteDecodesAndDroppedOtherwise)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(40, 24));
    TMemoryStream s;
    src.WriteToStream(s);
    const auto bytes = s.Bytes();

    auto img = FromBytes(bytes);
    img->DecodeDepth = ddPalette;
    EXPECT_FALSE(img->Palette().has_value());
    img->SetPalette(HalftonePalette());
    EXPECT_EQ(img->Palette(), TOptPalette(HalftonePalette()));
    TBitmap& b = img->EnsureBitmap();
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.ColorTable(), HalftonePalette());
    // The decode quantized to exactly the given colours: the picture is
    // far from uniform, so many of them are used.
    std::vector<bool> used(256);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            used[b.ScanLine(y)[x]] = true;
    EXPECT_GT(std::count(used.begin(), used.end(), true), 10);

    // Handing the same palette again keeps the bitmap; another one drops it.
    img->SetPalette(HalftonePalette());
    EXPECT_TRUE(img->HasBitmap());
    TPalette other = HalftonePalette();
    other[0].rgbRed = 1;
    img->SetPalette(other);
    EXPECT_FALSE(img->HasBitmap());

    // A true-colour decode forgets a given palette.
    auto tc = FromBytes(bytes);
    tc->SetPalette(HalftonePalette());
    EXPECT_EQ(tc->EnsureBitmap().PixelFormat(), pf24bit);
    EXPECT_FALSE(tc->Palette().has_value());
}

}  // namespace

// ---- Pixel buffers used again ---------------------------------------------------

// A decode into the buffer another bitmap let go of (dirty with other
// pixels) writes every pixel: the result is djpeg's, whatever was there.
class DecodeIntoUsedBuffer : public JPEGImageTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeIntoUsedBuffer, GivesDjpegsPixelsInTheSameMemory)
{
    SKIP_UNLESS_TOOLS("djpeg");
    const DecodeCase c = GetParam();
    // Large enough for a buffer kept for the next bitmap, 8-bit ones too.
    const int w = 1536, h = 760;
    TJPEGImage src;
    src.SetGrayMode(c.grayData);
    src.CopyFrom(MakeTestPicture(w, h, 7));
    src.EncodeProgressive = c.progressive;
    src.EncodeQuality = 80;
    const auto bytes = Encoded(src);
    WriteAll(Path("in.jpg"), bytes);
    ASSERT_TOOL_OK(RunTool("djpeg", Concat(Words(c.djpegArgs), {"-outfile", Path("ref.pnm"), Path("in.jpg")})));
    int rw = 0, rh = 0;
    const auto ref = ReadPnmRgb(Path("ref.pnm"), rw, rh);

    const TPixelFormat pf = c.grayData || c.grayMode || c.palette ? pf8bit : pf24bit;
    const uint8_t* used = nullptr;
    {
        TBitmap dirty(w, h, pf);
        std::memset(dirty.Bits(), 0xA5, dirty.RowBytes() * size_t(h));
        used = dirty.Bits();
    }
    // Holds the memory the system would hand out next, so that the decode
    // finds the same buffer only by being given it.
    std::vector<uint8_t> blocker(size_t(w) * h * 3, 1);

    auto img = FromBytes(bytes);
    img->SetGrayMode(c.grayMode);
    img->IncrementalDecode = c.incremental;
    img->DecodeDepth = c.palette ? ddPalette : ddTrueColor;
    TBitmap& b = img->EnsureBitmap();
    EXPECT_EQ(b.Bits(), used) << "the decode takes the buffer let go of";
    ASSERT_EQ(b.PixelFormat(), pf);
    EXPECT_EQ(BitmapRgb(b), ref);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeIntoUsedBuffer,
    ::testing::Values(DecodeCase{"Baseline", false, false, false, false, scFull, false, "-ppm"},
                      DecodeCase{"ProgressiveIncremental", false, false, true, true, scFull, false, "-ppm"},
                      DecodeCase{"GreyOutput", false, true, false, false, scFull, false, "-grayscale -colors 236 -pnm"},
                      DecodeCase{"Palette", false, false, false, false, scFull, false, "-colors 236 -ppm", true}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// A picture of several scans gives its coefficient rows back as the last
// pass goes past them. Tall enough for many rows of blocks to go (a row of
// the luminance's blocks is four pages), the picture still decodes to djpeg's
// pixels: in one pass and pass by pass, into 236 greys and a palette of 236
// colours (whose first pass reads every row before the last one), and cut
// short, where block smoothing reads the rows of blocks above the one
// decoded.
struct PassedRowsCase {
    const char* name;
    bool grayData;
    bool incremental;
    bool palette;
    bool cut;
    const char* djpegArgs;
};

class DecodeGivingRowsBack : public JPEGImageTest, public ::testing::WithParamInterface<PassedRowsCase> {};

TEST_P(DecodeGivingRowsBack, GivesDjpegsPixels)
{
    SKIP_UNLESS_TOOLS("djpeg");
    const PassedRowsCase c = GetParam();
    TJPEGImage src;
    src.SetGrayMode(c.grayData);
    src.CopyFrom(MakeTestPicture(1024, 1400, 3));
    src.EncodeProgressive = true;
    src.EncodeQuality = 85;
    auto bytes = Encoded(src);
    if (c.cut) {
        // A little way into the scan before the last: the finest bits of
        // some coefficients are missing, which block smoothing makes up for.
        std::vector<size_t> scans;
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
                scans.push_back(i);
        ASSERT_GE(scans.size(), 3u);
        bytes.resize(scans[scans.size() - 2] + (scans.back() - scans[scans.size() - 2]) / 3);
    }
    WriteAll(Path("in.jpg"), bytes);
    // djpeg warns of a file cut short with status 2, the picture written.
    const ToolRun djpeg = RunTool("djpeg", Concat(Words(c.djpegArgs), {"-outfile", Path("ref.pnm"), Path("in.jpg")}));
    ASSERT_TRUE(djpeg.Started);
    ASSERT_EQ(djpeg.ExitCode, c.cut ? 2 : 0) << djpeg.Describe();
    int w = 0, h = 0;
    const auto ref = ReadPnmRgb(Path("ref.pnm"), w, h);

    auto img = FromBytes(bytes);
    img->IncrementalDecode = c.incremental;
    img->DecodeDepth = c.palette ? ddPalette : ddTrueColor;
    TBitmap& b = img->EnsureBitmap();
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    EXPECT_EQ(img->DataCut(), c.cut);
    EXPECT_EQ(BitmapRgb(b), ref);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeGivingRowsBack,
    ::testing::Values(PassedRowsCase{"OnePass", false, false, false, false, "-ppm"},
                      PassedRowsCase{"PassByPass", false, true, false, false, "-ppm"},
                      PassedRowsCase{"CutShort", false, false, false, true, "-ppm"},
                      PassedRowsCase{"CutShortPassByPass", false, true, false, true, "-ppm"},
                      PassedRowsCase{"GreyFile", true, false, false, false, "-colors 236 -pnm"},
                      PassedRowsCase{"Palette", false, false, true, false, "-colors 236 -ppm"}),
    [](const ::testing::TestParamInfo<PassedRowsCase>& i) { return std::string(i.param.name); });

// Stretched row by row as they are encoded, pixels give the bytes of a
// bitmap they were first stretched into: shrunk, enlarged, one side kept,
// from 24- and 8-bit pixels, in colour and grey.
TEST_F(JPEGImageTest, EncodingStretchedPixelsGivesTheBytesOfAStretchedCopy)
{
    TBitmap colour = MakeTestPicture(61, 37, 3);
    TBitmap indexed = colour;
    indexed.SetPixelFormat(pf8bit);
    for (const TBitmap* pixels : {&colour, &indexed})
        for (const TPoint size : {TPoint{45, 27}, TPoint{130, 75}, TPoint{61, 20}, TPoint{20, 37}, TPoint{1, 1}})
            for (bool grey : {false, true}) {
                SCOPED_TRACE(std::to_string(pixels->BitsPerPixel()) + " bits to " + std::to_string(size.X) + "x" +
                             std::to_string(size.Y) + (grey ? " grey" : ""));
                TBitmap drawn(size.X, size.Y, pf24bit);
                StretchDrawBitmap(drawn, TRect{0, 0, size.X, size.Y}, *pixels);
                TJPEGImage copy;
                copy.SetGrayMode(grey);
                copy.CopyFrom(drawn);
                TJPEGImage rows;
                rows.SetGrayMode(grey);
                rows.EncodeStretched(*pixels, size.X, size.Y);
                EXPECT_FALSE(rows.HasBitmap());
                EXPECT_EQ(Encoded(rows), Encoded(copy));
                EXPECT_EQ(rows.Width(), size.X);
                EXPECT_EQ(rows.Height(), size.Y);
            }
    // A side of 0 gives no bytes; a size no bitmap may have is refused.
    TJPEGImage none;
    none.EncodeStretched(colour, 0, 10);
    EXPECT_TRUE(Encoded(none).empty());
    EXPECT_THROW(none.EncodeStretched(colour, -1, 10), EInvalidGraphicOperation);
    EXPECT_THROW(none.EncodeStretched(colour, 60000, 60000), EPictureTooLarge);
}

// With the smallest-file coding as well: its own coder is given the
// stretched pixels, never the pixels before the stretch (shrunk and
// enlarged, in colour and grey).
TEST_F(JPEGImageTest, EncodingStretchedPixelsInTheSmallestCodingGivesTheBytesOfAStretchedCopy)
{
    const TBitmap colour = MakeTestPicture(61, 37, 3);
    for (const TPoint size : {TPoint{60, 36}, TPoint{45, 27}, TPoint{80, 48}, TPoint{130, 75}})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + (grey ? " grey" : ""));
            TBitmap drawn(size.X, size.Y, pf24bit);
            StretchDrawBitmap(drawn, TRect{0, 0, size.X, size.Y}, colour);
            TJPEGImage copy;
            copy.SetGrayMode(grey);
            copy.EncodeSmallest = true;
            copy.CopyFrom(drawn);
            TJPEGImage rows;
            rows.SetGrayMode(grey);
            rows.EncodeSmallest = true;
            rows.EncodeStretched(colour, size.X, size.Y);
            EXPECT_EQ(Encoded(rows), Encoded(copy));
            const auto read = FromBytes(Encoded(rows));
            EXPECT_EQ(read->Width(), size.X);
            EXPECT_EQ(read->Height(), size.Y);
        }
}

TEST_F(JPEGImageTest, EncodingPixelsWhereTheyAreGivesTheBytesOfACopy)
{
    // 24-bit and 8-bit pixels, colour and grey, baseline and progressive.
    TBitmap colour = MakeTestPicture(61, 37, 3);
    TBitmap indexed = colour;
    indexed.SetPixelFormat(pf8bit);
    for (const TBitmap* pixels : {&colour, &indexed})
        for (bool grey : {false, true})
            for (bool progressive : {false, true}) {
                TJPEGImage copy;
                copy.SetGrayMode(grey);
                copy.EncodeProgressive = progressive;
                copy.EncodeQuality = 70;
                copy.CopyFrom(*pixels);
                TJPEGImage inPlace;
                inPlace.SetGrayMode(grey);
                inPlace.EncodeProgressive = progressive;
                inPlace.EncodeQuality = 70;
                // An image that shares another's bytes gets bytes of its own.
                auto other = FromBytes(Encoded(copy));
                inPlace.ShareBytes(*other);
                inPlace.EncodeFrom(*pixels);
                EXPECT_FALSE(inPlace.HasBitmap());
                EXPECT_EQ(Encoded(inPlace), Encoded(copy)) << grey << progressive << pixels->BitsPerPixel();
                EXPECT_NE(inPlace.Data(), other->Data());
                EXPECT_EQ(inPlace.Width(), 61);
                EXPECT_EQ(inPlace.Height(), 37);
            }
}

// Grey levels handed to the library a row of blocks at a time, widened and
// filled down to whole blocks here, give the bytes the library makes of the
// same greys in 24 bits: sizes that are and are not whole blocks, an
// 8-bit bitmap whose indexes are its greys and one with a table of 236
// greys, baseline and progressive.
TEST_F(JPEGImageTest, GreyLevelsOfEverySizeGiveTheBytesOfTheirColours)
{
    TPalette own(256), levels(256);
    for (size_t i = 0; i < 256; ++i) {
        own[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        const uint8_t v = uint8_t(std::min<size_t>(i, 235) * 255 / 235);
        levels[i] = TRGBQuad{v, v, v, 0};
    }
    for (const TPoint size : {TPoint{1, 1}, TPoint{8, 8}, TPoint{9, 17}, TPoint{16, 3}, TPoint{61, 37}})
        for (const TPalette* table : {&own, &levels})
            for (bool progressive : {false, true}) {
                SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) +
                             (table == &own ? " own greys" : " 236 greys") + (progressive ? " progressive" : ""));
                TBitmap b8(size.X, size.Y, pf8bit);
                b8.SetColorTable(*table);
                uint32_t seed = 11;
                for (int y = 0; y < size.Y; ++y)
                    for (int x = 0; x < size.X; ++x) {
                        seed = seed * 1103515245u + 12345u;
                        b8.ScanLine(y)[x] = uint8_t((x * 7 + y * 5 + (seed >> 20) % 40) % 256);
                    }
                TBitmap b24(b8);
                b24.SetPixelFormat(pf24bit);
                TJPEGImage levelsIn, colours;
                for (TJPEGImage* img : {&levelsIn, &colours}) {
                    img->SetGrayMode(true);
                    img->EncodeProgressive = progressive;
                    img->EncodeQuality = 85;
                }
                levelsIn.EncodeFrom(b8);
                colours.EncodeFrom(b24);
                EXPECT_EQ(Encoded(levelsIn), Encoded(colours));
            }
}

// A decode that follows an encode on another thread, reading the bytes as
// they are written, gives the pixels of a decode of the finished bytes, and
// then holds those bytes: colour and grey output, and the smallest coding,
// whose bytes are settled only at its end.
TEST_F(JPEGImageTest, ADecodeFollowingAnEncodeGivesThePixelsOfItsBytes)
{
    // Grain that makes bytes of many chunks.
    TBitmap pixels = MakeTestPicture(320, 240, 4);
    uint32_t seed = 3;
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < 3 * pixels.Width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            pixels.ScanLine(y)[x] = uint8_t(pixels.ScanLine(y)[x] ^ ((seed >> 16) & 31));
        }
    for (bool grey : {false, true})
        for (bool smallest : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "colour") + (smallest ? ", smallest" : ""));
            TJPEGImage encoded;
            encoded.SetGrayMode(grey);
            encoded.EncodeQuality = 95;
            encoded.EncodeSmallest = smallest;
            auto feed = std::make_shared<TEncodeFeed>();
            encoded.EncodeFeed = feed;
            TJPEGImage shown;
            std::thread decoder([&] { shown.DecodeFeed(*feed); });
            encoded.EncodeFrom(pixels);
            decoder.join();
            EXPECT_EQ(encoded.EncodeFeed, nullptr) << "a feed serves one encode";
            const std::vector<uint8_t> bytes = Encoded(encoded);
            if (!smallest)
                EXPECT_GT(bytes.size(), size_t(32 * 1024));
            ASSERT_TRUE(shown.HasBitmap());
            EXPECT_EQ(BitmapRgb(shown.EnsureBitmap()), BitmapRgb(FromBytes(bytes)->EnsureBitmap()));
            EXPECT_EQ(shown.Decoded()->PixelFormat(), grey ? pf8bit : pf24bit);
            shown.AdoptBytes(encoded);
            EXPECT_EQ(shown.Data(), encoded.Data());
            EXPECT_TRUE(shown.HasWholeDecode()) << "the bitmap is the decode of the bytes it now holds";
        }
}

// An encode that ends before its last byte, or never writes, lets the
// decode that follows it go with an error instead of waiting for ever.
TEST_F(JPEGImageTest, ADecodeFollowingAnEncodeThatStopsFails)
{
    TJPEGImage src;
    src.CopyFrom(MakeTestPicture(64, 48));
    const std::vector<uint8_t> bytes = Encoded(src);
    for (size_t written : {size_t(0), bytes.size() / 2}) {
        SCOPED_TRACE(written);
        TEncodeFeed feed;
        TJPEGImage shown;
        std::thread decoder([&] { EXPECT_THROW(shown.DecodeFeed(feed), EJPEG); });
        feed.Append(bytes.data(), written);
        feed.End();
        decoder.join();
        EXPECT_FALSE(shown.HasBitmap());
    }
}
