// The file list and the panes keep up with the disk, and the status line
// and headers keep saying what is true about the file shown.
#include "UiFixture.h"

#include "ImageControl.h"
#include "JPEGImage.h"
#include "Streams.h"
#include "TagLabel.h"
#include "Zoret_uMassConvert.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrsWindow.h"
#include "Zoret_utils.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>

#include <cstdio>
#include <sys/stat.h>

namespace {
// Returns the list's item names in the order shown.
std::vector<std::string> Listed(const TFileListBox* lb)
{
    std::vector<std::string> names;
    for (int i = 0; i < lb->count(); ++i)
        names.push_back(lb->ItemName(i));
    return names;
}

// Returns the row holding the name, or -1 when no row holds it.
int IndexOf(const TFileListBox* lb, const std::string& name)
{
    for (int i = 0; i < lb->count(); ++i)
        if (lb->ItemName(i) == name)
            return i;
    return -1;
}

// Returns "" when the list has no selection.
std::string Selected(const TFileListBox* lb)
{
    return lb->ItemIndex() < 0 ? std::string() : lb->ItemName(lb->ItemIndex());
}

std::string AlteredBytes(T2JpgHelper& h)
{
    TMemoryStream s;
    h.Altered()->WriteToStream(s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Returns -1 when stat fails, for example when the file is missing.
int64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Reads the window message as UTF-8 and fills in its placeholder with QString::arg; an empty arg
// leaves the text as it is.
std::string Text(int row, TLang lang, const std::string& arg = std::string())
{
    const QString text = QString::fromUtf8(WindowMsg(row, lang));
    return (arg.empty() ? text : text.arg(QString::fromStdString(arg))).toStdString();
}

void SetLanguage(TFormMain& f, TLang lang)
{
    (lang == lgEN ? f.mnLangEN : f.mnLangPTBR)->trigger();
}

// What the note at the right of the status line says ("" when none shows).
std::string Notice(TFormMain& f)
{
    // Finds the label by its object name; a missing or hidden label counts as no note.
    const auto* label = f.stbStatus->findChild<QLabel*>(QStringLiteral("laStatusNotice"));
    return label && !label->isHidden() ? label->text().toStdString() : std::string();
}

// Waits for the file list to follow the disk.
bool ListBecomes(const TFileListBox* lb, const std::vector<std::string>& names)
{
    // Polls, processing events, for up to 5000 ms, and returns false if the list never matches the
    // names exactly.
    return QTest::qWaitFor([&] { return Listed(lb) == names; }, 5000);
}

void ClickItem(TFileListBox* lb, int row)
{
    // Clicks the centre of the row's rectangle in the viewport, so the click goes through the
    // normal mouse handling rather than a direct SetItemIndex.
    QTest::mouseClick(lb->viewport(), Qt::LeftButton, Qt::NoModifier, lb->visualItemRect(lb->item(row)).center());
}
}  // namespace

using ShownFileTest = UiTest;

TEST_F(ShownFileTest, TheListFollowsItsFolderAndKeepsTheSelectionAndThePicture)
{
    for (const char* n : {"b.jpg", "d.jpg", "f.jpg"})
        WriteTestJpeg(pics + "/" + n, {64, 48});
    TFormMain& f = OpenShown();
    Pick("d.jpg", {320, 240});
    // Both pointers are kept so the test can show, by object identity, that nothing is loaded or
    // rebuilt again.
    const TJPEGImage* original = f.Helper().Original();
    const TGraphic* altered = f.imJpgAltered->Picture().Graphic();

    // Another program copies pictures in (one with a camera's upper-case
    // name), writes a text file and deletes a picture.
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    WriteTestJpeg(pics + "/E.JPG", {64, 48});
    WriteTextFile(pics + "/notes.txt", "x");
    std::remove((pics + "/f.jpg").c_str());
    // f.jpg has gone and notes.txt is not listed. E.JPG comes after d.jpg, so the order is not
    // plain byte order, in which upper case would sort first.
    EXPECT_TRUE(ListBecomes(f.lbFiles, {"a.jpg", "b.jpg", "d.jpg", "E.JPG"})) << testing::PrintToString(Listed(f.lbFiles));
    EXPECT_EQ(Selected(f.lbFiles), "d.jpg");
    EXPECT_EQ(f.Helper().Original(), original) << "not loaded again";
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), altered);
    EXPECT_EQ(f.Helper().FileName(), pics + "/d.jpg");

