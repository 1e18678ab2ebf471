#include "JPEGImage.h"
#include "SmallestEncoder.h"

#include "FileBytes.h"
#include "JpegFixtures.h"
#include "PnmFiles.h"
#include "TestPictures.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <jpeglib.h>

namespace {

// Pixels of a PPM (P6) or PGM (P5) file as red, green, blue triples.
std::vector<uint8_t> PnmRgb(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    const bool gray = magic == "P5";
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * (gray ? 1 : 3));
    f.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (!gray)
        return raw;
    std::vector<uint8_t> rgb;
    for (uint8_t v : raw)
        rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

std::vector<uint8_t> BitmapRgb(const TBitmap& b)
{
    std::vector<uint8_t> rgb;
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

// A smooth photograph-like picture: gradients and soft shapes with a little
// grain (the kind of picture the coding is made for).
TBitmap SmoothPicture(int w, int h)
{
    TBitmap b(w, h, pf24bit);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const double n = double((s >> 24) & 3) - 1.5;
            const double r = 128 + 90 * std::sin(x * 0.031) * std::cos(y * 0.023) + n;
            const double g = 120 + 70 * std::sin((x + y) * 0.017) + n;
            const double bl = 100 + 60 * std::cos(std::hypot(x - w / 2.0, y - h / 3.0) * 0.05) + n;
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(std::clamp(bl, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
        }
    return b;
}

// The hardest block content there is: full-range one-pixel stripes and
// checks, whose coefficients reach the largest magnitudes.
TBitmap ExtremePicture(int w, int h)
{
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            const bool on = (x < w / 2) ? (x % 2) : ((x + y) % 2);
            p[0] = on ? 255 : 0;
            p[1] = (y % 2) ? 255 : 0;
            p[2] = on ? 0 : 255;
        }
    return b;
}

enum TPicture { tpTest, tpSmooth, tpExtreme, tpIndexed };

struct SmallestCase {
    const char* name;
    TPicture picture;
    int w, h;
    int quality;
    bool gray;
    bool progressive;
};

void PrintTo(const SmallestCase& c, std::ostream* os)
{
    *os << c.name;
}

TBitmap MakePicture(const SmallestCase& c)
{
    switch (c.picture) {
    case tpSmooth:
        return SmoothPicture(c.w, c.h);
    case tpExtreme:
        return ExtremePicture(c.w, c.h);
    case tpIndexed: {
        TBitmap b(c.w, c.h, pf8bit);
        TPalette colours(256);
        for (int i = 0; i < 256; ++i)
            colours[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255), 0};
        b.SetColorTable(colours);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                b.ScanLine(y)[x] = uint8_t((x / 3 + y / 5) & 255);
        return b;
    }
    default:
        return MakeTestPicture(c.w, c.h, 3);
    }
}

std::vector<uint8_t> EncodeWith(const TBitmap& b, const SmallestCase& c, bool smallest)
{
    TJPEGImage img;
    img.SetGrayMode(c.gray);
    img.CopyFrom(b);
    img.EncodeQuality = c.quality;
    img.EncodeProgressive = c.progressive;
    img.EncodeOptimize = !smallest;
    img.EncodeSmallest = smallest;
    return Encoded(img);
}

// Decodes with the library itself and counts its warnings (a corrupt
// Huffman stream or a coefficient out of range is one).
int LibraryWarnings(const std::vector<uint8_t>& bytes)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    e.emit_message = [](j_common_ptr c, int level) {
        if (level < 0)
            ++c->err->num_warnings;
    };
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(size_t(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    const int n = int(e.num_warnings);
    jpeg_destroy_decompress(&d);
    return n;
}

class SmallestCoding : public ::testing::TestWithParam<SmallestCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        RegisterJPEGFormat();
    }
    std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    QTemporaryDir dir;
};

