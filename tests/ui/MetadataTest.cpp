// The saved copy keeps what matters: it is upright, keeps the colour profile
// that fits its colours, and keeps (by choice) the EXIF, XMP, IPTC blocks and
// comments, brought up to date.
#include "EngineFixture.h"
#include "MetadataFixtures.h"
#include "PnmFiles.h"
#include "FileBytes.h"
#include "TestPictures.h"
#include "ToolRunner.h"

#include "Dialogs.h"
#include "ImageControl.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "Zoret_uMetadata.h"
#include "Zoret_utilsImages.h"
#include "BitmapOrient.h"
#include "Zoret_uRecompress.h"
#include "Zoret_utils.h"
#include "JPEGMetadata.h"
#include "Zoret_uBatch.h"
#include "Zoret_uStrsBatch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {


// The picture's pixels decoded as stored (24-bit).
std::unique_ptr<TBitmap> FromStored(const std::string& path)
{
    // Decoding at true-colour depth gives plain 24-bit stored pixels that can be compared byte for
    // byte. Nothing here turns the picture, so the sepia check turns the result itself with
    // OrientedBitmap.
    TJPEGImage j;
    j.DecodeDepth = ddTrueColor;
    TMemoryStream s(ReadAll(path));
    j.ReadFromStream(s);
    return std::make_unique<TBitmap>(j.EnsureBitmap());
}

std::vector<uint8_t> Pixels(const TBitmap& b)
{
    // Copies RowBytes times Height bytes, so any row padding counts in a comparison, and two
    // bitmaps match only with equal height and row layout. A 48 x 32 picture with 144-byte rows
    // gives 4608 bytes.
    return std::vector<uint8_t>(b.Bits(), b.Bits() + b.RowBytes() * size_t(b.Height()));
}

// Helpers shared by the tests that load, show and save pictures. Photo makes the input, Exiftool
// edits it, Save writes the output and returns its bytes, and Tags reads the result back through
// exiftool.
class MetadataTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Quality 75 matches the cjpeg references ("-quality 75") and o.Quality in the recompress
        // test. Any other value breaks the byte comparisons against those files.
        h.SetQuality(75);
    }
    // A colour (or grey) photo of 48 x 32 stored pixels, written by libjpeg.
    std::string Photo(const std::string& name, bool gray = false)
    {
        TJPEGImage j;
        j.SetGrayMode(gray);
        j.CopyFrom(MakeTestPicture(48, 32));
        j.EncodeQuality = 92;
        // Reusing a name overwrites the earlier file, so each loop pass that asks for "photo.jpg"
        // starts again from an untagged photo.
        const std::string p = File(name);
        j.WriteToFile(p);
        return p;
    }
    // exiftool's values of the tags present, one a line, as numbers where
    // they are numbers.
    std::string Tags(const std::string& path, const std::string& tags)
    {
        // The arguments go in the order options, tag words, file. -s3 prints bare values and -n
        // prints numbers instead of descriptions, so Orientation reads as "6" rather than a
        // phrase.
        const ToolRun run = RunTool("exiftool", Concat(Concat({"-s3", "-n"}, Words(tags)), {path}));
        EXPECT_TRUE(run.Ok()) << "exiftool reading " << tags << ": " << run.Describe();
        std::string out = run.Out;
        // Strips the final line ending so that two tags compare as "a\nb". A tag that is absent
        // prints nothing, so a file with none of the tags yields "".
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    // Writes tags with exiftool: one argument per assignment.
    void Exiftool(const std::string& path, const std::vector<std::string>& args)
    {
        // -n makes "-Orientation=6" store the number 6, and -overwrite_original edits the file in
        // place without leaving a backup copy. A failing ASSERT ends only this helper; the calling
        // test carries on.
        ASSERT_TOOL_OK(RunTool("exiftool", Concat(Concat({"-q", "-q", "-overwrite_original", "-n"}, args), {path})));
    }
    std::vector<uint8_t> Save(const std::string& name)
    {
        h.SaveJpeg(File(name));
        return ReadAll(File(name));
    }
    // The size is cut to 32 bits for SizeComparison; every file these tests make is far smaller
    // than that.
    uint32_t SizeOf(const std::string& path) { return uint32_t(ReadAll(path).size()); }
};

