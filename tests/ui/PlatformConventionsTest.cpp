// Where the program follows this desktop's conventions: Qt's own texts in
// the window's language, the save dialog's folder and list, the folder
// tree that is revealed once.
#include "UiFixture.h"

#include "Dialogs.h"
#include "FileBytes.h"
#include "IniFile.h"

#include <QAction>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <functional>

using PlatformConventionsTest = UiTest;

// The lambdas call translate afresh each time, so every check sees whichever translator is
// installed at that moment. The test starts in Portuguese, switches to English through the menu
// action, and then F12 on the form brings Portuguese back.
TEST_F(PlatformConventionsTest, QtsOwnTextsFollowTheLanguage)
{
    TFormMain& f = Open();
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(); };
    const auto saveAs = [] { return QCoreApplication::translate("QFileDialog", "Save As").toStdString(); };
    EXPECT_EQ(cancel(), "Cancelar") << "Portuguese from the start";
    EXPECT_EQ(saveAs(), "Salvar como");
    f.mnLangEN->trigger();
    EXPECT_EQ(cancel(), "Cancel");
    EXPECT_EQ(saveAs(), "Save As");
    QTest::keyClick(&f, Qt::Key_F12);
    EXPECT_EQ(cancel(), "Cancelar");
}

TEST_F(PlatformConventionsTest, TheSaveDialogNamesFileTypesInTheWindowsLanguage)
{
    // The type column of the save dialog's list, whatever the system's
    // own language is.
    TFormMain& f = Open();
    // The provider names types from the file name alone, as the next test checks, so these short
    // contents only make the files exist.
    WriteAll(pics + "/holiday.jpg", {0xFF, 0xD8});
    WriteAll(pics + "/holiday.bmp", {'B', 'M'});
    const QFileInfo jpeg(QString::fromStdString(pics + "/holiday.jpg"));
    const QFileInfo bitmap(QString::fromStdString(pics + "/holiday.bmp"));
    // NameOnlyIconProvider() hands back the same provider the save dialog is given, as the next
    // test checks, so these texts are what the dialog's type column shows.
    const auto type = [](const QFileInfo& info) { return NameOnlyIconProvider()->type(info).toStdString(); };
    EXPECT_EQ(type(jpeg), "Imagem JPEG") << "Portuguese from the start";
    f.mnLangEN->trigger();
    EXPECT_EQ(type(jpeg), "JPEG image");
    EXPECT_EQ(type(bitmap), "Windows BMP image");
    QTest::keyClick(&f, Qt::Key_F12);
    EXPECT_EQ(type(jpeg), "Imagem JPEG");
    EXPECT_EQ(type(bitmap), "Imagem BMP do Windows");
}

TEST_F(PlatformConventionsTest, TheSaveDialogOpensBesideThePictureAndReadsNoFile)
{
    // A PNG under a name that does not say so: only reading it tells.
    const std::string png = pics + "/mystery.dat";
    // The bytes are written under a .dat name, so any type text that says PNG can only come from
    // reading the content.
    WriteAll(png, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                   0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE});
    const QFileInfo info(QString::fromStdString(png));
    // This assertion guards the premise: if the default provider did not look inside the file, the
    // name-only check below would prove nothing.
    ASSERT_TRUE(QFileIconProvider().type(info).contains("PNG")) << "the default provider reads the file";
    // On failure the message shows what the name-only provider said instead.
    EXPECT_FALSE(NameOnlyIconProvider()->type(info).contains("PNG"))
        << NameOnlyIconProvider()->type(info).toStdString();

    // InitialDir points at the program's folder while FileName lies in the pictures folder; the
    // dialog must prefer the file's own folder.
    TSaveDialog settings;
    settings.InitialDir = root + "/bin/";
    settings.FileName = pics + "/photo 001.jpg";
    settings.Filter = "JPG|*.JPG;*.JPEG|*.*|*.*";
    settings.DefaultExt = "JPG";
    QFileDialog fd;
    PrepareSaveDialog(fd, settings);
    EXPECT_EQ(fd.directory().absolutePath().toStdString(), pics) << "the picture's folder, not the program's";
    EXPECT_EQ(fd.iconProvider(), NameOnlyIconProvider());
    // Qt applies a custom icon provider only to its own dialog, so the native one must be turned
    // off for the name-only types to show.
    EXPECT_TRUE(fd.testOption(QFileDialog::DontUseNativeDialog));
}

