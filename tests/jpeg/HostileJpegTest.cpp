// Hostile pictures of the fuzz corpus against the JPEG image's limits: the
// outcome in every decode mode, the decoding work done before a refusal
// (counted in blocks, not timed) and the memory asked for.
#include "JPEGImage.h"
#include "JPEGLossless.h"
#include "Zoret_uStrsLimits.h"

#include "FileBytes.h"
#include "JpegFixtures.h"
#include "PnmFiles.h"
#include "TestPictures.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <jerror.h>

namespace {

struct Mode {
    const char* name;
    std::function<void(TJPEGImage&)> set;
};

const std::vector<Mode>& DecodeModes()
{
    static const std::vector<Mode> modes = {
        {"true colour", [](TJPEGImage&) {}},
        {"palette", [](TJPEGImage& i) { i.DecodeDepth = ddPalette; }},
        {"grey", [](TJPEGImage& i) { i.SetGrayMode(true); }},
        {"fast", [](TJPEGImage& i) { i.SetDecodeSpeed(dsFast); }},
        {"half size", [](TJPEGImage& i) { i.SetDecodeScale(scHalf); }},
        {"incremental", [](TJPEGImage& i) { i.IncrementalDecode = true; }},
        {"incremental palette",
         [](TJPEGImage& i) {
             i.IncrementalDecode = true;
             i.DecodeDepth = ddPalette;
         }},
    };
    return modes;
}

// The message of the refusal a decode of the image raises ("" when none).
std::string Refusal(TJPEGImage& img)
{
    try {
        img.EnsureBitmap();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

std::string Prefix(int row)
{
    const std::string text = LimitMsg(row, LimitMsgLang());
    return text.substr(0, text.find('%'));
}

TEST(HostileJpeg, TwoComponentsAreRefusedInEveryModeBeforeAnyTable)
{
    for (const char* name : {"hostile-two-components.jpg", "hostile-two-components-progressive.jpg"}) {
        const auto bytes = ReadAll(CorpusFile(name));
        ASSERT_FALSE(bytes.empty()) << name;
        for (const Mode& m : DecodeModes()) {
            SCOPED_TRACE(std::string(name) + ", " + m.name);
            auto img = FromBytes(bytes);
            m.set(*img);
            try {
                img->EnsureBitmap();
                ADD_FAILURE() << "decoded";
            } catch (const EJPEG& e) {
                EXPECT_EQ(e.Code(), JERR_CONVERSION_NOTIMPL);
                EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_CONVERSION_NOTIMPL) +
                                                     ": Unsupported color conversion request");
            }
            EXPECT_FALSE(img->HasBitmap());
        }
    }
}

TEST(HostileJpeg, ScanBombsAreRefusedWithinTheWorkBound)
{
    struct Bomb {
        const char* name;
        bool everyMode;  // the large ones once, they take seconds each
    };
    const Bomb bombs[] = {
        {"hostile-scans-999-grey-512.jpg", true},
        {"hostile-scans-999-colour-512-arith.jpg", true},
        {"hostile-scans-999-colour-4000x3000-arith.jpg", true},
        {"hostile-scans-1000-grey-14142.jpg", false},
        {"hostile-scans-1000-grey-14142-arith.jpg", false},
        {"hostile-scans-100-grey-14142.jpg", false},
    };
    const uint64_t perBlock = uint64_t(TJPEGLimits::MaxScansPerBlock());
    for (const Bomb& b : bombs) {
        const auto bytes = ReadAll(CorpusFile(b.name));
        ASSERT_FALSE(bytes.empty()) << b.name;
        for (const Mode& m : DecodeModes()) {
            if (!b.everyMode && std::string(m.name) != "incremental palette")
                continue;
            SCOPED_TRACE(std::string(b.name) + ", " + m.name);
            auto img = FromBytes(bytes);
            m.set(*img);
            const std::string refusal = Refusal(*img);
            EXPECT_EQ(refusal.rfind(Prefix(lmJpegTooMuchWork), 0), 0u) << refusal;
            EXPECT_FALSE(img->HasBitmap());
            const TJPEGDecodeStats& s = img->LastDecodeStats();
            ASSERT_GT(s.pictureBlocks, 0u);
            // Refused at the first scan past the bound: at most one scan's
            // blocks (never more than the picture's) beyond it.
            EXPECT_GT(s.scanBlocks, perBlock * s.pictureBlocks);
            EXPECT_LE(s.scanBlocks, (perBlock + 1) * s.pictureBlocks);
            EXPECT_LE(s.scans, 4 * int(perBlock) + 4);
            EXPECT_LE(s.displayPasses, TJPEGLimits::MaxDisplayPasses());
            EXPECT_LE(s.libraryBytes + s.bitmapBytes, TJPEGLimits::MaxDecodeBytes());
            // The refusal is kept: asking again does no work and says the same.
            const TJPEGDecodeStats before = s;
            EXPECT_EQ(Refusal(*img), refusal);
            EXPECT_EQ(img->LastDecodeStats().scanBlocks, before.scanBlocks);
        }
    }
}

TEST(HostileJpeg, HugeClaimsAreRefusedBeforeAnythingLargeIsAllocated)
{
    struct Claim {
        const char* name;
        int row;  // the limit that refuses it
    };
    // 14142 x 14142 progressive, 4:4:4: the coefficients alone take 1.6 GB
    // (CMYK) and 1.2 GB (YCbCr), at any output size or colour.
    const Claim claims[] = {
        {"hostile-huge-cmyk-444-progressive.jpg", lmJpegNeedsMemory},
        {"hostile-huge-ycc-444-progressive.jpg", lmJpegNeedsMemory},
        {"hostile-huge-65500.jpg", lmJpegTooLarge},
    };
    for (const Claim& c : claims) {
        const auto bytes = ReadAll(CorpusFile(c.name));
        for (const Mode& m : DecodeModes()) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            auto img = FromBytes(bytes);
            m.set(*img);
            // The check alone refuses as the decode does.
            std::string checked;
            try {
                img->CheckDecode();
            } catch (const Exception& e) {
                checked = e.what();
            }
            EXPECT_EQ(checked.rfind(Prefix(c.row), 0), 0u) << checked;
            EXPECT_EQ(Refusal(*img), checked);
            EXPECT_FALSE(img->HasBitmap());
        }
    }
    // The half-size decode of the 14142 x 14142 CMYK claim still needs the
    // whole coefficient buffer (1.6 GB); what was asked of the library before
    // the refusal is tiny.
    auto img = FromBytes(ReadAll(CorpusFile("hostile-huge-cmyk-444-progressive.jpg")));
    EXPECT_NE(Refusal(*img), "");
    EXPECT_LT(img->LastDecodeStats().libraryBytes, uint64_t(1) << 20);
}

