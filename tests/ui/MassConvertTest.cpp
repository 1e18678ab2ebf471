// The mass conversion window and its File-menu item.
#include "IniFile.h"
#include "FileBytes.h"
#include "MetadataFixtures.h"
#include "UiFixture.h"
#include "Zoret_uMassConvert.h"
#include "Zoret_uStrsBatch.h"
#include "Zoret_uStrsBatchModes.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_utils.h"
#include "JPEGImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// Adds helpers for opening the mass conversion window from the main window's File menu, reading
// its report's cells and checking files on disk.
class MassConvertTest : public UiTest {
protected:
    // Triggers the menu item and returns the window the main form then holds. Later tests expect a
    // second call to bring back the same object.
    TFormMassConvert& OpenTool()
    {
        form->mnFileMassConvert->trigger();
        EXPECT_NE(form->FormMassConvert, nullptr);
        return *form->FormMassConvert;
    }
    // Returns the text of one report cell. The row and the column must exist.
    std::string Row(TFormMassConvert& t, int row, int col)
    {
        return t.lvFiles->topLevelItem(row)->text(col).toStdString();
    }
    // Uses stat, so it reports true for any existing entry, whether a file or a folder.
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};
}  // namespace

TEST_F(MassConvertTest, FileMenuItemAfterExportFollowsTheLanguage)
{
    TFormMain& f = Open();
    const QList<QAction*> items = f.menuFile->actions();
    // indexOf gives -1 when the export item is missing, which the next assertion catches. The mass
    // conversion item must come right after it.
    const int exportAt = int(items.indexOf(f.mnFileExportBMP));
    ASSERT_GE(exportAt, 0);
    ASSERT_LT(exportAt + 1, items.size());
    EXPECT_EQ(items[exportAt + 1], f.mnFileMassConvert);
    EXPECT_EQ(f.mnFileMassConvert->text().toStdString(), Msg(msMenuMassConvert, lgPTBR));
    EXPECT_EQ(f.mnFileMassConvert->statusTip().toStdString(), Msg(msHintMassConvert, lgPTBR));
    // Switching to English must rename both the menu text and its status tip.
    f.mnLangEN->trigger();
    EXPECT_EQ(f.mnFileMassConvert->text().toStdString(), "&Mass convert");
    EXPECT_EQ(f.mnFileMassConvert->statusTip().toStdString(), "Convert a lot of files");
}

TEST_F(MassConvertTest, ListsTheFolderSelectedFirstAndConvertsBesideTheOriginals)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    WriteTestJpeg(pics + "/c.jpg", {64, 48});
    // b.jpg has a picture's name but holds text, so it is listed and then fails. notes.txt is not
    // listed, which leaves three rows.
    WriteTextFile(pics + "/b.jpg", "no picture");
    WriteTextFile(pics + "/notes.txt", "x");
    Open();
    Pick("c.jpg");
    // The main window's colour mode, quality and coding are expected to be the tool's starting
    // values.
    form->Helper().SetColorMode(cmGray);
    form->Helper().SetQuality(40);
    form->Helper().SetOptimizedCoding(true);
    TFormMassConvert& t = OpenTool();

    ASSERT_EQ(t.lvFiles->topLevelItemCount(), 3);
    // The file selected in the main window comes first, and the rest follow in name order.
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colFile), "c.jpg") << "the selected file first";
    EXPECT_EQ(Row(t, 1, TFormMassConvert::colFile), "a.jpg");
    EXPECT_EQ(Row(t, 2, TFormMassConvert::colFile), "b.jpg");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.lvFiles->topLevelItem(i)->checkState(0), Qt::Checked);
    EXPECT_EQ(t.edQuality->value(), 40);
    EXPECT_EQ(t.cbColors->currentIndex(), int(cmGray));
    EXPECT_TRUE(t.chkOptimizedCoding->isChecked());
    EXPECT_TRUE(t.chkKeepMetadata->isChecked());
    EXPECT_TRUE(t.chkSkipLarger->isChecked());
    EXPECT_TRUE(t.rbOutBeside->isChecked());

    // Unchecking a.jpg shows that unchecked rows are left out of the run.
    t.lvFiles->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    t.chkSkipLarger->setChecked(false);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    // Start is disabled while a run goes on, so a second click cannot begin another run.
    EXPECT_FALSE(t.btStart->isEnabled()) << "no second run while one goes on";
    // RunFinished may fire before click() returns, so the spy is checked before waiting, for at
    // most 30 seconds.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));

    // A copy beside its original is named after it with a space and a three-digit count: c.jpg
    // becomes "c 001.jpg".
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), "gravado como c 001.jpg");
    EXPECT_FALSE(Row(t, 0, TFormMassConvert::colNewSize).empty());
    EXPECT_FALSE(Row(t, 0, TFormMassConvert::colChange).empty());
    EXPECT_EQ(Row(t, 1, TFormMassConvert::colStatus), "") << "an unchecked file is left alone";
    // rfind with position 0 checks that the status starts with "falhou: ".
    EXPECT_EQ(Row(t, 2, TFormMassConvert::colStatus).rfind("falhou: ", 0), 0u);
    EXPECT_TRUE(Exists(pics + "/c 001.jpg"));
    EXPECT_FALSE(Exists(pics + "/a 001.jpg"));
    EXPECT_NE(t.laTotals->text().toStdString().find("Total: 1 gravados, 0 pulados, 1 falharam"), std::string::npos)
        << t.laTotals->text().toStdString();
    EXPECT_TRUE(t.btStart->isEnabled());

    // The new file joins the main window's list at its sorted place (just
    // before c.jpg) without changing its selection.
    EXPECT_EQ(form->lbFiles->ItemName(form->lbFiles->ItemIndex() - 1), "c 001.jpg");
    EXPECT_EQ(form->lbFiles->FileName(), pics + "/c.jpg");

    // F12 in the tool window switches the language of both windows; the
    // report is rewritten.
    QApplication::setActiveWindow(&t);
    QTest::keyClick(&t, Qt::Key_F12);
    EXPECT_EQ(form->Helper().Lang(), lgEN);
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), "written as c 001.jpg");
    EXPECT_EQ(t.windowTitle().toStdString(), "Mass convert");
    EXPECT_EQ(t.btStart->text().toStdString(), "&Start");
    EXPECT_NE(t.laTotals->text().toStdString().find("Total: 1 written"), std::string::npos);
}

