// The main window on a Linux desktop: where its settings live, the window
// layout kept between runs, opening a path from the command line, and drops.
#include "UiFixture.h"

#include "IniFile.h"
#include "TrackBar.h"
#include "Zoret_uMassConvert.h"
#include "Zoret_uDesktop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace {
// Sets an environment variable for the life of the object.
class TEnv {
public:
    TEnv(const char* name, const char* value) : FName(name)
    {
        if (const char* old = std::getenv(name))
            FOld = old, FHad = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TEnv()
    {
        if (FHad)
            ::setenv(FName.c_str(), FOld.c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }

private:
    std::string FName, FOld;
    bool FHad = false;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

QMimeData* Urls(const std::vector<std::string>& paths, const std::vector<QUrl>& extra = {})
{
    auto* m = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& p : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    for (const QUrl& u : extra)
        urls.push_back(u);
    m->setUrls(urls);
    return m;
}
}  // namespace

TEST(WindowPlacementTest, SavedRectangleMustFitAScreen)
{
    const QList<QRect> one = {QRect(0, 0, 1920, 1080)};
    const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect window;
        QList<QRect> screens;
        bool fits;
    } cases[] = {
        {QRect(100, 100, 800, 600), one, true},
        {QRect(1500, 100, 800, 600), one, true},    // half of it still shows
        {QRect(1700, 100, 800, 600), one, false},   // most of it off the screen
        {QRect(2200, 100, 800, 600), one, false},   // on a screen that is gone
        {QRect(2200, 100, 800, 600), two, true},    // ... and back again
        {QRect(0, 0, 2000, 900), one, false},       // wider than every screen
        {QRect(-300, -50, 800, 600), one, true},
        {QRect(100, 100, 0, 600), one, false},
        {QRect(100, 100, 800, 600), {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsAScreen(c.window, c.screens), c.fits)
            << c.window.x() << "," << c.window.y() << " " << c.window.width() << "x" << c.window.height();
}

TEST(WindowPlacementTest, FirstWindowIsCentredInTheDesignsProportions)
{
    const QSize design(626, 480);
    struct Case {
        QRect screen;
        QRect expected;
    } cases[] = {
        // Two thirds of the height, the width in proportion.
        {QRect(0, 0, 1920, 1080), QRect(490, 180, 939, 720)},
        // A narrower screen, to the right of the first: two thirds of its
        // width, centred on it.
        {QRect(1920, 0, 1280, 1024), QRect(2133, 185, 853, 654)},
        {QRect(0, 0, 2560, 1440), QRect(654, 240, 1252, 960)},
        // Small screens: the design's own size, cut to the screen.
        {QRect(0, 0, 800, 600), QRect(87, 60, 626, 480)},
        {QRect(0, 0, 600, 400), QRect(0, 0, 600, 400)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultWindowRect(c.screen, design), c.expected) << c.screen.width() << "x" << c.screen.height();
}

TEST(CommandLineTest, FirstPathIsTheFirstArgumentThatIsNoOption)
{
    struct Case {
        std::vector<const char*> args;
        std::string path;
    } cases[] = {
        {{"zoret"}, ""},
        {{"zoret", "/p/photo.jpg"}, "/p/photo.jpg"},
        {{"zoret", "/p/a.jpg", "/p/b.jpg"}, "/p/a.jpg"},
        {{"zoret", "--unknown", "photo.jpg"}, "photo.jpg"},
        {{"zoret", "--", "-odd name.jpg"}, "-odd name.jpg"},
        {{"zoret", "", "x"}, "x"},
        {{"zoret", "--verbose"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstPathArgument(int(c.args.size()), c.args.data()), c.path) << c.path;
}

using DesktopWindowTest = UiTest;

TEST_F(DesktopWindowTest, InstalledCopyKeepsItsSettingsInTheUsersConfigurationFolder)
{
    // A program file in a folder that cannot be written (here: missing),
    // and a copy in its build folder, used alike.
    const std::string config = root + "/config";
    TEnv xdg("XDG_CONFIG_HOME", config.c_str());
    std::unique_ptr<TFormMain> f;
    for (const std::string& program : {root + "/usr/bin/zoret", exe}) {
        f = std::make_unique<TFormMain>(program);
        f->SetTreePath(pics);
        f->trbOptQuality->setValue(55);
        f.reset();
    }
    const std::string text = ReadText(config + "/zoret-kantrel/zoret.ini");
    EXPECT_EQ(text.rfind("[ZORET]\nquality=55\nlang=0\nlastfolder=" + pics + "\n", 0), 0u) << text;
    EXPECT_EQ(text, ReadText(root + "/bin/zoret.ini")) << "same keys and format as beside the program";

    // The next start reads it back.
    f = std::make_unique<TFormMain>(root + "/usr/bin/zoret");
    EXPECT_EQ(f->SettingsFileName(), config + "/zoret-kantrel/zoret.ini");
    EXPECT_EQ(f->Helper().Quality(), 55);
    EXPECT_EQ(f->lbFiles->Directory(), pics);
}

TEST_F(DesktopWindowTest, WindowLayoutIsRestoredFromTheSettings)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    TFormMain& f = OpenShown(700, 520);
    const QRect placed(avail.x() + 20, avail.y() + 30, 700, 520);
    f.setGeometry(placed);
    QApplication::processEvents();
    f.splImagem->setSizes({260, 440});
    f.splArquivos->setSizes({200, 260});
    f.splJpgs->setSizes({120, 240});
    QApplication::processEvents();
    const int column = f.gbDriveFoldersFiles->width();
    const int tree = f.ShellTreeFolders->height();
    const int original = f.scbJpgOriginal->height();
    ASSERT_EQ(column, 260);
    Close();
    const std::string ini = root + "/bin/zoret.ini";
    TIniFile settings(ini);
    EXPECT_EQ(settings.ReadInteger("ZORET", "windowwidth", 0), 700);
    EXPECT_EQ(settings.ReadInteger("ZORET", "windowmaximized", -1), 0);
    EXPECT_EQ(settings.ReadString("ZORET", "lastfolder", ""), pics) << "the older keys keep their meaning";

    // Next start: the same place, size and dividers.
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    FormMain = form.get();
    EXPECT_EQ(form->geometry(), placed);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    EXPECT_EQ(form->geometry().size(), placed.size());
    EXPECT_EQ(form->gbDriveFoldersFiles->width(), column);
    EXPECT_EQ(form->ShellTreeFolders->height(), tree);
    EXPECT_EQ(form->scbJpgOriginal->height(), original);

    // Maximised: the state and the size to go back to are both kept.
    form->showMaximized();
    QApplication::processEvents();
    Close();
    EXPECT_EQ(TIniFile(ini).ReadInteger("ZORET", "windowmaximized", -1), 1);
    EXPECT_EQ(TIniFile(ini).ReadInteger("ZORET", "windowwidth", 0), 700);
    form = std::make_unique<TFormMain>(exe);
    form->Helper().SetWaitForWork(true);
    FormMain = form.get();
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form->normalGeometry().size(), placed.size());
}

TEST_F(DesktopWindowTest, FirstStartAndLostScreensOpenCentred)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    for (const std::string& layout :
         {std::string(), std::string("windowleft=") + std::to_string(avail.right() + 500) +
                             "\nwindowtop=10\nwindowwidth=700\nwindowheight=500\nwindowmaximized=0\n"
                             "splitleft=200\nsplitfolders=100\nsplitpictures=100\n",
          std::string("windowleft=10\nwindowtop=10\nwindowwidth=abc\n"),
          std::string("windowleft=abc\nwindowtop=10\nwindowwidth=700\nwindowheight=500\nwindowmaximized=0\n"
                      "splitleft=200\nsplitfolders=100\nsplitpictures=100\n")}) {
        WriteTextFile(root + "/bin/zoret.ini", "[ZORET]\nlastfolder=" + pics + "\n" + layout);
        TFormMain f(exe);
        const QRect r = f.geometry();
        EXPECT_EQ(r, DefaultWindowRect(avail, QSize(626, 456 + f.mmMainMenu->sizeHint().height()))) << layout;
        EXPECT_LE(std::abs(r.center().x() - avail.center().x()), 1) << layout;
        EXPECT_LE(std::abs(r.center().y() - avail.center().y()), 1) << layout;
    }
}

TEST_F(DesktopWindowTest, OpenPathShowsAPictureInItsFolderAsIfClicked)
{
    // The folders exist before the program starts, as a file manager's do
    // (the tree reads folders in the background and goes by what it read).
    QDir(dir.path()).mkpath("other/deeper");
    const std::string other = root + "/other";
    TFormMain& f = Open();
    WriteTestJpeg(other + "/a.jpg", {32, 16});
    WriteTestJpeg(other + "/photo.JPG", {64, 48});
    WriteTestJpeg(other + "/z.jpeg", {16, 16});

    f.OpenPath(other + "/photo.JPG");
    EXPECT_EQ(f.TreePath(), other);
    EXPECT_EQ(f.lbFiles->Directory(), other);
    ASSERT_EQ(f.lbFiles->ItemIndex(), 1);
    EXPECT_EQ(f.lbFiles->FileName(), other + "/photo.JPG");
    ASSERT_NE(f.Helper().Original(), nullptr);
    EXPECT_EQ(f.Helper().Original()->Width(), 64);

    // A relative path counts from the current folder, untidy parts and all.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    f.OpenPath("other/deeper/../a.jpg");
    QDir::setCurrent(cwd);
    EXPECT_EQ(f.lbFiles->FileName(), other + "/a.jpg");
    EXPECT_EQ(f.Helper().Original()->Width(), 32);

    // A picture whose name starts with a dot, which the list leaves out,
    // joins the list and is selected: the save proposal has its name.
    WriteTestJpeg(other + "/.hidden.jpg", {24, 8});
    f.OpenPath(other + "/.hidden.jpg");
    EXPECT_EQ(f.lbFiles->FileName(), other + "/.hidden.jpg");
    ASSERT_NE(f.Helper().Original(), nullptr);
    EXPECT_EQ(f.Helper().Original()->Width(), 24);

    // A folder opens that folder, with nothing loaded.
    f.OpenPath(other + "/deeper/");
    EXPECT_EQ(f.TreePath(), other + "/deeper");
    EXPECT_EQ(f.lbFiles->Directory(), other + "/deeper");
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1);
    EXPECT_EQ(f.Helper().Original(), nullptr);
}

TEST_F(DesktopWindowTest, OpenPathReportsWhatChoosingSuchAFileReports)
{
    TFormMain& f = Open();
    WriteTextFile(pics + "/broken.jpg", "not a picture at all");
    WriteTextFile(pics + "/notes.txt", "text");
    WriteTestJpeg(pics + "/good.jpg", {16, 16});

    // A listed file that is no picture: the very message a click gives.
    f.lbFiles->Update();
    f.lbFiles->SetItemIndex(0);
    ASSERT_EQ(f.lbFiles->ItemName(0), "broken.jpg");
    const std::string clicked = Status();
    ASSERT_FALSE(clicked.empty());
    f.OpenPath(pics + "/good.jpg");
    ASSERT_NE(f.Helper().Original(), nullptr);
    f.OpenPath(pics + "/broken.jpg");
    EXPECT_EQ(Status(), clicked);
    EXPECT_EQ(f.Helper().Original(), nullptr);

    // Missing files and files the list does not show: the engine's message
    // for loading them; the window goes on working.
    for (const std::string& path : {pics + "/gone.jpg", pics + "/notes.txt", root + "/no/such/folder/x.jpg"}) {
        f.OpenPath(path);
        const std::string reported = Status();
        EXPECT_FALSE(reported.empty()) << path;
        EXPECT_EQ(f.Helper().Original(), nullptr) << path;
        f.Helper().LoadFile(path);
        EXPECT_EQ(Status(), reported) << path;
    }
    EXPECT_EQ(f.lbFiles->Directory(), pics) << "a missing folder leaves the list where it was";
    f.OpenPath(pics + "/good.jpg");
    EXPECT_NE(f.Helper().Original(), nullptr);
}

TEST_F(DesktopWindowTest, DropsOpenPicturesAndFoldersAndRefuseEverythingElse)
{
    QDir(dir.path()).mkpath("drop/sub");
    TFormMain& f = OpenShown();
    const std::string drop = root + "/drop";
    WriteTestJpeg(drop + "/one.jpg", {24, 16});
    WriteTestJpeg(drop + "/two.jpg", {40, 16});
    WriteTextFile(drop + "/notes.txt", "text");
    WriteTextFile(drop + "/shot.png", "png");
    WriteTestJpeg(pics + "/start.jpg", {16, 16});
    f.OpenPath(pics + "/start.jpg");
    ASSERT_NE(f.Helper().Original(), nullptr);

    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<QUrl> urls;
        std::string opens;  // empty: refused
        std::vector<std::string> offered = {};  // to the mass conversion
    } cases[] = {
        {"a JPEG", {drop + "/two.jpg"}, {}, drop + "/two.jpg"},
        {"several", {drop + "/one.jpg", drop + "/two.jpg"}, {}, drop + "/one.jpg", {"one.jpg", "two.jpg"}},
        {"two folders", {drop + "/two.jpg", pics + "/start.jpg", drop + "/one.jpg"}, {}, drop + "/two.jpg",
         {"two.jpg", "one.jpg"}},
        {"other files first", {drop + "/notes.txt", drop + "/two.jpg"}, {}, drop + "/two.jpg"},
        {"a folder", {drop + "/sub"}, {}, drop + "/sub"},
        {"a text file", {drop + "/notes.txt"}, {}, ""},
        {"a PNG", {drop + "/shot.png"}, {}, ""},
        {"a missing file", {drop + "/gone.jpg"}, {}, ""},
        {"a web address", {}, {QUrl("https://zoret-kantrel.example/photo.jpg")}, ""},
    };
    // The drop lands on the picture pane, as a user's would: the window
    // takes it for all of its controls.
    QWidget* over = f.scbJpgAltered->viewport();
    const QPoint at = over->mapTo(&f, over->rect().center());
    for (const Case& c : cases) {
        f.OpenPath(pics + "/start.jpg");
        std::unique_ptr<QMimeData> mime(Urls(c.files, c.urls));
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.windowHandle(), &enter);
        const std::vector<std::string> targets = f.DropTargets(mime.get());
        EXPECT_EQ(targets.empty() ? std::string() : targets.front(), c.opens) << c.what;
        EXPECT_EQ(enter.isAccepted(), !c.opens.empty()) << c.what;
        if (enter.isAccepted()) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << c.what << ": the files stay where they are";
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.windowHandle(), &dropped);
        if (c.opens.empty()) {
            EXPECT_EQ(f.lbFiles->FileName(), pics + "/start.jpg") << c.what << " changes nothing";
            EXPECT_NE(f.Helper().Original(), nullptr) << c.what;
        } else if (c.opens == drop + "/sub") {
            EXPECT_EQ(f.lbFiles->Directory(), c.opens);
        } else {
            EXPECT_EQ(f.lbFiles->FileName(), c.opens) << c.what;
            EXPECT_NE(f.Helper().Original(), nullptr) << c.what;
        }
        EXPECT_TRUE(QFile::exists(QString::fromStdString(drop + "/one.jpg")));