TEST(HostileJpeg, DecodeMemoryCountsTheLibrarysBuffers)
{
    // A 4000 x 4000 CMYK progressive claim: 4 x 250 000 blocks of 128 bytes
    // of coefficients (128 MB) and a 48 MB bitmap. Allowed 200 MB it
    // decodes, and the library's requests were counted; allowed 150 MB it is
    // refused before the library allocates its buffer. (Resident memory
    // would not show it: the buffer of a cut-off picture is barely touched.)
    auto bytes = ReadAll(CorpusFile("hostile-huge-cmyk-444-progressive.jpg"));
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            bytes[i + 5] = bytes[i + 7] = uint8_t(4000 >> 8);
            bytes[i + 6] = bytes[i + 8] = uint8_t(4000 & 0xFF);
            break;
        }
    const uint64_t saved = TJPEGLimits::MaxDecodeBytes();
    TJPEGLimits::SetMaxDecodeBytes(200u << 20);
    auto img = FromBytes(bytes);
    ASSERT_EQ(Refusal(*img), "");
    const TJPEGDecodeStats& s = img->LastDecodeStats();
    EXPECT_EQ(s.bitmapBytes, 4000u * 4000u * 3u);
    EXPECT_GE(s.libraryBytes, 4u * 500u * 500u * 128u);
    EXPECT_LT(s.libraryBytes, 4u * 500u * 500u * 128u + (8u << 20));
    TJPEGLimits::SetMaxDecodeBytes(150u << 20);
    auto refused = FromBytes(bytes);
    const std::string refusal = Refusal(*refused);
    TJPEGLimits::SetMaxDecodeBytes(saved);
    EXPECT_EQ(refusal.rfind(Prefix(lmJpegNeedsMemory), 0), 0u) << refusal;
    EXPECT_LT(refused->LastDecodeStats().libraryBytes, uint64_t(1) << 20);
}