// A picture whose file was cut short fails with the window's own words,
// which follow the language switch like the rest of the report.
TEST_F(MassConvertTest, ACutPictureFailsInTheWindowsLanguage)
{
    WriteTestJpeg(pics + "/whole.jpg", {320, 240});
    const std::vector<uint8_t> whole = ReadAll(pics + "/whole.jpg");
    // Keeps only the first half of a valid picture's bytes, so the file is cut short.
    WriteAll(pics + "/cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    Open();
    TFormMassConvert& t = OpenTool();
    // No file is selected, so the list is in name order and cut.jpg comes before whole.jpg.
    ASSERT_EQ(t.lvFiles->topLevelItemCount(), 2);
    ASSERT_EQ(Row(t, 0, TFormMassConvert::colFile), "cut.jpg");
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), std::string("falhou: ") + BatchMsg(mbFileCut, lgPTBR));
    EXPECT_EQ(Row(t, 1, TFormMassConvert::colStatus), "gravado como whole 001.jpg");
    // Switching the language from the main window's menu also rewrites the tool's report.
    form->mnLangEN->trigger();
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), std::string("failed: ") + BatchMsg(mbFileCut, lgEN));
    EXPECT_FALSE(Exists(pics + "/cut 001.jpg"));
}

// Pictures the file list shows but that cannot be converted: a name that
// is no JPEG picture's, and a file gone since the folder was listed.
TEST_F(MassConvertTest, APictureThatCannotBeReadSaysWhyInTheWindowsLanguage)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    // The .jpe name is listed but is expected to fail as an unknown extension.
    WriteTestJpeg(pics + "/b.jpe", {64, 48});
    WriteTestJpeg(pics + "/c.jpg", {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    ASSERT_EQ(t.lvFiles->topLevelItemCount(), 3);
    ASSERT_EQ(Row(t, 1, TFormMassConvert::colFile), "b.jpe");
    // Removing c.jpg after the list was built gives a row whose file is gone at run time.
    ASSERT_EQ(::unlink((pics + "/c.jpg").c_str()), 0);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    // Each pass checks the report in one language and then presses F12, so the second pass checks
    // English.
    for (TLang lang : {lgPTBR, lgEN}) {
        const QString failed = QString::fromUtf8(BatchMsg(mbFailed, lang));
        EXPECT_EQ(Row(t, 1, TFormMassConvert::colStatus),
                  failed.arg(QString::fromUtf8(BatchMsg(mbUnknownExtension, lang)).arg("jpe")).toStdString());
        EXPECT_EQ(Row(t, 2, TFormMassConvert::colStatus),
                  failed.arg(QString::fromStdString(pics + "/c.jpg: ") + QString::fromUtf8(ReadErrorMsg(reMissing, lang)))
                      .toStdString());
        QApplication::setActiveWindow(&t);
        QTest::keyClick(&t, Qt::Key_F12);
    }
}

// The report's status is what the user reads it for: in either language
// its column holds the whole text of every row (the list scrolls sideways
// when it must), at the window's first size.
TEST_F(MassConvertTest, TheReportsStatusIsShownWhole)
{
    // A long name with accented letters makes a status too wide for its column.
    const std::string name = "Férias em São João del-Rei, praia da Conceição, família reunida (cópia final)";
    WriteTestJpeg(pics + "/" + name + ".jpg", {64, 48});
    // A two-byte file cannot be read, which gives a failed row whose status is in the window's
    // language.
    WriteAll(pics + "/broken.jpg", {'n', 'o'});
    Open();
    TFormMassConvert& t = OpenTool();
    t.chkSkipLarger->setChecked(false);
    t.show();
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    for (TLang lang : {lgPTBR, lgEN}) {
        QApplication::processEvents();
        const QFontMetrics fm(t.lvFiles->font());
        // The failure message with an empty argument is only its prefix. A row starting with it is
        // a failed row.
        const QString failed = QString::fromUtf8(BatchMsg(mbFailed, lang)).arg(QString());
        bool failedRowSeen = false;
        // The columns share the list's width (nothing to scroll sideways
        // to), and a status longer than its column wraps within its row,
        // which is as tall as the wrapped text; the row's tooltip says it
        // whole as well.
        EXPECT_EQ(t.lvFiles->horizontalScrollBar()->maximum(), 0);
        // The header fits inside the viewport, and the horizontal bar has no range, so nothing is
        // hidden to the side.
        EXPECT_LE(t.lvFiles->header()->length(), t.lvFiles->viewport()->width());
        bool wrapped = false;
        for (int row = 0; row < t.lvFiles->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = t.lvFiles->topLevelItem(row);
            const QString status = item->text(TFormMassConvert::colStatus);
            failedRowSeen = failedRowSeen || status.startsWith(failed);
            const QModelIndex index = t.lvFiles->model()->index(row, TFormMassConvert::colStatus);
            const QRect cell = t.lvFiles->visualRect(index);
            const int width = t.lvFiles->columnWidth(TFormMassConvert::colStatus);
            // Measures the status wrapped to the column's width less 8 pixels of margin. Wrapping
            // anywhere lets an unbroken run of text wrap too.
            const QRect needed = fm.boundingRect(QRect(0, 0, width - 8, 10000),
                                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, status);
            // The cell must be at least as tall as the wrapped text.
            EXPECT_GE(cell.height(), needed.height()) << status.toStdString();
            // At least one status must be wider than its column; otherwise the test would prove
            // nothing about wrapping.
            wrapped = wrapped || fm.horizontalAdvance(status) > width;
            // Every column's tooltip must contain the whole status, not just the status column's.
            for (int c = 0; c < TFormMassConvert::colCount; ++c)
                EXPECT_TRUE(item->toolTip(c).contains(status)) << c;
        }
        EXPECT_TRUE(wrapped) << "the long status did not need to wrap";
        EXPECT_TRUE(failedRowSeen) << "the report speaks the language";
        QApplication::setActiveWindow(&t);
        QTest::keyClick(&t, Qt::Key_F12);
    }
}

// A picture refused by a limit of the program is reported in the language
// the window has now, not the one it had when the picture was refused.
TEST_F(MassConvertTest, APictureRefusedByALimitFollowsTheLanguageSwitch)
{
    WriteTestJpeg(pics + "/big.jpg", {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    // The limit is global, so its old value is saved and put back.
    const uint64_t oldLimit = TJPEGLimits::MaxPixels();
    // A limit of 100 pixels is below the picture's 64 × 48 = 3072, so the picture is refused.
    TJPEGLimits::SetMaxPixels(100);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    const bool done = !finished.isEmpty() || finished.wait(30000);
    // The limit is restored before the assertion, so a failed wait does not leave it changed for
    // later tests.
    TJPEGLimits::SetMaxPixels(oldLimit);
    ASSERT_TRUE(done);
    // Going back to Portuguese on the third pass shows that the text is rebuilt from the refusal,
    // not translated once.
    for (TLang lang : {lgPTBR, lgEN, lgPTBR}) {
        EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus),
                  QString::fromUtf8(BatchMsg(mbFailed, lang))
                      .arg(QString::fromStdString(LimitText(lmJpegTooLarge, {64, 48}, lang)))
                      .toStdString());
        QApplication::setActiveWindow(&t);
        QTest::keyClick(&t, Qt::Key_F12);
    }
    EXPECT_FALSE(Exists(pics + "/big 001.jpg"));
}

TEST_F(MassConvertTest, AFileThatCannotBeWrittenSaysWhyInTheWindowsLanguage)
{
    WriteTestJpeg(pics + "/c.jpg", {64, 48});
    Open();
    Pick("c.jpg");
    TFormMassConvert& t = OpenTool();
    t.chkSkipLarger->setChecked(false);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    // A disk that fills up after 256 bytes.
    rlimit old{};
    // The current file size limit is saved so that it can be put back after the run.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Files written by this process can grow to 256 bytes at most, so the copy's write fails part
    // way.
    limited.rlim_cur = 256;
    // Going past the limit sends SIGXFSZ, which would end the process. With the signal ignored,
    // the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    t.btStart->click();
    const bool done = !finished.isEmpty() || finished.wait(30000);
    // The limit and the signal handler are restored before the assertion, so they do not outlive a
    // failed wait.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(done);

    for (TLang lang : {lgPTBR, lgEN}) {
        // The reason names the copy's full path, then a colon and the no-space message.
        const QString reason =
            QString::fromStdString(pics + "/c 001.jpg: ") + QString::fromUtf8(FileErrorMsg(feNoSpace, lang));
        EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus),
                  QString::fromUtf8(BatchMsg(mbFailed, lang)).arg(reason).toStdString());
        QApplication::setActiveWindow(&t);
        QTest::keyClick(&t, Qt::Key_F12);
    }
    // The partly written copy must not be left behind.
    EXPECT_FALSE(Exists(pics + "/c 001.jpg"));
}

