// What the main window's keys, boxes, panes and status line do.
#include "UiFixture.h"

#include "FileListBox.h"
#include "ImageControl.h"
#include "IniFile.h"
#include "TagLabel.h"
#include "TrackBar.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QWheelEvent>

#include <functional>

namespace {
// Returns the first checked item of the seven zoom items, in menu order with Fit last. A nullptr
// result means no level is checked, so comparing it with any item fails.
QAction* CheckedZoom(TFormMain& f)
{
    for (QAction* a : {f.mnZoom25, f.mnZoom50, f.mnZoom75, f.mnZoom100, f.mnZoom200, f.mnZoom400, f.mnZoomFit})
        if (a->isChecked())
            return a;
    return nullptr;
}

// Always adds KeypadModifier, which is how Qt tells the keypad's plus, minus and star from the
// main keyboard's. Callers can add more modifiers through `extra` to check that they are refused.
void Keypad(QWidget* w, Qt::Key key, Qt::KeyboardModifiers extra = Qt::NoModifier)
{
    QTest::keyClick(w, key, Qt::KeypadModifier | extra);
}

// A wheel turn of the given angle with the pointer at the centre of the
// visible part of a widget (or of `at`), delivered to the widget.
void Wheel(QWidget* over, int delta, QWidget* at = nullptr)
{
    // The pointer's place is taken from `at` but the event is delivered to `over`. This lets a
    // wheel turn reach a child widget, such as the image inside a pane, while aiming at the centre
    // of the pane's viewport.
    at = at ? at : over;
    // Takes the centre of the visible region, not of the whole widget, so a partly scrolled-out
    // widget still gets a point that is on screen. It is mapped to global coordinates and then
    // back into `over`.
    const QPointF global = QPointF(at->mapToGlobal(at->visibleRegion().boundingRect().center()));
    // Only a vertical angle delta is set and the pixel delta stays zero. In Qt's convention 120 is
    // one notch, and a negative delta scrolls down.
    QWheelEvent e(over->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &e);
}

// Converts to std::string so that gtest compares against plain literals and prints readable text
// on a mismatch.
std::string S(const QString& s)
{
    return s.toStdString();
}
}  // namespace

using MainWindowBehaviourTest = UiTest;

// Starts from 100 %, the engine's default index 3. Each level is expected at the same position in
// the menu, in the zoom box and in the engine's ZoomIndex: 25 % is 0 and 400 % is 5.
TEST_F(MainWindowBehaviourTest, KeypadZoomMovesMenuBoxAndEngineOneLevelPerPress)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");
    f.lbFiles->setFocus();
    QAction* levels[] = {f.mnZoom25, f.mnZoom50, f.mnZoom75, f.mnZoom100, f.mnZoom200, f.mnZoom400};

    // Three minus presses go from 100 % (index 3) down to 25 % (index 0).
    for (int i = 0; i < 3; ++i)
        Keypad(f.lbFiles, Qt::Key_Minus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom25);
    Keypad(f.lbFiles, Qt::Key_Minus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom25) << "- at 25 % changes nothing";
    // At 25 % the 800-pixel-wide test picture is 200 wide (800 × 0.25). The same picture is 400 at
    // 50 % further down.
    EXPECT_EQ(f.imJpgOriginal->width(), 200);

    // Press number i is expected to land on levels[i], so the menu, the box and the engine advance
    // together through indices 1 to 5.
    for (int press = 1; press <= 5; ++press) {
        Keypad(f.lbFiles, Qt::Key_Plus);
        EXPECT_EQ(CheckedZoom(f), levels[press]) << press;
        EXPECT_EQ(f.cbOptZoom->currentIndex(), press);
        EXPECT_EQ(f.Helper().ZoomIndex(), press);
    }
    // At 400 % the 800 × 600 picture becomes 3200 × 2400 in both panes.
    EXPECT_EQ(f.imJpgOriginal->width(), 3200);
    EXPECT_EQ(f.imJpgAltered->height(), 2400);
    Keypad(f.lbFiles, Qt::Key_Plus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoomFit) << "+ at 400 % goes on to Fit";
    Keypad(f.lbFiles, Qt::Key_Plus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoomFit) << "+ at Fit changes nothing";
    Keypad(f.lbFiles, Qt::Key_Minus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom400) << "- at Fit goes back to 400 %";

    // Only the keypad's keys, and only without Shift, Ctrl or Alt.
    QTest::keyClick(f.lbFiles, Qt::Key_Minus);
    // The plain minus sent just above lacks the keypad modifier. Together with Ctrl- and
    // Alt-keypad minus, it must leave 400 % checked.
    Keypad(f.lbFiles, Qt::Key_Minus, Qt::ControlModifier);
    Keypad(f.lbFiles, Qt::Key_Minus, Qt::AltModifier);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom400);

    // The zoom box clicks the menu item of its index.
    f.cbOptZoom->setFocus();
    // Up in the box goes from index 5 to index 4. The box triggers the menu item at that index,
    // and the engine follows with 4.
    QTest::keyClick(f.cbOptZoom, Qt::Key_Up);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom200);
    EXPECT_EQ(f.Helper().ZoomIndex(), 4);
}

