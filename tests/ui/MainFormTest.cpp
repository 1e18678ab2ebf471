/*
 * Checks the main window directly: each test builds a TFormMain through this fixture's Open, which
 * turns on waiting for engine work so that the helper's state can be checked right after a trigger
 * or a selection. The tests look up the named widgets and actions, the starting contents of the
 * option controls, the menu shortcuts and radio groups, and the language switch by F12 or by the
 * menu. Most settings tests follow the same loop: remove or write the settings file, open the
 * form, check the controls and the helper, close, then read the file back with TIniFile. The
 * written values are compared with what the controls held at close, including values that were
 * clamped or defaulted on reading.
 */
#include "JpegFixtures.h"
#include "UiFixture.h"

#include "DialogRecorder.h"
#include "Exceptions.h"
#include "FileListBox.h"
#include "ImageControl.h"
#include "IniFile.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_uMain.h"
#include "Zoret_uStrsMetadata.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fstream>
#include <memory>
#include <sstream>

namespace {
// Converts to std::string so gtest compares against plain literals and prints readable values on
// failure.
std::string S(const QString& s)
{
    return s.toStdString();
}

// The main window alone, over the settings file as each test leaves it.
class MainFormTest : public UiTest {
protected:
    // Assigning a new unique_ptr destroys any form that is still open before its replacement is
    // used.
    TFormMain& Open()
    {
        form = std::make_unique<TFormMain>(exe);
        form->Helper().SetWaitForWork(true);
        return *form;
    }
};
}  // namespace

