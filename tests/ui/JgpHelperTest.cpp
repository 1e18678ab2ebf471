/*
 * Loads small generated JPEGs and drives the fixture's setters, then reads back the group-box
 * titles, labels, combo boxes, pane sizes and status line to pin down what each step shows, in
 * Portuguese by default and in English after SetLanguage. Most tests follow one order: choose
 * options, call LoadFile, change a target or zoom, then compare widget state with literal table
 * rows. Pure helpers (FitZoomFactor, PaneExtent, FormatRow, ZoomFactor) are checked on their own
 * with worked numbers. The last test covers the permission bits of saved and exported copies on a
 * POSIX file system.
 */
#include "EngineFixture.h"
#include "JpegFixtures.h"

#include "ImageControl.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_utils.h"
#include "Zoret_uStrsFileErrors.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>
#include <sys/stat.h>

namespace {
class JgpHelperTest : public EngineTest {
protected:
    // Writes a generated JPEG under the fixture's file area and returns its path. The JpegKind
    // fields read as width, height, grey, progressive: the case table in
    // NamesGreyAndProgressiveOriginals maps {32, 16, true, true} to lfGray | lfProgressive.
    std::string Jpeg(const std::string& name, JpegKind kind)
    {
        std::string p = File(name);
        WriteTestJpeg(p, kind);
        return p;
    }
    // Converts to std::string so that EXPECT_EQ against string literals prints readable text on
    // failure.
    static std::string S(const QString& s) { return s.toStdString(); }
};
}  // namespace

TEST_F(JgpHelperTest, StartsWithItsInitialValuesAndTouchesNoControl)
{
    // Before any call the language is Portuguese and every picture-dependent value is zero or
    // null; the "design" title shows that construction leaves the widgets' own text as it is.
    EXPECT_EQ(h.Lang(), lgPTBR);
    EXPECT_EQ(h.FileName(), "");
    EXPECT_EQ(h.OriginalSize(), 0u);
    EXPECT_EQ(h.Zoom(), 1.0f);
    EXPECT_EQ(h.ZoomIndex(), 3);
    EXPECT_EQ(h.TargetWidth(), 0);
    EXPECT_EQ(h.TargetHeight(), 0);
    EXPECT_EQ(h.Quality(), 0);
    EXPECT_EQ(h.ColorMode(), cmRGB24);
    EXPECT_FALSE(h.Progressive());
    EXPECT_FALSE(h.IncrementalDisplay());
    EXPECT_EQ(h.SepiaDepth(), 20);
    EXPECT_EQ(h.Original(), nullptr);
    EXPECT_EQ(h.Altered(), nullptr);
    EXPECT_FALSE(h.Busy());
    EXPECT_EQ(S(v.gbOptQuality->title()), "design");
    EXPECT_EQ(S(v.laInfoOColors->text()), "Cores:");
    EXPECT_EQ(view.Status(), "");
}

TEST_F(JgpHelperTest, OptionSettersWithoutPicture)
{
    // Quality 0 is raised to 1, and the title is reworded at once, even though no picture is
    // loaded.
    h.SetQuality(0);
    EXPECT_EQ(h.Quality(), 1);
    EXPECT_EQ(S(v.gbOptQuality->title()), " &Qualidade: 1%");
    h.SetQuality(70);
    EXPECT_EQ(S(v.gbOptQuality->title()), " &Qualidade: 70%");
    EXPECT_EQ(view.Status(), "") << "no recompression without a picture";

    // Without a picture, zoom index 4 and sepia depth 99 are ignored, so the defaults 3, 1.0 and
    // 20 remain.
    h.SetZoom(4);
    h.SetSepiaDepth(99);
    EXPECT_EQ(h.ZoomIndex(), 3);
    EXPECT_EQ(h.Zoom(), 1.0f);
    EXPECT_EQ(h.SepiaDepth(), 20);

    h.SetLanguage(lgEN);
    // Puts a plain bitmap in the altered pane, so SetColorMode finds no JPEG there: it stores the
    // mode, reports that in the current language and empties the pane.
    v.imJpgAltered->Picture().SetGraphic(std::make_unique<TBitmap>(2, 2, pf24bit).get());
    h.SetColorMode(cmGray);
    EXPECT_EQ(h.ColorMode(), cmGray);
    EXPECT_EQ(view.Status(), "Picture is not a JPG file!");
    EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr);
    // After the switch back to Portuguese, SetProgressive reports the same condition again, now in
    // Portuguese.
    h.SetLanguage(lgPTBR);
    h.SetProgressive(true);
    EXPECT_TRUE(h.Progressive());
    EXPECT_EQ(view.Status(), "Figura não é JPG!");
    h.SetIncrementalDisplay(true);
    EXPECT_TRUE(h.IncrementalDisplay());
}