TEST_F(MainWindowBehaviourTest, ZoomChosenWithoutAPictureWaitsForTheEngine)
{
    TFormMain& f = OpenShown();
    // With no picture loaded, the menu item and the box follow the choice, but the engine's index
    // stays at 3.
    f.mnZoom200->trigger();
    EXPECT_EQ(CheckedZoom(f), f.mnZoom200);
    EXPECT_EQ(S(f.cbOptZoom->currentText()), "200 %");
    EXPECT_EQ(f.Helper().ZoomIndex(), 3) << "no picture: the engine keeps its index";

    Pick("photo.jpg");
    // Loading a picture puts the box back on the engine's index while the menu keeps 200 %, so the
    // box and the menu can disagree for a while.
    EXPECT_EQ(S(f.cbOptZoom->currentText()), "100 %") << "the box shows the engine's index again";
    EXPECT_EQ(CheckedZoom(f), f.mnZoom200);
    f.lbFiles->setFocus();
    // The next level is worked out from the checked menu item (200 % to 400 %), not from the
    // engine's index 3. That is why the engine jumps straight to 5.
    Keypad(f.lbFiles, Qt::Key_Plus);
    EXPECT_EQ(CheckedZoom(f), f.mnZoom400) << "the next + goes on from the menu's level";
    EXPECT_EQ(f.Helper().ZoomIndex(), 5);
}

TEST_F(MainWindowBehaviourTest, KeypadStarCyclesTheColourModesAndSepiaShowsItsWindow)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");
    f.lbFiles->setFocus();
    EXPECT_FALSE(FormSepia->isVisible());
    const struct {
        QAction* item;
        TColorMode mode;
    } cycle[] = {{f.mnColorRGB8bits, cmRGB8}, {f.mnColorGray, cmGray}, {f.mnColorSepia, cmSepia},
                 {f.mnColorRGB24Bits, cmRGB24}, {f.mnColorRGB8bits, cmRGB8}};
    for (const auto& step : cycle) {
        Keypad(f.lbFiles, Qt::Key_Asterisk);
        EXPECT_TRUE(step.item->isChecked()) << S(step.item->objectName());
        EXPECT_EQ(f.Helper().ColorMode(), step.mode);
        if (step.mode == cmSepia) {
            EXPECT_TRUE(FormSepia->isVisible()) << "reaching sepia shows the sepia window";
            // The offscreen platform activates every window it shows; on a
            // desktop the sepia window comes up without taking the focus.
            QApplication::processEvents();
            // Gives the activation back to the main window so that the next keypad star reaches
            // the file list and not the sepia window.
            QApplication::setActiveWindow(&f);
            f.lbFiles->setFocus();
        }
    }
    EXPECT_TRUE(FormSepia->isVisible()) << "the window stays open through the rest of the cycle";
    // The information label names the colour mode in Portuguese, the language the window opens in.
    EXPECT_EQ(S(f.laInfoAColors->text()), Msg(msColorRGB8, lgPTBR));

    // Closed by the user, it comes back the next time sepia is chosen.
    FormSepia->close();
    EXPECT_FALSE(FormSepia->isVisible());
    // Choosing sepia again after the user closed the window must show it again, not only on the
    // first visit.
    f.mnColorSepia->trigger();
    EXPECT_TRUE(FormSepia->isVisible());
    EXPECT_EQ(f.Helper().ColorMode(), cmSepia);
}