// ---- Upright pictures -------------------------------------------------------------

TEST_F(MetadataTest, EveryOrientationIsShownAndSavedUprightAndExact)
{
    // Skips the test instead of failing it when any of the four tools is missing.
    SKIP_UNLESS_TOOLS("exiftool", "cjpeg", "djpeg", "convert");
    // Indexed by the EXIF orientation value 1 to 8, each entry being the ImageMagick operation
    // that brings the stored pixels upright. Entry 0 is never read, and entry 1 is empty because
    // the picture is already upright; Words turns "" into no arguments at all.
    const char* turn[] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90", "-transverse",
                          "-rotate 270"};
    for (int o = 1; o <= 8; ++o) {
        const std::string orig = Photo("photo.jpg");
        // Make is set next to Orientation so the check after saving can tell a rewritten
        // Orientation apart from a dropped EXIF block.
        Exiftool(orig, {"-Orientation=" + std::to_string(o), "-Make=Zoret"});
        for (bool optimized : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + (optimized ? " optimized" : ""));
            // Must agree with cjpeg's -optimize choice in the reference below, because the
            // entropy-coded bytes are compared exactly.
            h.SetOptimizedCoding(optimized);
            h.LoadFile(orig);
            ASSERT_EQ(view.Status(), "(pronto!)");
            // Orientations 5 to 8 swap the axes, so for o = 6 the expected size is 32 x 48; for 1
            // to 4 it stays 48 x 32.
            const bool swap = o >= 5;
            const int w = swap ? 32 : 48, hh = swap ? 48 : 32;

            // Dimensions, size boxes and target size are the upright ones.
            EXPECT_EQ(v.gbInfoOriginal->title().toStdString(),
                      " Imagem original   [ X: " + std::to_string(w) + " / Y: " + std::to_string(hh) + " ]");
            EXPECT_EQ(v.cbOptResizeX->currentText().toStdString(), std::to_string(w));
            EXPECT_EQ(v.cbOptResizeY->currentText().toStdString(), std::to_string(hh));
            EXPECT_EQ(h.TargetWidth(), w);
            EXPECT_EQ(h.TargetHeight(), hh);

            // The reference: djpeg, the same turn by ImageMagick, cjpeg.
            const std::string upright = File("upright.ppm"), ref = File("ref.jpg");
            // The reference path is: stored pixels decoded by djpeg, turned by ImageMagick, then
            // encoded by cjpeg with the same quality and coding.
            ASSERT_TOOL_OK(RunTool("djpeg", {"-ppm", "-outfile", File("stored.ppm"), orig}));
            ASSERT_TOOL_OK(RunTool("convert", Concat(Concat({File("stored.ppm")}, Words(turn[o])), {upright})));
            ASSERT_TOOL_OK(RunTool("cjpeg", Concat(Words(optimized ? "-quality 75 -baseline -optimize"
                                                                     : "-quality 75 -baseline"),
                                                   {"-outfile", ref, upright})));

            // Both panes upright: the original as djpeg and the turn give it.
            TBitmap* shown = v.imJpgOriginal->Picture().Graphic()->DisplayBitmap();
            ASSERT_TRUE(shown);
            // An exact pixel match means the displayed original was decoded like djpeg and turned
            // like ImageMagick.
            EXPECT_EQ(Pixels(*shown), Pixels(ReadPpm(upright)));
            EXPECT_EQ(shown->Width(), w);
            EXPECT_EQ(shown->Height(), hh);
            EXPECT_EQ(v.imJpgAltered->Picture().Graphic()->Width(), w);
            EXPECT_EQ(v.imJpgAltered->Picture().Graphic()->Height(), hh);

            const auto saved = Save("saved.jpg");
            // APPn and COM segments are stripped from both sides, so only the coded picture is
            // compared; the metadata is checked separately through Tags.
            EXPECT_EQ(WithoutAppAndComments(saved), WithoutAppAndComments(ReadAll(ref)));
            EXPECT_EQ(v.laInfoASize->text().toStdString(), SizeComparison(saved.size(), SizeOf(orig)));
            // Orientation becomes 1 because the pixels are now stored upright, while Make shows
            // that the rest of the EXIF block came through.
            EXPECT_EQ(Tags(File("saved.jpg"), "-Orientation -Make"), "1\nZoret");
        }
    }

    // Grey, progressive and optimized, a quarter turn: djpeg's 236 greys,
    // turned, then cjpeg with the same settings.
    const std::string orig = Photo("grey.jpg");
    // Orientation 6 is undone by the "-rotate 90" step below, so the reference and the save both
    // come out 32 x 48.
    Exiftool(orig, {"-Orientation=6"});
    h.SetColorMode(cmGray);
    h.SetProgressive(true);
    h.SetOptimizedCoding(true);
    h.LoadFile(orig);
    ASSERT_EQ(view.Status(), "(pronto!)");
    ASSERT_TOOL_OK(RunTool("djpeg", {"-grayscale", "-colors", "236", "-pnm", "-outfile", File("g.pgm"), orig}));
    ASSERT_TOOL_OK(RunTool("convert", {File("g.pgm"), "-rotate", "90", File("gu.pgm")}));
    // -progressive and -optimize mirror the two settings made above; without them the scan layout
    // or the Huffman tables would differ.
    ASSERT_TOOL_OK(RunTool("cjpeg", {"-quality", "75", "-baseline", "-grayscale", "-progressive", "-optimize",
                                     "-outfile", File("gref.jpg"), File("gu.pgm")}));
    EXPECT_EQ(WithoutAppAndComments(Save("grey-saved.jpg")), WithoutAppAndComments(ReadAll(File("gref.jpg"))));
}