TEST_F(MainFormTest, EveryControlIsThereUnderItsName)
{
    TFormMain& f = Open();
    // Menus are found here as widgets, and actions are found separately below, because findChild
    // filters by type.
    const char* names[] = {
        "gbDriveFoldersFiles", "ShellTreeFolders", "splArquivos",    "lbFiles",        "splImagem",
        "paImagens",           "paJpgInfos",       "paJpgXYQ",       "gbOptQuality",   "trbOptQuality",
        "gbOptResize",         "laOptResizeX",     "laOptResizeY",   "cbOptResizeX",   "cbOptResizeY",
        "gbOptZoom",           "cbOptZoom",        "gbInfoOriginal", "laInfoOColors",  "laInfoOSize",
        "gbInfoAltered",       "laInfoAColors",    "laInfoASize",    "scbJpgOriginal", "imJpgOriginal",
        "splJpgs",             "scbJpgAltered",    "imJpgAltered",   "stbStatus",      "mmMainMenu",
        "menuFile",            "menuZoom",         "menuColors",     "menuJpgOpt",     "menuHelp",
        "mnLanguage",
    };
    for (const char* n : names)
        EXPECT_NE(f.findChild<QWidget*>(n), nullptr) << n;
    // The separators are QAction objects as well, so they are looked up by name together with the
    // real items.
    const char* actions[] = {"mnFileSave", "mnFileExportBMP", "mnSeparator1", "mnExit",     "mnZoom25",
                             "mnZoom50",   "mnZoom75",        "mnZoom100",    "mnZoom200",  "mnZoom400", "mnZoomFit",
                             "mnColorRGB24Bits", "mnColorRGB8bits", "mnColorGray", "mnColorSepia",
                             "mnOptProgressive", "mnOptIncrementalDisplay", "mnOptKeepMetadata",
                             "mnOptOptimizedCoding", "mnLangPTBR", "mnLangEN",
                             "mnSeparator2", "mnAbout"};
    for (const char* n : actions)
        EXPECT_NE(f.findChild<QAction*>(n), nullptr) << n;
    EXPECT_NE(f.findChild<TSaveDialog*>("dlgSave"), nullptr);
    EXPECT_EQ(S(f.windowTitle()), "Zoret Kantrel (1.2)");
    EXPECT_EQ(S(QCoreApplication::applicationName()), "Zoret Kantrel (1.2)");
    EXPECT_EQ(f.scbJpgOriginal->widget(), f.imJpgOriginal);
    EXPECT_EQ(f.scbJpgAltered->widget(), f.imJpgAltered);
    EXPECT_TRUE(f.imJpgOriginal->Stretch() && f.imJpgOriginal->IncrementalDisplay());
    EXPECT_TRUE(f.imJpgAltered->Stretch() && f.imJpgAltered->IncrementalDisplay());
    // These are fixed pixel sizes for the info panel's height and the option panel's width.
    EXPECT_EQ(f.paJpgInfos->height(), 136);
    EXPECT_EQ(f.paJpgXYQ->width(), 195);
    // The information labels sit at fixed places in their groups and keep
    // their distance to the group's right edge as the window widens.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    std::vector<int> widths;
    // At both widths the label geometry must follow the same formula, so the labels track the
    // group as it grows.
    for (int windowWidth : {634, 1000}) {
        f.resize(windowWidth, 502);
        QApplication::processEvents();
        for (QGroupBox* gb : {f.gbInfoOriginal, f.gbInfoAltered}) {
            const bool original = gb == f.gbInfoOriginal;
            TLabel* colors = original ? f.laInfoOColors : f.laInfoAColors;
            TLabel* size = original ? f.laInfoOSize : f.laInfoASize;
            // The labels start at x 8 and stop 12 px short of the group's right edge: a 250 px
            // group gives 230 px labels, ending at 238.
            const int w = gb->width() - 20;
            EXPECT_EQ(colors->geometry(), QRect(8, 20, w, 19)) << S(gb->objectName()) << windowWidth;
            EXPECT_EQ(size->geometry(), QRect(8, 36, w, 21)) << S(gb->objectName()) << windowWidth;
            // Only the original picture's size label wraps its text.
            EXPECT_EQ(size->wordWrap(), original);
        }
        widths.push_back(f.gbInfoOriginal->width());
    }
    // At 634 px the info group is at least 230 wide, and the wider window must give a wider group.
    EXPECT_GE(widths[0], 230);
    EXPECT_GT(widths[1], widths[0]);
    // With a buddy set, the label's mnemonic moves focus to its size box.
    EXPECT_EQ(f.laOptResizeX->buddy(), f.cbOptResizeX);
    EXPECT_EQ(f.laOptResizeY->buddy(), f.cbOptResizeY);
    EXPECT_EQ(f.dlgSave->InitialDir, root + "/bin/");
    EXPECT_EQ(f.dlgSave->DefaultExt, "JPG");
    // QtFilterOf turns the dialog's filter into Qt's "name (patterns);;..." form, and the patterns
    // list both upper- and lower-case extensions.
    EXPECT_EQ(S(QtFilterOf(f.dlgSave->Filter)), "JPG (*.JPG *.jpg *.JPEG *.jpeg);;*.* (*)");
}