TEST_F(MainWindowBehaviourTest, CtrlArrowsMoveTheQualityByOne)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");
    TTrackBar* t = f.trbOptQuality;
    t->setFocus();
    const struct {
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int to;
    } cases[] = {
        {80, Qt::Key_Left, Qt::ControlModifier, 79},
        {79, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 80},
        {80, Qt::Key_Left, Qt::NoModifier, 75},  // the bar's own step
        {0, Qt::Key_Left, Qt::ControlModifier, 0},
        {100, Qt::Key_Right, Qt::ControlModifier, 100},
        {1, Qt::Key_Left, Qt::ControlModifier, 0},
    };
    // Each case sets the starting value first, so no case depends on the one before it. Ctrl and
    // Ctrl+Shift arrows move by 1, and a plain arrow moves by the bar's step of 5. The range 0 to
    // 100 clamps at both ends.
    for (const auto& c : cases) {
        t->setValue(c.from);
        QTest::keyClick(t, c.key, c.mods);
        EXPECT_EQ(t->Position(), c.to) << c.from;
        // The bar can rest at 0, but the engine and the group title are expected to show 1. For
        // example, 1 with Ctrl+Left gives a bar at 0 and a quality of 1.
        const int engine = c.to == 0 ? 1 : c.to;
        EXPECT_EQ(f.Helper().Quality(), engine) << c.from;
        // The title keeps its '&' accelerator and is rebuilt from the engine's value, not from the
        // bar's.
        EXPECT_EQ(S(f.gbOptQuality->title()), " &Qualidade: " + std::to_string(engine) + "%") << c.from;
    }
}