    // The mass conversion lists what the folder holds now, even what came a
    // moment ago.
    WriteTestJpeg(pics + "/c.jpg", {64, 48});
    f.mnFileMassConvert->trigger();
    ASSERT_NE(f.FormMassConvert, nullptr);
    std::vector<std::string> offered;
    for (int i = 0; i < f.FormMassConvert->lvFiles->topLevelItemCount(); ++i)
        offered.push_back(f.FormMassConvert->lvFiles->topLevelItem(i)->text(TFormMassConvert::colFile).toStdString());
    // The selected file comes first, then the rest of the folder in list order, including c.jpg
    // written just before.
    EXPECT_EQ(offered, (std::vector<std::string>{"d.jpg", "a.jpg", "b.jpg", "c.jpg", "E.JPG"}));
    f.FormMassConvert->close();

    // A hidden picture opened by its path stays listed while it exists.
    WriteTestJpeg(pics + "/.hidden.jpg", {64, 48});
    // Opening by path selects the hidden file, which sorts ahead of every other name.
    f.OpenPath(pics + "/.hidden.jpg");
    ASSERT_EQ(Selected(f.lbFiles), ".hidden.jpg");
    WriteTestJpeg(pics + "/g.jpg", {64, 48});
    EXPECT_TRUE(ListBecomes(f.lbFiles, {".hidden.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "E.JPG", "g.jpg"}))
        << testing::PrintToString(Listed(f.lbFiles));
    EXPECT_EQ(Selected(f.lbFiles), ".hidden.jpg");
}

TEST_F(ShownFileTest, ACopySavedInTheFolderTakesItsSortedPlace)
{
    WriteTestJpeg(pics + "/zebra.jpg", {64, 48});
    TFormMain& f = Open();
    Pick("photo.jpg");
    const TJPEGImage* original = f.Helper().Original();
    // The second name starts with a capital, so it must still take its sorted place at the front.
    dialogs.Answers = {pics + "/photo 001.jpg", pics + "/Apple.jpg"};
    f.mnFileSave->trigger();
    f.mnFileSave->trigger();
    // At once, before the folder is read again, and once only after.
    const std::vector<std::string> sorted{"Apple.jpg", "photo 001.jpg", "photo.jpg", "zebra.jpg"};
    EXPECT_EQ(Listed(f.lbFiles), sorted);
    // Waits, then rereads the folder; the list must hold each copy once and keep the same order.
    QTest::qWait(400);
    f.lbFiles->Refresh();
    EXPECT_EQ(Listed(f.lbFiles), sorted);
    EXPECT_EQ(Selected(f.lbFiles), "photo.jpg");
    EXPECT_EQ(f.Helper().Original(), original) << "not loaded again";
    EXPECT_EQ(f.Helper().FileName(), pics + "/photo.jpg");
}

TEST_F(ShownFileTest, AShownFileThatLeavesItsFolderStaysInThePanesAndIsNoted)
{
    WriteTestJpeg(pics + "/other.jpg", {64, 48});
    TFormMain& f = OpenShown();
    Pick("photo.jpg", {320, 240});
    const TJPEGImage* original = f.Helper().Original();
    const TGraphic* altered = f.imJpgAltered->Picture().Graphic();
    const std::string shownBytes = AlteredBytes(f.Helper());
    EXPECT_EQ(Notice(f), "");

    // Moves the shown file out of the folder into its parent.
    ASSERT_EQ(std::rename((pics + "/photo.jpg").c_str(), (root + "/photo.jpg").c_str()), 0);
    EXPECT_TRUE(ListBecomes(f.lbFiles, {"other.jpg"}));
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1) << "no other file is taken for it";
    EXPECT_EQ(f.Helper().Original(), original) << "the panes keep what they show";
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), altered);
    // The options stay usable, because the panes still hold the picture.
    EXPECT_TRUE(f.gbOptQuality->isEnabled());
    EXPECT_EQ(Notice(f), Text(wmShownFileGone, lgPTBR, "photo.jpg"));
    SetLanguage(f, lgEN);
    EXPECT_EQ(Notice(f), Text(wmShownFileGone, lgEN, "photo.jpg"));
    SetLanguage(f, lgPTBR);

