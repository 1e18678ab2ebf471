// The batch against the window: it writes exactly what Save writes.
#include "EngineTestView.h"
#include "FileBytes.h"
#include "MetadataFixtures.h"
#include "TestPictures.h"

#include "JPEGImage.h"
#include "Zoret_uBatch.h"
#include "Zoret_uJgpHelper.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Fixture that registers the JPEG format once per test and gives each test its own temporary
// folder, whose path is kept in root as a std::string for joining file names.
class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJPEGFormat();
        // QTemporaryDir removes the folder and everything written into it when the fixture is
        // destroyed, so no test sees another's files.
        root = tmp.path().toStdString();
    }
    QTemporaryDir tmp;
    std::string root;
};

}  // namespace

// The batch writes exactly the bytes that the window's Save writes for the
// same picture and options, in every colour mode.
TEST_F(BatchTest, WritesWhatSaveWritesInEveryColourMode)
{
    TJPEGImage photo;
    photo.CopyFrom(MakeTestPicture(123, 77));
    photo.EncodeQuality = 95;
    const std::string original = root + "/photo.jpg";
    photo.WriteToFile(original);
    TJPEGImage grey;
    grey.SetGrayMode(true);
    grey.CopyFrom(MakeTestPicture(64, 40));
    grey.EncodeProgressive = true;
    const std::string greyOriginal = root + "/grey.jpg";
    grey.WriteToFile(greyOriginal);
    // A camera picture: EXIF saying it is turned, and a comment.
    const std::string camera = root + "/camera.jpg";
    // 0xE1 is the JPEG APP1 marker that carries EXIF, and 0xFE is the comment marker; EXIF
    // orientation 6 asks viewers to turn the picture a quarter turn clockwise.
    std::vector<uint8_t> segments = Segment(0xE1, ExifWithOrientation(6));
    const std::vector<uint8_t> comment = Segment(0xFE, Text("holiday"));
    segments.insert(segments.end(), comment.begin(), comment.end());
    // The camera file is the encoded photo with these two segments inserted, so its pixels match
    // original and only the metadata differs.
    WriteAll(camera, WithSegments(ReadAll(original), segments));
    const std::string cmyk = CorpusFile("seed-cmyk.jpg");
    TJPEGImage layered;
    layered.CopyFrom(MakeTestPicture(150, 90, 7));
    layered.EncodeProgressive = true;
    const std::string progressive = root + "/progressive.jpg";
    layered.WriteToFile(progressive);

    // path is a reference to the strings declared above, which outlive the loop; keepMetadata and
    // optimizedCoding have defaults, so only the two cases that name them change them.
    struct Case {
        const char* name;
        const std::string& path;
        TColorMode mode;
        bool progressive;
        int quality;
        uint8_t sepia;
        TBatchSize size;
        bool keepMetadata = true;
        bool optimizedCoding = false;
    } cases[] = {
        {"24-bit", original, cmRGB24, false, 80, 20, {srKeep, 0, 0}},
        {"256 colours", original, cmRGB8, false, 70, 20, {srKeep, 0, 0}},
        {"grey, progressive", original, cmGray, true, 60, 20, {srKeep, 0, 0}},
        {"sepia", original, cmSepia, false, 85, 90, {srKeep, 0, 0}},
        {"24-bit, width 50", original, cmRGB24, true, 75, 20, {srWidth, 50, 0}},
        {"sepia, height 31", original, cmSepia, false, 75, 40, {srHeight, 0, 31}},
        {"grey original", greyOriginal, cmRGB24, false, 90, 20, {srKeep, 0, 0}},
        {"turned camera picture", camera, cmRGB24, false, 80, 20, {srWidth, 40, 0}},
        {"camera picture, metadata left out", camera, cmRGB8, false, 80, 20, {srKeep, 0, 0}, false},
        {"camera picture, optimized coding", camera, cmGray, false, 80, 20, {srKeep, 0, 0}, true, true},
        {"CMYK original, 24-bit", cmyk, cmRGB24, false, 80, 20, {srKeep, 0, 0}},
        {"CMYK original, 256 colours, fit", cmyk, cmRGB8, false, 80, 20, {srFit, 20, 20}},
        {"CMYK original, grey", cmyk, cmGray, true, 80, 20, {srKeep, 0, 0}},
        {"CMYK original, sepia", cmyk, cmSepia, false, 80, 60, {srKeep, 0, 0}},
        {"progressive original, 256 colours, fit", progressive, cmRGB8, false, 75, 20, {srFit, 100, 100}},
        {"progressive original, sepia, fit", progressive, cmSepia, true, 75, 20, {srFit, 60, 100}},
    };
    TestView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh helper for each case keeps settings and the loaded picture of one case from
        // leaking into the next.
        T2JpgHelper h(view.v);
        h.SetQuality(c.quality);
        h.SetColorMode(c.mode);
        h.SetProgressive(c.progressive);
        h.SetKeepMetadata(c.keepMetadata);
        h.SetOptimizedCoding(c.optimizedCoding);
        // The target size is set only after loading, because the fit case reads the loaded
        // picture's dimensions through Original().
        h.LoadFile(c.path);
        h.SetSepiaDepth(c.sepia);
        if (c.size.Rule == srWidth)
            h.SetTargetWidth(c.size.Width);
        if (c.size.Rule == srHeight)
            h.SetTargetHeight(c.size.Height);
        // The window has no fit rule, so the test computes the batch's fitted size and types only
        // the side that reached its bound; with a 100x100 box, a result whose X is 100 sends 100
        // to the width box.
        if (c.size.Rule == srFit) {
            // The side the rule bounds, typed into its size box.
            ASSERT_NE(h.Original(), nullptr);
            const TPoint fit = BatchTargetSize(h.Original()->Width(), h.Original()->Height(), c.size);
            ASSERT_TRUE(fit.X == c.size.Width || fit.Y == c.size.Height) << "the case must make the picture smaller";
            if (fit.X == c.size.Width)
                h.SetTargetWidth(fit.X);
            else
                h.SetTargetHeight(fit.Y);
            // Checked in both branches: when a height was typed, the width the helper derives must
            // round to the same value the batch computed.
            ASSERT_EQ(h.TargetWidth(), fit.X);
        }
        const std::string saved = root + "/saved.jpg";
        h.SaveJpeg(saved);

        TBatchOptions o;
        o.Picture.Quality = c.quality;
        o.Picture.ColorMode = c.mode;
        o.Picture.Progressive = c.progressive;
        o.Picture.SepiaDepth = c.sepia;
        o.Size = c.size;
        o.Picture.KeepMetadata = c.keepMetadata;
        o.Picture.OptimizedCoding = c.optimizedCoding;
        // SkipLarger is turned off so that every case is written and the status check can demand
        // bsWritten.
        o.SkipLarger = false;
        o.OutDir = root + "/out";
        const TBatchResult r = ConvertPicture({c.path, ""}, o, EngineBatchEncoder());
        ASSERT_EQ(r.Status, bsWritten) << r.Message;
        const std::vector<uint8_t> batch = ReadAll(r.Target);
        EXPECT_FALSE(batch.empty());
        // Byte-for-byte equality with the Save output; on failure both sizes are printed to show
        // how far apart they are.
        EXPECT_TRUE(batch == ReadAll(saved)) << "batch " << batch.size() << " bytes, Save " << ReadAll(saved).size();
        // The size the batch reports must be the length of the file it actually wrote.
        EXPECT_EQ(r.NewSize, batch.size());
        ::unlink(r.Target.c_str());
    }
}