TEST_F(MainWindowBehaviourTest, TypedWidthSetsTheTargetSizeAndTheCaptionStays)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");
    TSizeBox* x = f.cbOptResizeX;
    x->setFocus();
    x->lineEdit()->clear();
    // The typed width is applied only on Return. The height keeps the 800 × 600 ratio: 1600 × 600
    // / 800 = 1200.
    QTest::keyClicks(x, "1600");
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(f.Helper().TargetWidth(), 1600);
    EXPECT_EQ(f.Helper().TargetHeight(), 1200);
    EXPECT_EQ(S(x->currentText()), "1600");
    EXPECT_EQ(S(f.cbOptResizeY->currentText()), "1200");
    // Editing a size box must not change the window's caption or the application's name.
    EXPECT_EQ(S(f.windowTitle()), "Zoret Kantrel (1.2)");
    EXPECT_EQ(S(QCoreApplication::applicationName()), "Zoret Kantrel (1.2)") << "the application's title stays";

    // A size of 0 makes no picture: refused, both boxes go back to the
    // current size and nothing is recompressed.
    const std::string status = Status();
    // Puts a known message on the status line. Any recompression run would overwrite it, so
    // finding "before" afterwards proves that nothing ran.
    f.stbStatus->showMessage("before");
    // "00" parses as zero. Zero is refused in either box, and both boxes are expected to show 1600
    // × 1200 again.
    for (TSizeBox* box : {x, f.cbOptResizeY}) {
        box->setFocus();
        box->lineEdit()->clear();
        QTest::keyClicks(box, "00");
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(f.Helper().TargetWidth(), 1600);
        EXPECT_EQ(f.Helper().TargetHeight(), 1200);
        EXPECT_EQ(S(x->currentText()), "1600");
        EXPECT_EQ(S(f.cbOptResizeY->currentText()), "1200");
        EXPECT_EQ(Status(), "before") << "no run";
    }
    // The altered picture made by the earlier 1600-wide run is still there after the refusals.
    EXPECT_TRUE(f.Helper().HasAlteredJpeg());

    // Only digits and Backspace are typed; the caption stays the program's.
    QComboBox* y = f.cbOptResizeY;
    y->setFocus();
    y->lineEdit()->clear();
    // `name` holds the key's character code as text and only labels failures. `text` is what the
    // box must hold after that key.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* name;
        const char* text;
    } keys[] = {
        {Qt::Key_3, Qt::NoModifier, "51", "3"},
        {Qt::Key_A, Qt::NoModifier, "97", "3"},
        {Qt::Key_Minus, Qt::NoModifier, "45", "3"},
        {Qt::Key_Space, Qt::NoModifier, "32", "3"},
        {Qt::Key_5, Qt::KeypadModifier, "53", "35"},  // keypad digits are digits
        {Qt::Key_Backspace, Qt::NoModifier, "8", "3"},
        {Qt::Key_Insert, Qt::ShiftModifier, "8", "3"},  // pasting does nothing
        {Qt::Key_Escape, Qt::NoModifier, "27", "3"},
    };
    // The clipboard holds digits, so any paste would show up in the box.
    QApplication::clipboard()->setText(QStringLiteral("77"));
    for (const auto& k : keys) {
        QTest::keyClick(y, k.key, k.mods);
        EXPECT_EQ(S(f.windowTitle()), "Zoret Kantrel (1.2)") << k.name;
        EXPECT_EQ(S(y->currentText()), k.text) << k.name;
    }
    QTest::keyClick(y, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(S(y->currentText()), "3") << "Ctrl+V pastes nothing";
    // Home moves the caret before the "3", so Delete removes it and leaves the box empty.
    QTest::keyClick(y, Qt::Key_Home);
    QTest::keyClick(y, Qt::Key_Delete);
    EXPECT_EQ(S(y->currentText()), "") << "Home and Delete are allowed keys";
    // Typing alone applies nothing; the earlier height of 1200 stays until Enter.
    EXPECT_EQ(f.Helper().TargetHeight(), 1200) << "nothing applied before Enter";
}

TEST_F(MainWindowBehaviourTest, AnEmptySizeBoxFallsBackToTheDisplayedSizeAndListChoicesApply)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");
    f.mnZoom50->trigger();
    TSizeBox* x = f.cbOptResizeX;
    x->setFocus();
    x->lineEdit()->clear();
    // An empty width with Return falls back to the displayed size. At 50 % that is 800 × 0.5 = 400
    // by 600 × 0.5 = 300.
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(f.Helper().TargetWidth(), 400) << "half the picture's width at 50 %";
    EXPECT_EQ(f.Helper().TargetHeight(), 300);

    // An item picked from the list with the arrow keys is applied at once.
    QComboBox* y = f.cbOptResizeY;
    y->setFocus();
    // Down picks the next list item, 320, and applies it at once. The width follows the ratio: 320
    // × 800 / 600 = 426.67, which rounds to 427.
    QTest::keyClick(y, Qt::Key_Down);
    EXPECT_EQ(S(y->currentText()), "320");
    EXPECT_EQ(f.Helper().TargetHeight(), 320);
    EXPECT_EQ(f.Helper().TargetWidth(), 427);
}