TEST_F(PlatformConventionsTest, TheRestoredFolderIsRevealedOnceAndTheTreeThenStaysPut)
{
    // Enough folders beside the restored one that the tree can scroll.
    for (int i = 0; i < 40; ++i)
        QDir(dir.path()).mkpath(QStringLiteral("other%1").arg(i, 2, 10, QLatin1Char('0')));
    // The window is kept small so that, among the forty extra folders, the restored folder starts
    // out of view and revealing it means scrolling.
    TFormMain& f = OpenShown(900, 500);
    EXPECT_TRUE(f.TreeRevealPending());
    // The reveal happens after the window is shown, not during it, so the test waits, up to 20
    // seconds, for the pending flag to clear.
    ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.TreeRevealPending(); }, 20000));
    const QModelIndex shown = f.ShellTreeFolders->currentIndex();
    // The current folder counts as revealed when the centre of its row lies inside the tree's
    // viewport.
    EXPECT_TRUE(f.ShellTreeFolders->viewport()->rect().contains(f.ShellTreeFolders->visualRect(shown).center()));

    // The user scrolls away; a folder appears elsewhere on the disk.
    QScrollBar* bar = f.ShellTreeFolders->verticalScrollBar();
    // A scroll position above zero proves that the reveal had to scroll; otherwise resetting it to
    // zero below would test nothing.
    ASSERT_GT(bar->value(), 0);
    bar->setValue(0);
    // The spy is attached before the folder is made, so the insertion signal cannot be missed.
    QSignalSpy inserted(f.ShellTreeFolders->model(), &QAbstractItemModel::rowsInserted);
    QDir(dir.path()).mkpath("appeared");
    ASSERT_TRUE(inserted.wait(10000)) << "the tree saw the new folder";
    QTest::qWait(200);  // longer than the reveal's pause
    // Had the reveal still been armed, the new rows would have scrolled the tree back to the
    // current folder.
    EXPECT_EQ(bar->value(), 0) << "the tree stays where the user left it";
}

TEST_F(PlatformConventionsTest, AnyActionOnTheTreesScrollBarEndsTheReveal)
{
    TFormMain& f = OpenShown(900, 500);
    ASSERT_TRUE(f.TreeRevealPending());
    // triggerAction takes the same path as a click on the bar's arrow, and the flag clears at
    // once, without a turn of the event loop.
    f.ShellTreeFolders->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_FALSE(f.TreeRevealPending());
}

namespace {
// What the save dialog's detail list shows cut: a column narrower than its
// header or than a text it shows, and the list scrolling sideways.
std::vector<std::string> CutColumns(QFileDialog& fd)
{
    // Each entry describes one cut, so an empty result means everything is whole, and a failing
    // comparison prints what was cut.
    std::vector<std::string> cut;
    QTreeView* list = fd.findChild<QTreeView*>(QStringLiteral("treeView"));
    // A missing or hidden detail list is reported as a single entry, so a dialog showing another
    // view fails rather than passing with nothing to measure.
    if (!list || !list->isVisible())
        return {"no detail list"};
    const QAbstractItemModel* model = list->model();
    const QModelIndex root = list->rootIndex();
    const QFontMetrics fm(list->font());
    // QFileSystemModel has four columns: name, size, type and date.
    for (int col = 0; col < 4; ++col) {
        const int width = list->header()->sectionSize(col);
        const QString head = model->headerData(col, Qt::Horizontal).toString();
        // The section's size hint is the width its header text needs.
        if (width < list->header()->sectionSizeHint(col))
            cut.push_back("header " + head.toStdString());
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QString text = model->index(row, col, root).data().toString();
            // Only the name column draws an icon beside its text, and 8 pixels are allowed as
            // margin. For example, a 100-pixel name with a 16-pixel icon needs 124 pixels, so a
            // 120-pixel column counts as cut.
            const int icon = col == 0 ? list->iconSize().width() : 0;
            if (width < fm.horizontalAdvance(text) + icon + 8)
                cut.push_back(head.toStdString() + ": " + text.toStdString());
        }
    }
    // A horizontal maximum above zero means the columns together are wider than the viewport; the
    // widths are listed to show by how much.
    if (list->horizontalScrollBar()->maximum() > 0) {
        std::string widths;
        for (int col = 0; col < 4; ++col)
            widths += " " + std::to_string(list->header()->sectionSize(col));
        cut.push_back("the list scrolls sideways:" + widths + " in " + std::to_string(list->viewport()->width()));
    }
    return cut;
}
}  // namespace