TEST_F(JgpHelperTest, LoadsAColourBaselinePicture)
{
    const std::string path = Jpeg("photo.jpg", {800, 600, false, false});
    uint32_t size = 0;
    // GetFileInfo fills size with the file's byte count, which the size label and OriginalSize
    // must match.
    GetFileInfo(path, size);
    h.SetLanguage(lgEN);
    // Zoom index 4 would be 2.0, but with no picture it is dropped, so the pane below stays at 800
    // x 600.
    h.SetZoom(4);  // no picture: ignored
    h.LoadFile(path);

    ASSERT_NE(h.Original(), nullptr);
    EXPECT_EQ(h.FileName(), path);
    EXPECT_EQ(h.OriginalSize(), size);
    EXPECT_EQ(S(v.laInfoOColors->text()), "Color/RGB 24bits");
    EXPECT_EQ(v.laInfoOColors->Tag, lfRGB24);
    EXPECT_EQ(S(v.laInfoOSize->text()), SizeToText(int32_t(size)));
    EXPECT_EQ(S(v.gbInfoOriginal->title()), " Original picture   [ X: 800 / Y: 600 ]");
    EXPECT_EQ(h.TargetWidth(), 800);
    EXPECT_EQ(h.TargetHeight(), 600);
    EXPECT_EQ(S(v.cbOptResizeX->currentText()), "800");
    EXPECT_EQ(S(v.cbOptResizeY->currentText()), "600");
    EXPECT_EQ(v.cbOptResizeY->findData(600), 1) << "inserted in numeric order";
    EXPECT_TRUE(v.gbOptQuality->isEnabled());
    EXPECT_TRUE(v.gbOptResize->isEnabled());
    EXPECT_TRUE(v.gbOptZoom->isEnabled());
    EXPECT_EQ(v.cbOptZoom->currentIndex(), 3) << "the engine's own zoom index";
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(800, 600));
    // The loaded original is set for incremental, full-scale, accurate decoding.
    EXPECT_TRUE(h.Original()->IncrementalDecode);
    EXPECT_EQ(h.Original()->DecodeScale(), scFull);
    EXPECT_EQ(h.Original()->DecodeSpeed(), dsAccurate);
}

TEST_F(JgpHelperTest, NamesGreyAndProgressiveOriginals)
{
    struct Case {
        JpegKind kind;
        int flags;
        const char* pt;
        const char* en;
    } cases[] = {
        {{32, 16, true, true}, lfGray | lfProgressive, "256 tons de cinza JPG Progressivo",
         "256 Grayscale 8bits Progressive JPG"},
        {{32, 16, false, true}, lfRGB24 | lfProgressive, "Colorido/RGB 24bits JPG Progressivo",
         "Color/RGB 24bits Progressive JPG"},
        {{32, 16, true, false}, lfGray, "256 tons de cinza", "256 Grayscale 8bits"},
    };
    // The language goes back to Portuguese before each load, so the Portuguese caption comes from
    // the load and the English one only from re-captioning by the label's Tag flags.
    for (const Case& c : cases) {
        h.SetLanguage(lgPTBR);
        h.LoadFile(Jpeg("kind.jpg", c.kind));
        EXPECT_EQ(v.laInfoOColors->Tag, c.flags);
        EXPECT_EQ(S(v.laInfoOColors->text()), c.pt);
        h.SetLanguage(lgEN);
        EXPECT_EQ(S(v.laInfoOColors->text()), c.en);
        EXPECT_EQ(S(v.gbInfoOriginal->title()), " Original picture   [ X: 32 / Y: 16 ]") << "the switch keeps the dimensions";
    }
}