TEST_F(MainWindowBehaviourTest, WheelOverEitherPaneScrollsBothBySixteenPixels)
{
    TFormMain& f = OpenShown();
    // A 1200 × 1600 picture is taller than the pane, so the vertical bar has more than 100 pixels
    // of range to scroll through.
    Pick("photo.jpg", {1200, 1600});
    QScrollBar* ov = f.scbJpgOriginal->verticalScrollBar();
    QScrollBar* av = f.scbJpgAltered->verticalScrollBar();
    ASSERT_GT(ov->maximum(), 100);
    f.trbOptQuality->setFocus();  // the focus elsewhere does not matter

    // One notch down over either pane scrolls both panes by 16 pixels, whichever widget has the
    // focus.
    Wheel(f.scbJpgAltered->viewport(), -120);
    EXPECT_EQ(ov->value(), 16);
    EXPECT_EQ(av->value(), 16);
    Wheel(f.scbJpgOriginal->viewport(), -120);
    // A turn of three notches in one event still counts as a single 16-pixel step. The total after
    // this line and the one above is 16 + 16 + 16 = 48.
    Wheel(f.scbJpgOriginal->viewport(), -360);  // one message, one step
    EXPECT_EQ(ov->value(), 48);
    EXPECT_EQ(av->value(), 48);
    // The event goes to the image inside the altered pane, with the pointer at the viewport's
    // centre. One notch up brings both panes back to 32.
    Wheel(f.imJpgAltered, 120, f.scbJpgAltered->viewport());
    EXPECT_EQ(ov->value(), 32);
    EXPECT_EQ(av->value(), 32);
    EXPECT_EQ(f.trbOptQuality->Position(), 80);

    // Elsewhere the wheel goes to the control under the pointer, wherever
    // the focus is: the file list does not hand it to the focused bar.
    f.trbOptQuality->setFocus();
    // Over the file list, the wheel must not reach the quality bar even though the bar has the
    // focus.
    Wheel(f.lbFiles->viewport(), -120, f.lbFiles->viewport());
    EXPECT_EQ(f.trbOptQuality->Position(), 80);
    EXPECT_EQ(f.Helper().Quality(), 80);
    // Over the bar, with the focus in a pane, the bar moves and the panes
    // stay.
    f.scbJpgAltered->setFocus();
    // Over the bar, the wheel moves the bar and the engine's quality, while the focused pane and
    // its partner stay at 32.
    Wheel(f.trbOptQuality, -120);
    EXPECT_NE(f.trbOptQuality->Position(), 80);
    EXPECT_EQ(f.Helper().Quality(), f.trbOptQuality->Position());
    EXPECT_EQ(av->value(), 32);
    EXPECT_EQ(ov->value(), 32);
}

TEST_F(MainWindowBehaviourTest, ScrollBarActionsCarryTheOtherPaneAlongClamped)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg", {1200, 900});
    f.cbOptResizeX->setFocus();
    // Widening the altered picture to 2400, against the original's 1200, gives the two panes
    // different horizontal ranges, so clamping can be seen.
    f.cbOptResizeX->lineEdit()->setText(QStringLiteral("2400"));
    QTest::keyClick(f.cbOptResizeX, Qt::Key_Return);
    ASSERT_EQ(f.imJpgAltered->width(), 2400);
    QScrollBar* ah = f.scbJpgAltered->horizontalScrollBar();
    QScrollBar* oh = f.scbJpgOriginal->horizontalScrollBar();
    ASSERT_GT(ah->maximum(), oh->maximum());

    // Dragging the altered pane's bar: the original follows to the same offset.
    ah->setSliderDown(true);
    // Moving the slider while it is held down counts as a user drag. The original pane follows to
    // the same offset of 300.
    ah->setSliderPosition(300);
    ah->setSliderDown(false);
    EXPECT_EQ(oh->value(), 300);
    ah->setSliderDown(true);
    // The altered pane's maximum is beyond the original's range, so the original stops at its own
    // maximum.
    ah->setSliderPosition(ah->maximum());
    ah->setSliderDown(false);
    EXPECT_EQ(oh->value(), oh->maximum()) << "clamped to the original pane's own range";

    // Arrow and page actions of the original's vertical bar move the altered one.
    QScrollBar* ov = f.scbJpgOriginal->verticalScrollBar();
    QScrollBar* av = f.scbJpgAltered->verticalScrollBar();
    // A single-step action moves the bar by 8 pixels, and the altered pane follows by the same
    // amount.
    ov->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(ov->value(), 8);
    EXPECT_EQ(av->value(), 8);

    // A position set from code is not followed.
    oh->setValue(10);
    // setValue from code is not mirrored, so the altered pane stays at its maximum from the drag
    // above.
    EXPECT_EQ(ah->value(), ah->maximum());
}