// Every decoder reads the same pixels (djpeg, ImageMagick and our own), the
// library finds nothing wrong in the stream, and the file is never larger
// than the optimized coding's.
TEST_P(SmallestCoding, DecodesEverywhereAndIsNeverLarger)
{
    SKIP_UNLESS_TOOLS("djpeg", "convert");
    const SmallestCase c = GetParam();
    const TBitmap b = MakePicture(c);
    const std::vector<uint8_t> bytes = EncodeWith(b, c, true);
    const std::vector<uint8_t> optimized = EncodeWith(b, c, false);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), optimized.size());
    EXPECT_EQ(LibraryWarnings(bytes), 0);

    WriteAll(Path("s.jpg"), bytes);
    ASSERT_TOOL_OK(RunTool("djpeg", {"-pnm", "-outfile", Path("ref.pnm"), Path("s.jpg")}));
    const std::vector<uint8_t> ref = PnmRgb(Path("ref.pnm"));
    const ToolRun magick = ReadWithImageMagick(Path("s.jpg"));
    ASSERT_TOOL_OK(magick);
    EXPECT_EQ(std::vector<uint8_t>(magick.Out.begin(), magick.Out.end()), ref);
    // A grey picture decodes to the program's 236 grey levels.
    if (c.gray)
        ASSERT_TOOL_OK(RunTool("djpeg", {"-colors", "236", "-pnm", "-outfile", Path("ref.pnm"), Path("s.jpg")}));
    auto img = FromBytes(bytes);
    EXPECT_EQ(img->Width(), c.w);
    EXPECT_EQ(img->Height(), c.h);
    EXPECT_EQ(BitmapRgb(img->EnsureBitmap()), PnmRgb(Path("ref.pnm")));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SmallestCoding,
    ::testing::Values(SmallestCase{"Colour75", tpTest, 131, 77, 75, false, false},
                      SmallestCase{"ColourProgressive90", tpSmooth, 160, 120, 90, false, true},
                      SmallestCase{"Grey60", tpSmooth, 97, 61, 60, true, false},
                      SmallestCase{"GreyProgressive95", tpTest, 64, 64, 95, true, true},
                      SmallestCase{"Indexed80", tpIndexed, 75, 50, 80, false, false},
                      SmallestCase{"Quality1", tpSmooth, 50, 40, 1, false, true},
                      SmallestCase{"Quality100Extreme", tpExtreme, 48, 40, 100, false, false},
                      SmallestCase{"Quality100ExtremeProgressive", tpExtreme, 40, 24, 100, false, true},
                      SmallestCase{"Quality100ExtremeGrey", tpExtreme, 33, 17, 100, true, false},
                      SmallestCase{"OnePixel", tpSmooth, 1, 1, 85, false, false},
                      SmallestCase{"OneRow", tpTest, 300, 1, 70, false, true},
                      // Tall enough that the scan scripts are compared on a
                      // sample of the rows, with a last row of MCUs cut short.
                      SmallestCase{"TallProgressive", tpTest, 72, 1030, 80, false, true},
                      SmallestCase{"TallGreyProgressive", tpTest, 40, 523, 70, true, true}),
    [](const ::testing::TestParamInfo<SmallestCase>& i) { return std::string(i.param.name); });

TEST(SmallestCodingSize, TexturedPictureIsSmallerThanOptimized)
{
    // Fine texture and edges, where choosing coefficients by their cost in
    // bytes pays most (the tables keep the standard coding's look at the
    // same quality, so on smooth pictures the gain can be small).
    const TBitmap b = MakeTestPicture(320, 240, 5);
    for (bool progressive : {false, true})
        for (int quality : {75, 90}) {
            const SmallestCase c{"", tpTest, 320, 240, quality, false, progressive};
            const size_t ours = EncodeWith(b, c, true).size();
            const size_t optimized = EncodeWith(b, c, false).size();
            EXPECT_LT(double(ours), 0.97 * double(optimized)) << "progressive " << progressive << " q" << quality;
        }
}