TEST_F(JgpHelperTest, FailedLoadsLeaveEverythingCleared)
{
    // A text file with a .jpg name reaches the decoder and fails there, while a real JPEG named
    // .jp2 is refused by its extension before being read.
    WriteTextFile(File("notjpeg.jpg"), "this is text, not a picture");
    WriteTestJpeg(File("photo.jp2"), {16, 8});
    struct Case {
        std::string path;
        std::string status;  // expected start of the status text
    } cases[] = {
        {File("photo.jp2"), "Extensão de arquivo de imagem desconhecida (.jp2)"},
        {File("notjpeg.jpg"), "JPEG error #"},
        {File("missing.jpg"), ""},
    };
    // Each case starts from a good load, so that the clearing of panes, labels, flags and combo
    // boxes after the failed load can be seen.
    for (const Case& c : cases) {
        h.LoadFile(Jpeg("good.jpg", {40, 20}));
        ASSERT_NE(h.Original(), nullptr);
        v.stbStatus->clearMessage();
        h.LoadFile(c.path);
        EXPECT_EQ(h.Original(), nullptr) << c.path;
        EXPECT_EQ(h.FileName(), c.path);
        // rfind(prefix, 0) == 0 tests that the status starts with the expected text; the empty
        // prefix for the missing file matches anything, which is why the next line also asks for a
        // non-empty status.
        EXPECT_EQ(view.Status().rfind(c.status, 0), 0u) << c.path << ": " << view.Status();
        EXPECT_FALSE(view.Status().empty()) << c.path;
        EXPECT_EQ(v.imJpgOriginal->Picture().Graphic(), nullptr) << c.path;
        EXPECT_EQ(v.imJpgAltered->Picture().Graphic(), nullptr) << c.path;
        for (TLabel* l : {v.laInfoOColors, v.laInfoOSize, v.laInfoAColors, v.laInfoASize})
            EXPECT_TRUE(l->text().isEmpty()) << c.path;
        EXPECT_EQ(v.laInfoOColors->Tag, 0);
        EXPECT_EQ(S(v.gbInfoOriginal->title()), " Imagem original ");
        EXPECT_FALSE(v.gbOptQuality->isEnabled());
        EXPECT_FALSE(v.gbOptResize->isEnabled());
        EXPECT_FALSE(v.gbOptZoom->isEnabled());
        EXPECT_EQ(v.cbOptZoom->currentIndex(), -1);
        EXPECT_EQ(v.cbOptResizeX->currentIndex(), -1);
        EXPECT_EQ(S(v.cbOptResizeX->currentText()), "");
    }
}

