// The window saves what the recompression function makes, and its lower
// pane gives up its pixels while the next picture is built.
#include "EngineTestView.h"
#include "FileBytes.h"
#include "JpegFixtures.h"
#include "RecompressFixtures.h"

#include "JPEGImage.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_uRecompress.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads one photo into the window's helper and checks each of 16 cases (four colour modes by four
// width and progressive choices). In every case the bytes the window saves must equal three
// results: RecompressBytes on the raw file bytes, RecompressPicture on the decoded original, and
// RecompressBytes given a size rule.
TEST(RecompressFunction, GivesTheBytesTheWindowSaves)
{
    RegisterJPEGFormat();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("p.jpg").toStdString();
    // The photo is 121 x 77, the size the size rule further down expects to be handed.
    const std::vector<uint8_t> original = PhotoBytes(121, 77, true);
    WriteAll(file, original);

    TestView view;
    T2JpgHelper h(view.v);
    h.SetQuality(66);
    h.LoadFile(file);
    // Set once, before the loop, so every case below runs after it, the sepia cases included.
    h.SetSepiaDepth(33);
    ASSERT_EQ(view.Status(), "(pronto!)");

    struct Case {
        int width;
        bool progressive;
    } cases[] = {{121, false}, {121, true}, {60, false}, {250, true}};
    for (TColorMode mode : {cmRGB24, cmRGB8, cmGray, cmSepia}) {
        for (const Case& c : cases) {
            const std::string what = std::string(kModeNames[mode]) + " width " + std::to_string(c.width) +
                                     (c.progressive ? " progressive" : "");
            h.SetColorMode(mode);
            h.SetProgressive(c.progressive);
            h.SetTargetWidth(c.width);
            // Checked after the setters and before saving, so a failed rebuild is reported with
            // the case's name rather than as a byte mismatch.
            ASSERT_EQ(view.Status(), "(pronto!)") << what;
            // The same path is used in every iteration, so each SaveJpeg overwrites the previous
            // case's file.
            const std::string saved = dir.filePath("saved.jpg").toStdString();
            h.SaveJpeg(saved);
            const std::vector<uint8_t> windowBytes = ReadAll(saved);

            // Uses the helper's target width and height rather than c.width, so the function gets
            // the same height the window worked out for that width.
            const TRecompressOptions o = ModeOptions(mode, h.TargetWidth(), h.TargetHeight(), c.progressive, 66);
            const TRecompressResult fromBytes = RecompressBytes(original, o);
            EXPECT_EQ(fromBytes.Bytes(), windowBytes) << what;
            EXPECT_EQ(fromBytes.Size, windowBytes.size()) << what;
            // The colour flags must agree three ways: the function's result, the Tag of the
            // window's colour info label, and ColorFlagsOf applied to the same options.
            EXPECT_EQ(fromBytes.ColorFlags, view.v.laInfoAColors->Tag) << what;
            EXPECT_EQ(fromBytes.ColorFlags, ColorFlagsOf(o)) << what;
            // The function's altered picture comes back without a decoded bitmap.
            EXPECT_FALSE(fromBytes.Altered->HasBitmap()) << what;

            // From the original that is already decoded, as the upper pane
            // holds it: the same bytes.
            ASSERT_NE(h.Original(), nullptr);
            EXPECT_EQ(RecompressPicture(*h.Original(), o).Bytes(), windowBytes) << what;

            // The size can come from a rule over the original's size.
            const TRecompressResult ruled = RecompressBytes(original, ModeOptions(mode, 0, 0, c.progressive, 66),
                                                            [&](int32_t w, int32_t hh) {
                                                                // With 0 x 0 asked for, the rule is called with the
                                                                // original's 121 x 77, and the size it returns must
                                                                // give the window's bytes.
                                                                EXPECT_EQ(w, 121);
                                                                EXPECT_EQ(hh, 77);
                                                                return TPoint{h.TargetWidth(), h.TargetHeight()};
                                                            });
            EXPECT_EQ(ruled.Bytes(), windowBytes) << what;
        }
    }
}

// Loads a 64 x 40 photo, then starts a rebuild that fails. While that run is busy, the lower pane
// must still show the same pixels without holding a decoded bitmap. After the failure it must hold
// no picture at all.
TEST(RecompressFunction, TheWindowsPaneGivesUpItsPixelsWhileTheNextPictureIsBuilt)
{
    RegisterJPEGFormat();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("p.jpg").toStdString();
    WriteAll(file, PhotoBytes(64, 40, false));
    TestView view;
    T2JpgHelper h(view.v);
    h.SetQuality(70);
    h.LoadFile(file);
    auto* pane = dynamic_cast<TJPEGImage*>(view.v.imJpgAltered->Picture().Graphic());
    ASSERT_NE(pane, nullptr);
    // Copies the pane's bitmap by value, so the comparison below does not depend on the pane's
    // bitmap still existing.
    const TBitmap shownPixels = *pane->DisplayBitmap();
    const std::shared_ptr<TJPEGData> shownBytes = pane->Data();

    // While the next picture is built the pane keeps the last one,
    // undecoded; painted meanwhile, it shows the same pixels.
    TPicture& picture = view.v.imJpgAltered->Picture();
    // Keeps the window's own change handler; the wrapper below calls it first and it is put back
    // once the run ends.
    const TNotifyEvent repaint = picture.OnChange;
    bool seen = false;
    picture.OnChange = [&](TObject* sender) {
        repaint(sender);
        auto* lean = dynamic_cast<TJPEGImage*>(picture.Graphic());
        // Checks at most once, only while the helper reports Busy, and only when the pane still
        // holds the very data object it showed before the run.
        if (seen || !h.Busy() || !lean || lean->Data() != shownBytes)
            return;
        seen = true;
        // The pane has dropped its decoded pixels, so the DisplayBitmap call below must decode
        // them again from the kept bytes.
        EXPECT_FALSE(lean->HasBitmap());
        TBitmap* again = lean->DisplayBitmap();
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->Width(), shownPixels.Width());
        for (int y = 0; y < again->Height(); ++y)
            EXPECT_EQ(std::memcmp(again->ScanLine(y), shownPixels.ScanLine(y), again->RowBytes()), 0) << y;
    };
    // A run that then fails leaves no altered picture at all.
    h.SetQuality(101);
    // Restored right after the run, because the wrapper captures locals of this test by reference.
    picture.OnChange = repaint;
    EXPECT_TRUE(seen);
    // Quality 101 makes the run fail with this status, and the test expects no altered graphic in
    // the pane and none in the helper afterwards.
    ASSERT_EQ(view.Status(), "Range check error");
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(h.Altered(), nullptr);
}

}  // namespace