// ---- Metadata by choice -------------------------------------------------------------

TEST_F(MetadataTest, MetadataIsKeptUpToDateOrLeftOutByTheOption)
{
    SKIP_UNLESS_TOOLS("exiftool");
    const std::string orig = Photo("photo.jpg");
    // The profile is also written to a file so that exiftool can read it in through "<=". The
    // equality check below proves the chunks are joined again on save.
    const auto profile = TestIccProfile("RGB ", 70000);  // two chunks
    WriteAll(File("profile.icc"), profile);
    {
        TJPEGImage thumb;
        thumb.CopyFrom(MakeTestPicture(16, 12, 5));
        thumb.WriteToFile(File("thumb.jpg"));
    }
    // "<=" makes exiftool read the value from the named file. The XMP copies of orientation and
    // size are set so the test can check that they are edited as well.
    Exiftool(orig, {"-Orientation=6", "-Make=Zoret", "-Model=TestCam", "-DateTimeOriginal=2024:05:06 07:08:09",
                    "-ThumbnailImage<=" + File("thumb.jpg"), "-ExifImageWidth=48", "-ExifImageHeight=32",
                    "-IFD0:ImageWidth=48", "-IFD0:ImageHeight=32", "-XMP-dc:Title=Praia", "-XMP-tiff:Orientation=6", "-XMP-exif:ExifImageWidth=48",
                    "-XMP-exif:ExifImageHeight=32", "-Comment=um comentário", "-IPTC:Keywords=mar",
                    "-ICC_Profile<=" + File("profile.icc")});
    // Confirms the thumbnail really went in, so its absence after saving means something.
    ASSERT_FALSE(Tags(orig, "-ThumbnailLength").empty());

    const std::string tags = "-Make -Model -DateTimeOriginal -Title -Keywords -Comment -Orientation "
                             "-ExifImageWidth -ExifImageHeight -ThumbnailLength";
    h.LoadFile(orig);
    ASSERT_EQ(view.Status(), "(pronto!)");
    auto saved = Save("kept.jpg");
    // There are nine lines for ten tags: ThumbnailLength, the last one asked for, prints nothing,
    // so the thumbnail is not kept. Width and height come out swapped (32, 48), following the
    // turn.
    EXPECT_EQ(Tags(File("kept.jpg"), tags), "Zoret\nTestCam\n2024:05:06 07:08:09\nPraia\nmar\num comentário\n1\n32\n48");
    EXPECT_EQ(ReadJpegMetadata(saved.data(), saved.size()).IccProfile, profile);
    EXPECT_EQ(v.laInfoASize->text().toStdString(), SizeComparison(saved.size(), SizeOf(orig)));
    const std::string xmpTags = "-XMP-tiff:Orientation -XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight";
    // The original's XMP is unchanged on disk: only the saved copy is edited.
    EXPECT_EQ(Tags(orig, xmpTags), "6\n48\n32");
    EXPECT_EQ(Tags(File("kept.jpg"), xmpTags), "1\n32\n48");

    // After a resize the EXIF dimensions follow the saved picture.
    h.SetTargetWidth(16);
    saved = Save("small.jpg");
    EXPECT_EQ(Tags(File("small.jpg"), "-ExifImageWidth -ExifImageHeight"), "16\n24");
    // Also the main image's own width and height, where the block names them.
    EXPECT_EQ(Tags(File("kept.jpg"), "-IFD0:ImageWidth -IFD0:ImageHeight"), "32\n48");
    EXPECT_EQ(Tags(File("small.jpg"), "-IFD0:ImageWidth -IFD0:ImageHeight"), "16\n24");
    EXPECT_EQ(Tags(File("small.jpg"), xmpTags), "1\n16\n24");
    EXPECT_EQ(v.laInfoASize->text().toStdString(), SizeComparison(saved.size(), SizeOf(orig)));

    // Off: none of the blocks, but still the colour profile.
    h.SetKeepMetadata(false);
    saved = Save("bare.jpg");
    // Every tag is gone, the comment and Make included, yet the ICC profile below still stays.
    EXPECT_EQ(Tags(File("bare.jpg"), tags), "");
    EXPECT_EQ(ReadJpegMetadata(saved.data(), saved.size()).IccProfile, profile);
    EXPECT_TRUE(ReadJpegMetadata(saved.data(), saved.size()).Segments.empty());
    EXPECT_EQ(v.laInfoASize->text().toStdString(), SizeComparison(saved.size(), SizeOf(orig)));
}