TEST_F(JgpHelperTest, TargetSizeKeepsTheOriginalsAspectRatio)
{
    struct Case {
        int w, h;
        bool byWidth;
        int value;
        int expectW, expectH;
    } cases[] = {
        {1600, 1200, true, 400, 400, 300},
        {1600, 1200, false, 101, 135, 101},  // 134.67 rounds up
        {4, 2, true, 3, 3, 2},               // 1.5 rounds away from zero
        {4, 2, false, 1, 2, 1},
        {1600, 1200, true, 0, 0, 0},
        {1000, 10, true, 16, 16, 1},  // 0.16 keeps one pixel: a picture, not none
        {10, 1000, false, 49, 1, 49},
    };
    for (const Case& c : cases) {
        // Reloading in every case resets the target to the new file's size before the setter runs.
        h.LoadFile(Jpeg("size.jpg", {c.w, c.h}));
        ASSERT_NE(h.Original(), nullptr);
        if (c.byWidth)
            h.SetTargetWidth(c.value);
        else
            h.SetTargetHeight(c.value);
        EXPECT_EQ(h.TargetWidth(), c.expectW) << c.w << "x" << c.h << " " << c.value;
        EXPECT_EQ(h.TargetHeight(), c.expectH) << c.w << "x" << c.h << " " << c.value;
        EXPECT_EQ(S(v.cbOptResizeX->currentText()), std::to_string(c.expectW));
        EXPECT_EQ(S(v.cbOptResizeY->currentText()), std::to_string(c.expectH));
    }
    // Made small, a long, thin picture keeps one pixel across: a picture
    // that can be saved, not none.
    h.LoadFile(Jpeg("thin.jpg", {1000, 10}));
    h.SetQuality(80);
    h.SetTargetWidth(16);
    ASSERT_TRUE(h.HasAlteredJpeg()) << view.Status();
    EXPECT_EQ(h.Altered()->Width(), 16);
    EXPECT_EQ(h.Altered()->Height(), 1);
    // The Portuguese "ready" text shows that the one-pixel-high recompression finished without
    // error.
    EXPECT_EQ(view.Status(), "(pronto!)");
    // Repeated edits follow the original, not the last target.
    h.LoadFile(Jpeg("size.jpg", {1600, 1200}));
    // A width of 7 would give 5.25 high; the later 400 still gives 300 because the ratio is taken
    // from the 1600 x 1200 original and not from 7 x 5.
    h.SetTargetWidth(7);
    h.SetTargetWidth(400);
    EXPECT_EQ(h.TargetHeight(), 300);
    // A new file starts at its own size.
    h.LoadFile(Jpeg("other.jpg", {1234, 300}));
    EXPECT_EQ(h.TargetWidth(), 1234);
    EXPECT_EQ(h.TargetHeight(), 300);
    // The width list stays sorted, and after several loads and edits it holds 1234 and 400 once
    // each.
    std::vector<int> xs;
    for (int i = 0; i < v.cbOptResizeX->count(); ++i)
        xs.push_back(v.cbOptResizeX->itemData(i).toInt());
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 1234), 1);
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 400), 1);
}

TEST_F(JgpHelperTest, TargetSettersNeedAPicture)
{
    // Width and height setters do nothing without a picture, but SetTargetSize stores both values
    // as given, with no aspect check.
    h.SetTargetWidth(400);
    h.SetTargetHeight(300);
    EXPECT_EQ(h.TargetWidth(), 0);
    EXPECT_EQ(h.TargetHeight(), 0);
    EXPECT_EQ(v.cbOptResizeX->currentIndex(), -1);
    h.SetTargetSize(TPoint{5, 6});
    EXPECT_EQ(h.TargetWidth(), 5);
    EXPECT_EQ(h.TargetHeight(), 6);
}

TEST_F(JgpHelperTest, ZoomSizesBothPanes)
{
    // 103 wide on 206 x 100 gives 50 high. Index 1 is 0.5, so the original shows 103 x 50 and the
    // copy 51.5 x 25, truncated to 51 x 25. Index 5 is 4.0, so 206 x 100 becomes 824 x 400.
    h.LoadFile(Jpeg("zoom.jpg", {206, 100}));
    h.SetTargetWidth(103);
    h.SetZoom(1);
    EXPECT_EQ(h.Zoom(), 0.5f);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(103, 50));
    EXPECT_EQ(v.imJpgAltered->size(), QSize(51, 25)) << "truncated toward zero";
    // Index 9 is kept as given, but its factor falls back to 1.0, as ZoomFactor does outside 0 to
    // 5.
    h.SetZoom(9);
    EXPECT_EQ(h.ZoomIndex(), 9);
    EXPECT_EQ(h.Zoom(), 1.0f);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(206, 100));
    h.SetZoom(-1);
    EXPECT_EQ(h.Zoom(), 1.0f);
    h.SetZoom(5);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(824, 400));

    // The next load opens at the current zoom, and the box shows it.
    h.SetZoom(0);
    h.LoadFile(Jpeg("zoom2.jpg", {40, 20}));
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(10, 5));
    EXPECT_EQ(v.cbOptZoom->currentIndex(), 0);
}