    // Save still proposes a free name in the picture's folder (its own,
    // now), and writes the picture shown.
    dialogs.Answers = {pics + "/photo 001.jpg"};
    f.mnFileSave->trigger();
    ASSERT_EQ(dialogs.Saves.size(), 1u);
    // With photo.jpg gone from the folder, the plain name is free, so no number is added to it.
    EXPECT_EQ(dialogs.Saves[0].FileName, pics + "/photo.jpg");
    EXPECT_EQ(ReadTextFile(pics + "/photo 001.jpg"), shownBytes);
    // The copy joins the list, but nothing is selected, since the shown file is still missing.
    EXPECT_EQ(Listed(f.lbFiles), (std::vector<std::string>{"other.jpg", "photo 001.jpg"}));
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1);

    // Back in its folder, it is selected again and the note goes.
    ASSERT_EQ(std::rename((root + "/photo.jpg").c_str(), (pics + "/photo.jpg").c_str()), 0);
    EXPECT_TRUE(ListBecomes(f.lbFiles, {"other.jpg", "photo 001.jpg", "photo.jpg"}));
    // When the file returns under its name, it is selected again without being loaded again.
    EXPECT_EQ(Selected(f.lbFiles), "photo.jpg");
    EXPECT_EQ(f.Helper().Original(), original);
    EXPECT_EQ(Notice(f), "");

    // Another file leaving changes nothing shown.
    std::remove((pics + "/other.jpg").c_str());
    EXPECT_TRUE(ListBecomes(f.lbFiles, {"photo 001.jpg", "photo.jpg"}));
    EXPECT_EQ(Selected(f.lbFiles), "photo.jpg");
    EXPECT_EQ(Notice(f), "");
}