TEST_F(MetadataTest, ExportedBitmapsAreUpright)
{
    // Stored 48 x 32, turned a quarter clockwise: 32 x 48 upright.
    WriteAll(File("t.jpg"), WithSegments(ReadAll(Photo("p.jpg")), Segment(0xE1, ExifWithOrientation(6))));
    h.LoadFile(File("t.jpg"));
    ASSERT_EQ(view.Status(), "(pronto!)");
    // Each colour mode goes through its own export path, and all of them must come out 32 x 48.
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
        SCOPED_TRACE(int(mode));
        h.SetColorMode(mode);
        h.ExportBitmap(File("t.bmp"));
        TBitmap b;
        b.LoadFromFile(File("t.bmp"));
        EXPECT_EQ(b.Width(), 32);
        EXPECT_EQ(b.Height(), 48);
        if (mode == cmSepia) {
            // Toned from the upright original.
            TBitmap upright = OrientedBitmap(*FromStored(File("p.jpg")), 6);
            ApplySepia(upright, h.SepiaDepth());
            EXPECT_EQ(Pixels(b), Pixels(upright));
        }
    }
}

TEST(EditedXmp, UntouchedUnlessItNamesOrientationOrSizeAndDroppedWhenUnreadable)
{
    // Builds an APP1 payload: the XMP namespace identifier followed by the packet text.
    auto xmp = [](const std::string& packet) {
        std::vector<uint8_t> d = Text("http://ns.adobe.com/xap/1.0/", true);
        d.insert(d.end(), packet.begin(), packet.end());
        return d;
    };
    const auto plain = xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                           "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>");
    // A packet that names neither orientation nor size comes back byte for byte unchanged.
    EXPECT_EQ(EditedXmp(plain, 10, 20), plain);
    // A packet that mentions orientation but cannot be parsed is dropped (empty), not passed on
    // with its turn.
    EXPECT_TRUE(EditedXmp(xmp("<broken tiff:Orientation='6'"), 10, 20).empty());
    // Data without the XMP identifier is likewise dropped.
    EXPECT_TRUE(EditedXmp(Text("not xmp"), 10, 20).empty());
}