// At the fit zoom both pictures are scaled by one factor, the largest at
// which each fits its own pane and never above 1, and again whenever a
// pane or the target size changes.
TEST_F(JgpHelperTest, FitScalesBothPanesAlikeToTheirRoom)
{
    // Adds one more entry to the zoom box so it can show the fit index checked below.
    v.cbOptZoom->addItem("fit");
    h.SetQuality(80);
    // The zoom kept from the last session: the first picture opens fitted.
    h.SetStartZoom(ZoomFitIndex);
    // The first size is the original's pane and the second the copy's. 400 x 200 fits 100 x 100 at
    // 0.25 and 300 x 300 at 0.75; the smaller factor, 0.25, is used for both.
    h.SetPaneSizes(QSize(100, 100), QSize(300, 300));
    h.LoadFile(Jpeg("fit.jpg", {400, 200}));
    EXPECT_EQ(h.ZoomIndex(), ZoomFitIndex);
    EXPECT_EQ(h.Zoom(), 0.25f);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(100, 50));
    EXPECT_EQ(v.imJpgAltered->size(), QSize(100, 50)) << "the same factor in both panes";
    EXPECT_EQ(v.cbOptZoom->currentIndex(), ZoomFitIndex);
    h.SetStartZoom(1);
    EXPECT_EQ(h.ZoomIndex(), ZoomFitIndex) << "only before the first picture";
    h.SetZoom(3);
    h.SetZoom(ZoomFitIndex);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(100, 50));

    // Now 200 / 400 = 0.5 for the original, and the copy would allow 0.75, so 0.5 gives 200 x 100.
    h.SetPaneSizes(QSize(200, 300), QSize(300, 300));
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(200, 100)) << "refitted to the new room";
    // A 100 x 50 copy would fit its 300 pane unscaled, but the shared factor stays 0.5, so it
    // shows 50 x 25.
    h.SetTargetWidth(100);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(200, 100));
    EXPECT_EQ(v.imJpgAltered->size(), QSize(50, 25)) << "a smaller copy shows smaller";
    h.SetPaneSizes(QSize(1000, 1000), QSize(1000, 1000));
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(400, 200)) << "never enlarged";
    h.SetTargetWidth(800);
    EXPECT_EQ(h.Zoom(), 1.0f);
    // The 800 x 400 copy in a 300 pane needs 0.375, giving 300 x 150, and the original takes the
    // same factor: 150 x 75.
    h.SetPaneSizes(QSize(1000, 1000), QSize(300, 300));
    EXPECT_EQ(v.imJpgAltered->size(), QSize(300, 150)) << "the larger copy fits too";
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(150, 75));

    // The next picture opens fitted; a fixed zoom no longer follows the panes.
    h.LoadFile(Jpeg("fit2.jpg", {2000, 3000}));
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(200, 300));
    EXPECT_EQ(v.imJpgAltered->size(), QSize(200, 300));
    h.SetZoom(1);
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(1000, 1500));
    h.SetPaneSizes(QSize(10, 10), QSize(10, 10));
    EXPECT_EQ(v.imJpgOriginal->size(), QSize(1000, 1500));
}