TEST_F(MassConvertTest, TheSmallestFileCodingIsOfferedAndExcludesTheOptimizedOne)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    Open();
    Pick("a.jpg");
    // The main window's smallest coding carries into the tool, and optimized coding stays
    // unchecked.
    form->Helper().SetSmallestCoding(true);
    TFormMassConvert& t = OpenTool();
    EXPECT_TRUE(t.chkSmallestCoding->isChecked());
    EXPECT_FALSE(t.chkOptimizedCoding->isChecked());
    EXPECT_TRUE(t.Options().Picture.SmallestCoding);
    // Checking one coding unchecks the other, both in the controls and in Options().
    t.chkOptimizedCoding->setChecked(true);
    EXPECT_FALSE(t.chkSmallestCoding->isChecked());
    EXPECT_TRUE(t.Options().Picture.OptimizedCoding);
    EXPECT_FALSE(t.Options().Picture.SmallestCoding);
    t.chkSmallestCoding->setChecked(true);
    EXPECT_FALSE(t.chkOptimizedCoding->isChecked());
    EXPECT_FALSE(t.Options().Picture.OptimizedCoding);
}

TEST_F(MassConvertTest, ChoicesAreRememberedUnderTheirOwnKeys)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    const std::string out = root + "/out";
    ::mkdir(out.c_str(), 0755);
    // Fit into 32 × 30: the 64 × 48 picture scales by min(32/64, 30/48) = 0.5, which gives 32 ×
    // 24.
    t.cbSizeRule->setCurrentIndex(srFit);
    t.edWidth->setValue(32);
    t.edHeight->setValue(30);
    t.chkSkipLarger->setChecked(false);
    // With an output folder the copy keeps the original's name, a.jpg, and has no count.
    t.rbOutFolder->setChecked(true);
    t.edOutFolder->setText(QString::fromStdString(out));
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    EXPECT_TRUE(Exists(out + "/a.jpg"));
    TJPEGImage written;
    TFileStream s(out + "/a.jpg", TFileStream::fmOpenRead);
    written.ReadFromStream(s);
    EXPECT_EQ(written.Width(), 32);
    EXPECT_EQ(written.Height(), 24);

    // Settings are saved explicitly; the checks below read them straight from the file.
    form->SaveSettings();
    TIniFile ini(root + "/bin/zoret.ini");
    EXPECT_EQ(ini.ReadString("ZORET", "massoutfolder", "?"), out);
    // The size rule is kept as one string of rule, width and height.
    EXPECT_EQ(ini.ReadString("ZORET", "masssize", "?"), "fit:32x30");
    // A default of 7 tells a missing key from a saved 0.
    EXPECT_EQ(ini.ReadInteger("ZORET", "massskiplarger", 7), 0);
    // The tool's choices have their own keys; the main window's quality keeps 80 and is not
    // overwritten by the tool.
    EXPECT_EQ(ini.ReadInteger("ZORET", "quality", -1), 80);
    EXPECT_EQ(ini.ReadString("ZORET", "lastfolder", "?"), pics);

    // A later session opens with them.
    Close();
    // A new window stands for the next session, which must start with the saved choices.
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    FormMain = form.get();
    TFormMassConvert& again = OpenTool();
    EXPECT_EQ(again.cbSizeRule->currentIndex(), int(srFit));
    EXPECT_EQ(again.edWidth->value(), 32);
    EXPECT_EQ(again.edHeight->value(), 30);
    EXPECT_FALSE(again.chkSkipLarger->isChecked());
    EXPECT_TRUE(again.rbOutFolder->isChecked());
    EXPECT_EQ(again.edOutFolder->text().toStdString(), out);

    // A relative name is a folder of the pictures' folder, wherever the
    // program was started.
    ::mkdir((pics + "/small").c_str(), 0755);
    // A relative name is resolved against the pictures' folder, giving pics/small.
    again.edOutFolder->setText(QStringLiteral("small"));
    QSignalSpy finishedAgain(&again, &TFormMassConvert::RunFinished);
    again.btStart->click();
    ASSERT_TRUE(!finishedAgain.isEmpty() || finishedAgain.wait(30000));
    EXPECT_TRUE(Exists(pics + "/small/a.jpg"));

    // A folder that does not exist (any more) is refused before anything runs.
    again.edOutFolder->setText(QString::fromStdString(root + "/gone"));
    // A folder that does not exist is refused before the run starts, and the reason is shown on
    // the progress label.
    again.btStart->click();
    EXPECT_FALSE(again.Running());
    EXPECT_EQ(again.laProgress->text().toStdString(), BatchMsg(mbNoFolder, lgPTBR));
}