TEST_F(MainWindowBehaviourTest, ResizingHalvesTheRoomBelowTheInformationPanel)
{
    TFormMain& f = OpenShown(700, 600);
    for (const QSize& size : {QSize(900, 800), QSize(700, 501), QSize(800, 1000)}) {
        f.resize(size);
        QApplication::processEvents();
        // The room is the splitter's height less the information panel and one splitter handle.
        // The original pane gets half of it, rounded down and at least 100, and the altered pane
        // gets the rest. For example, a room of 501 gives 250 and at least 250.
        const int room = f.splImagem->height() - f.paJpgInfos->height() - f.splJpgs->handleWidth();
        EXPECT_EQ(f.scbJpgOriginal->height(), std::max(room / 2, 100)) << size.height();
        EXPECT_GE(f.scbJpgAltered->height(), room - room / 2 - 1) << size.height();
    }
}

TEST_F(MainWindowBehaviourTest, ProgressReportsGoToTheStatusLine)
{
    // The form is opened without being shown; the progress handlers need no visible window.
    TFormMain& f = Open();
    const struct {
        bool altered;
        TProgressStage stage;
        uint8_t percent;
        bool redraw;
        const char* msg;
        const char* status;
    } cases[] = {
        {false, psStarting, 0, false, "", "psStarting  "},
        {false, psRunning, 45, true, "", "psRunning 45% "},
        {false, psEnding, 100, false, "done", "psEnding  done"},
        {false, TProgressStage(7), 3, false, "", "ps?  "},
        {true, psRunning, 45, false, "", "Jpg2: psRunning 45% "},
        {true, psRunning, 100, true, "", "Jpg2: psRunning 100%  (RedrawNow)"},
        {true, psStarting, 0, true, "m", "Jpg2: psStarting  m (RedrawNow)"},
    };
    for (const auto& c : cases) {
        TImage* image = c.altered ? f.imJpgAltered : f.imJpgOriginal;
        ASSERT_TRUE(image->OnProgress);
        // The handler is called directly with a null sender and an empty rectangle, as if the
        // engine had reported.
        image->OnProgress(nullptr, c.stage, c.percent, c.redraw, TRect{}, c.msg);
        EXPECT_EQ(Status(), c.status);
    }
}

TEST_F(MainWindowBehaviourTest, FolderChangeEmptiesBothPanesEvenForTheSameFileName)
{
    TFormMain& f = Open();
    Pick("photo.jpg");
    QDir(dir.path()).mkpath("other");
    WriteTestJpeg(root + "/other/photo.jpg", {64, 48});
    // The new folder has a file of the same name, yet both panes must empty. The list must have no
    // selection, and the quality group must turn disabled.
    f.SetTreePath(root + "/other/");
    EXPECT_EQ(f.Helper().Original(), nullptr);
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), nullptr);
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1);
    EXPECT_FALSE(f.gbOptQuality->isEnabled());
}

TEST_F(MainWindowBehaviourTest, TheUserCannotClearTheFileSelection)
{
    TFormMain& f = OpenShown();
    // A second picture gives the list two names, so there is both another name to pick and empty
    // room below them.
    WriteTestJpeg(pics + "/other.jpg", {64, 48});
    Pick("photo.jpg");
    TFileListBox* lb = f.lbFiles;
    ASSERT_EQ(lb->count(), 2);
    const int photo = lb->ItemIndex();
    lb->setFocus();
    QWidget* vp = lb->viewport();
    // A point 3 pixels above the viewport's bottom, which must lie below every name.
    const QPoint below(10, vp->height() - 3);
    ASSERT_FALSE(lb->indexAt(below).isValid()) << "the list must have room below its names";
    const QPoint onPhoto = lb->visualItemRect(lb->item(photo)).center();

    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"click below the last name", [&] { QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, below); }},
        {"Ctrl+click on the selected name", [&] { QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, onPhoto); }},
        {"Ctrl+Space", [&] { QTest::keyClick(lb, Qt::Key_Space, Qt::ControlModifier); }},
    };
    for (const auto& c : cases) {
        // Each case starts again from the photo selected, so a case that wrongly cleared the
        // selection does not hide the later ones.
        lb->SetItemIndex(photo);
        c.act();
        EXPECT_EQ(lb->ItemIndex(), photo) << c.what;
        EXPECT_NE(f.Helper().Original(), nullptr) << c.what << ": the panes keep the picture";
    }

    // Picking another name still loads it.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, lb->visualItemRect(lb->item(1 - photo)).center());
    EXPECT_EQ(lb->ItemIndex(), 1 - photo);
    EXPECT_EQ(f.Helper().FileName(), pics + "/" + lb->ItemName(1 - photo));
}