TEST_F(MainFormTest, MenuShortcutsChecksAndTags)
{
    TFormMain& f = Open();
    const std::pair<QAction*, QKeySequence> keys[] = {
        {f.mnFileSave, QKeySequence(Qt::Key_F2)},           {f.mnFileExportBMP, QKeySequence(Qt::CTRL | Qt::Key_F2)},
        {f.mnExit, QKeySequence(Qt::CTRL | Qt::Key_F4)},    {f.mnOptProgressive, QKeySequence(Qt::Key_F8)},
        {f.mnOptIncrementalDisplay, QKeySequence(Qt::Key_F9)}, {f.mnAbout, QKeySequence(Qt::Key_F1)},
    };
    for (const auto& [a, k] : keys)
        EXPECT_EQ(a->shortcut(), k) << S(a->objectName());
    // The language menu holds no shortcut of its own; the tab in its title puts F12 in the
    // shortcut column.
    EXPECT_EQ(S(f.mnLanguage->title()), "&Idioma\tF12") << "F12 shows in the shortcut column";

    // The zoom items carry data 0..5, the same indexes as in the zoom box (200% is 4, as checked
    // further down), and only 100% starts checked.
    QAction* zoom[] = {f.mnZoom25, f.mnZoom50, f.mnZoom75, f.mnZoom100, f.mnZoom200, f.mnZoom400};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(zoom[i]->data().toInt(), i);
        EXPECT_EQ(zoom[i]->isChecked(), i == 3);
    }
    EXPECT_EQ(f.menuZoom->defaultAction(), f.mnZoom100);
    // The colour items carry data 0..3, and 24-bit RGB starts checked.
    QAction* colors[] = {f.mnColorRGB24Bits, f.mnColorRGB8bits, f.mnColorGray, f.mnColorSepia};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(colors[i]->data().toInt(), i);
        EXPECT_EQ(colors[i]->isChecked(), i == 0);
    }
    EXPECT_EQ(f.menuColors->defaultAction(), f.mnColorRGB24Bits);
    EXPECT_FALSE(f.mnOptProgressive->isChecked());
    EXPECT_FALSE(f.mnOptIncrementalDisplay->isChecked());
    EXPECT_TRUE(f.mnLangPTBR->isChecked());
    EXPECT_FALSE(f.mnLangEN->isChecked());

    // Radio groups: checking one item unchecks the others.
    f.mnZoom200->trigger();
    EXPECT_TRUE(f.mnZoom200->isChecked());
    EXPECT_FALSE(f.mnZoom100->isChecked());
    EXPECT_EQ(f.cbOptZoom->currentIndex(), 4);
    f.mnColorGray->trigger();
    EXPECT_FALSE(f.mnColorRGB24Bits->isChecked());
    EXPECT_EQ(f.Helper().ColorMode(), cmGray);

    // Hints go to the status line.
    EXPECT_EQ(S(f.mnFileSave->statusTip()), "Salva a imagem como novo arquivo");
    // The window gets the same event Qt sends on hover, so this checks that the status tip is
    // shown on the status bar.
    QStatusTipEvent tip(f.mnOptProgressive->statusTip());
    QApplication::sendEvent(&f, &tip);
    EXPECT_EQ(S(f.stbStatus->currentMessage()), Msg(msHintProgressive, lgPTBR));
}

