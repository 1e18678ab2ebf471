// What a user does while a large picture loads or is recompressed is
// applied in order, and the newest state is what the panes, the labels, a
// saved or exported file and the settings file end with.
#include "UiFixture.h"

#include "ImageControl.h"
#include "IniFile.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_uJgpHelper.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {
// A progressive 4000 x 3000 picture, made once: its load and its
// recompression take long enough that input really comes while they run.
const std::vector<uint8_t>& BigProgressive()
{
    static const std::vector<uint8_t> bytes = [] {
        QTemporaryDir d;
        const std::string p = d.path().toStdString() + "/big.jpg";
        WriteTestJpeg(p, {4000, 3000, false, true});
        return ReadAll(p);
    }();
    return bytes;
}

std::vector<uint8_t> AlteredBytes(T2JpgHelper& h)
{
    TMemoryStream s;
    h.Altered()->WriteToStream(s);
    return s.Bytes();
}

// Holds the picture worker once its first reports are on their way to the
// window, until Open: the window shows them and stays busy meanwhile, so an
// action sent then comes while the work runs, however fast the machine is.
struct TWorkerGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false;

    static std::shared_ptr<TWorkerGate> Install(TPictureSession& session)
    {
        auto gate = std::make_shared<TWorkerGate>();
        auto post = session.OnReportsWaiting;
        session.OnReportsWaiting = [gate, post] {
            post();
            std::unique_lock<std::mutex> hold(gate->Lock);
            gate->Changed.wait_for(hold, std::chrono::seconds(60), [&] { return gate->Opened; });
        };
        return gate;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Opened = true;
        }
        Changed.notify_all();
    }
    // A check that stops the test early still lets the worker go.
    struct TOpener {
        std::shared_ptr<TWorkerGate> Gate;
        ~TOpener() { Gate->Open(); }
    };
};

int IndexOf(TFileListBox* lb, const std::string& name)
{
    for (int i = 0; i < lb->count(); ++i)
        if (lb->ItemName(i) == name)
            return i;
    return -1;
}

class InputDuringWorkTest : public UiTest {
protected:
    // The file the panes should show at the end, and its width.
    std::string shown;
    int shownWidth = 4000;
};

struct Action {
    const char* name;
    std::function<void(TFormMain&)> act;
    std::function<void(TFormMain&)> check;
};
}  // namespace