TEST_F(MassConvertTest, CancelKeepsTheFilesWrittenWholeAndMarksTheRest)
{
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        WriteTestJpeg(pics + "/" + n, {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    // A fixed block of 100000 bytes lets the test compare the written copies with exactly what the
    // encoder returned.
    const std::vector<uint8_t> bytes(100000, 5);
    // Two jobs let two pictures be encoded at once.
    t.SetJobs(2);
    // The stub encoder counts its calls and then blocks until `release` is set, which holds both
    // workers in the middle of a picture.
    t.SetEncoder([&](TJPEGImage&, const TPoint&, const TBatchOptions&) {
        std::unique_lock<std::mutex> lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return bytes;
    });
    t.chkSkipLarger->setChecked(false);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits until both workers are inside the encoder before cancelling.
        cv.wait(lock, [&] { return started == 2; });
    }
    // Delivers the queued row updates, so the fifth row's "waiting" status is visible.
    QApplication::processEvents();
    EXPECT_EQ(Row(t, 4, TFormMassConvert::colStatus), "aguardando");
    // Cancel is clicked while two pictures are still being encoded.
    t.btCancel->click();
    EXPECT_TRUE(t.isVisible()) << "Cancel stops the run; it does not close the window";
    {
        std::lock_guard<std::mutex> lock(m);
        // The flag is set under the lock, and the notify that follows wakes the blocked workers to
        // finish.
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    // Only the two pictures already started were encoded; Cancel kept the third from starting.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), "gravado como a 001.jpg");
    EXPECT_EQ(Row(t, 1, TFormMassConvert::colStatus), "gravado como b 001.jpg");
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(Row(t, i, TFormMassConvert::colStatus), "não convertido (cancelado)");
    // The two pictures being encoded at the cancel are still written whole.
    EXPECT_EQ(ReadAll(pics + "/a 001.jpg"), bytes);
    EXPECT_EQ(ReadAll(pics + "/b 001.jpg"), bytes);
    EXPECT_FALSE(Exists(pics + "/c 001.jpg"));
    // The totals say how many were not converted, and the button that
    // stopped the run now closes the window, in either language.
    EXPECT_EQ(t.laTotals->text().toStdString().rfind("Total: 2 gravados, 0 pulados, 0 falharam, 3 não convertidos;", 0),
              0u)
        << t.laTotals->text().toStdString();
    EXPECT_EQ(t.btCancel->text().toStdString(), BatchMsg(mbClose, lgPTBR));
    QApplication::setActiveWindow(&t);
    QTest::keyClick(&t, Qt::Key_F12);
    EXPECT_EQ(t.laTotals->text().toStdString().rfind("Total: 2 written, 0 skipped, 0 failed, 3 not converted;", 0), 0u)
        << t.laTotals->text().toStdString();
    EXPECT_EQ(t.btCancel->text().toStdString(), "&Close");
    // With no run going on, the same button closes the window.
    t.btCancel->click();
    EXPECT_FALSE(t.isVisible()) << "without a run, Cancel closes the window";
    // Listed again, nothing has run yet: Cancel.
    OpenTool();
    EXPECT_EQ(t.btCancel->text().toStdString(), "&Cancel");
    EXPECT_TRUE(t.laTotals->text().isEmpty());
}

// Cancel reads Cancel before and during a run, Close after it.
TEST_F(MassConvertTest, TheCancelButtonBecomesCloseWhenTheRunEnds)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    EXPECT_EQ(t.btCancel->text().toStdString(), BatchMsg(mbCancel, lgPTBR));
    t.chkSkipLarger->setChecked(false);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    // A short run may already be over when click() returns, so the label is checked only while the
    // run is still going.
    if (t.Running()) {
        EXPECT_EQ(t.btCancel->text().toStdString(), BatchMsg(mbCancel, lgPTBR));
    }
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    EXPECT_EQ(t.btCancel->text().toStdString(), BatchMsg(mbClose, lgPTBR));
    EXPECT_EQ(t.laTotals->text().toStdString().find("não convertidos"), std::string::npos)
        << "nothing left out, nothing said about it";
}

// An output folder that does not exist is made when the user agrees; one
// that takes no new files is refused before any picture is converted.
TEST_F(MassConvertTest, TheOutputFolderIsMadeOnRequestAndCheckedBeforeTheRun)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    Open();
    TFormMassConvert& t = OpenTool();
    t.chkSkipLarger->setChecked(false);
    // Two levels that do not exist yet, with a space in the name.
    const std::string out = root + "/made/for the copies";
    t.rbOutFolder->setChecked(true);
    t.edOutFolder->setText(QString::fromStdString(out));

    // The fake dialog answers No to the next yes/no question and records every question asked.
    dialogs.YesNoAnswers = {false};
    t.btStart->click();
    ASSERT_EQ(dialogs.Questions.size(), 1u);
    EXPECT_EQ(dialogs.Questions[0], QString::fromUtf8(BatchMsg(mbCreateFolder, lgPTBR))
                                        .arg(QString::fromStdString(out))
                                        .toStdString());
    EXPECT_FALSE(t.Running());
    // After No nothing is made, not even the first level, and the run does not start.
    EXPECT_FALSE(Exists(root + "/made")) << "No makes nothing";
    EXPECT_EQ(t.laProgress->text().toStdString(), BatchMsg(mbNoFolder, lgPTBR));

    // With Yes both levels are made and the run goes on. Exactly one more question is recorded.
    dialogs.YesNoAnswers = {true};
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    EXPECT_TRUE(Exists(out + "/a.jpg"));
    EXPECT_EQ(dialogs.Questions.size(), 2u);

    // A file in the folder's place is no folder to make.
    WriteTextFile(root + "/plain", "x");
    // A plain file in the folder's place is refused without a question; the question count stays
    // at 2.
    t.edOutFolder->setText(QString::fromStdString(root + "/plain"));
    t.btStart->click();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.laProgress->text().toStdString(), BatchMsg(mbNoFolder, lgPTBR));
    EXPECT_EQ(dialogs.Questions.size(), 2u);

    // A folder that takes no new files (even from the superuser): refused
    // with the reason, nothing converted.
    if (FolderWriteError("/sys") == 0)
        GTEST_SKIP() << "/sys takes new files here";
    // A system folder that takes no new files is refused with the reason, and no question is
    // asked.
    t.edOutFolder->setText(QStringLiteral("/sys"));
    t.btStart->click();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.laProgress->text().toStdString(),
              QString::fromUtf8(BatchMsg(mbFolderNotWritable, lgPTBR))
                  .arg(QString::fromStdString(FileErrorReason("/sys", FolderWriteError("/sys"), lgPTBR)))
                  .toStdString());
    EXPECT_EQ(dialogs.Questions.size(), 2u);
}