TEST(SmallestCodingSize, DarkSmoothPictureIsSmallerThanOptimized)
{
    // Dark, low-contrast gradients: the perceptual tables keep their steps
    // fine there, finer than the standard ones, and the first coding comes
    // out larger than the optimized one. The encoder then codes again with
    // coarser steps rather than leave the optimized file in its place.
    TBitmap b(320, 240, pf24bit);
    uint32_t s = 7;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            s = s * 1664525u + 1013904223u;
            const double n = double((s >> 24) & 3) - 1.5;
            const double r = 10 + 0.3 * (128 + 90 * std::sin(x * 0.031) * std::cos(y * 0.023)) + n;
            const double g = 10 + 0.3 * (120 + 70 * std::sin((x + y) * 0.017)) + n;
            const double bl = 10 + 0.3 * (100 + 60 * std::cos(std::hypot(x - 160.0, y - 80.0) * 0.05)) + n;
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(std::clamp(bl, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
        }
    for (int quality : {70, 75}) {
        const SmallestCase c{"", tpSmooth, 320, 240, quality, false, false};
        const size_t ours = EncodeWith(b, c, true).size();
        const size_t optimized = EncodeWith(b, c, false).size();
        EXPECT_LT(double(ours), 0.97 * double(optimized)) << "q" << quality;
    }
}

TEST(SmallestCodingSize, SameBytesOnEveryThread)
{
    const TBitmap b = SmoothPicture(200, 136);
    const SmallestCase c{"", tpSmooth, 200, 136, 82, false, true};
    const std::vector<uint8_t> alone = EncodeWith(b, c, true);
    std::vector<uint8_t> results[4];
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&b, &c, &r] { r = EncodeWith(b, c, true); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, alone);
}

TEST(SmallestCodingSize, KeepsProfileAndSegments)
{
    TJPEGImage img;
    img.CopyFrom(SmoothPicture(64, 48));
    img.EncodeSmallest = true;
    img.EncodeIccProfile = std::vector<uint8_t>(300, 0x5A);
    const std::vector<uint8_t> note{'h', 'e', 'l', 'l', 'o'};
    img.EncodeSegments = {TJPEGSegment{0xFE, note}};
    auto back = FromBytes(Encoded(img));
    EXPECT_EQ(back->Metadata().IccProfile, img.EncodeIccProfile);
    ASSERT_EQ(back->Metadata().Segments.size(), 1u);
    EXPECT_EQ(back->Metadata().Segments[0].Data, note);
}

}  // namespace

namespace {

// Large flat areas of strong, bright colour with soft shading and sharp
// edges between them, like a poster or a flat graphic.
TBitmap FlatColourPicture(int w, int h)
{
    static const uint8_t colours[4][3] = {{30, 40, 230}, {40, 200, 250}, {230, 110, 60}, {40, 190, 60}};
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = colours[(x * 2 / w) + 2 * (y * 2 / h)];
            const int shade = (x + y) / 16;
            uint8_t* p = b.ScanLine(y) + 3 * x;
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::clamp(c[k] + shade, 0, 255));
        }
    return b;
}

// A picture coded by the smallest coding with the settings, and its file's
// header read back by the library.
struct TCodedHeader {
    TSmallestChoice choice;
    TMemoryStream out;
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    bool ok = false;
    TCodedHeader(const TBitmap& picture, const TSmallestSettings& s)
    {
        choice = EncodeSmallest(picture, s, out);
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, out.Bytes().data(), (unsigned long)out.Bytes().size());
        ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
    }
    ~TCodedHeader() { jpeg_destroy_decompress(&d); }
};

}  // namespace

