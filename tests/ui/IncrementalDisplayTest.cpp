// The panes show a picture decoded pass by pass on the worker as it grows
// sharper, and then the finished decode.
#include "UiFixture.h"

#include "FileBytes.h"
#include "ImageControl.h"
#include "JPEGImage.h"
#include "PnmFiles.h"
#include "ToolRunner.h"
#include "TrackBar.h"
#include "Zoret_uJgpHelper.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The mean difference of the two images' channels (a large value when
// their sizes differ).
double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const uchar* p = x.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

bool SamePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

// A photograph-like picture (a gradient under fine noise) that takes its
// decoder well over the half second between progress reports.
void WriteBusyJpeg(const std::string& path, bool progressive)
{
    const int w = 4000, h = 3000;
    TBitmap b(w, h, pf24bit);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const int base = k == 0 ? x * 200 / w : k == 1 ? y * 200 / h : (x + y) * 100 / (w + h);
                row[3 * x + k] = uint8_t(base + int(seed >> 26));
            }
    }
    const std::string ppm = path + ".ppm";
    WritePpm(ppm, b);
    std::vector<std::string> args = {"-quality", "90", "-outfile", path, ppm};
    if (progressive)
        args.insert(args.begin(), "-progressive");
    ASSERT_TOOL_OK(RunTool("cjpeg", args));
    std::remove(ppm.c_str());
}

struct PaneCase {
    const char* name;
    bool progressiveFile;
    bool altered;      // the altered pane, seen during a run after the load
    bool incremental;  // the "Incremental display" option
    bool snapshots;    // partial passes expected
};

class IncrementalDisplayTest : public UiTest, public ::testing::WithParamInterface<PaneCase> {};

TEST_P(IncrementalDisplayTest, PartialPassesThenTheExactDecode)
{
    SKIP_UNLESS_TOOLS("cjpeg", "djpeg");
    const PaneCase c = GetParam();
    TFormMain& f = OpenShown();
    f.Helper().SetIncrementalDisplay(c.incremental);
    f.Helper().SetProgressive(true);
    // Large enough that its decode takes well over the half second between
    // progress reports.
    f.Helper().SetWaitForWork(c.altered);

    TImage* pane = c.altered ? f.imJpgAltered : f.imJpgOriginal;
    std::vector<QImage> partial;
    std::vector<QSize> partialSizes;
    int redraws = 0;
    const TProgressEvent shown = pane->OnProgress;
    pane->OnProgress = [&](TObject* s, TProgressStage st, uint8_t pct, bool redrawNow, const TRect& r,
                           const std::string& m) {
        if (redrawNow) {
            ++redraws;
            if (pane->HasInterim() || !c.altered) {
                partial.push_back(pane->grab().toImage());
                partialSizes.push_back(pane->size());
            }
        }
        shown(s, st, pct, redrawNow, r, m);
    };
    WriteBusyJpeg(pics + "/big.jpg", c.progressiveFile);
    f.lbFiles->Update();
    for (int i = 0; i < f.lbFiles->count(); ++i)
        if (f.lbFiles->ItemName(i) == "big.jpg")
            f.lbFiles->SetItemIndex(i);
    if (c.altered) {
        // A run of its own, watched as it goes.
        f.Helper().SetWaitForWork(false);
        f.trbOptQuality->setValue(f.trbOptQuality->Position() == 98 ? 99 : 98);
    }
    ASSERT_TRUE(Settled());
    pane->OnProgress = shown;
    EXPECT_FALSE(pane->HasInterim()) << "the finished picture replaces the partial one";
    pane->repaint();
    const QImage final = pane->grab().toImage();

    if (c.snapshots) {
        ASSERT_GT(redraws, 0) << "the decode outlasts the progress reports' interval";
        double best = 1e9;
        for (size_t i = 0; i < partial.size(); ++i) {
            EXPECT_EQ(partialSizes[i], pane->size()) << "shown at the zoom of the finished picture";
            best = std::min(best, MeanDifference(partial[i], final));
        }
        // A pass of the picture itself, not an empty or an earlier pane.
        EXPECT_LT(best, 12.0);
    } else {
        // What a pass painted when none is shown is the pane as it was.
        for (const QImage& p : partial)
            EXPECT_GT(MeanDifference(p, final), 12.0);
        if (c.altered) {
            EXPECT_TRUE(partial.empty());
        }
    }

    // The finished pixels are the library's plain decode of the bytes.
    const std::string bytes = pics + "/shown.jpg";
    if (c.altered)
        f.Helper().Altered()->WriteToFile(bytes);
    else
        WriteAll(bytes, ReadAll(pics + "/big.jpg"));
    ASSERT_TOOL_OK(RunTool("djpeg", {"-ppm", "-outfile", pics + "/ref.ppm", bytes}));
    TBitmap* decoded = pane->Picture().Graphic()->ReadyBitmap();
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(SamePixels(*decoded, ReadPpm(pics + "/ref.ppm")));
}

INSTANTIATE_TEST_SUITE_P(
    Panes, IncrementalDisplayTest,
    ::testing::Values(PaneCase{"OriginalProgressive", true, false, false, true},
                      PaneCase{"OriginalBaseline", false, false, false, false},
                      PaneCase{"AlteredIncremental", true, true, true, true},
                      PaneCase{"AlteredNotIncremental", true, true, false, false}),
    [](const ::testing::TestParamInfo<PaneCase>& i) { return std::string(i.param.name); });

}  // namespace