// With no file selected in the main window the list opens at its top; a
// selected file comes first, also at the top.
TEST_F(MassConvertTest, TheListOpensAtItsTop)
{
    // Eighty names make the list taller than the window, so it can scroll.
    for (int i = 0; i < 80; ++i)
        WriteTextFile(pics + "/" + std::to_string(1000 + i) + ".jpg", "x");
    OpenShown();
    for (int pass = 0; pass < 2; ++pass) {
        // In the second pass the main window selects index 60, which is 1060.jpg, and the tool
        // must put it first.
        if (pass == 1)
            form->lbFiles->SetItemIndex(60);
        TFormMassConvert& t = OpenTool();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
        QApplication::processEvents();
        ASSERT_GT(t.lvFiles->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(t.lvFiles->verticalScrollBar()->value(), 0) << pass;
        EXPECT_EQ(Row(t, 0, TFormMassConvert::colFile), pass == 0 ? "1000.jpg" : "1060.jpg");
        // Scrolled away and opened again: back at the top.
        t.lvFiles->verticalScrollBar()->setValue(t.lvFiles->verticalScrollBar()->maximum() / 2);
        t.close();
    }
}

// Keeping the originals' times is a choice of the window, in both
// languages and remembered; what a copy left out of its original's
// metadata is part of its status, in the window's language.
TEST_F(MassConvertTest, TheOriginalsTimesByChoiceAndWhatACopyLeftOut)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    // 0xE1 is the JPEG APP1 marker. This segment announces an extended XMP block under the given
    // GUID.
    std::vector<uint8_t> raw = Segment(0xE1, XmpAnnouncing(guid));
    // The chunk declares 10 bytes in all but carries only 5 from offset 0, so the extension is
    // left incomplete.
    const auto chunk = Segment(0xE1, XmpExtensionChunk(guid, 10, 0, "abcde"));  // of two
    raw.insert(raw.end(), chunk.begin(), chunk.end());
    WriteAll(pics + "/a.jpg", WithSegments(ReadAll(pics + "/a.jpg"), raw));
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pics + "/a.jpg").c_str(), times, 0), 0);
    Open();
    TFormMassConvert& t = OpenTool();
    EXPECT_FALSE(t.chkPreserveTimes->isChecked());
    EXPECT_EQ(t.chkPreserveTimes->text().toStdString(), BatchMsg(mbPreserveTimes, lgPTBR));
    t.chkPreserveTimes->setChecked(true);
    t.chkSkipLarger->setChecked(false);
    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    struct stat st;
    ASSERT_EQ(::stat((pics + "/a 001.jpg").c_str(), &st), 0);
    // With the choice checked, the copy's modification time is the original's.
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    // A note on what the copy left out follows the saved name, after a semicolon.
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus),
              std::string("gravado como a 001.jpg; ") + BatchMsg(mbXmpExtensionIncomplete, lgPTBR));
    // SetLanguage is called directly on the tool window, not through F12 or the main window.
    t.SetLanguage(lgEN);
    EXPECT_EQ(t.chkPreserveTimes->text().toStdString(), "Keep the originals' modification &times");
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus),
              "written as a 001.jpg; extended XMP left out: incomplete in the original");

    form->SaveSettings();
    // The choice is saved as 1 under its own key.
    EXPECT_EQ(TIniFile(root + "/bin/zoret.ini").ReadInteger("ZORET", "masspreservetimes", 7), 1);
    Close();
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    FormMain = form.get();
    EXPECT_TRUE(OpenTool().chkPreserveTimes->isChecked());
}