TEST(JgpHelperFit, TheFactorKeepsThePictureInsideThePane)
{
    // 800 / 4000 and 600 / 3000 are both 0.2. An empty picture or an empty pane gives 1.0.
    EXPECT_EQ(FitZoomFactor(4000, 3000, 800, 600), 0.2f);
    EXPECT_EQ(FitZoomFactor(100, 100, 1000, 1000), 1.0f);
    EXPECT_EQ(FitZoomFactor(0, 100, 10, 10), 1.0f);
    EXPECT_EQ(FitZoomFactor(100, 100, 0, 0), 1.0f) << "a pane of unknown size";
    // For a range of square panes, the extent from the factor, rounded or truncated, never exceeds
    // the pane, and truncated it falls short by at most one pixel.
    for (int pane = 101; pane < 1200; pane += 37) {
        const float f = FitZoomFactor(5472, 3648, pane, pane);
        EXPECT_LE(PaneExtent(5472, f, false), pane);
        EXPECT_LE(PaneExtent(5472, f, true), pane);
        EXPECT_GE(PaneExtent(5472, f, false), pane - 1);
    }
}

TEST_F(JgpHelperTest, PaneSizesBeyondWhatAWidgetHoldsAreClamped)
{
    // 1 x 5400 at width 99999 is 99999 x 539994600; at 400 % the height
    // no longer fits in 32 bits.
    h.SetQuality(80);
    h.LoadFile(Jpeg("thin.jpg", {1, 5400}));
    h.SetTargetWidth(99999);
    ASSERT_EQ(h.TargetHeight(), 539994600);
    h.SetZoom(5);
    // 5400 * 99999 = 539994600 high; at 4.0 that is 2159978400, above INT32_MAX, so the height is
    // held at QWIDGETSIZE_MAX while the width, 399996, passes through.
    EXPECT_EQ(v.imJpgAltered->width(), 399996);
    EXPECT_EQ(v.imJpgAltered->height(), QWIDGETSIZE_MAX);
    EXPECT_EQ(v.imJpgOriginal->width(), 4);
    EXPECT_EQ(v.imJpgOriginal->height(), 21600);

    const struct {
        int64_t size;
        float zoom;
        bool nearest;
        int want;
    } cases[] = {
        {539994600, 4.0f, false, QWIDGETSIZE_MAX}, {103, 0.5f, true, 52}, {101, 0.5f, true, 50},
        {103, 0.5f, false, 51},                    {-5, 1.0f, false, 0},  {INT32_MAX, 0.25f, false, QWIDGETSIZE_MAX},
    };
    // The table gives 51.5 as 52 when rounding and 51 when truncating, 50.5 as 50 when rounding,
    // clamps -5 to 0, and holds both very large products at QWIDGETSIZE_MAX.
    for (const auto& c : cases)
        EXPECT_EQ(PaneExtent(c.size, c.zoom, c.nearest), c.want) << c.size << " x " << c.zoom;
}