// What the encoder says it chose is what the file holds: the colours' sampling
// (halved on a smooth picture, kept whole where colour changes every pixel),
// the table pair (the finer colour tables where large flat areas of strong
// colour show their steps), and each component's own quantization table of
// the chosen pair (with its Cb steps made finer on a smooth picture, and all
// steps made coarser by the factor the encoder reports if it coded again).
// Forced settings are what the file holds too.
TEST(SmallestCodingChoice, FileHoldsTheChosenSamplingAndTables)
{
    struct Case {
        const char* name;
        TBitmap picture;
        bool subsampled;
        int pair;
        int forcedPair, forcedSubsampling;
    };
    const Case cases[] = {{"smooth", SmoothPicture(96, 64), true, 0, -1, -1},
                          {"extreme", ExtremePicture(96, 64), false, 0, -1, -1},
                          {"flat colour", FlatColourPicture(128, 96), true, 1, -1, -1},
                          {"smooth forced", SmoothPicture(96, 64), false, 1, 1, 0},
                          {"extreme forced", ExtremePicture(96, 64), true, 0, 0, 1}};
    for (const Case& k : cases)
        for (int quality : {60, 92}) {
            SCOPED_TRACE(std::string(k.name) + " q" + std::to_string(quality));
            TSmallestSettings s;
            s.Quality = quality;
            s.ForcedPair = k.forcedPair;
            s.ForcedSubsampling = k.forcedSubsampling;
            TCodedHeader coded(k.picture, s);
            const TSmallestChoice& choice = coded.choice;
            jpeg_decompress_struct& d = coded.d;
            EXPECT_EQ(choice.Subsampled, k.subsampled);
            EXPECT_EQ(choice.TablePair, k.pair);
            EXPECT_EQ(choice.SourceSteps, 0);
            ASSERT_TRUE(coded.ok);
            ASSERT_EQ(d.num_components, 3);
            EXPECT_EQ(d.comp_info[0].h_samp_factor, choice.Subsampled ? 2 : 1);
            EXPECT_EQ(d.comp_info[0].v_samp_factor, choice.Subsampled ? 2 : 1);
            for (int c = 0; c < 3; ++c) {
                uint16_t expected[64];
                SmallestQuantTable(choice.TablePair, c, quality, expected,
                                   choice.LookScale * (c == 1 ? choice.CbFiner : 1.0), choice.HighShare);
                for (uint16_t& q : expected)
                    q = uint16_t(std::clamp(std::floor(q * choice.Coarser + 0.5), 1.0, 255.0));
                const JQUANT_TBL* t = d.quant_tbl_ptrs[d.comp_info[c].quant_tbl_no];
                ASSERT_NE(t, nullptr);
                for (int i = 0; i < 64; ++i)
                    EXPECT_EQ(t->quantval[i], expected[i]) << "component " << c << " coefficient " << i;
                if (c) {
                    EXPECT_EQ(d.comp_info[c].h_samp_factor, 1);
                }
            }
            EXPECT_NE(d.comp_info[1].quant_tbl_no, d.comp_info[2].quant_tbl_no);
        }
}

// The steps follow the picture: a mostly smooth picture gets finer Cb steps
// than the table's own (hue shifts show across smooth areas), a busy one
// keeps them. At high qualities every step of a smooth picture is finer
// than a busy one's (the standard coding's fine steps keep its faint
// gradients); at web qualities the tables are the slider's.
TEST(SmallestCodingChoice, SmoothPictureGetsFinerBlueYellowSteps)
{
    double lookScale[2][2] = {};  // [quality 75, 92][smooth, busy]
    struct Case {
        const char* name;
        TBitmap picture;
        bool finer;
    };
    const Case cases[] = {{"smooth", SmoothPicture(128, 96), true}, {"busy", MakeTestPicture(128, 96, 5), false}};
    for (const Case& k : cases)
        for (int quality : {75, 92}) {
            TSmallestSettings s;
            s.Quality = quality;
            TCodedHeader coded(k.picture, s);
            ASSERT_TRUE(coded.ok);
            const TSmallestChoice& choice = coded.choice;
            lookScale[quality > 75][k.finer ? 0 : 1] = choice.LookScale;
            for (int c = 0; c < 3; ++c) {
                uint16_t shape[64];
                SmallestQuantTable(choice.TablePair, c, quality, shape, choice.LookScale, choice.HighShare);
                const JQUANT_TBL* t = coded.d.quant_tbl_ptrs[coded.d.comp_info[c].quant_tbl_no];
                ASSERT_NE(t, nullptr);
                double fileSum = 0, shapeSum = 0;
                for (int i = 0; i < 64; ++i) {
                    fileSum += t->quantval[i];
                    shapeSum += std::clamp(std::floor(shape[i] * choice.Coarser + 0.5), 1.0, 255.0);
                }
                const double ratio = fileSum / shapeSum;
                if (c == 1 && k.finer)
                    EXPECT_LT(ratio, 0.8) << k.name << " q" << quality;
                else
                    EXPECT_NEAR(ratio, 1.0, c == 1 ? 0.1 : 1e-9) << k.name << " q" << quality << " component " << c;
            }
        }
    EXPECT_EQ(lookScale[0][0], 1.0);
    EXPECT_EQ(lookScale[0][1], 1.0);
    EXPECT_LT(lookScale[1][0], 0.9 * lookScale[1][1]);
    EXPECT_GT(lookScale[1][1], lookScale[1][0] + 0.1);
}