TEST(HostileJpeg, IncrementalDisplayOfARealProgressivePhotoMatchesDjpeg)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    QTemporaryDir dir;
    const std::string ppm = dir.filePath("photo.ppm").toStdString();
    const std::string jpg = dir.filePath("photo.jpg").toStdString();
    const std::string out = dir.filePath("out.ppm").toStdString();
    WritePpm(ppm, MakeTestPicture(640, 480));
    ASSERT_TOOL_OK(RunTool("cjpeg", {"-quality", "85", "-progressive", "-outfile", jpg, ppm}));
    ASSERT_TOOL_OK(RunTool("djpeg", {"-ppm", "-outfile", out, jpg}));
    const auto want = ReadAll(out);
    const size_t pixels = 640u * 480u * 3u;

    auto img = FromBytes(ReadAll(jpg));
    img->IncrementalDecode = true;
    const TBitmap& b = img->EnsureBitmap();
    const TJPEGDecodeStats& s = img->LastDecodeStats();
    EXPECT_EQ(s.scans, 10);
    EXPECT_LE(s.scanBlocks, 6 * s.pictureBlocks);
    EXPECT_GE(s.displayPasses, 1);
    EXPECT_LE(s.displayPasses, TJPEGLimits::MaxDisplayPasses());
    ASSERT_EQ(b.Width(), 640);
    const uint8_t* ref = want.data() + (want.size() - pixels);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = b.ScanLine(y) + 3 * x;
            const uint8_t* r = ref + (size_t(y) * 640 + size_t(x)) * 3;
            wrong += p[2] != r[0] || p[1] != r[1] || p[0] != r[2];
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// Lossless copies and quality estimates of every picture of the corpus end
// cleanly: a copy, or a refusal (the library's or a limit's) raised as
// EJPEG, also when an orientation asks for a turn. The pixel limit is
// lowered so that the corpus's pictures at the full limit are refused
// before their coefficients are read, which keeps the test short.
TEST(HostileJpeg, LosslessCopiesEndInACopyOrARefusal)
{
    const uint64_t maxPixels = TJPEGLimits::MaxPixels();
    TJPEGLimits::SetMaxPixels(16u << 20);
    struct Restore {
        uint64_t n;
        ~Restore() { TJPEGLimits::SetMaxPixels(n); }
    } restore{maxPixels};
    QDir corpus(QString::fromStdString(CorpusFile("")));
    const QStringList names = corpus.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const TMemoryStream bytes(ReadAll(CorpusFile(name.toStdString())));
        const int quality = EstimateJpegQuality(bytes);
        EXPECT_GE(quality, 0);
        EXPECT_LE(quality, 100);
        for (int orientation : {1, 5, 6}) {
            TLosslessOptions options;
            options.Orientation = orientation;
            try {
                const TLosslessResult r = LosslessCopy(bytes, options);
                EXPECT_TRUE(!r.Turned || !r.Bytes.empty());
            } catch (const EJPEG&) {
            }
        }
    }
}