TEST(EditedExif, EveryOrientationTagOfTheMainImageSaysUpright)
{
    // IFD0 naming the orientation twice: viewers differ in which one they
    // read, so neither may keep the original's turn.
    std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
    // Each entry is {tag, type, count, value}; 0x0112 is Orientation and type 3 is SHORT. The
    // byte-order mark is checked as 'M' below.
    const auto tiff = TiffBlock(false, {{0x0112, 3, 1, 6}, {0x0112, 3, 1, 3}});
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    const std::vector<uint8_t> edited = EditedExif(exif, 10, 20);
    // The output must be more than the six-byte "Exif\0\0" header plus some TIFF data.
    ASSERT_GT(edited.size(), 6u + 10u);
    const uint8_t* t = edited.data() + 6;
    const size_t n = edited.size() - 6;
    ASSERT_EQ(t[0], 'M');
    // Reads big-endian 16-bit values and returns 0 beyond the end, so a short or broken result
    // ends the loop instead of reading out of bounds.
    auto u16 = [&](size_t at) { return at + 2 <= n ? uint32_t(t[at]) << 8 | t[at + 1] : 0u; };
    // The IFD0 offset is the 32-bit value at TIFF bytes 4 to 7, put together from two 16-bit
    // halves.
    const size_t ifd = size_t(u16(4)) << 16 | u16(6);
    std::vector<uint32_t> orientations;
    // The entry count sits at the IFD offset and the 12-byte entries follow it. A SHORT value sits
    // at entry byte 8, so the first entry's value is at ifd + 10.
    for (uint32_t i = 0; i < u16(ifd); ++i)
        if (u16(ifd + 2 + 12 * i) == 0x0112)
            orientations.push_back(u16(ifd + 2 + 12 * i + 8));
    EXPECT_EQ(orientations, (std::vector<uint32_t>{1, 1}));
}

// ---- Colour profile --------------------------------------------------------------------

