// Hostile and broken pictures: each one ends in a clear message on the status
// line, and the engine goes on working with the next good picture.
#include "AsUser.h"
#include "MetadataFixtures.h"
#include "PnmFiles.h"
#include "EngineFixture.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "ToolRunner.h"

#include "Dialogs.h"
#include "FileListBox.h"
#include "JPEGImage.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <iterator>
#include <jpeglib.h>
#include <jerror.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> Encode(const TBitmap& b, bool progressive = false, int quality = 85)
{
    TJPEGImage j;
    j.CopyFrom(b);
    j.EncodeProgressive = progressive;
    j.EncodeQuality = quality;
    TMemoryStream s;
    j.WriteToStream(s);
    return s.Bytes();
}

// Offset of the first marker of the given type, or npos.
size_t FindMarker(const std::vector<uint8_t>& b, uint8_t marker)
{
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return std::string::npos;
}

// The start of the library's error: its number, then its own text.
std::string JpegError(int code)
{
    return "JPEG error #" + std::to_string(code) + ": ";
}

// The fixed start of a limit message (up to its first number).
std::string LimitPrefix(int row)
{
    const std::string text = LimitMsg(row, lgPTBR);
    return text.substr(0, text.find('%'));
}

// A progressive picture followed by thousands of tiny repeated scans.
std::vector<uint8_t> ManyScans(int scans)
{
    auto b = Encode(MakeTestPicture(8, 8), true);
    const size_t sos = FindMarker(b, 0xDA);
    // The first scan (DC of all components) runs up to the next marker
    // segment (a table or the next scan).
    size_t end = sos + 2;
    while (end + 1 < b.size() && !(b[end] == 0xFF && b[end + 1] != 0x00 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
        ++end;
    std::vector<uint8_t> scan(b.begin() + long(sos), b.begin() + long(end));
    std::vector<uint8_t> out(b.begin(), b.begin() + long(end));
    for (int i = 0; i < scans; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

class BadInputTest : public EngineTest {
public:
    void SetUp() override
    {
        EngineTest::SetUp();
        h.SetQuality(80);
        good = File("good.jpg");
        WriteAll(good, Encode(MakeTestPicture(48, 32)));
    }
    using EngineTest::File;
    using EngineTest::h;

    // The engine still loads and recompresses a good picture.
    void ExpectStillWorking()
    {
        h.LoadFile(good);
        EXPECT_EQ(view.Status(), "(pronto!)");
        EXPECT_TRUE(h.HasAlteredJpeg());
        EXPECT_FALSE(h.Busy());
    }

    std::string good;
};

struct BadCase {
    const char* name;
    std::function<std::string(BadInputTest&)> make;  // returns the path to load
    std::function<bool(const std::string&)> statusOk;
};

bool Is(const std::string& want, const std::string& got)
{
    return got == want;
}
bool StartsWith(const std::string& want, const std::string& got)
{
    return got.rfind(want, 0) == 0;
}
bool Contains(const std::string& want, const std::string& got)
{
    return got.find(want) != std::string::npos;
}
// Either the picture came through (cut-off data decodes with what there is)
// or the library named what is wrong.
bool DoneOrJpegError(const std::string& got)
{
    return got == "(pronto!)" || StartsWith("JPEG error", got);
}
bool TwoComponents(const std::string& got)
{
    return got == JpegError(JERR_CONVERSION_NOTIMPL) + "Unsupported color conversion request";
}
bool TooMuchWork(const std::string& got)
{
    return StartsWith(LimitPrefix(lmJpegTooMuchWork), got);
}
bool NeedsMemory(const std::string& got)
{
    return StartsWith(LimitPrefix(lmJpegNeedsMemory), got);
}
// A row that loads a file of the corpus as it is.
std::function<std::string(BadInputTest&)> Corpus(const char* name)
{
    return [name](BadInputTest&) { return CorpusFile(name); };
}

// A good photo for the rows that spoil one.
const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> photo = Encode(MakeTestPicture(120, 90), false);
    return photo;
}

// The rows: how each bad picture is made, and the status it must end in.
std::vector<BadCase> BadCases()
{
    using namespace std::placeholders;
    return {
        {"zero bytes",
         [](BadInputTest& t) {
             WriteAll(t.File("empty.jpg"), {});
             return t.File("empty.jpg");
         },
         std::bind(Is, JpegError(JERR_INPUT_EMPTY) + "Empty input file", _1)},
        {"random bytes",
         [](BadInputTest& t) {
             std::vector<uint8_t> r(4096);
             uint32_t s = 7;
             for (auto& c : r)
                 c = uint8_t((s = s * 1103515245u + 12345u) >> 16);
             WriteAll(t.File("random.jpg"), r);
             return t.File("random.jpg");
         },
         std::bind(StartsWith, JpegError(JERR_NO_SOI) + "Not a JPEG file: starts with 0x", _1)},
        {"png named jpg",
         [](BadInputTest& t) {
             WriteAll(t.File("png.jpg"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
             return t.File("png.jpg");
         },
         std::bind(Is, JpegError(JERR_NO_SOI) + "Not a JPEG file: starts with 0x89 0x50", _1)},
        {"cut at 10 %",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             WriteAll(t.File("cut10.jpg"), std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 10)));
             return t.File("cut10.jpg");
         },
         DoneOrJpegError},
        {"cut at 50 %",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             WriteAll(t.File("cut50.jpg"), std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 2)));
             return t.File("cut50.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"cut at 99 %",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             WriteAll(t.File("cut99.jpg"),
                      std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() * 99 / 100)));
             return t.File("cut99.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"65000 x 65000 header",
         [](BadInputTest& t) {
             auto b = Encode(MakeTestPicture(8, 8));
             const size_t sof = FindMarker(b, 0xC0);
             b[sof + 5] = b[sof + 7] = uint8_t(65000 >> 8);
             b[sof + 6] = b[sof + 8] = uint8_t(65000 & 0xFF);
             WriteAll(t.File("huge.jpg"), b);
             return t.File("huge.jpg");
         },
         std::bind(StartsWith, LimitPrefix(lmJpegTooLarge), _1)},
        {"1 x 1",
         [](BadInputTest& t) {
             WriteAll(t.File("one.jpg"), Encode(MakeTestPicture(1, 1)));
             return t.File("one.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"1 x 20000",
         [](BadInputTest& t) {
             WriteAll(t.File("thin.jpg"), Encode(MakeTestPicture(1, 20000)));
             return t.File("thin.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"12-bit",
         [](BadInputTest& t) {
             auto b = Encode(MakeTestPicture(16, 16));
             b[FindMarker(b, 0xC0) + 4] = 12;
             WriteAll(t.File("twelve.jpg"), b);
             return t.File("twelve.jpg");
         },
         std::bind(StartsWith, JpegError(JERR_BAD_PRECISION), _1)},
        {"lossless",
         [](BadInputTest& t) {
             auto b = Encode(MakeTestPicture(16, 16));
             b[FindMarker(b, 0xC0) + 1] = 0xC3;
             WriteAll(t.File("lossless.jpg"), b);
             return t.File("lossless.jpg");
         },
         std::bind(StartsWith, JpegError(JERR_SOF_UNSUPPORTED), _1)},
        {"folder named x.jpg",
         [](BadInputTest& t) {
             ::mkdir(t.File("x.jpg").c_str(), 0755);
             return t.File("x.jpg");
         },
         std::bind(Contains, ReadErrorMsg(reIsAFolder, lgPTBR), _1)},
        {"deleted before loading",
         [](BadInputTest& t) { return t.File("gone.jpg"); },
         std::bind(Contains, ReadErrorMsg(reMissing, lgPTBR), _1)},
        {"named pipe",
         [](BadInputTest& t) {
             ::mkfifo(t.File("pipe.jpg").c_str(), 0644);
             return t.File("pipe.jpg");
         },
         std::bind(Contains, ReadErrorMsg(reNotAFile, lgPTBR), _1)},
        {"link to an endless device",
         [](BadInputTest& t) {
             ::symlink("/dev/zero", t.File("zero.jpg").c_str());
             return t.File("zero.jpg");
         },
         std::bind(Contains, ReadErrorMsg(reNotAFile, lgPTBR), _1)},
        {"thousands of tiny scans",
         [](BadInputTest& t) {
             WriteAll(t.File("scans.jpg"), ManyScans(5000));
             return t.File("scans.jpg");
         },
         std::bind(StartsWith, LimitPrefix(lmJpegTooMuchWork), _1)},
        // Hostile pictures of the fuzz corpus.
        {"two components", Corpus("hostile-two-components.jpg"), TwoComponents},
        {"two components, progressive", Corpus("hostile-two-components-progressive.jpg"), TwoComponents},
        {"999 empty scans, 512 x 512 grey", Corpus("hostile-scans-999-grey-512.jpg"), TooMuchWork},
        {"999 empty arithmetic scans, 512 x 512 colour", Corpus("hostile-scans-999-colour-512-arith.jpg"),
         TooMuchWork},
        {"claims 65500 x 65500 in 168 bytes", Corpus("hostile-huge-65500.jpg"),
         std::bind(Is, LimitPrefix(lmJpegTooLarge) + "65500 x 65500 pixels)", _1)},
        {"claims 14142 x 14142 CMYK 4:4:4 progressive", Corpus("hostile-huge-cmyk-444-progressive.jpg"),
         NeedsMemory},
        {"claims 14142 x 14142 YCbCr 4:4:4 progressive", Corpus("hostile-huge-ycc-444-progressive.jpg"),
         NeedsMemory},
        {"EXIF IFD chain that loops",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             WriteAll(t.File("exifloop.jpg"), WithSegments(photo, Segment(0xE1, ExifWithLoopingIfds())));
             return t.File("exifloop.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"EXIF thumbnail beyond its block",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             WriteAll(t.File("exifthumb.jpg"), WithSegments(photo, Segment(0xE1, ExifWithThumbnailBeyondIt())));
             return t.File("exifthumb.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"EXIF block cut in its IFD",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             auto exif = ExifWithOrientation(6);
             exif.resize(exif.size() - 9);
             WriteAll(t.File("exifcut.jpg"), WithSegments(photo, Segment(0xE1, exif)));
             return t.File("exifcut.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"ICC chunks that do not fit together",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             auto icc = IccSegments(TestIccProfile("RGB ", 5000), 2000);
             icc[4 + 12] = 3;  // the first chunk claims to be the third
             WriteAll(t.File("iccbad.jpg"), WithSegments(photo, icc));
             return t.File("iccbad.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"sequential scans repeated", Corpus("hostile-sequential-scans-repeated-arith.jpg"), TooMuchWork},
        {"restart marker due after every block, none there", Corpus("hostile-restart-every-block.jpg"),
         std::bind(Is, "(pronto!)", _1)},
        {"fractional sampling", Corpus("hostile-fractional-sampling.jpg"),
         std::bind(Is, JpegError(JERR_FRACT_SAMPLE_NOTIMPL) + "Fractional sampling not implemented yet", _1)},
        {"65500 x 1 stored turned", Corpus("hostile-turned-65500x1.jpg"), std::bind(Is, "(pronto!)", _1)},
        {"64 KB comment repeated 1000 times",
         [](BadInputTest& t) {
             const auto& photo = Photo();
             std::vector<uint8_t> many;
             const auto big = Segment(0xFE, std::vector<uint8_t>(65533, 'x'));
             for (int i = 0; i < 1000; ++i)
                 many.insert(many.end(), big.begin(), big.end());
             WriteAll(t.File("comments.jpg"), WithSegments(photo, many));
             return t.File("comments.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
    };
}

// Shown in the test's name: the row's words, run together in camel case
// ("cut at 10 %" is CutAt10).
std::string RowName(const ::testing::TestParamInfo<BadCase>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadPicture : public BadInputTest, public ::testing::WithParamInterface<BadCase> {};

// Each bad picture ends in a clear message on the status line, and the
// engine goes on working with the next good picture.
TEST_P(BadPicture, EndsInAMessageAndTheEngineGoesOn)
{
    const BadCase& c = GetParam();
    const std::string path = c.make(*this);
    h.LoadFile(path);
    EXPECT_TRUE(c.statusOk(view.Status())) << "status: " << view.Status();
    EXPECT_FALSE(h.Busy());
    // Pictures whose header cannot be read (the others fail later, while
    // they are recompressed): nothing looks loaded, and no size of them is kept.
    static const std::set<std::string> loadErrors = {
        "zero bytes",         "random bytes",           "png named jpg",
        "folder named x.jpg", "deleted before loading", "named pipe",
        "link to an endless device"};
    if (loadErrors.count(c.name)) {
        EXPECT_EQ(h.Original(), nullptr);
        EXPECT_EQ(v.imJpgOriginal->Picture().Graphic(), nullptr);
        EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
        EXPECT_TRUE(v.laInfoOColors->text().isEmpty());
        EXPECT_TRUE(v.laInfoOSize->text().isEmpty());
        EXPECT_FALSE(v.gbOptQuality->isEnabled());
        EXPECT_EQ(v.cbOptResizeX->findData(0), -1);
        EXPECT_EQ(v.cbOptResizeY->findData(0), -1);
    }
    ExpectStillWorking();
}

INSTANTIATE_TEST_SUITE_P(Rows, BadPicture, ::testing::ValuesIn(BadCases()), RowName);

TEST_F(BadInputTest, RefusedDecodeLeavesNothingToSaveInAnyMode)
{
    // Each refusal comes back unchanged in every colour mode, with and
    // without incremental display; nothing is ever reported done, and saving
    // and exporting write no file.
    for (const char* name : {"hostile-two-components.jpg", "hostile-scans-999-grey-512.jpg"}) {
        SCOPED_TRACE(name);
        h.SetColorMode(cmRGB24);
        h.LoadFile(CorpusFile(name));
        const std::string refusal = view.Status();
        EXPECT_TRUE(StartsWith("JPEG error #", refusal) || TooMuchWork(refusal)) << refusal;
        for (bool incremental : {false, true}) {
            h.SetIncrementalDisplay(incremental);
            for (TColorMode m : {cmSepia, cmRGB8, cmGray, cmRGB24}) {
                SCOPED_TRACE(int(m));
                h.SetColorMode(m);
                EXPECT_EQ(view.Status(), refusal);
                EXPECT_EQ(h.Altered(), nullptr);
                EXPECT_FALSE(h.HasAlteredJpeg());
                EXPECT_THROW(h.SaveJpeg(File("out.jpg")), Exception);
                EXPECT_THROW(h.ExportBitmap(File("out.bmp")), Exception);
                EXPECT_FALSE(QFile::exists(QString::fromStdString(File("out.jpg"))));
                EXPECT_FALSE(QFile::exists(QString::fromStdString(File("out.bmp"))));
            }
        }
        h.SetIncrementalDisplay(false);
    }
    h.SetColorMode(cmRGB24);
    ExpectStillWorking();
}

TEST_F(BadInputTest, HugeClaimsStayWithinTheMemoryBound)
{
    // Tiny files that claim pictures of up to 200 million pixels, loaded
    // and recompressed in every colour mode, each in a child process whose
    // peak resident memory is read afterwards. The claims whose decode needs
    // more than the decode limit are refused before they allocate; the
    // other (subsampled colour, 196 million pixels, shaped like a real
    // photograph) needs the bitmaps of the original and the copy and the
    // library's buffers of one decode. (Its baseline twin needs less.)
    struct Claim {
        const char* name;
        bool refused;
    };
    const Claim claims[] = {
        {"hostile-huge-cmyk-444-progressive.jpg", true},
        {"hostile-huge-ycc-444-progressive.jpg", true},
        {"hostile-huge-ycc-420-progressive.jpg", false},
    };
    const long limitMb = long(TJPEGLimits::MaxDecodeBytes() >> 20);
    const long bitmapMb = long(MaxBitmapBytes() >> 20);
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.name);
        const pid_t pid = ::fork();
        if (pid == 0) {
            h.LoadFile(CorpusFile(c.name));
            int bad = NeedsMemory(view.Status()) == c.refused ? 0 : 1;
            for (TColorMode m : {cmRGB8, cmGray, cmSepia, cmRGB24}) {
                h.SetColorMode(m);
                if (!c.refused && view.Status() != "(pronto!)")
                    bad |= 2;
            }
            ::_exit(bad);
        }
        int status = 0;
        struct rusage ru {};
        ASSERT_EQ(::wait4(pid, &status, 0, &ru), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const long peakMb = ru.ru_maxrss / 1024;
        RecordProperty(std::string("peak MB ") + c.name, int(peakMb));
        if (c.refused)
            EXPECT_LT(peakMb, 200) << c.name;
        else
            EXPECT_LT(peakMb, limitMb + 2 * bitmapMb) << c.name;
    }
}

TEST_F(BadInputTest, LimitMessagesFollowTheLanguageSwitch)
{
    h.SetLanguage(lgEN);
    h.LoadFile(CorpusFile("hostile-huge-65500.jpg"));
    EXPECT_EQ(view.Status(), "JPEG picture too large (65500 x 65500 pixels)");
    h.SetLanguage(lgPTBR);
    h.SetColorMode(cmGray);
    EXPECT_EQ(view.Status(), "Imagem JPEG grande demais (65500 x 65500 pixels)");
}

// Memory the system does not give (here an address-space limit far below
// what the picture needs, though within the program's own limits): the
// status line says so in the window's language, and the engine goes on.
TEST_F(BadInputTest, MemoryTheSystemRefusesIsReportedInTheWindowsLanguage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit leaves";
#endif
    const std::string claim = CorpusFile("hostile-huge-ycc-420-baseline.jpg");
    const TLang languages[] = {lgPTBR, lgEN};
    for (TLang lang : languages) {
        SCOPED_TRACE(int(lang));
        const std::string want = std::string(LimitMsg(lmNotEnoughMemory, lang)).substr(0, 18);
        const pid_t pid = ::fork();
        if (pid == 0) {
            h.SetLanguage(lang);
            // What the process has mapped now, and 300 MB more: the
            // picture's bitmap alone takes 588 MB.
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(f);
            }
            const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
            struct rlimit rl {cap, cap};
            if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0)
                ::_exit(3);
            h.LoadFile(claim);
            int bad = view.Status().rfind(want, 0) == 0 ? 0 : 1;
            h.LoadFile(good);
            if (view.Status() != (lang == lgEN ? "(ok)" : "(pronto!)"))
                bad |= 2;
            ::_exit(bad);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the message is not \"" << want << "...\", 2: no good picture after it";
    }
}

TEST_F(BadInputTest, ArithmeticCodedPicturesLoad)
{
    SKIP_UNLESS_TOOLS("cjpeg");
    const std::string ppm = File("in.ppm");
    WritePpm(ppm, MakeTestPicture(40, 30));
    ASSERT_TOOL_OK(RunTool("cjpeg", {"-arithmetic", "-outfile", File("arith.jpg"), ppm}));
    h.LoadFile(File("arith.jpg"));
    EXPECT_EQ(view.Status(), "(pronto!)");
    EXPECT_EQ(h.TargetWidth(), 40);
}

TEST_F(BadInputTest, NonUtf8FileNameIsListedAndLoads)
{
    const std::string name = std::string("foto-\xE9\xFF.jpg");  // Latin-1 bytes, not UTF-8
    const std::string path = dir.path().toStdString() + "/" + name;
    WriteAll(path, Encode(MakeTestPicture(20, 10)));
    // The temporary folder cannot remove a name Qt cannot spell; do it here.
    struct Remove {
        std::string p;
        ~Remove() { ::unlink(p.c_str()); }
    } remove{path};
    TFileListBox list;
    list.SetDirectory(dir.path().toStdString());
    std::string found;
    for (int i = 0; i < list.count(); ++i)
        if (list.ItemName(i) == name)
            found = list.ItemName(i);
    ASSERT_EQ(found, name) << list.count() << " " << (list.count() ? list.ItemName(0) : "");
    h.LoadFile(AddPathDelimiter(list.Directory()) + found);
    EXPECT_EQ(view.Status(), "(pronto!)");
    EXPECT_EQ(h.TargetWidth(), 20);
}

TEST_F(BadInputTest, HugeTypedWidthFailsOnTheStatusLine)
{
    WriteAll(File("tall.jpg"), Encode(MakeTestPicture(100, 400)));
    h.LoadFile(File("tall.jpg"));
    ASSERT_EQ(view.Status(), "(pronto!)");
    h.SetTargetWidth(99999);
    EXPECT_EQ(h.TargetHeight(), 399996);
    // A limit refuses the size before anything is allocated: "too large".
    EXPECT_EQ(view.Status(), LimitPrefix(lmPictureTooLarge) + "99999 x 399996 pixels)");
    EXPECT_FALSE(h.Busy());
    h.SetTargetWidth(50);
    EXPECT_EQ(view.Status(), "(pronto!)");
}

// A typed side whose following side is beyond the integer range: refused
// as too large, not turned into a picture one pixel across.
TEST_F(BadInputTest, TypedSizeBeyondTheIntegerRangeIsRefused)
{
    WriteAll(File("thin.jpg"), Encode(MakeTestPicture(1, 65500)));
    WriteAll(File("flat.jpg"), Encode(MakeTestPicture(65500, 1)));
    struct Case {
        const char* file;
        bool typedWidth;
        int typed;
    } cases[] = {{"thin.jpg", true, 40000}, {"flat.jpg", false, 32788}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        h.LoadFile(File(c.file));
        ASSERT_EQ(view.Status(), "(pronto!)");
        if (c.typedWidth)
            h.SetTargetWidth(c.typed);
        else
            h.SetTargetHeight(c.typed);
        const int followed = c.typedWidth ? h.TargetHeight() : h.TargetWidth();
        EXPECT_EQ(followed, INT32_MAX);
        EXPECT_TRUE(StartsWith(LimitPrefix(lmPictureTooLarge), view.Status())) << view.Status();
        EXPECT_FALSE(h.HasAlteredJpeg());
        EXPECT_FALSE(h.Busy());
    }
    ExpectStillWorking();
}

TEST_F(BadInputTest, UnreadableFileIsReported)
{
    WriteAll(File("secret.jpg"), Encode(MakeTestPicture(8, 8)));
    ::chmod(File("secret.jpg").c_str(), 0);
    ::chmod(dir.path().toStdString().c_str(), 0755);
    ::chmod(good.c_str(), 0644);
    // As an unprivileged user (root reads every file).
    const int r = RunUnprivileged([&] {
        h.LoadFile(File("secret.jpg"));
        if (view.Status() != File("secret.jpg") + ": " + ReadErrorMsg(reNoPermission, lgPTBR))
            return 1;
        h.LoadFile(good);
        return view.Status() == "(pronto!)" ? 0 : 2;
    });
    EXPECT_EQ(r, 0);
}

}  // namespace