// The optimizer modes in the window: the choices each leaves out are
// disabled, the options say what the controls say, a dry run writes
// nothing and says so, a lossless run and a replacing run report in the
// window's language, and a target size that cannot be read is refused.
TEST_F(MassConvertTest, OptimizerModesInTheWindow)
{
    WriteTestJpeg(pics + "/a.jpg", {160, 120});
    Open();
    TFormMassConvert& t = OpenTool();
    EXPECT_EQ(t.chkLossless->text().toStdString(), BatchModeMsg(mbmLossless, lgPTBR));

    // Lossless disables quality, colours, size rule and target size, and Options() reports it.
    t.chkLossless->setChecked(true);
    EXPECT_FALSE(t.edQuality->isEnabled());
    EXPECT_FALSE(t.cbColors->isEnabled());
    EXPECT_FALSE(t.cbSizeRule->isEnabled());
    EXPECT_FALSE(t.edTargetSize->isEnabled());
    EXPECT_TRUE(t.Options().Lossless);
    t.chkLossless->setChecked(false);
    EXPECT_TRUE(t.edQuality->isEnabled());

    t.edQuality->setValue(70);
    // A maximum quality takes the quality box's value, 70.
    t.chkMaxQuality->setChecked(true);
    EXPECT_EQ(t.Options().MaxQuality, 70);
    // A target size as a percentage disables the maximum quality and sets it to 0 in Options().
    t.edTargetSize->setText(QStringLiteral("40%"));
    EXPECT_FALSE(t.chkMaxQuality->isEnabled());
    EXPECT_EQ(t.Options().MaxQuality, 0);
    EXPECT_EQ(t.Options().TargetSize.Percent, 40);
    // Replacing the originals disables the output-folder choice, enables the linked-file option
    // and leaves OutDir empty.
    t.chkReplace->setChecked(true);
    EXPECT_FALSE(t.rbOutFolder->isEnabled());
    EXPECT_TRUE(t.chkReplaceLinked->isEnabled());
    EXPECT_TRUE(t.Options().Replace);
    EXPECT_TRUE(t.Options().OutDir.empty());
    t.chkReplace->setChecked(false);

    // The test expects "300" to be an unreadable target size: Start refuses it before any run.
    t.edTargetSize->setText(QStringLiteral("300"));
    t.btStart->click();
    EXPECT_EQ(t.laProgress->text().toStdString(), BatchModeMsg(mbmBadTargetSize, lgPTBR));
    EXPECT_FALSE(t.Running());
    t.edTargetSize->clear();
    t.chkMaxQuality->setChecked(false);

    QSignalSpy finished(&t, &TFormMassConvert::RunFinished);
    t.chkLossless->setChecked(true);
    // A lossless dry run reports what it would write, and the totals say it was a simulation.
    t.chkDryRun->setChecked(true);
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    // The status joins the dry-run wording and the lossless mode with a middle dot.
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), "seria gravado como a 001.jpg (simulação) · sem perdas");
    EXPECT_NE(t.laTotals->text().toStdString().find(BatchModeMsg(mbmDryRunTotals, lgPTBR)), std::string::npos);
    EXPECT_FALSE(Exists(pics + "/a 001.jpg"));

    // The original's bytes before replacing, to check that the rewrite at quality 30 made it
    // smaller.
    const std::vector<uint8_t> before = ReadAll(pics + "/a.jpg");
    t.chkDryRun->setChecked(false);
    t.chkLossless->setChecked(false);
    t.edQuality->setValue(30);
    t.chkReplace->setChecked(true);
    finished.clear();
    t.btStart->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000));
    // A replacing run writes no copy; the status only says that the original was replaced.
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), BatchModeMsg(mbmReplaced, lgPTBR));
    EXPECT_LT(ReadAll(pics + "/a.jpg").size(), before.size());
    EXPECT_FALSE(Exists(pics + "/a 001.jpg"));
    form->mnLangEN->trigger();
    EXPECT_EQ(Row(t, 0, TFormMassConvert::colStatus), "original replaced");
    EXPECT_EQ(t.chkReplace->text().toStdString(), BatchModeMsg(mbmReplace, lgEN));
}

