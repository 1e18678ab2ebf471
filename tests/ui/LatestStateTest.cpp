// Input handled while a recompression runs makes the running work stale;
// the newest state is built once: panes, labels, saved file and settings
// agree with the controls.
#include "UiFixture.h"

#include "ImageControl.h"
#include "IniFile.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "TrackBar.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

namespace {
// Serializes the helper's altered picture into an in-memory stream and copies exactly Size() bytes
// from Memory(), so the output of two encoder runs can be compared byte for byte.
std::vector<uint8_t> AlteredBytes(T2JpgHelper& h)
{
    TMemoryStream s;
    h.Altered()->WriteToStream(s);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Each status message equal to the Portuguese compressing-stage text adds 1 through the
// bool-to-int conversion, so the result is how many runs showed their start while the spy
// listened.
int Runs(const QSignalSpy& statuses)
{
    int n = 0;
    for (const QList<QVariant>& args : statuses)
        n += args.at(0).toString() == QString::fromUtf8(Msg(msStageCompressing, lgPTBR));
    return n;
}

// Linear search by displayed name; a name not in the list gives -1.
int IndexOf(TFileListBox* lb, const std::string& name)
{
    for (int i = 0; i < lb->count(); ++i)
        if (lb->ItemName(i) == name)
            return i;
    return -1;
}
}  // namespace

using LatestStateTest = UiTest;

TEST_F(LatestStateTest, InputDuringARunIsAppliedInOneMoreRun)
{
    // before runs after the photo is picked and while waiting for work is still on; during runs
    // from a queued call while the run started at quality 85 is going; check runs once everything
    // has settled.
    struct Case {
        const char* name;
        std::function<void(TFormMain&)> before;  // then a quality change starts the run
        std::function<void(TFormMain&)> during;  // while the run processes events
        std::function<void(TFormMain&)> check;
    };
    const Case cases[] = {
        {"quality moved twice, progressive, incremental display and optimized coding switched on",
         [](TFormMain&) {},
         [](TFormMain& f) {
             // Two moves in a row: only the last one, 90, may reach the engine, the group title
             // and the settings file.
             f.trbOptQuality->setValue(88);
             f.trbOptQuality->setValue(90);
             f.mnOptProgressive->trigger();
             f.mnOptIncrementalDisplay->trigger();
             f.mnOptOptimizedCoding->trigger();
         },
         [](TFormMain& f) {
             EXPECT_EQ(f.Helper().Quality(), 90);
             EXPECT_EQ(f.gbOptQuality->title().toStdString(), " &Qualidade: 90%");
             EXPECT_TRUE(f.Helper().Progressive());
             EXPECT_TRUE(f.Helper().Altered()->EncodeProgressive);
             EXPECT_TRUE(f.Helper().IncrementalDisplay());
             EXPECT_TRUE(f.Helper().OptimizedCoding());
         }},
        {"another file selected, colour mode changed",
         [this](TFormMain& f) {
             // The two files have different widths, 300 and 200, so Width() tells which picture
             // was loaded in the end.
             WriteTestJpeg(pics + "/a_big.jpg", {300, 200});
             WriteTestJpeg(pics + "/b_big.jpg", {200, 100});
             f.lbFiles->Update();
             // b is selected before the run, so switching to a is the change made during the run.
             f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "b_big.jpg"));
         },
         [](TFormMain& f) {
             f.mnColorRGB8bits->trigger();
             // The file switch comes after the colour change in the same queued call, so the
             // newest state is a's picture in 8-bit RGB.
             f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "a_big.jpg"));
         },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().FileName(), pics + "/a_big.jpg");
             EXPECT_EQ(f.Helper().Original()->Width(), 300);
             EXPECT_EQ(f.Helper().ColorMode(), cmRGB8);
             EXPECT_EQ(f.Helper().Altered()->Width(), 300);
             // Saved under a's name, with a's picture.
             dialogs.Answers = {pics + "/saved.jpg"};
             f.mnFileSave->trigger();
             ASSERT_FALSE(dialogs.Saves.empty());
             // The proposed name is a's base name followed by " 001", which shows that the save
             // took a's name and not photo's or b's.
             EXPECT_EQ(dialogs.Saves.back().FileName, pics + "/a_big 001.jpg");
             TJPEGImage saved;
             // Reading the written file back checks the pixels that were saved, not only the name
             // that was proposed.
             TFileStream in(pics + "/saved.jpg", TFileStream::fmOpenRead);
             saved.ReadFromStream(in);
             EXPECT_EQ(saved.Width(), 300);
             EXPECT_EQ(saved.Height(), 200);
         }},
        {"width typed and entered",
         [](TFormMain&) {},
         [](TFormMain& f) {
             // Focus first, so the key clicks and the Return go to the width box's editor.
             f.cbOptResizeX->setFocus();
             f.cbOptResizeX->lineEdit()->clear();
             QTest::keyClicks(f.cbOptResizeX, "400");
             QTest::keyClick(f.cbOptResizeX, Qt::Key_Return);
         },
         [](TFormMain& f) {
             EXPECT_EQ(f.Helper().TargetWidth(), 400);
             // The 800x600 photo keeps its 4:3 shape at width 400: 600 * 400 / 800 = 300, and the
             // height box shows that value.
             EXPECT_EQ(f.Helper().TargetHeight(), 300);
             EXPECT_EQ(f.Helper().Altered()->Width(), 400);
             EXPECT_EQ(f.cbOptResizeY->currentText().toStdString(), "300");
         }},
        {"sepia depth and zoom",
         [](TFormMain& f) { f.mnColorSepia->trigger(); },
         [](TFormMain& f) {
             // The sepia window's own bar is moved during the run, from outside the main form.
             FormSepia->trbOptSepia->setValue(100);
             f.mnZoom200->trigger();
         },
         [](TFormMain& f) {
             EXPECT_EQ(f.Helper().SepiaDepth(), 100);
             EXPECT_EQ(FormSepia->windowTitle().toStdString(), "Sepia: 100");
             // Index 4 is the 200% item, the same index as the zoom menu item's data and the zoom
             // box.
             EXPECT_EQ(f.Helper().ZoomIndex(), 4);
             // At 200% the 800 px wide photo fills a 1600 px wide pane.
             EXPECT_EQ(f.imJpgAltered->width(), 1600);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly opened, shown window, so no state from the previous case
        // carries over.
        Close();
        TFormMain& f = OpenShown();
        Pick("photo.jpg", {800, 600});
        c.before(f);
        // With waiting off, the quality change below returns while its recompression is still
        // running, which lets the queued call land during that run.
        f.Helper().SetWaitForWork(false);
        // Hand-outs queued while the load was waited for go first.
        QCoreApplication::processEvents();
        QSignalSpy statuses(f.stbStatus, &QStatusBar::messageChanged);
        bool busy = false;
        // Queued, so it runs only when the event loop turns during the run that setValue(85)
        // starts; busy records whether the engine was working at that moment.
        QMetaObject::invokeMethod(&f, [&] {
            busy = f.Helper().Busy();
            c.during(f);
        }, Qt::QueuedConnection);
        f.trbOptQuality->setValue(85);
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(busy) << "the input came while the run was going on";
        // The stale run's stages are never shown; the newest one starts
        // once for everything (a load in between shows its own texts).
        EXPECT_LE(Runs(statuses), 2) << "one more run for everything, not one per event";
        EXPECT_EQ(Status(), Msg(msStageDone, lgPTBR));
        c.check(f);
        // What the pane shows is what a run with the controls' options
        // makes now.
        const std::vector<uint8_t> shown = AlteredBytes(f.Helper());
        // A fresh run with the controls' current options must give the same bytes as the pane
        // holds, so the pane cannot be showing the stale run's output.
        f.Helper().Recompress();
        ASSERT_TRUE(Settled());
        EXPECT_EQ(AlteredBytes(f.Helper()), shown);
        // And the settings file gets the bar's quality.
        const int quality = f.trbOptQuality->Position();
        Close();
        // The default of -1 lies outside the bar's range 0..100, so a missing key can never match.
        EXPECT_EQ(TIniFile(root + "/bin/zoret.ini").ReadInteger("ZORET", "quality", -1), quality);
    }
}