// A grey coding has no colour to choose for: the flat, strongly coloured
// picture that gets the finer colour tables in colour is coded with the
// grey table alone.
TEST(SmallestCodingChoice, GreyHasNoColourChoice)
{
    TSmallestSettings s;
    s.Quality = 75;
    s.Gray = true;
    TMemoryStream out;
    const TSmallestChoice choice = EncodeSmallest(FlatColourPicture(128, 96), s, out);
    EXPECT_EQ(choice.TablePair, 0);
    EXPECT_FALSE(choice.Subsampled);
    EXPECT_EQ(choice.FlatColour, 0.0);
    auto back = FromBytes(out.Bytes());
    EXPECT_TRUE(back->IsGray());
}

namespace {

// A picture coded by cjpeg at a quality (the library's tables scaled to
// it) and decoded again by djpeg, with the tables of that file.
struct TDecodedSource {
    TBitmap pixels;
    uint16_t tables[2][64] = {};  // luminance, colour (natural order)
    std::string failure;
    TDecodedSource(const TBitmap& picture, int quality)
    {
        QTemporaryDir dir;
        const std::string in = dir.filePath("in.ppm").toStdString(), jpg = dir.filePath("in.jpg").toStdString(),
                          out = dir.filePath("out.ppm").toStdString();
        WritePpm(in, picture);
        for (const ToolRun& run : {RunTool("cjpeg", {"-quality", std::to_string(quality), "-outfile", jpg, in}),
                                   RunTool("djpeg", {"-ppm", "-outfile", out, jpg})})
            if (!run.Ok()) {
                failure = run.Describe();
                return;
            }
        pixels = ReadPpm(out);
        const std::vector<uint8_t> bytes = ReadAll(jpg);
        jpeg_decompress_struct d;
        jpeg_error_mgr e;
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
        if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.num_components != 3)
            failure = "cjpeg's file does not read back";
        else
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < 64; ++k)
                    tables[t][k] = d.quant_tbl_ptrs[d.comp_info[t].quant_tbl_no]->quantval[k];
        jpeg_destroy_decompress(&d);
    }
};

// Smooth shapes under grain whose strength changes across the picture, from
// none to strong, so that each frequency's coefficients spread over many
// values, as in a photograph.
TBitmap GrainyPicture(int w, int h)
{
    TBitmap b = SmoothPicture(w, h);
    uint32_t s = 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double strength = 50.0 * (double(x) / w) * (double(x) / w) * (0.6 + 0.4 * std::sin(y * 0.05));
            uint8_t* p = b.ScanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                const double n = double(s >> 16) / 65536.0 * 2.0 - 1.0;
                p[c] = uint8_t(std::clamp(p[c] + strength * n, 0.0, 255.0));
            }
        }
    return b;
}