TEST_F(InputDuringWorkTest, EachActionDuringALoadAndDuringARunIsApplied)
{
    const Action actions[] = {
        {"quality moved",
         [this](TFormMain& f) { f.trbOptQuality->setValue(42); },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().Quality(), 42);
             EXPECT_EQ(f.gbOptQuality->title().toStdString(), " &Qualidade: 42%");
         }},
        {"Down in the file list, then a click on another file",
         [this](TFormMain& f) {
             f.lbFiles->setFocus();
             QTest::keyClick(f.lbFiles, Qt::Key_Down);
             f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "zlast.jpg"));
             shown = pics + "/zlast.jpg";
             shownWidth = 400;
         },
         [this](TFormMain& f) {
             EXPECT_EQ(f.lbFiles->FileName(), pics + "/zlast.jpg") << "the last click stays selected";
         }},
        {"keypad * to 256 colours",
         [this](TFormMain& f) { QTest::keyClick(f.lbFiles, Qt::Key_Asterisk, Qt::KeypadModifier); },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().ColorMode(), cmRGB8);
             EXPECT_EQ(f.laInfoAColors->Tag, lfRGB8);
         }},
        {"progressive switched on",
         [this](TFormMain& f) { f.mnOptProgressive->trigger(); },
         [this](TFormMain& f) {
             EXPECT_TRUE(f.Helper().Progressive());
             EXPECT_EQ(f.laInfoAColors->Tag, lfRGB24 | lfProgressive);
         }},
        {"F12",
         [this](TFormMain& f) { QTest::keyClick(f.lbFiles, Qt::Key_F12); },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().Lang(), lgEN);
             EXPECT_EQ(f.gbOptQuality->title().toStdString(),
                       FormatRow(Msg(msQualityCaption, lgEN), f.trbOptQuality->Position()));
         }},
        {"width typed and entered",
         [this](TFormMain& f) {
             f.cbOptResizeX->setFocus();
             f.cbOptResizeX->lineEdit()->clear();
             QTest::keyClicks(f.cbOptResizeX, "1000");
             QTest::keyClick(f.cbOptResizeX, Qt::Key_Return);
         },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().TargetWidth(), 1000);
             EXPECT_EQ(f.Helper().TargetHeight(), 750);
             EXPECT_EQ(f.cbOptResizeY->currentText().toStdString(), "750");
         }},
        {"zoom 50 % from the menu",
         [this](TFormMain& f) { f.mnZoom50->trigger(); },
         [this](TFormMain& f) {
             EXPECT_EQ(f.Helper().ZoomIndex(), 1);
             EXPECT_EQ(f.imJpgOriginal->width(), 2000);
             EXPECT_EQ(f.imJpgAltered->width(), 2000);
         }},
        {"another picture opened from outside",
         [this](TFormMain& f) {
             f.OpenPath(pics + "/other.jpg");
             shown = pics + "/other.jpg";
             shownWidth = 320;
         },
         [this](TFormMain& f) { EXPECT_EQ(f.lbFiles->FileName(), pics + "/other.jpg"); }},
        {"F2",
         [this](TFormMain& f) {
             dialogs.Answers = {pics + "/saved.jpg"};
             f.mnFileSave->trigger();
         },
         [this](TFormMain& f) {
             ASSERT_EQ(dialogs.Saves.size(), 1u) << "the dialog opened once the picture was ready";
             EXPECT_EQ(dialogs.Saves[0].FileName, pics + "/big 001.jpg");
             EXPECT_EQ(ReadAll(pics + "/saved.jpg"), AlteredBytes(f.Helper()));
         }},
        {"Ctrl+F2",
         [this](TFormMain& f) {
             dialogs.Answers = {pics + "/out.bmp"};
             f.mnFileExportBMP->trigger();
         },
         [this](TFormMain& f) {
             ASSERT_EQ(dialogs.Saves.size(), 1u);
             EXPECT_EQ(dialogs.Saves[0].FileName, pics + "/big.bmp");
             f.Helper().ExportBitmap(pics + "/again.bmp");
             EXPECT_EQ(ReadAll(pics + "/out.bmp"), ReadAll(pics + "/again.bmp"));
         }},
    };
    for (const bool duringLoad : {true, false}) {
        for (const Action& a : actions) {
            SCOPED_TRACE(std::string(duringLoad ? "during a load: " : "during a run: ") + a.name);
            Close();
            TFormMain& f = OpenShown();
            WriteAll(pics + "/big.jpg", BigProgressive());
            WriteTestJpeg(pics + "/other.jpg", {320, 240});
            WriteTestJpeg(pics + "/zlast.jpg", {400, 300});
            f.lbFiles->Update();
            f.Helper().SetWaitForWork(false);
            shown = pics + "/big.jpg";
            shownWidth = 4000;
            dialogs.Saves.clear();
            // The worker waits at the gate, once the first reports of the
            // work are on their way, until the action is sent.
            std::unique_ptr<TWorkerGate::TOpener> opener;
            const auto gate = [&] {
                opener.reset(new TWorkerGate::TOpener{TWorkerGate::Install(f.Helper().Session())});
            };
            if (duringLoad)
                gate();
            f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "big.jpg"));
            if (!duringLoad) {
                ASSERT_TRUE(Settled());
                gate();
                f.trbOptQuality->setValue(70);
            }
            // The work is under way: its first report has been shown.
            const QString started = f.stbStatus->currentMessage();
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.stbStatus->currentMessage() != started; }, 30000));
            ASSERT_TRUE(f.Helper().Busy()) << "the action comes while the work runs";
            a.act(f);
            opener->Gate->Open();
            ASSERT_TRUE(Settled());
            // A dialog deferred to the end opens on the next turn.
            QTest::qWait(50);
            ASSERT_TRUE(Settled());

            EXPECT_EQ(f.Helper().FileName(), shown);
            ASSERT_NE(f.Helper().Original(), nullptr);
            EXPECT_EQ(f.Helper().Original()->Width(), shownWidth);
            // A file written says so on the status line instead.
            if (dialogs.Saves.empty()) {
                EXPECT_EQ(Status(), Msg(msStageDone, f.Helper().Lang()));
            }
            ASSERT_NE(f.Helper().Altered(), nullptr);
            auto* pane = dynamic_cast<TJPEGImage*>(f.imJpgAltered->Picture().Graphic());
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->Width(), f.Helper().TargetWidth());
            EXPECT_EQ(pane->Height(), f.Helper().TargetHeight());
            EXPECT_EQ(f.laInfoASize->text().toStdString(),
                      SizeComparison(AlteredBytes(f.Helper()).size(), ReadAll(shown).size()));
            a.check(f);
            // What is shown is what the options make now, not an older run's
            // picture.
            const std::vector<uint8_t> kept = AlteredBytes(f.Helper());
            f.Helper().SetWaitForWork(true);
            f.Helper().Recompress();
            EXPECT_EQ(AlteredBytes(f.Helper()), kept);
            const int quality = f.trbOptQuality->Position();
            const int lang = int(f.Helper().Lang());
            Close();
            TIniFile ini(root + "/bin/zoret.ini");
            EXPECT_EQ(ini.ReadInteger("ZORET", "quality", -1), quality);
            EXPECT_EQ(ini.ReadInteger("ZORET", "lang", -1), lang);
        }
    }
}