TEST_F(LatestStateTest, APathOpenedFromOutsideDuringARunOpensWhenItEnds)
{
    // A drop while a recompression runs: the engine takes no load then, so
    // the path waits for the run's end; a file chosen after it wins.
    struct Case {
        const char* name;
        // When set, other.jpg is selected in the list right after the drop, inside the same queued
        // call.
        bool clickAfter;
    } cases[] = {{"a missing picture reports itself", false}, {"a click after the drop wins", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        TFormMain& f = OpenShown();
        // other.jpg is 64 px wide, so loading it can be told apart from the 800 px photo.
        WriteTestJpeg(pics + "/other.jpg", {64, 32});
        Pick("photo.jpg", {800, 600});
        f.Helper().SetWaitForWork(false);
        // Hand-outs queued while the load was waited for go first.
        QCoreApplication::processEvents();
        bool busy = false;
        QMetaObject::invokeMethod(&f, [&] {
            busy = f.Helper().Busy();
            // gone.jpg is never written, so the dropped path names a missing file.
            f.OpenPath(pics + "/gone.jpg");
            if (c.clickAfter)
                f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "other.jpg"));
        }, Qt::QueuedConnection);
        f.trbOptQuality->setValue(85);
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(busy);
        if (c.clickAfter) {
            EXPECT_EQ(f.Helper().FileName(), pics + "/other.jpg");
            ASSERT_NE(f.Helper().Original(), nullptr);
            EXPECT_EQ(f.Helper().Original()->Width(), 64);
        } else {
            // The failed open leaves no original picture, and the photo that was showing is not
            // kept either.
            EXPECT_EQ(f.Helper().Original(), nullptr) << "the picture shown is not the one dropped";
            const std::string reported = Status();
            // Loading the missing file directly, with nothing running, must report the same status
            // text, so the deferred open reported the error as an ordinary load would.
            f.Helper().LoadFile(pics + "/gone.jpg");
            ASSERT_TRUE(Settled());
            EXPECT_EQ(reported, Status());
        }
    }
}