// The save dialog opens at a size that shows its list's columns whole, in
// either language, and opens again at the size the user gives it, also in
// the next session.
TEST_F(PlatformConventionsTest, TheSaveDialogShowsItsColumnsWholeAndKeepsItsSize)
{
    // A long name and a large size make the name and size columns show long texts, and the folder
    // below adds a third row to the list.
    WriteAll(pics + "/holiday at the beach.jpg", std::vector<uint8_t>(482650, 0xFF));
    WriteAll(pics + "/holiday.bmp", std::vector<uint8_t>(1234567, 'B'));
    QDir(QString::fromStdString(pics)).mkpath("older");
    TFormMain& f = Open();
    // With no dialogs object set, Execute opens Qt's real dialog; the fixture's dialogs are set
    // back at the end.
    SetDialogs(nullptr);  // Qt's own dialog
    // run arms a zero-delay timer before Execute, so the callback runs inside the modal dialog's
    // event loop. It finds the dialog as the active modal widget, waits for the listing, runs the
    // check, and then rejects the dialog.
    const auto run = [&](const std::function<void(QFileDialog&)>& inside) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Without a modal QFileDialog the callback leaves ran false, so the check after
            // Execute fails.
            if (!fd)
                return;
            auto* model = fd->findChild<QFileSystemModel*>();
            QTreeView* list = fd->findChild<QTreeView*>(QStringLiteral("treeView"));
            // Until the folder is read and its entries listed.
            const bool listed = QTest::qWaitFor(
                [&] { return model && list && list->model()->rowCount(list->rootIndex()) >= 3; }, 10000);
            EXPECT_TRUE(listed) << "the dialog listed the folder";
            QTest::qWait(50);
            inside(*fd);
            ran = true;
            // Rejecting makes Execute return false, which the caller expects.
            fd->reject();
        });
        f.dlgSave->FileName = pics + "/holiday 001.jpg";
        f.dlgSave->Filter = "JPG|*.JPG;*.JPEG|*.*|*.*";
        // The second filter, *.*, lets the .bmp be listed too, so the three rows can appear.
        f.dlgSave->FilterIndex = 2;
        f.dlgSave->Lang = f.Helper().Lang();
        EXPECT_FALSE(f.dlgSave->Execute(&f));
        EXPECT_TRUE(ran);
    };
    for (TLang lang : {lgPTBR, lgEN}) {
        (lang == lgPTBR ? f.mnLangPTBR : f.mnLangEN)->trigger();
        run([&](QFileDialog& fd) {
            EXPECT_EQ(CutColumns(fd), std::vector<std::string>()) << int(lang);
        });
        // Width stays 0 after a run in which the dialog was not resized.
        EXPECT_EQ(f.dlgSave->Width, 0) << "a size the user did not choose is not kept";
    }

    QSize given;
    run([&](QFileDialog& fd) {
        // The growth is bounded by the screen's available size, so the resize can be honoured
        // exactly and compared afterwards.
        given = (fd.size() + QSize(60, 40)).boundedTo(fd.screen()->availableGeometry().size());
        fd.resize(given);
    });
    // Closing the dialog copied its size into dlgSave.
    EXPECT_EQ(QSize(f.dlgSave->Width, f.dlgSave->Height), given);
    run([&](QFileDialog& fd) {
        EXPECT_EQ(fd.size(), given);
        EXPECT_EQ(CutColumns(fd), std::vector<std::string>());
    });

    // SaveSettings writes the size to the ini file, which the new form built from the same exe
    // must read back.
    f.SaveSettings();
    EXPECT_EQ(TIniFile(ini).ReadInteger("ZORET", "savedialogwidth", 0), given.width());
    EXPECT_EQ(TIniFile(ini).ReadInteger("ZORET", "savedialogheight", 0), given.height());
    Close();
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    EXPECT_EQ(QSize(form->dlgSave->Width, form->dlgSave->Height), given);
    // This puts the fixture's dialogs back for the rest of the fixture.
    SetDialogs(&dialogs);
}