double MeanSquaredError(const TBitmap& a, const TBitmap& b)
{
    const std::vector<uint8_t> x = BitmapRgb(a), y = BitmapRgb(b);
    if (x.size() != y.size() || x.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    return sum / double(x.size());
}

// The pixels from (dx, dy) on: a crop whose blocks do not line up with
// the ones the pixels were coded in.
TBitmap Moved(const TBitmap& b, int dx, int dy)
{
    TBitmap r(b.Width() - dx, b.Height() - dy, pf24bit);
    for (int y = 0; y < r.Height(); ++y)
        std::memcpy(r.ScanLine(y), b.ScanLine(y + dy) + 3 * dx, size_t(r.Width()) * 3);
    return r;
}

// The pixels halved both ways, each the mean of four.
TBitmap Halved(const TBitmap& b)
{
    TBitmap r(b.Width() / 2, b.Height() / 2, pf24bit);
    for (int y = 0; y < r.Height(); ++y)
        for (int x = 0; x < 3 * r.Width(); ++x) {
            const uint8_t* a = b.ScanLine(2 * y) + (x / 3) * 6 + x % 3;
            const uint8_t* c = b.ScanLine(2 * y + 1) + (x / 3) * 6 + x % 3;
            r.ScanLine(y)[x] = uint8_t((a[0] + a[3] + c[0] + c[3] + 2) / 4);
        }
    return r;
}

// Grey squares of 8 pixels whose levels are multiples of 16, three pixels
// off our blocks: every block holds the same four parts of squares, so at
// some frequencies its coefficients are whole multiples of one value, as a
// JPEG file's would be, without being one.
TBitmap OffsetSquares(int w, int h)
{
    std::vector<int> levels(size_t(w / 8 + 2) * size_t(h / 8 + 2));
    uint32_t s = 11;
    for (int& v : levels) {
        s = s * 1664525u + 1013904223u;
        v = 128 + 16 * (int((s >> 24) % 13) - 6);
    }
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = levels[size_t((y + 3) / 8) * size_t(w / 8 + 2) + size_t((x + 3) / 8)];
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = uint8_t(v);
        }
    return b;
}

}  // namespace

// At high qualities a picture that follows no file's steps gets tables whose
// upper steps grow less and whose colour steps are finer (a photograph's
// grain shows there), from quality 80 on and in full from 95; pixels decoded
// from a file keep the tables the file's steps are fitted to.
TEST(SmallestCodingChoice, HighQualityTablesAreFlatterWhereNoFileIsFollowed)
{
    const TBitmap grainy = GrainyPicture(256, 192);
    for (int quality : {75, 80, 88, 95, 97}) {
        SCOPED_TRACE("q" + std::to_string(quality));
        TSmallestSettings s;
        s.Quality = quality;
        TCodedHeader coded(grainy, s);
        ASSERT_TRUE(coded.ok);
        const TSmallestChoice& choice = coded.choice;
        ASSERT_EQ(choice.SourceFound, 0);
        if (quality <= 80)
            EXPECT_EQ(choice.HighShare, 0.0);
        else if (quality >= 95)
            EXPECT_EQ(choice.HighShare, 1.0);
        else
            EXPECT_TRUE(choice.HighShare > 0.0 && choice.HighShare < 1.0) << choice.HighShare;
        if (quality < 95)
            continue;
        for (int c = 0; c < 3; ++c) {
            const double finer = choice.LookScale * (c == 1 ? choice.CbFiner : 1.0);
            uint16_t plain[64], high[64];
            SmallestQuantTable(choice.TablePair, c, quality, plain, finer);
            SmallestQuantTable(choice.TablePair, c, quality, high, finer, choice.HighShare);
            const JQUANT_TBL* t = coded.d.quant_tbl_ptrs[coded.d.comp_info[c].quant_tbl_no];
            for (int k = 0; k < 64; ++k)
                EXPECT_EQ(t->quantval[k], std::clamp(std::floor(high[k] * choice.Coarser + 0.5), 1.0, 255.0));
            // The growth: the upper frequencies' steps against the lowest AC ones.
            double upper[2] = {}, lower[2] = {}, sum[2] = {};
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    for (int i = 0; i < 2; ++i) {
                        const double q = (i ? high : plain)[v * 8 + u];
                        sum[i] += q;
                        if (u + v >= 8)
                            upper[i] += q;
                        else if (u + v >= 1 && u + v <= 3)
                            lower[i] += q;
                    }
            EXPECT_LT(upper[1] / lower[1], 0.85 * upper[0] / lower[0]) << "component " << c;
            if (c) {
                EXPECT_LT(sum[1], 0.85 * sum[0]) << "component " << c;
            }
        }
    }
}

TEST(SmallestCodingChoice, DecodedPixelsKeepTheTablesOfTheirFileAtHighQualities)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    const TDecodedSource source(GrainyPicture(512, 384), 90);
    ASSERT_EQ(source.failure, "");
    TSmallestSettings s;
    s.Quality = 95;
    TCodedHeader coded(source.pixels, s);
    ASSERT_TRUE(coded.ok);
    EXPECT_GE(coded.choice.SourceFound, 32);
    EXPECT_EQ(coded.choice.HighShare, 0.0);
}