// "Fit" after 400 %: both pictures scaled alike to show whole in their
// panes, fitted again when the window changes size, named in the window's
// language, and kept in the settings file for the next session.
TEST_F(MainWindowBehaviourTest, FitShowsThePicturesWholeAndIsKept)
{
    TFormMain& f = OpenShown(900, 700);
    Pick("wide.jpg", {3000, 2000});
    const QList<QAction*> items = f.menuZoom->actions();
    // The zoom menu has exactly seven items, with Fit directly after 400 %.
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[5], f.mnZoom400);
    EXPECT_EQ(items[6], f.mnZoomFit);
    EXPECT_EQ(S(f.mnZoomFit->text()), "Ajustar");
    f.mnZoomFit->trigger();
    EXPECT_EQ(S(f.cbOptZoom->currentText()), "Ajustar");
    EXPECT_EQ(f.Helper().ZoomIndex(), ZoomFitIndex);

    // The lambda reads `form` on each call instead of capturing `f`. `f` refers to the first
    // window, which Close destroys before the last call.
    const auto fits = [this](const char* when) {
        TFormMain& f = *form;
        QApplication::processEvents();
        bool filled = false;
        for (QScrollArea* pane : {f.scbJpgOriginal, f.scbJpgAltered}) {
            const QSize room = pane->viewport()->size();
            const QSize shown = pane->widget()->size();
            EXPECT_LE(shown.width(), room.width()) << when;
            EXPECT_LE(shown.height(), room.height()) << when;
            // At least one pane must reach its room, within one pixel, in width or in height. This
            // shows the picture was scaled up to the limit and not just made small.
            filled = filled || shown.width() >= room.width() - 1 || shown.height() >= room.height() - 1;
            EXPECT_FALSE(pane->horizontalScrollBar()->isVisible() || pane->verticalScrollBar()->isVisible()) << when;
        }
        EXPECT_TRUE(filled) << when << ": as large as the smaller room allows";
        // Equal sizes in both panes show that one scale factor was used for both pictures.
        EXPECT_EQ(f.imJpgOriginal->size(), f.imJpgAltered->size()) << when << ": the same factor";
    };
    fits("at first");
    const QSize before = f.imJpgOriginal->size();
    f.resize(700, 520);
    fits("after a resize");
    // A smaller window must refit to a smaller picture, not keep the first fit.
    EXPECT_LT(f.imJpgOriginal->width(), before.width());

    f.lbFiles->setFocus();
    // F12 switches the language, and the Fit item and its box entry are renamed.
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(S(f.mnZoomFit->text()), "Fit");
    EXPECT_EQ(S(f.cbOptZoom->itemText(ZoomFitIndex)), "Fit");

    Close();
    // Close saves the Fit index under the "zoom" key of the settings file.
    EXPECT_EQ(TIniFile(ini).ReadInteger("ZORET", "zoom", -1), ZoomFitIndex);
    // A fresh window builds the next session the way the fixture does, and points the global
    // FormMain at it.
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    FormMain = form.get();
    form->resize(900, 700);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(form->mnZoomFit->isChecked());
    // The picture has to be picked again before the box can show the kept zoom.
    Pick("wide.jpg", {3000, 2000});
    EXPECT_EQ(form->cbOptZoom->currentIndex(), ZoomFitIndex) << "the box shows the kept zoom";
    fits("next session");
}