        // Several pictures of one folder are offered for conversion, all
        // checked; one picture is only opened.
        const bool shown = f.FormMassConvert && f.FormMassConvert->isVisible();
        EXPECT_EQ(shown, !c.offered.empty()) << c.what;
        if (shown) {
            std::vector<std::string> listed;
            for (int i = 0; i < f.FormMassConvert->lvFiles->topLevelItemCount(); ++i) {
                listed.push_back(f.FormMassConvert->lvFiles->topLevelItem(i)->text(0).toStdString());
                EXPECT_EQ(f.FormMassConvert->lvFiles->topLevelItem(i)->checkState(0), Qt::Checked);
            }
            EXPECT_EQ(listed, c.offered) << c.what;
            EXPECT_FALSE(f.FormMassConvert->Running()) << "nothing is converted before Start";
            f.FormMassConvert->hide();
        }
    }

    // Only a copy or a link is taken: a source that offers nothing but
    // moving is refused.
    std::unique_ptr<QMimeData> mime(Urls({drop + "/one.jpg"}));
    QDragEnterEvent moveOnly(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.windowHandle(), &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
}

TEST(DesktopIdentityTest, WindowsCarryTheDesktopEntrysNameAndTheProgramsIcon)
{
    ApplyDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), DesktopAppId);
    const QIcon icon = QGuiApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(64, 64).isNull());
}