// Pixels decoded from a file cjpeg made are coded with that file's steps
// wherever they show them: each step seen is the file's, the quality its
// tables were scaled to is recognised, and the file written holds the
// file's step where ours would be finer, and a whole multiple of it where
// ours is coarser (at high qualities the largest one not coarser than ours).
TEST(SmallestCodingSource, FollowsTheStepsOfTheFileThePixelsCameFrom)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    for (int sourceQuality : {75, 90}) {
        const TDecodedSource source(GrainyPicture(512, 384), sourceQuality);
        ASSERT_EQ(source.failure, "");
        for (int quality : {75, 92}) {
            SCOPED_TRACE("source q" + std::to_string(sourceQuality) + ", coded at q" + std::to_string(quality));
            TSmallestSettings s;
            s.Quality = quality;
            TCodedHeader coded(source.pixels, s);
            ASSERT_TRUE(coded.ok);
            const TSmallestChoice& choice = coded.choice;
            EXPECT_EQ(choice.SourceQuality, sourceQuality);
            EXPECT_GE(choice.SourceFound, 32);
            for (int c = 0; c < 3; ++c) {
                uint16_t own[64];
                SmallestQuantTable(choice.TablePair, c, quality, own,
                                   choice.LookScale * (c == 1 ? choice.CbFiner : 1.0));
                const JQUANT_TBL* t = coded.d.quant_tbl_ptrs[coded.d.comp_info[c].quant_tbl_no];
                for (int k = 0; k < 64; ++k) {
                    const int seen = choice.SourceTable[c][k];
                    if (!seen) {
                        EXPECT_EQ(t->quantval[k], std::clamp(std::floor(own[k] * choice.Coarser + 0.5), 1.0, 255.0))
                            << "component " << c << ", coefficient " << k;
                        continue;
                    }
                    EXPECT_EQ(seen, source.tables[c ? 1 : 0][k]) << "component " << c << ", coefficient " << k;
                    EXPECT_EQ(t->quantval[k] % seen, 0) << "component " << c << ", coefficient " << k;
                    if (choice.Coarser == 1.0 && (own[k] <= seen || quality >= 85)) {
                        // At high qualities the largest multiple not coarser
                        // than ours: the file's step where ours is under twice it.
                        EXPECT_EQ(t->quantval[k], std::max(1, own[k] / seen) * seen)
                            << "component " << c << ", coefficient " << k;
                    }
                }
            }
            if (quality >= 85 && sourceQuality < quality - 10) {
                // A file well under the slider's quality: its steps are all
                // taken, and its values come back as they were, so the
                // pixels are closer to the ones decoded from it than those
                // of the library's coding at the same quality, whose finer
                // steps fall between the file's.
                TJPEGImage standard;
                standard.EncodeQuality = quality;
                standard.CopyFrom(source.pixels);
                const double ours = MeanSquaredError(FromBytes(coded.out.Bytes())->EnsureBitmap(), source.pixels);
                const double library = MeanSquaredError(FromBytes(Encoded(standard))->EnsureBitmap(), source.pixels);
                EXPECT_LT(ours, library);
            }
        }
    }
}