TEST_F(JgpHelperTest, LanguageSwitchRecaptionsFromTheTable)
{
    // The quality title is worded from the track bar's position, not from the stored quality, so
    // 75 and later 0 appear unclamped.
    v.trbOptQuality->SetPosition(75);
    h.SetLanguage(lgEN);
    EXPECT_EQ(h.Lang(), lgEN);
    const std::pair<QAction*, const char*> captions[] = {
        {v.menuFile, "&File"},          {v.mnFileSave, "&Save as..."},   {v.mnFileExportBMP, "&Export Bitmap"},
        {v.mnLanguage, "&Language\tF12"}, {v.mnExit, "E&xit"},           {v.menuColors, "&Colors *"},
        {v.mnColorRGB8bits, "RGB 8bits 256 colors"}, {v.mnColorGray, "256 shadow gray"},
        {v.mnOptProgressive, "Progressive JPG"}, {v.mnOptIncrementalDisplay, "Incremental display"},
        {v.menuHelp, "&Help"},          {v.mnAbout, "&About..."},
    };
    for (const auto& [action, text] : captions)
        EXPECT_EQ(S(action->text()), text);
    EXPECT_EQ(S(v.mnFileSave->statusTip()), "Save picture as a new file");
    EXPECT_EQ(S(v.mnFileExportBMP->statusTip()), "Save picture as Bitmap picture file");
    EXPECT_EQ(S(v.mnOptProgressive->statusTip()), Msg(msHintProgressive, lgEN));
    EXPECT_EQ(S(v.mnOptIncrementalDisplay->statusTip()), Msg(msHintIncrementalDisplay, lgEN));
    EXPECT_EQ(S(v.gbInfoOriginal->title()), " Original picture ");
    EXPECT_EQ(S(v.gbInfoAltered->title()), " New Picture ");
    EXPECT_EQ(S(v.gbOptQuality->title()), " &Quality:  75%") << "worded from the track bar";
    EXPECT_EQ(S(v.gbOptResize->title()), " Image size ");
    EXPECT_TRUE(v.laInfoOColors->text().isEmpty()) << "no flags, no colour text";
    EXPECT_TRUE(v.laInfoAColors->text().isEmpty());

    // The altered label is rebuilt from its flags in either language.
    v.laInfoAColors->Tag = lfRGB8 | lfProgressive;
    // With no picture, the colour label is still rebuilt from its Tag flags on every language
    // switch; a sepia flag gives the same word in both languages.
    h.SetLanguage(lgEN);
    EXPECT_EQ(S(v.laInfoAColors->text()), "RGB 8bits 256 colors Progressive JPG");
    h.SetLanguage(lgPTBR);
    EXPECT_EQ(S(v.laInfoAColors->text()), "RGB 8bits 256 cores JPG Progressivo");
    EXPECT_EQ(S(v.mnFileSave->text()), "&Salvar como...");
    v.laInfoAColors->Tag = lfSepia;
    for (TLang l : {lgPTBR, lgEN}) {
        h.SetLanguage(l);
        EXPECT_EQ(S(v.laInfoAColors->text()), "Sepia");
    }
    v.trbOptQuality->SetPosition(0);
    h.SetLanguage(lgPTBR);
    EXPECT_EQ(S(v.gbOptQuality->title()), " &Qualidade: 0%");
    EXPECT_EQ(v.laInfoAColors->Tag, lfSepia) << "flags are only read";

    // An unknown language changes nothing.
    h.SetLanguage(TLang(7));
    EXPECT_EQ(h.Lang(), lgPTBR);
    EXPECT_EQ(S(v.menuFile->text()), "&Arquivo");
}

TEST_F(JgpHelperTest, ClearViewsResetsFlagsButKeepsOptions)
{
    h.SetQuality(55);
    h.SetColorMode(cmRGB8);
    h.LoadFile(Jpeg("c.jpg", {64, 32, false, true}));
    ASSERT_NE(h.Original(), nullptr);
    v.laInfoAColors->Tag = lfRGB8;
    // ClearViews drops the original and zeroes both label Tags, so a later language switch writes
    // no colour text. Quality, colour mode and the 64 target width remain.
    h.ClearViews();
    EXPECT_EQ(h.Original(), nullptr);
    EXPECT_EQ(v.laInfoOColors->Tag, 0);
    EXPECT_EQ(v.laInfoAColors->Tag, 0);
    h.SetLanguage(lgEN);
    EXPECT_TRUE(v.laInfoOColors->text().isEmpty());
    EXPECT_TRUE(v.laInfoAColors->text().isEmpty());
    EXPECT_EQ(h.Quality(), 55);
    EXPECT_EQ(h.ColorMode(), cmRGB8);
    EXPECT_EQ(h.TargetWidth(), 64);
    EXPECT_EQ(S(v.gbInfoAltered->title()), " New Picture ");
}