TEST_F(MainFormTest, OptionControlsStartFilled)
{
    TFormMain& f = Open();
    TTrackBar* t = f.trbOptQuality;
    // The bar runs from 0 to 100 with arrow steps of 5 and page steps of 10; the 65..90 selection
    // is the highlighted range.
    EXPECT_EQ(t->minimum(), 0);
    EXPECT_EQ(t->maximum(), 100);
    EXPECT_EQ(t->singleStep(), 5);
    EXPECT_EQ(t->pageStep(), 10);
    EXPECT_EQ(t->SelStart(), 65);
    EXPECT_EQ(t->SelEnd(), 90);
    EXPECT_EQ(t->Ticks(), (std::vector<int>{10, 20, 30, 40, 50, 60, 65, 70, 75, 80, 85, 90, 95}));

    // The X box holds 21 presets and the Y box 26; both run from 16 to 4096, strictly increasing,
    // and each item's text is its number.
    const std::pair<QComboBox*, int> boxes[] = {{f.cbOptResizeX, 21}, {f.cbOptResizeY, 26}};
    for (const auto& [cb, n] : boxes) {
        ASSERT_EQ(cb->count(), n);
        EXPECT_EQ(cb->itemData(0).toInt(), 16);
        EXPECT_EQ(cb->itemData(n - 1).toInt(), 4096);
        for (int i = 1; i < n; ++i)
            EXPECT_LT(cb->itemData(i - 1).toInt(), cb->itemData(i).toInt());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(cb->itemText(i), QString::number(cb->itemData(i).toInt()));
        // No item is selected and the text stays empty until a picture is loaded.
        EXPECT_EQ(cb->currentIndex(), -1);
        EXPECT_TRUE(cb->currentText().isEmpty());
        EXPECT_TRUE(cb->isEditable());
        EXPECT_EQ(cb->lineEdit()->maxLength(), 5);
    }
    // The item texts are compared exactly, including their uneven spacing.
    const char* zoomItems[] = {" 25 % ", " 50 %", " 75 %", "100 %", "200 %", "400 %", "Ajustar"};
    ASSERT_EQ(f.cbOptZoom->count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(S(f.cbOptZoom->itemText(i)), zoomItems[i]);
    EXPECT_FALSE(f.cbOptZoom->isEditable());
    EXPECT_FALSE(f.gbOptQuality->isEnabled()) << "no picture loaded yet";
}

TEST_F(MainFormTest, SizeBoxHelpersKeepNumericOrder)
{
    TFormMain& f = Open();
    // 1600 is not one of the X presets, so it is inserted between 1280 and 2048, raising the count
    // from 21 to 22, and selected.
    f.SelectSizeInCombo(1600, f.cbOptResizeX);
    const int i = f.cbOptResizeX->findData(1600);
    EXPECT_EQ(f.cbOptResizeX->itemData(i - 1).toInt(), 1280);
    EXPECT_EQ(f.cbOptResizeX->itemData(i + 1).toInt(), 2048);
    EXPECT_EQ(S(f.cbOptResizeX->currentText()), "1600");
    // Selecting the same value again finds the inserted item instead of adding another one.
    f.SelectSizeInCombo(1600, f.cbOptResizeX);
    EXPECT_EQ(f.cbOptResizeX->count(), 22);
    EXPECT_EQ(f.cbOptResizeX->currentIndex(), i);
    // 640 is already a preset, so it is selected without any growth.
    f.SelectSizeInCombo(640, f.cbOptResizeX);
    EXPECT_EQ(f.cbOptResizeX->currentIndex(), f.cbOptResizeX->findData(640));
    EXPECT_EQ(f.cbOptResizeX->count(), 22);

    // The typed text and the added item test whether sorting keeps an edit text that matches no
    // item and leaves nothing selected.
    f.cbOptResizeY->setEditText("77");
    f.cbOptResizeY->addItem("5", 5);
    f.SortComboNumerically(f.cbOptResizeY);
    EXPECT_EQ(f.cbOptResizeY->itemData(0).toInt(), 5);
    EXPECT_EQ(S(f.cbOptResizeY->currentText()), "77") << "the typed text stays";
    EXPECT_EQ(f.cbOptResizeY->currentIndex(), -1);

    EXPECT_LT(f.CompareSizeValues(3, 5), 0);
    EXPECT_EQ(f.CompareSizeValues(5, 5), 0);
    // INT32_MAX and -5 differ by more than an int can hold, so the sign must come from a
    // comparison, not from a difference.
    EXPECT_GT(f.CompareSizeValues(INT32_MAX, -5), 0) << "no overflow far apart";
}

TEST_F(MainFormTest, StoredQualityIsCheckedAtStart)
{
    struct Case {
        // position is the bar's value at start and engine is the helper's quality; the engine
        // value is also what Close writes back.
        const char* stored;  // nullptr: no settings file
        int position;
        int engine;
    } cases[] = {
        {nullptr, 80, 80}, {"0", 0, 1},     {"101", 80, 80}, {"-5", 80, 80},
        {"abc", 80, 80},   {"0x32", 50, 50}, {"100", 100, 100},
    };
    for (const Case& c : cases) {
        // The file is removed every time, so the case with no file really starts without one.
        QFile::remove(QString::fromStdString(ini));
        if (c.stored)
            Settings(std::string("[ZORET]\nquality=") + c.stored + "\nlang=1\n");
        TFormMain& f = Open();
        EXPECT_EQ(f.trbOptQuality->Position(), c.position) << (c.stored ? c.stored : "none");
        EXPECT_EQ(f.Helper().Quality(), c.engine);
        EXPECT_EQ(S(f.gbOptQuality->title()), " &Qualidade: " + std::to_string(c.position) + "%");
        // lang=1 is stored, yet the window starts in Portuguese, and Close writes 0.
        EXPECT_EQ(f.Helper().Lang(), lgPTBR) << "always starts in Portuguese";
        EXPECT_TRUE(f.mnLangPTBR->isChecked());
        EXPECT_EQ(S(f.mnFileSave->text()), "&Salvar como...");
        EXPECT_TRUE(f.laInfoOColors->text().isEmpty());
        Close();
        TIniFile written(ini);
        EXPECT_EQ(written.ReadInteger("ZORET", "quality", -1), c.engine);
        EXPECT_EQ(written.ReadInteger("ZORET", "lang", -1), 0);
    }
    EXPECT_TRUE(dialogs.Errors.empty());
}

TEST_F(MainFormTest, LastFolderIsRestoredOrFallsBack)
{
    const std::string exeFolder = root + "/bin";
    struct Case {
        // shown is the folder the file list and the folder tree end up on, and also the value
        // Close writes back.
        std::string stored;  // "-": no key
        std::string shown;
    } cases[] = {
        {pics, pics},
        {pics + "/", pics},
        {root + "/deleted", exeFolder},
        {"-", exeFolder},
        {"", "/"},
    };
    for (const Case& c : cases) {
        Settings(c.stored == "-" ? "[ZORET]\nquality=80\n" : "[ZORET]\nlastfolder=" + c.stored + "\n");
        TFormMain& f = Open();
        EXPECT_EQ(f.lbFiles->Directory(), c.shown) << c.stored;
        EXPECT_EQ(f.TreePath(), c.shown) << c.stored;
        Close();
        EXPECT_EQ(TIniFile(ini).ReadString("ZORET", "lastfolder", "?"), c.shown) << c.stored;
    }
}

TEST_F(MainFormTest, ChoosingAFolderAndAFileLoadsThePicture)
{
    // The .JPG and .jp2 files are listed and the .txt file is not.
    WriteTestJpeg(pics + "/photo.JPG", {800, 600});
    WriteTestJpeg(pics + "/photo.jp2", {8, 8});
    WriteTextFile(pics + "/notes.txt", "x");
    Settings("[ZORET]\nlastfolder=" + pics + "\n");
    TFormMain& f = Open();
    ASSERT_EQ(f.lbFiles->count(), 2);
    // Sorting ignores case: "jp2" comes before "JPG" because 2 sorts before g, whereas plain ASCII
    // order would put 'J' before 'j'.
    EXPECT_EQ(f.lbFiles->ItemName(0), "photo.jp2");
    EXPECT_EQ(f.lbFiles->ItemName(1), "photo.JPG");

    f.lbFiles->SetItemIndex(1);
    EXPECT_EQ(f.Helper().FileName(), pics + "/photo.JPG");
    EXPECT_EQ(S(f.laInfoOColors->text()), "Colorido/RGB 24bits");
    EXPECT_EQ(S(f.gbInfoOriginal->title()), " Imagem original   [ X: 800 / Y: 600 ]");
    EXPECT_EQ(S(f.cbOptResizeX->currentText()), "800");
    EXPECT_EQ(S(f.cbOptResizeY->currentText()), "600");
    EXPECT_TRUE(f.gbOptQuality->isEnabled());
    EXPECT_EQ(S(f.cbOptZoom->currentText()), "100 %");

    // .jp2 is listed, but no picture class reads it, so the status names the extension, the
    // quality group is disabled and the info text is cleared.
    f.lbFiles->SetItemIndex(0);
    EXPECT_EQ(S(f.stbStatus->currentMessage()), "Extensão de arquivo de imagem desconhecida (.jp2)");
    EXPECT_FALSE(f.gbOptQuality->isEnabled());
    EXPECT_TRUE(f.laInfoOColors->text().isEmpty());

    // A change of folder empties the panes, and the folder is what is saved.
    f.lbFiles->SetItemIndex(1);
    ASSERT_NE(f.Helper().Original(), nullptr);
    // The trailing slash is dropped from the listed directory, and the change of folder unloads
    // the picture.
    f.SetTreePath(root + "/bin/");
    EXPECT_EQ(f.Helper().Original(), nullptr);
    EXPECT_EQ(f.lbFiles->Directory(), root + "/bin");
    // A folder that does not exist throws EFileError and leaves the list where it was.
    EXPECT_THROW(f.SetTreePath(root + "/nowhere"), EFileError);
    EXPECT_EQ(f.lbFiles->Directory(), root + "/bin");
}

TEST_F(MainFormTest, F12SwitchesTheLanguageAndTheSettingIsWritten)
{
    // The unrelated section and the "mine" key must come back unchanged and in the same place.
    Settings("[Window]\nx=1\n[ZORET]\nlang=1\nquality=80\nmine=yes\n");
    TFormMain& f = Open();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QApplication::setActiveWindow(&f);
    f.lbFiles->setFocus();

    // F12 with Ctrl held must not switch the language.
    QTest::keyClick(f.lbFiles, Qt::Key_F12, Qt::ControlModifier);
    EXPECT_EQ(f.Helper().Lang(), lgPTBR) << "F12 with Ctrl does nothing";
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(f.Helper().Lang(), lgEN);
    EXPECT_TRUE(f.mnLangEN->isChecked());
    EXPECT_FALSE(f.mnLangPTBR->isChecked());
    EXPECT_EQ(S(f.menuFile->title()), "&File");
    // The English title has two spaces before the number, while the Portuguese one has one.
    EXPECT_EQ(S(f.gbOptQuality->title()), " &Quality:  80%");
    EXPECT_EQ(S(f.mnLanguage->title()), "&Language\tF12");
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(f.Helper().Lang(), lgPTBR) << "a second press returns";
    EXPECT_TRUE(f.mnLangPTBR->isChecked());
    QTest::keyClick(f.lbFiles, Qt::Key_F12);

    // The menu items do the same.
    f.mnLangPTBR->trigger();
    EXPECT_EQ(f.Helper().Lang(), lgPTBR);
    f.mnLangEN->trigger();
    EXPECT_EQ(f.Helper().Lang(), lgEN);

    // The quality moved with the track bar is the one saved.
    f.trbOptQuality->setValue(65);
    EXPECT_EQ(f.Helper().Quality(), 65);
    EXPECT_EQ(S(f.gbOptQuality->title()), " &Quality:  65%");
    // The window's layout follows the older keys.
    const QRect g = f.geometry();
    // Built from the live geometry just before Close, so the expected file holds the exact
    // numbers.
    const std::string layout = "windowleft=" + std::to_string(g.x()) + "\nwindowtop=" + std::to_string(g.y()) +
                               "\nwindowwidth=" + std::to_string(g.width()) +
                               "\nwindowheight=" + std::to_string(g.height()) + "\nwindowmaximized=0\nsplitleft=" +
                               std::to_string(f.gbDriveFoldersFiles->width()) +
                               "\nsplitfolders=" + std::to_string(f.ShellTreeFolders->height()) +
                               "\nsplitpictures=" + std::to_string(f.scbJpgOriginal->height()) + "\n";
    Close();
    const std::string text = ReadTextFile(ini);
    // Existing keys keep their order, new keys are appended after "mine", and lang=1 records
    // English as the closing language.
    EXPECT_EQ(text, "[Window]\nx=1\n[ZORET]\nlang=1\nquality=65\nmine=yes\nlastfolder=" + root +
                        "/bin\nkeepmetadata=1\noptimizedcoding=0\n" + layout);
}

TEST_F(MainFormTest, MetadataAndCodingItemsSpeakBothLanguagesAndAreRemembered)
{
    struct Case {
        const char* stored;  // the settings' lines; nullptr: no settings file
        bool keep, optimized;
    } cases[] = {{nullptr, true, false}, {"keepmetadata=0\noptimizedcoding=1\n", false, true},
                 {"keepmetadata=abc\noptimizedcoding=0x1\n", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        QFile::remove(QString::fromStdString(ini));
        if (c.stored)
            Settings(std::string("[ZORET]\n") + c.stored);
        TFormMain& f = Open();
        EXPECT_TRUE(f.menuJpgOpt->actions().contains(f.mnOptKeepMetadata));
        EXPECT_TRUE(f.menuJpgOpt->actions().contains(f.mnOptOptimizedCoding));
        EXPECT_EQ(f.mnOptKeepMetadata->isChecked(), c.keep);
        EXPECT_EQ(f.mnOptOptimizedCoding->isChecked(), c.optimized);
        EXPECT_EQ(f.Helper().KeepMetadata(), c.keep);
        EXPECT_EQ(f.Helper().OptimizedCoding(), c.optimized);
        EXPECT_TRUE(f.stbStatus->currentMessage().isEmpty()) << "no picture: nothing to report at start";

        // Going Portuguese, English, Portuguese checks that the texts are translated again in both
        // directions.
        for (TLang lang : {lgPTBR, lgEN, lgPTBR}) {
            (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
            EXPECT_EQ(S(f.mnOptKeepMetadata->text()), MsgMetadata(mdMenuKeepMetadata, lang));
            EXPECT_EQ(S(f.mnOptOptimizedCoding->text()), MsgMetadata(mdMenuOptimizedCoding, lang));
            QStatusTipEvent tip(f.mnOptOptimizedCoding->statusTip());
            QApplication::sendEvent(&f, &tip);
            EXPECT_EQ(S(f.stbStatus->currentMessage()), MsgMetadata(mdHintOptimizedCoding, lang));
            EXPECT_EQ(S(f.mnOptKeepMetadata->statusTip()), MsgMetadata(mdHintKeepMetadata, lang));
        }
        EXPECT_EQ(S(f.mnOptKeepMetadata->text()), "Manter metadados");
        f.mnLangEN->trigger();
        EXPECT_EQ(S(f.mnOptOptimizedCoding->text()), "Optimized coding");

        // A click inverts the check mark and the engine follows it.
        f.mnOptKeepMetadata->trigger();
        f.mnOptOptimizedCoding->trigger();
        EXPECT_EQ(f.Helper().KeepMetadata(), !c.keep);
        EXPECT_EQ(f.Helper().OptimizedCoding(), !c.optimized);
        Close();
        TIniFile written(ini);
        // Each item was clicked once, so the value written is the opposite of the one stored: 0
        // where metadata had been kept.
        EXPECT_EQ(written.ReadInteger("ZORET", "keepmetadata", -1), c.keep ? 0 : 1);
        EXPECT_EQ(written.ReadInteger("ZORET", "optimizedcoding", -1), c.optimized ? 0 : 1);
    }
}

TEST_F(MainFormTest, TheThreeCodingsAreOneChoiceInBothLanguagesAndAreRemembered)
{
    struct Case {
        const char* stored;
        // Pointer to the member action that the stored lines should leave checked.
        QAction* TFormMain::*checked;
    } cases[] = {{"coding=smallest\noptimizedcoding=0\n", &TFormMain::mnOptSmallestCoding},
                 {"coding=standard\noptimizedcoding=1\n", &TFormMain::mnOptStandardCoding},
                 {"coding=bogus\noptimizedcoding=1\n", &TFormMain::mnOptOptimizedCoding}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QFile::remove(QString::fromStdString(ini));
        Settings(std::string("[ZORET]\n") + c.stored);
        TFormMain& f = Open();
        EXPECT_TRUE((f.*c.checked)->isChecked());
        EXPECT_EQ(f.Helper().SmallestCoding(), c.checked == &TFormMain::mnOptSmallestCoding);
        EXPECT_EQ(f.Helper().OptimizedCoding(), c.checked == &TFormMain::mnOptOptimizedCoding);
        for (TLang lang : {lgEN, lgPTBR}) {
            (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
            EXPECT_EQ(S(f.mnOptStandardCoding->text()), MsgMetadata(mdMenuStandardCoding, lang));
            EXPECT_EQ(S(f.mnOptSmallestCoding->text()), MsgMetadata(mdMenuSmallestCoding, lang));
            QStatusTipEvent tip(f.mnOptSmallestCoding->statusTip());
            QApplication::sendEvent(&f, &tip);
            EXPECT_EQ(S(f.stbStatus->currentMessage()), MsgMetadata(mdHintSmallestCoding, lang));
            EXPECT_EQ(S(f.mnOptStandardCoding->statusTip()), MsgMetadata(mdHintStandardCoding, lang));
        }
        EXPECT_EQ(S(f.mnOptSmallestCoding->text()), "Menor arquivo");

        // Choosing one unchecks the others; a click on the chosen one goes
        // back to the standard coding.
        f.mnOptStandardCoding->trigger();
        EXPECT_TRUE(f.mnOptStandardCoding->isChecked());
        EXPECT_FALSE(f.Helper().SmallestCoding() || f.Helper().OptimizedCoding());
        f.mnOptSmallestCoding->trigger();
        EXPECT_TRUE(f.mnOptSmallestCoding->isChecked());
        EXPECT_FALSE(f.mnOptOptimizedCoding->isChecked());
        EXPECT_FALSE(f.mnOptStandardCoding->isChecked());
        EXPECT_TRUE(f.Helper().SmallestCoding());
        EXPECT_FALSE(f.Helper().OptimizedCoding());
        f.mnOptOptimizedCoding->trigger();
        EXPECT_FALSE(f.mnOptSmallestCoding->isChecked());
        EXPECT_FALSE(f.Helper().SmallestCoding());
        EXPECT_TRUE(f.Helper().OptimizedCoding());
        // Clicking the coding that is already chosen goes back to standard instead of leaving all
        // three unchecked.
        f.mnOptOptimizedCoding->trigger();
        EXPECT_TRUE(f.mnOptStandardCoding->isChecked());
        EXPECT_FALSE(f.Helper().SmallestCoding() || f.Helper().OptimizedCoding());
        f.mnOptSmallestCoding->trigger();
        Close();
        TIniFile written(ini);
        EXPECT_EQ(written.ReadString("ZORET", "coding", ""), "smallest");
        EXPECT_EQ(written.ReadInteger("ZORET", "optimizedcoding", -1), 1) << "its Huffman tables are computed";
    }
}

TEST_F(MainFormTest, UnwritableSettingsAreReportedAndTheWindowStillCloses)
{
    // A folder in place of the settings file cannot be replaced, even by root.
    QDir(dir.path()).mkpath("bin/zoret.ini");
    Open();
    Close();
    // Close still returns, and exactly one error is reported, naming the file.
    ASSERT_EQ(dialogs.Errors.size(), 1u);
    EXPECT_EQ(dialogs.Errors[0], "Unable to write to " + ini);
}

// A file that no picture class reads, opened as from the command line or
// picked in the list, is named on the status line in the window's language,
// and a language switch says it again in the new one.
TEST_F(MainFormTest, AnUnknownExtensionIsNamedInTheWindowsLanguage)
{
    WriteTextFile(pics + "/notes.txt", "x");
    WriteTestJpeg(pics + "/photo.jp2", {8, 8});
    TFormMain& f = OpenShown();
    // The path is opened as if from outside, without going through the file list.
    f.OpenPath(pics + "/notes.txt");
    EXPECT_EQ(Status(), "Extensão de arquivo de imagem desconhecida (.txt)");
    // The switch says the same error again in English.
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(f.Helper().Lang(), lgEN);
    EXPECT_EQ(Status(), "Unknown picture file extension (.txt)");

    ASSERT_EQ(f.lbFiles->ItemName(0), "photo.jp2");
    f.lbFiles->SetItemIndex(0);
    EXPECT_EQ(Status(), "Unknown picture file extension (.jp2)");
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(Status(), "Extensão de arquivo de imagem desconhecida (.jp2)");

    // Once something else has been said, a switch leaves the line alone.
    f.stbStatus->showMessage(QStringLiteral("other"));
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(Status(), "other");
}