// Pictures that are not pixels decoded from a JPEG file whose blocks line
// up with ours keep the coding's own tables: nothing is seen on them.
// A file recoded well above its own quality gets its own steps, and its
// values come back as they were: hardly a pixel of the result differs from
// the decoded ones (the library's coding with the file's own tables, with
// the colours halved its way, misses by far more). That holds in flat areas
// too (the left third here, in three shades), where the decoder's
// conversion to RGB rounds every pixel of a block the same way; the DC
// steps of all three components are seen there.
TEST(SmallestCodingSource, FileRecodedAboveItsQualityComesBackAsItWas)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    TBitmap picture = GrainyPicture(512, 384);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 170; ++x) {
            uint8_t* p = picture.ScanLine(y) + 3 * x;
            const int shade = y / 128;
            p[0] = uint8_t(90 + 40 * shade);
            p[1] = uint8_t(140 + 20 * shade);
            p[2] = uint8_t(200 - 30 * shade);
        }
    for (int sourceQuality : {75, 85}) {
        SCOPED_TRACE("source q" + std::to_string(sourceQuality));
        const TDecodedSource source(picture, sourceQuality);
        ASSERT_EQ(source.failure, "");
        TSmallestSettings s;
        s.Quality = 95;
        TCodedHeader coded(source.pixels, s);
        ASSERT_TRUE(coded.ok);
        EXPECT_EQ(coded.choice.SourceQuality, sourceQuality);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(coded.choice.SourceTable[c][0], source.tables[c ? 1 : 0][0]) << "component " << c;
        TJPEGImage library;
        library.EncodeQuality = sourceQuality;
        library.CopyFrom(source.pixels);
        const double ours = MeanSquaredError(FromBytes(coded.out.Bytes())->EnsureBitmap(), source.pixels);
        const double own = MeanSquaredError(FromBytes(Encoded(library))->EnsureBitmap(), source.pixels);
        EXPECT_LT(ours, 0.001) << "the library's coding at the file's quality: " << own;
        EXPECT_LT(ours, own);
    }
}

// The samples are rounded to whole numbers for pixels a JPEG decoder made
// (wherever the picture was cut from the file), and only for them: resized
// or drawn pixels keep their exact samples. Up to the web qualities the
// decoded ones get finer steps too (they keep their grain for the slider's
// look); the others keep the slider's tables there.
TEST(SmallestCodingSource, RoundsTheSamplesOfDecodedPixelsOnly)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    const TDecodedSource source(GrainyPicture(512, 384), 85);
    ASSERT_EQ(source.failure, "");
    const struct {
        const char* name;
        TBitmap picture;
        bool whole;
    } cases[] = {
        {"decoded", source.pixels, true},
        {"decoded, three pixels further on", Moved(source.pixels, 3, 3), true},
        {"decoded, halved", Halved(source.pixels), false},
        {"never a JPEG file", GrainyPicture(384, 288), false},
        {"smooth, never a JPEG file", SmoothPicture(384, 288), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSmallestSettings s;
        s.Quality = 75;
        TCodedHeader coded(c.picture, s);
        ASSERT_TRUE(coded.ok);
        EXPECT_EQ(coded.choice.WholeSamples, c.whole);
        if (c.whole) {
            EXPECT_LT(coded.choice.LookScale, 0.95);
        } else {
            EXPECT_EQ(coded.choice.LookScale, 1.0);
        }
    }
}

TEST(SmallestCodingSource, NothingIsSeenWhereNoFileLinesUp)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    const TDecodedSource source(GrainyPicture(512, 384), 85);
    ASSERT_EQ(source.failure, "");
    const struct {
        const char* name;
        TBitmap picture;
    } cases[] = {
        {"decoded, three pixels further on", Moved(source.pixels, 3, 3)},
        {"decoded, four pixels further on", Moved(source.pixels, 4, 0)},
        {"decoded, halved", Halved(source.pixels)},
        {"squares three pixels off our blocks", OffsetSquares(384, 288)},
        {"never a JPEG file", SmoothPicture(384, 288)},
    };
    for (const auto& c : cases)
        for (int quality : {75, 92}) {
            SCOPED_TRACE(std::string(c.name) + ", q" + std::to_string(quality));
            TSmallestSettings s;
            s.Quality = quality;
            TCodedHeader coded(c.picture, s);
            ASSERT_TRUE(coded.ok);
            EXPECT_EQ(coded.choice.SourceFound, 0);
            EXPECT_EQ(coded.choice.SourceSteps, 0);
            EXPECT_EQ(coded.choice.SourceQuality, 0);
            if (coded.choice.Coarser == 1.0) {
                uint16_t own[64];
                SmallestQuantTable(coded.choice.TablePair, 0, quality, own, coded.choice.LookScale,
                                   coded.choice.HighShare);
                const JQUANT_TBL* t = coded.d.quant_tbl_ptrs[coded.d.comp_info[0].quant_tbl_no];
                for (int k = 0; k < 64; ++k)
                    EXPECT_EQ(t->quantval[k], own[k]) << "coefficient " << k;
            }
        }
}