// A picture file that cannot be read is named with the reason, in the
// window's language like the rest of the status line.
TEST_F(JgpHelperTest, AFileThatCannotBeReadSaysWhyInTheWindowsLanguage)
{
    // A directory and a FIFO named .jpg each give their own reason. The status is the path, ": "
    // and that reason's row in the current language.
    ASSERT_EQ(::mkdir(File("album.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(File("pipe.jpg").c_str(), 0644), 0);
    const struct {
        std::string path;
        TReadErrorMsgId row;
    } cases[] = {
        {File("missing.jpg"), reMissing},
        {File("album.jpg"), reIsAFolder},
        {File("pipe.jpg"), reNotAFile},
    };
    for (TLang lang : {lgPTBR, lgEN}) {
        h.SetLanguage(lang);
        for (const auto& c : cases) {
            h.LoadFile(c.path);
            EXPECT_EQ(h.Original(), nullptr) << c.path;
            EXPECT_EQ(view.Status(), c.path + ": " + ReadErrorMsg(c.row, lang));
        }
    }
}

TEST_F(JgpHelperTest, VanishedFileShowsNoSize)
{
    const std::string path = Jpeg("gone.jpg", {32, 16});
    h.LoadFile(path);
    ASSERT_FALSE(v.laInfoOSize->text().isEmpty());
    // After the file is removed, ShowOriginalInfo empties the size label and sets OriginalSize to
    // 0. The title keeps the 32 x 16 taken from the picture already decoded.
    std::remove(path.c_str());
    h.ShowOriginalInfo();
    EXPECT_TRUE(v.laInfoOSize->text().isEmpty());
    EXPECT_EQ(h.OriginalSize(), 0u);
    EXPECT_EQ(S(v.gbInfoOriginal->title()), " Imagem original   [ X: 32 / Y: 16 ]");

    // A pane that holds no JPEG image: row 21, the flags reset, nothing else.
    v.imJpgOriginal->Picture().SetGraphic(std::make_unique<TBitmap>(2, 2, pf24bit).get());
    h.ShowOriginalInfo();
    EXPECT_EQ(h.Original(), nullptr);
    EXPECT_EQ(v.laInfoOColors->Tag, 0);
    EXPECT_EQ(view.Status(), "Figura não é JPG!");
}

TEST(JgpHelperFormat, FormatsTableRowsAndZoomFactors)
{
    // FormatRow fills %d and turns %% into %, with a negative value printed as is.
    EXPECT_EQ(FormatRow(" &Qualidade: %d%%", 80), " &Qualidade: 80%");
    EXPECT_EQ(FormatRow(" &Quality:  %d%%", -3), " &Quality:  -3%");
    const float factors[] = {0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 4.0f};
    // Indices 0 to 5 map to the six factors, and anything outside that range gives 1.0.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ZoomFactor(i), factors[i]);
    EXPECT_EQ(ZoomFactor(6), 1.0f);
    EXPECT_EQ(ZoomFactor(-2), 1.0f);
}

// Save and Export of a private photo give private files: a new file takes
// the original's permission bits (within the umask); a file replaced keeps
// its own.
TEST_F(JgpHelperTest, SavedCopiesOfAPrivatePhotoStayPrivate)
{
    const std::string original = Jpeg("private.jpg", JpegKind{40, 30, false, false});
    // Mode 0600 on the original must carry over to a new JPEG copy and a new bitmap export.
    ASSERT_EQ(::chmod(original.c_str(), 0600), 0);
    h.SetQuality(75);
    h.LoadFile(original);
    ASSERT_EQ(view.Status(), "(pronto!)");
    // Masks to the permission and special bits, and gives mode_t(-1) if stat fails, so a missing
    // file cannot pass for 0600.
    auto modeOf = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
    };
    h.SaveJpeg(File("copy.jpg"));
    EXPECT_EQ(modeOf(File("copy.jpg")), 0600u);
    h.ExportBitmap(File("copy.bmp"));
    EXPECT_EQ(modeOf(File("copy.bmp")), 0600u);
    // A copy that already exists and was widened to 0644 keeps 0644 when saved over.
    ASSERT_EQ(::chmod(File("copy.jpg").c_str(), 0644), 0);
    h.SaveJpeg(File("copy.jpg"));
    EXPECT_EQ(modeOf(File("copy.jpg")), 0644u);
}