TEST_F(ShownFileTest, SavingOverTheShownFileShowsTheFileWrittenAbove)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg", {800, 600});
    // Halves the width of the 800 x 600 picture, so the title expected below reads 400 x 300.
    f.cbOptResizeX->setEditText(QStringLiteral("400"));
    f.ApplyTypedSize(true);
    f.mnColorGray->trigger();
    const TGraphic* altered = f.imJpgAltered->Picture().Graphic();
    dialogs.Answers = {pics + "/photo.jpg"};
    f.mnFileSave->trigger();

    // The file's size after the save is used for the size checks below.
    const int64_t written = FileSize(pics + "/photo.jpg");
    ASSERT_EQ(ReadTextFile(pics + "/photo.jpg"), AlteredBytes(f.Helper()));
    ASSERT_NE(f.Helper().Original(), nullptr);
    // After a save over the shown file, the original pane describes the file as written: its
    // width, its byte count, its grey colours and its dimensions in the title.
    EXPECT_EQ(f.Helper().Original()->Width(), 400);
    EXPECT_EQ(f.Helper().OriginalSize(), uint32_t(written));
    EXPECT_EQ(f.laInfoOSize->text().toStdString(), SizeToText(int32_t(written)));
    EXPECT_EQ(f.laInfoOColors->text().toStdString(), Msg(msColorGray, lgPTBR));
    EXPECT_EQ(f.gbInfoOriginal->title().toStdString(), std::string(Msg(msGroupOriginal, lgPTBR)) + "  [ X: 400 / Y: 300 ]");
    // The original now is the written file, so the comparison sets that file's size against the
    // same size.
    EXPECT_EQ(f.laInfoASize->text().toStdString(), SizeComparison(uint64_t(written), uint32_t(written)))
        << "compared with the file as it is now";
    EXPECT_EQ(f.imJpgAltered->Picture().Graphic(), altered) << "the altered picture stays";
    EXPECT_EQ(f.imJpgOriginal->width(), 400);
    EXPECT_EQ(Status(), Text(wmSaved, lgPTBR, pics + "/photo.jpg"));

    // A click on the selected file reloads it when the disk holds another
    // picture than the one shown, and only then.
    const TJPEGImage* shown = f.Helper().Original();
    const int row = f.lbFiles->ItemIndex();
    ClickItem(f.lbFiles, row);
    // The file on disk matches what is shown, so the click reads nothing and the original object
    // stays the same.
    EXPECT_EQ(f.Helper().Original(), shown) << "the file is as shown: nothing to read";
    WriteTestJpeg(pics + "/photo.jpg", {64, 48});
    ClickItem(f.lbFiles, row);
    ASSERT_NE(f.Helper().Original(), nullptr);
    EXPECT_EQ(f.Helper().Original()->Width(), 64);
    EXPECT_EQ(f.Helper().OriginalSize(), uint32_t(FileSize(pics + "/photo.jpg")));
    // The target width follows the newly loaded 64-pixel file.
    EXPECT_EQ(f.Helper().TargetWidth(), 64);
    // Enter on it does the same.
    WriteTestJpeg(pics + "/photo.jpg", {32, 24});
    f.lbFiles->setFocus();
    QTest::keyClick(f.lbFiles, Qt::Key_Return);
    EXPECT_EQ(f.Helper().Original()->Width(), 32);
}

TEST_F(ShownFileTest, ASuccessReplacesAFailureOnTheStatusLineInTheWindowsLanguage)
{
    TFormMain& f = Open();
    Pick("photo.jpg");
    for (TLang lang : {lgPTBR, lgEN}) {
        SCOPED_TRACE(int(lang));
        SetLanguage(f, lang);
        dialogs.Answers = {pics + "/photo.jpg/x.jpg"};
        f.mnFileSave->trigger();
        // rfind with position 0 returning 0 means the status starts with the failure message.
        ASSERT_EQ(Status().rfind(Msg(msSaveFailed, lang), 0), 0u) << Status();
        dialogs.Answers = {root + "/saved.jpg"};
        f.mnFileSave->trigger();
        EXPECT_EQ(Status(), Text(wmSaved, lang, root + "/saved.jpg"));

        dialogs.Answers = {pics + "/photo.jpg/x.bmp"};
        f.mnFileExportBMP->trigger();
        ASSERT_EQ(Status().rfind(Msg(msExportFailed, lang), 0), 0u) << Status();
        dialogs.Answers = {root + "/saved.bmp"};
        f.mnFileExportBMP->trigger();
        EXPECT_EQ(Status(), Text(wmExported, lang, root + "/saved.bmp"));
    }
    // The texts follow the language switch while they show.
    SetLanguage(f, lgPTBR);
    // The last status shown, the export success, is translated again when the language switches.
    EXPECT_EQ(Status(), Text(wmExported, lgPTBR, root + "/saved.bmp"));
    dialogs.Answers = {pics + "/photo.jpg/x.jpg"};
    f.mnFileSave->trigger();
    SetLanguage(f, lgEN);
    // A failure status is translated on a language switch as well.
    EXPECT_EQ(Status().rfind(Msg(msSaveFailed, lgEN), 0), 0u) << Status();
}