// Beside the originals, the window skips what an earlier run did as the
// command line does: a picture with a copy made with the same options is
// done, and the copies themselves are no pictures to convert (said on
// their rows, in the window's language).
TEST_F(MassConvertTest, ASecondRunBesideTheOriginalsConvertsNothing)
{
    WriteTestJpeg(pics + "/a.jpg", {64, 48});
    WriteTestJpeg(pics + "/b.jpg", {64, 48});
    Open();
    // A pointer is used because the second opening rebuilds the list and the variable is
    // reassigned.
    TFormMassConvert* t = &OpenTool();
    t->chkSkipLarger->setChecked(false);
    QSignalSpy first(t, &TFormMassConvert::RunFinished);
    t->btStart->click();
    ASSERT_TRUE(!first.isEmpty() || first.wait(30000));
    ASSERT_TRUE(Exists(pics + "/a 001.jpg"));
    ASSERT_TRUE(Exists(pics + "/b 001.jpg"));
    t->close();

    t = &OpenTool();
    // The second listing holds the two originals and their two copies.
    ASSERT_EQ(t->lvFiles->topLevelItemCount(), 4);
    QSignalSpy second(t, &TFormMassConvert::RunFinished);
    t->btStart->click();
    ASSERT_TRUE(!second.isEmpty() || second.wait(30000));
    // Neither a second copy of an original nor a copy of a copy may be written.
    for (const char* name : {"a 002.jpg", "b 002.jpg", "a 001 001.jpg", "b 001 001.jpg"})
        EXPECT_FALSE(Exists(pics + "/" + name)) << name;
    // Rows are collected by file name, so the checks do not depend on row order.
    std::map<std::string, std::string> status;
    for (int row = 0; row < 4; ++row)
        status[Row(*t, row, TFormMassConvert::colFile)] = Row(*t, row, TFormMassConvert::colStatus);
    EXPECT_EQ(status["a.jpg"], "pulado: já convertido em a 001.jpg");
    EXPECT_EQ(status["a 001.jpg"], "pulado: cópia de a.jpg feita por uma conversão anterior");
    EXPECT_EQ(status["b 001.jpg"], "pulado: cópia de b.jpg feita por uma conversão anterior");
    EXPECT_NE(t->laTotals->text().toStdString().find("Total: 0 gravados, 4 pulados, 0 falharam"), std::string::npos)
        << t->laTotals->text().toStdString();
    form->mnLangEN->trigger();
    // After switching to English, the checked row's status starts with "skipped".
    EXPECT_EQ(Row(*t, 1, TFormMassConvert::colStatus).find("skipped"), 0u);
}