TEST_F(MetadataTest, ProfileIsKeptWhereItFitsTheSavedColours)
{
    // Sizes are arbitrary; what matters is the colour-space field each profile declares.
    const auto rgb = TestIccProfile("RGB ", 900), gray = TestIccProfile("GRAY", 500),
               cmyk = TestIccProfile("CMYK", 700);
    struct Case {
        const char* name;
        std::vector<uint8_t> original;  // without profile
        const std::vector<uint8_t>* profile;
        TColorMode mode;
        bool kept;
    };
    const auto colour = ReadAll(Photo("c.jpg")), grey = ReadAll(Photo("g.jpg", true));
    const auto cmykFile = ReadAll(std::string(ZORET_SOURCE_DIR) + "/fuzz/corpus/seed-cmyk.jpg");
    // A profile is kept only when its colour space matches the saved colours. RGB fits 24-bit,
    // 256-colour and sepia output, and GRAY fits grey output only. No mode saves CMYK, so the CMYK
    // profile is never kept.
    const Case cases[] = {
        {"RGB profile, 24-bit", colour, &rgb, cmRGB24, true},
        {"RGB profile, 256 colours", colour, &rgb, cmRGB8, true},
        {"RGB profile, sepia", colour, &rgb, cmSepia, true},
        {"RGB profile, grey", colour, &rgb, cmGray, false},
        {"grey profile, grey", grey, &gray, cmGray, true},
        {"grey profile of a grey original, 24-bit", grey, &gray, cmRGB24, false},
        {"CMYK original, 24-bit", cmykFile, &cmyk, cmRGB24, false},
        {"CMYK original, grey", cmykFile, &cmyk, cmGray, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites p.jpg with its own profile, so nothing is carried over from the
        // previous case.
        WriteAll(File("p.jpg"), WithSegments(c.original, IccSegments(*c.profile)));
        h.SetColorMode(c.mode);
        h.LoadFile(File("p.jpg"));
        ASSERT_EQ(view.Status(), "(pronto!)");
        const auto saved = Save("s.jpg");
        // A dropped profile reads back as an empty vector.
        EXPECT_EQ(ReadJpegMetadata(saved.data(), saved.size()).IccProfile,
                  c.kept ? *c.profile : std::vector<uint8_t>());
    }
}

// ---- One function for the window and the batch ------------------------------------------

TEST_F(MetadataTest, BytesOfTheFunctionAreTheBytesSaveWrites)
{
    // An oriented photo with a profile, EXIF and a comment, made in code.
    std::vector<uint8_t> raw = Segment(0xE1, ExifWithOrientation(8, false));
    const auto icc = IccSegments(TestIccProfile("RGB ", 2000));
    const auto com = Segment(0xFE, Text("praia"));
    raw.insert(raw.end(), icc.begin(), icc.end());
    raw.insert(raw.end(), com.begin(), com.end());
    // The segments go into a fresh photo that is stored 48 x 32 with orientation 8, which means 32
    // x 48 upright.
    const auto file = WithSegments(ReadAll(Photo("o.jpg")), raw);
    WriteAll(File("o.jpg"), file);
    for (bool keep : {true, false})
        for (bool optimized : {false, true}) {
            SCOPED_TRACE(std::to_string(keep) + std::to_string(optimized));
            h.SetKeepMetadata(keep);
            h.SetOptimizedCoding(optimized);
            h.LoadFile(File("o.jpg"));
            h.SetTargetWidth(20);
            const auto saved = Save("s.jpg");
            TRecompressOptions o;
            o.Quality = 75;
            o.KeepMetadata = keep;
            o.OptimizedCoding = optimized;
            // This mirrors the window's resize to width 20: for upright 32 x 48, MulDiv(48, 20,
            // 32) = 30.
            const auto result = RecompressBytes(file, o, [](int32_t w, int32_t hh) {
                return TPoint{20, MulDiv(hh, 20, w)};
            });
            // The batch function and the window's save must write the very same bytes for each
            // combination of metadata and coding.
            EXPECT_EQ(result.Bytes(), saved);
            EXPECT_EQ(h.TargetHeight(), 30);  // upright 32 x 48
            const TJPEGMetadata m = ReadJpegMetadata(saved.data(), saved.size());
            // With metadata kept there are two segments, matching the EXIF block and the comment
            // written above. The profile is reported apart in IccProfile and stays either way.
            EXPECT_EQ(m.Segments.size(), keep ? 2u : 0u);
            EXPECT_FALSE(m.IccProfile.empty());
        }
}

// ---- Hostile metadata --------------------------------------------------------------------

TEST_F(MetadataTest, HostileMetadataCostsNeitherTheSaveNorUnboundedBytes)
{
    const auto photo = ReadAll(Photo("p.jpg"));
    std::vector<uint8_t> many;
    // 65533 bytes of payload plus the 2-byte length field reaches the JPEG maximum of 65535. With
    // 300 copies the input grows to about 19.7 MB.
    const auto big = Segment(0xFE, std::vector<uint8_t>(65533, 'x'));
    for (int i = 0; i < 300; ++i)
        many.insert(many.end(), big.begin(), big.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        // The expected width shows whether the block's orientation took effect: 32 means the
        // picture was turned, 48 means it was not.
        int width;  // upright width
    } cases[] = {
        {"EXIF IFD chain that loops", Segment(0xE1, ExifWithLoopingIfds()), 32},
        {"EXIF thumbnail beyond the block", Segment(0xE1, ExifWithThumbnailBeyondIt()), 48},
        {"300 comments of 64 KB", many, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(File("h.jpg"), WithSegments(photo, c.raw));
        h.LoadFile(File("h.jpg"));
        ASSERT_EQ(view.Status(), "(pronto!)");
        EXPECT_EQ(h.TargetWidth(), c.width);
        const auto saved = Save("s.jpg");
        // The picture itself and at most the kept metadata.
        EXPECT_LT(saved.size(), kMaxKeptBytes + 64 * 1024);
        EXPECT_EQ(v.laInfoASize->text().toStdString(), SizeComparison(saved.size(), SizeOf(File("h.jpg"))));
    }
}

// ---- Extended XMP -------------------------------------------------------------------------

// A photo whose XMP does not fit one segment (exiftool moves its largest
// property into the extension, 19 chunks here, more than the other kept
// metadata may take): the copy keeps the extension whole. With a chunk
// missing it leaves the extension out together with its announcement, and
// the report says so.
TEST_F(MetadataTest, ExtendedXmpIsKeptWholeOrLeftOutWithItsAnnouncement)
{
    SKIP_UNLESS_TOOLS("exiftool");
    const std::string orig = Photo("extended.jpg");
    std::string description;
    // Grows the text until it has at least 1.2 million bytes, far more than one APP1 segment can
    // hold.
    for (int i = 0; description.size() < 1200000; ++i)
        description += "linha " + std::to_string(i) + " da descrição; ";
    WriteAll(File("description.txt"), std::vector<uint8_t>(description.begin(), description.end()));
    Exiftool(orig, {"-XMP-dc:Description<=" + File("description.txt"), "-XMP-dc:Title=Praia", "-Orientation=6",
                    "-XMP-tiff:Orientation=6"});
    // The extension identifier includes its terminating NUL, as the chunk header has it.
    const std::string extension = std::string("http://ns.adobe.com/xmp/extension/") + '\0';
    // More chunks than kMaxKeptBytes / 65533 means the extension alone is over the budget, yet it
    // must still be copied whole.
    ASSERT_GT(size_t(SegmentsStartingWith(ReadAll(orig), extension)), kMaxKeptBytes / 65533);
    ASSERT_EQ(Tags(orig, "-Warning"), "");

    TBatchOptions options;
    options.Picture.KeepMetadata = true;
    // Without this the output could be skipped for being larger than the original, and no target
    // would exist to check.
    options.SkipLarger = false;
    options.OutDir = File("out");
    TBatchResult r = ConvertPicture({orig, ""}, options, EngineBatchEncoder());
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(r.NoteRow, -1);
    EXPECT_EQ(r.Note, "");
    EXPECT_EQ(Tags(r.Target, "-Warning"), "");
    // -b prints the raw value, so the whole 1.2 MB description is compared, not a shortened form.
    EXPECT_EQ(Tags(r.Target, "-b -XMP-dc:Description"), description);
    EXPECT_EQ(Tags(r.Target, "-XMP-dc:Title -XMP-tiff:Orientation -Orientation"), "Praia\n1\n1");

    // The third chunk lost.
    WriteAll(File("cut.jpg"), WithoutSegmentStartingWith(ReadAll(orig), extension, 2));
    ASSERT_NE(Tags(File("cut.jpg"), "-Warning").find("Incomplete extended XMP"), std::string::npos);
    r = ConvertPicture({File("cut.jpg"), ""}, options, EngineBatchEncoder());
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(r.NoteRow, mbXmpExtensionIncomplete);
    EXPECT_EQ(r.Note, "extended XMP left out: incomplete in the original");
    EXPECT_EQ(SegmentsStartingWith(ReadAll(r.Target), extension), 0);
    EXPECT_EQ(Tags(r.Target, "-Warning"), "");
    // HasExtendedXMP is gone, so the main packet no longer announces the extension, and the
    // description that lived only in the extension is gone too.
    EXPECT_EQ(Tags(r.Target, "-HasExtendedXMP -XMP-dc:Description"), "");
    EXPECT_EQ(Tags(r.Target, "-XMP-dc:Title -XMP-tiff:Orientation"), "Praia\n1");

    // A lossless copy of an upright photo keeps the segments as they are,
    // but not a cut extension, nor its announcement.
    options.Lossless = true;
    // -m lets exiftool write despite the incomplete-XMP warning. Orientation 1 means a lossless
    // copy needs no turn.
    Exiftool(File("cut.jpg"), {"-m", "-EXIF:Orientation=1"});
    ASSERT_NE(Tags(File("cut.jpg"), "-Warning").find("Incomplete extended XMP"), std::string::npos);
    r = ConvertPicture({File("cut.jpg"), ""}, options, EngineBatchEncoder());
    ASSERT_EQ(r.Status, bsWritten) << r.Message;
    EXPECT_EQ(r.Treatment, btLossless);
    EXPECT_EQ(r.NoteRow, mbXmpExtensionIncomplete);
    EXPECT_EQ(SegmentsStartingWith(ReadAll(r.Target), extension), 0);
    EXPECT_EQ(Tags(r.Target, "-Warning"), "");
    EXPECT_EQ(Tags(r.Target, "-XMP-dc:Title"), "Praia");
    // Reset so that the next run re-encodes again.
    options.Lossless = false;

    // Without metadata there is nothing to say.
    options.Picture.KeepMetadata = false;
    r = ConvertPicture({File("cut.jpg"), ""}, options, EngineBatchEncoder());
    // NoteRow stays -1 because no XMP is copied, so there is no incomplete extension to report.
    EXPECT_EQ(r.NoteRow, -1);
}

// Which chunks make an extension whole: those of the announced GUID,
// covering its length without gaps, in any order (one that came twice is
// kept once).
TEST(XmpExtension, KeptOnlyWholeAndAnnounced)
{
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string other = "FEDCBA9876543210FEDCBA9876543210";
    const TJPEGSegment xmp{0xE1, XmpAnnouncing(guid)};
    auto chunk = [](const std::string& g, uint32_t full, uint32_t offset, const std::string& bytes) {
        return TJPEGSegment{0xE1, XmpExtensionChunk(g, full, offset, bytes)};
    };
    // Three chunks of 3 bytes at offsets 0, 3 and 6 cover the announced length of 9 exactly.
    const TJPEGSegment a = chunk(guid, 9, 0, "abc"), b = chunk(guid, 9, 3, "def"), c = chunk(guid, 9, 6, "ghi");
    const TJPEGSegment comment{0xFE, Text("c")};
    struct Case {
        const char* name;
        std::vector<TJPEGSegment> segments;
        bool cut;
        TXmpExtensionState state;
        size_t kept;  // segments the copy keeps
    } cases[] = {
        {"whole", {xmp, a, b, c, comment}, false, xeWhole, 5},
        {"out of order", {xmp, c, a, b}, false, xeWhole, 4},
        {"a chunk twice", {xmp, a, b, b, c}, false, xeWhole, 4},
        {"another packet's chunk", {xmp, a, chunk(other, 3, 0, "zzz"), b, c}, false, xeWhole, 4},
        {"a chunk missing", {xmp, a, c, comment}, false, xeIncomplete, 2},
        {"lengths differ", {xmp, a, b, chunk(guid, 10, 6, "ghij")}, false, xeIncomplete, 1},
        {"overlapping", {xmp, a, chunk(guid, 9, 2, "cdefghi")}, false, xeIncomplete, 1},
        {"beyond its length", {xmp, a, b, c, chunk(guid, 9, 9, "j")}, false, xeIncomplete, 1},
        {"cut by the limit", {xmp, a, b}, true, xeTooLarge, 1},
        {"not announced", {{0xE1, Text("http://ns.adobe.com/xap/1.0/", true)}, a, b, c}, false, xeNone, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        TJPEGMetadata m;
        m.Segments = t.segments;
        // Marks the extension as cut by the reader's size limit, the case that gives xeTooLarge
        // even though the chunks present join up.
        m.XmpExtensionCut = t.cut;
        EXPECT_EQ(XmpExtensionStateOf(m), t.state);
        // The size 48 x 32 is passed for any size fields the kept packet may need edited.
        const std::vector<TJPEGSegment> copy = SegmentsForCopy(m, 48, 32);
        EXPECT_EQ(copy.size(), t.kept);
        // The copy still announces the extension only when its first segment is XMP and still
        // contains the GUID; that must hold exactly when the extension is whole.
        const bool announced = !copy.empty() && SegmentKind(copy[0]) == skXmp &&
                               std::string(copy[0].Data.begin(), copy[0].Data.end()).find(guid) != std::string::npos;
        EXPECT_EQ(announced, t.state == xeWhole);
        if (t.state == xeIncomplete || t.state == xeTooLarge) {
            // In the failing states the packet itself must survive, still carrying its title, with
            // only the announcement taken out.
            ASSERT_FALSE(copy.empty());
            EXPECT_NE(std::string(copy[0].Data.begin(), copy[0].Data.end()).find("Praia"), std::string::npos)
                << "the packet stays, without the announcement";
        }
    }
}

}  // namespace