TEST_F(ShownFileTest, TheLanguageSwitchKeepsTheOriginalsDimensions)
{
    TFormMain& f = OpenShown();
    EXPECT_EQ(f.gbInfoOriginal->title().toStdString(), Msg(msGroupOriginal, lgPTBR)) << "none before a picture";
    Pick("photo.jpg", {1365, 1074});
    for (TLang lang : {lgEN, lgPTBR, lgEN}) {
        // F12 on the list switches the language, so starting from Portuguese the loop goes EN,
        // PTBR, EN, and the dimensions must survive each switch.
        QTest::keyClick(f.lbFiles, Qt::Key_F12);
        ASSERT_EQ(f.Helper().Lang(), lang);
        EXPECT_EQ(f.gbInfoOriginal->title().toStdString(), std::string(Msg(msGroupOriginal, lang)) + "  [ X: 1365 / Y: 1074 ]");
    }
    // A folder without the picture: the title has no dimensions again.
    QDir(dir.path()).mkpath("empty");
    // Moves to an empty folder; the F12 below switches back to Portuguese and the title must lose
    // its dimensions.
    f.SetTreePath(root + "/empty/");
    QTest::keyClick(f.lbFiles, Qt::Key_F12);
    EXPECT_EQ(f.gbInfoOriginal->title().toStdString(), Msg(msGroupOriginal, lgPTBR));
}

TEST_F(ShownFileTest, ACutOffFileIsNotedAndSavedAsShown)
{
    // cut.jpg keeps the first half of this file's bytes. cutprog.jpg, written with the last option
    // true, keeps its first three quarters.
    WriteTestJpeg(pics + "/whole.jpg", {800, 600, false, false});
    const std::string whole = ReadTextFile(pics + "/whole.jpg");
    WriteTextFile(pics + "/cut.jpg", whole.substr(0, whole.size() / 2));
    WriteTestJpeg(pics + "/cutprog.jpg", {800, 600, false, true});
    const std::string progressive = ReadTextFile(pics + "/cutprog.jpg");
    WriteTextFile(pics + "/cutprog.jpg", progressive.substr(0, progressive.size() * 3 / 4));
    TFormMain& f = OpenShown();
    for (const char* name : {"cut.jpg", "cutprog.jpg"}) {
        SCOPED_TRACE(name);
        SetLanguage(f, lgPTBR);
        // Selecting the row loads the cut file, and the status still reports the stage as done.
        f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, name));
        ASSERT_NE(f.Helper().Original(), nullptr);
        EXPECT_EQ(Status(), Msg(msStageDone, lgPTBR));
        EXPECT_EQ(Notice(f), Text(wmFileCut, lgPTBR));
        SetLanguage(f, lgEN);
        EXPECT_EQ(Notice(f), Text(wmFileCut, lgEN));
        // Every rebuild still knows it.
        f.mnColorGray->trigger();
        EXPECT_EQ(Notice(f), Text(wmFileCut, lgEN));
        // Switches back to 24-bit RGB before saving, so the file saved is the colour version.
        f.mnColorRGB24Bits->trigger();

        // Save writes the picture shown, grey part and all, and says so.
        const std::string target = root + "/" + name;
        dialogs.Answers = {target};
        f.mnFileSave->trigger();
        EXPECT_EQ(ReadTextFile(target), AlteredBytes(f.Helper()));
        // A save of a cut file uses its own message, in the current language (English by this
        // point).
        EXPECT_EQ(Status(), Text(wmSavedCut, lgEN, target));
    }
    // A whole file has no note.
    f.lbFiles->SetItemIndex(IndexOf(f.lbFiles, "whole.jpg"));
    // The language is still English from the loop, and a whole file shows no note.
    EXPECT_EQ(Status(), Msg(msStageDone, lgEN));
    EXPECT_EQ(Notice(f), "");
}
