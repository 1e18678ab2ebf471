// Hostile and broken pictures: each one ends in a clear message on the status
// line, and the engine goes on working with the next good picture.
#include "AsUser.h"
#include "MetadataFixtures.h"
#include "EngineTestView.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include "Dialogs.h"
#include "FileListBox.h"
#include "JPEGImage.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Encodes the bitmap with the engine's own JPEG writer into memory and returns the file's bytes;
// the defaults give a baseline file at quality 85.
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
    // Finds the first 0xFF followed by the marker byte; the i + 1 bound keeps the pair inside the
    // buffer, and a buffer with no match returns npos.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return std::string::npos;
}

// The status text the engine is expected to show for a library error code, for example "JPEG error
// #42" for code 42.
std::string JpegError(int code)
{
    return "JPEG error #" + std::to_string(code);
}

// A progressive picture followed by thousands of tiny repeated scans.
std::vector<uint8_t> ManyScans(int scans)
{
    // The first scan starts at the SOS marker and runs until a 0xFF that is neither stuffed
    // (followed by 0x00) nor a restart marker (0xD0 to 0xD7).
    auto b = Encode(MakeTestPicture(8, 8), true);
    const size_t sos = FindMarker(b, 0xDA);
    // The first scan (DC of all components) runs up to the next marker
    // segment (a table or the next scan).
    size_t end = sos + 2;
    // The search starts at sos + 2 so that the SOS marker itself does not end the scan at once.
    while (end + 1 < b.size() && !(b[end] == 0xFF && b[end + 1] != 0x00 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
        ++end;
    std::vector<uint8_t> scan(b.begin() + long(sos), b.begin() + long(end));
    // Keeps the file up to the end of the first scan, adds that scan again scans times and closes
    // with EOI, so ManyScans(5000) holds 5001 copies of the first scan.
    std::vector<uint8_t> out(b.begin(), b.begin() + long(end));
    for (int i = 0; i < scans; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Every save dialog counts as cancelled, and errors and messages are collected in order instead of
// shown.
struct RecordingDialogs : TDialogService {
    bool ExecuteSave(QWidget*, TSaveDialog&) override { return false; }
    void ShowError(QWidget*, const std::string& text) override { messages.push_back(text); }
    void ShowMessage(QWidget*, const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class BadInputTest : public ::testing::Test {
public:
    // Registers the format, sets the size format and installs the recording dialogs before any
    // load, then writes a good 48 x 32 picture for the recovery checks.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        RegisterJPEGFormat();
        SetSizeFormat(TSizeFormat{",", "."});
        SetDialogs(&dialogs);
        h.SetQuality(80);
        good = File("good.jpg");
        WriteAll(good, Encode(MakeTestPicture(48, 32)));
    }
    // The dialogs object is a member that dies with the test, so the global pointer to it is
    // cleared here.
    void TearDown() override { SetDialogs(nullptr); }
    std::string File(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The engine still loads and recompresses a good picture.
    void ExpectStillWorking()
    {
        h.LoadFile(good);
        EXPECT_EQ(view.Status(), "(pronto!)");
        EXPECT_TRUE(h.HasAlteredJpeg());
        EXPECT_FALSE(h.Busy());
    }

    QTemporaryDir dir;
    RecordingDialogs dialogs;
    TestView view;
    TMainView& v = view.v;
    // The helper is built on the view's window, so view must stay declared before h to be
    // constructed first.
    T2JpgHelper h{view.v};
    std::string good;
};

// make builds the broken input and returns the path to load; statusOk judges the status line it
// leaves.
struct BadCase {
    const char* name;
    std::function<std::string(BadInputTest&)> make;  // returns the path to load
    std::function<bool(const std::string&)> statusOk;
};

// In each predicate the wanted text comes first so std::bind can fix it, and _1 receives the
// status line.
bool Is(const std::string& want, const std::string& got)
{
    return got == want;
}
bool StartsWith(const std::string& want, const std::string& got)
{
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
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

TEST_F(BadInputTest, EachCaseEndsInAMessageAndTheEngineGoesOn)
{
    using namespace std::placeholders;
    // A 120 x 90 baseline picture, taken by reference by the cases that cut it or add segments to
    // it.
    const auto photo = Encode(MakeTestPicture(120, 90), false);
    const std::vector<BadCase> cases = {
        {"zero bytes",
         [](BadInputTest& t) {
             WriteAll(t.File("empty.jpg"), {});
             return t.File("empty.jpg");
         },
         std::bind(Is, JpegError(JERR_INPUT_EMPTY), _1)},
        {"random bytes",
         [](BadInputTest& t) {
             // A fixed-seed linear congruential sequence gives the same 4096 bytes every run,
             // taken from bits 16 and up of each state.
             std::vector<uint8_t> r(4096);
             uint32_t s = 7;
             for (auto& c : r)
                 c = uint8_t((s = s * 1103515245u + 12345u) >> 16);
             WriteAll(t.File("random.jpg"), r);
             return t.File("random.jpg");
         },
         std::bind(Is, JpegError(JERR_NO_SOI), _1)},
        {"png named jpg",
         [](BadInputTest& t) {
             // A PNG signature and the start of its header chunk; the first byte, 0x89, is not the
             // 0xFF that opens a JPEG, hence JERR_NO_SOI.
             WriteAll(t.File("png.jpg"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
             return t.File("png.jpg");
         },
         std::bind(Is, JpegError(JERR_NO_SOI), _1)},
        {"cut at 10 %",
         [&photo](BadInputTest& t) {
             // Keeps the first tenth of the bytes; that cut may fall before the tables are
             // complete, so either outcome is accepted.
             WriteAll(t.File("cut10.jpg"), std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 10)));
             return t.File("cut10.jpg");
         },
         DoneOrJpegError},
        {"cut at 50 %",
         [&photo](BadInputTest& t) {
             WriteAll(t.File("cut50.jpg"), std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() / 2)));
             return t.File("cut50.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"cut at 99 %",
         [&photo](BadInputTest& t) {
             WriteAll(t.File("cut99.jpg"),
                      std::vector<uint8_t>(photo.begin(), photo.begin() + long(photo.size() * 99 / 100)));
             return t.File("cut99.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"65000 x 65000 header",
         [](BadInputTest& t) {
             auto b = Encode(MakeTestPicture(8, 8));
             const size_t sof = FindMarker(b, 0xC0);
             // After the SOF marker come two length bytes and one precision byte, then height at
             // sof+5 and sof+6 and width at sof+7 and sof+8, big-endian: 253 and 232 make 65000.
             b[sof + 5] = b[sof + 7] = uint8_t(65000 >> 8);
             b[sof + 6] = b[sof + 8] = uint8_t(65000 & 0xFF);
             WriteAll(t.File("huge.jpg"), b);
             return t.File("huge.jpg");
         },
         [](const std::string& s) { return Contains("too large", s) || Contains("Not enough memory", s); }},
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
             // The byte after the marker and length is the sample precision; setting it to 12 asks
             // for 12-bit samples.
             b[FindMarker(b, 0xC0) + 4] = 12;
             WriteAll(t.File("twelve.jpg"), b);
             return t.File("twelve.jpg");
         },
         std::bind(Is, JpegError(JERR_BAD_PRECISION), _1)},
        {"lossless",
         [](BadInputTest& t) {
             auto b = Encode(MakeTestPicture(16, 16));
             // The second byte of the marker is its type; 0xC3 turns the baseline frame header
             // into a lossless one.
             b[FindMarker(b, 0xC0) + 1] = 0xC3;
             WriteAll(t.File("lossless.jpg"), b);
             return t.File("lossless.jpg");
         },
         std::bind(Is, JpegError(JERR_SOF_UNSUPPORTED), _1)},
        {"folder named x.jpg",
         [](BadInputTest& t) {
             ::mkdir(t.File("x.jpg").c_str(), 0755);
             return t.File("x.jpg");
         },
         std::bind(Contains, "Is a directory", _1)},
        {"deleted before loading",
         [](BadInputTest& t) { return t.File("gone.jpg"); },
         std::bind(StartsWith, "Cannot open file", _1)},
        {"named pipe",
         [](BadInputTest& t) {
             ::mkfifo(t.File("pipe.jpg").c_str(), 0644);
             return t.File("pipe.jpg");
         },
         std::bind(Contains, "Not a regular file", _1)},
        {"link to an endless device",
         [](BadInputTest& t) {
             ::symlink("/dev/zero", t.File("zero.jpg").c_str());
             // The link points at an endless device, which the engine must refuse as not a regular
             // file rather than read.
             return t.File("zero.jpg");
         },
         std::bind(Contains, "Not a regular file", _1)},
        {"thousands of tiny scans",
         [](BadInputTest& t) {
             WriteAll(t.File("scans.jpg"), ManyScans(5000));
             return t.File("scans.jpg");
         },
         std::bind(Contains, "too many scans", _1)},
        {"EXIF IFD chain that loops",
         [&photo](BadInputTest& t) {
             WriteAll(t.File("exifloop.jpg"), WithSegments(photo, Segment(0xE1, ExifWithLoopingIfds())));
             return t.File("exifloop.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"EXIF thumbnail beyond its block",
         [&photo](BadInputTest& t) {
             WriteAll(t.File("exifthumb.jpg"), WithSegments(photo, Segment(0xE1, ExifWithThumbnailBeyondIt())));
             return t.File("exifthumb.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"EXIF block cut in its IFD",
         [&photo](BadInputTest& t) {
             // An EXIF block with an orientation entry, with its last 9 bytes cut off inside its
             // IFD.
             auto exif = ExifWithOrientation(6);
             exif.resize(exif.size() - 9);
             WriteAll(t.File("exifcut.jpg"), WithSegments(photo, Segment(0xE1, exif)));
             return t.File("exifcut.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"ICC chunks that do not fit together",
         [&photo](BadInputTest& t) {
             auto icc = IccSegments(TestIccProfile("RGB ", 5000), 2000);
             // In an ICC segment, the marker and length take 4 bytes and the "ICC_PROFILE" name
             // with its zero takes 12, so this byte is the chunk's sequence number.
             icc[4 + 12] = 3;  // the first chunk claims to be the third
             WriteAll(t.File("iccbad.jpg"), WithSegments(photo, icc));
             return t.File("iccbad.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
        {"64 KB comment repeated 1000 times",
         [&photo](BadInputTest& t) {
             std::vector<uint8_t> many;
             // 65533 data bytes plus the two length bytes reach 65535, the largest length a
             // segment can state; a thousand of them add about 64 MB of comments.
             const auto big = Segment(0xFE, std::vector<uint8_t>(65533, 'x'));
             for (int i = 0; i < 1000; ++i)
                 many.insert(many.end(), big.begin(), big.end());
             WriteAll(t.File("comments.jpg"), WithSegments(photo, many));
             return t.File("comments.jpg");
         },
         std::bind(Is, "(pronto!)", _1)},
    };
    // Pictures whose header cannot be read (the others fail later, while
    // they are recompressed).
    const std::set<std::string> loadErrors = {"zero bytes",        "random bytes",           "png named jpg",
                                              "folder named x.jpg", "deleted before loading", "named pipe",
                                              "link to an endless device"};
    // Each bad case is followed by a good load, so from the second case on, a failed load must
    // also clear the good picture before it: the checks below show nothing of it stays on screen.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(*this);
        h.LoadFile(path);
        EXPECT_TRUE(c.statusOk(view.Status())) << "status: " << view.Status();
        EXPECT_FALSE(h.Busy());
        if (loadErrors.count(c.name)) {
            // Nothing looks loaded, and no size of it is kept.
            EXPECT_EQ(h.Original(), nullptr);
            EXPECT_EQ(v.imJpgOriginal->Picture().Graphic(), nullptr);
            EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
            EXPECT_TRUE(v.laInfoOColors->text().isEmpty());
            EXPECT_TRUE(v.laInfoOSize->text().isEmpty());
            EXPECT_FALSE(v.gbOptQuality->isEnabled());
            // Neither resize box may keep an entry whose data is 0 after a failed load.
            EXPECT_EQ(v.cbOptResizeX->findData(0), -1);
            EXPECT_EQ(v.cbOptResizeY->findData(0), -1);
        }
        ExpectStillWorking();
    }
}

TEST_F(BadInputTest, ArithmeticCodedPicturesLoad)
{
    if (!HaveTool("cjpeg"))
        GTEST_SKIP() << "cjpeg is not installed";
    const std::string ppm = File("in.ppm");
    {
        TBitmap b = MakeTestPicture(40, 30);
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n40 30\n255\n";
        // The three bytes of each bitmap pixel are written in reverse order, p[2] first, into the
        // PPM body.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint8_t* p = b.ScanLine(y) + 3 * x;
                f.put(char(p[2])).put(char(p[1])).put(char(p[0]));
            }
    }
    // cjpeg writes the picture with arithmetic coding, which the engine must read as well as
    // Huffman coding.
    ASSERT_EQ(RunCommand("cjpeg -arithmetic -outfile " + File("arith.jpg") + " " + ppm), 0);
    h.LoadFile(File("arith.jpg"));
    EXPECT_EQ(view.Status(), "(pronto!)");
    EXPECT_EQ(h.TargetWidth(), 40);
}

TEST_F(BadInputTest, NonUtf8FileNameIsListedAndLoads)
{
    // The bytes 0xE9 and 0xFF cannot occur in that order in valid UTF-8.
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
    // On failure, the message shows how many names were listed and the first of them.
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
    // The picture is 100 x 400, so a width of 99999 keeps the ratio at a height of 99999 x 4 =
    // 399996, about 4e10 pixels, which the engine cannot allocate.
    h.SetTargetWidth(99999);
    EXPECT_EQ(h.TargetHeight(), 399996);
    EXPECT_TRUE(Contains("Not enough memory", view.Status())) << view.Status();
    EXPECT_FALSE(h.Busy());
    // A reasonable width afterwards recompresses normally, so the failed allocation left no state
    // behind.
    h.SetTargetWidth(50);
    EXPECT_EQ(view.Status(), "(pronto!)");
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
        if (!StartsWith("Cannot open file", view.Status()))
            return 1;
        h.LoadFile(good);
        return view.Status() == "(pronto!)" ? 0 : 2;
    });
    EXPECT_EQ(r, 0);
}

}  // namespace
