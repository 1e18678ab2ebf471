// The main window's side of the desktop: opening a path given from outside
// (command line, drop) and keeping the window's layout between runs.
#include "Zoret_uMain.h"

#include "FileListBox.h"
#include "FileNames.h"
#include "FolderTree.h"
#include "IniFile.h"
#include "Zoret_uSettings.h"
#include "OsUtils.h"
#include "Zoret_uDesktop.h"
#include "Zoret_utils.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QMenuBar>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace {
enum {
    kLeft = TZoretSettings::lyLeft,
    kTop = TZoretSettings::lyTop,
    kWidth = TZoretSettings::lyWidth,
    kHeight = TZoretSettings::lyHeight,
    kMaximized = TZoretSettings::lyMaximized,
    kSplitLeft = TZoretSettings::lySplitLeft,
    kSplitFolders = TZoretSettings::lySplitFolders,
    kSplitPictures = TZoretSettings::lySplitPictures
};


// The size the window is designed at: 626 x 456 below the menu bar.
QSize DesignSize(const TFormMain& f)
{
    return QSize(626, 456 + f.mmMainMenu->sizeHint().height());
}
}  // namespace

void TFormMain::OpenPath(const std::string& path)
{
    if (path.empty() || !FHelper)
        return;
    const std::string full = TFileListBox::NormalizeFolder(path);
    if (IsFolder(full)) {
        SetTreePath(AddPathDelimiter(full));
        ShellTreeFolders->RevealPath();
        return;
    }
    const size_t slash = full.find_last_of('/');
    const std::string folder = full.substr(0, std::max<size_t>(slash, 1));
    const std::string name = full.substr(slash + 1);
    if (IsFolder(folder)) {
        try {
            SetTreePath(AddPathDelimiter(folder));
        } catch (...) {
            // An unreadable folder: the engine's message below says why.
        }
        ShellTreeFolders->RevealPath();
        if (lbFiles->Directory() == folder) {
            int found = -1;
            for (int i = 0; i < lbFiles->count() && found < 0; ++i)
                if (lbFiles->ItemName(i) == name)
                    found = i;
            // A picture the list leaves out because its name starts with a
            // dot joins the list, so that it is selected and saved like any.
            const std::string visible = name.substr(std::min(name.find_first_not_of('.'), name.size()));
            if (found < 0 && name[0] == '.' && IsRegularFile(full) && !visible.empty() &&
                TFileListBox::MatchesMask(visible, lbFiles->Mask())) {
                found = lbFiles->AddFileName(name);
            }
            if (found >= 0) {
                lbFiles->SetItemIndex(found);  // loads it, as a click does
                lbFiles->scrollToItem(lbFiles->item(found));
                return;
            }
        } else {
            // The list still shows another folder (this one cannot be
            // read): none of its files stays selected, so that no save
            // proposal names one of them for this picture.
            lbFiles->SetItemIndex(-1);
        }
    }
    FHelper->LoadFile(full);
}

std::vector<std::string> TFormMain::DropTargets(const QMimeData* data) const
{
    std::vector<std::string> targets;
    if (!data || !data->hasUrls())
        return targets;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const std::string path = FileNameFromQt(url.toLocalFile());
        const size_t slash = path.find_last_of('/');
        if (IsFolder(path) ||
            (IsRegularFile(path) && TFileListBox::MatchesMask(path.substr(slash + 1), lbFiles->Mask())))
            targets.push_back(path);
    }
    return targets;
}

namespace {
// A drop is taken as a copy: the dropped files stay where they are, whatever
// the source offered.
template <class E>
void AcceptAsCopy(E* event, bool accept)
{
    if (accept && (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
        event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}
}  // namespace

void TFormMain::dragEnterEvent(QDragEnterEvent* event)
{
    AcceptAsCopy(event, !DropTargets(event->mimeData()).empty());
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event)
{
    AcceptAsCopy(event, !DropTargets(event->mimeData()).empty());
}

void TFormMain::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> targets = DropTargets(event->mimeData());
    AcceptAsCopy(event, !targets.empty());
    if (!event->isAccepted())
        return;
    activateWindow();
    OpenPath(targets.front());
    // Several pictures: the mass conversion is offered for those beside
    // the first (the window lists the files of one folder).
    if (!IsRegularFile(targets.front()))
        return;
    const size_t slash = targets.front().find_last_of('/');
    const std::string folder = targets.front().substr(0, slash + 1);
    std::vector<std::string> names;
    for (const std::string& t : targets)
        if (IsRegularFile(t) && t.compare(0, folder.size(), folder) == 0 && t.find('/', folder.size()) == std::string::npos)
            names.push_back(t.substr(folder.size()));
    if (names.size() > 1)
        ShowMassConvert(TFileListBox::NormalizeFolder(folder), names, 0);
}

void TFormMain::SaveWindowLayout()
{
    if (!FSettings || !FWasShown)
        return;  // never shown: nothing the user arranged
    const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    const TZoretSettings::TLayout values = {r.x(),
                           r.y(),
                           r.width(),
                           r.height(),
                           isMaximized() ? 1 : 0,
                           gbDriveFoldersFiles->width(),
                           ShellTreeFolders ? ShellTreeFolders->height() : 0,
                           scbJpgOriginal->height()};
    TZoretSettings(*FSettings).WriteLayout(values);
}

void TFormMain::RestoreWindowLayout()
{
    TZoretSettings::TLayout v{};
    const bool complete = TZoretSettings(*FSettings).Layout(v);

    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.push_back(s->availableGeometry());
    const QRect saved(v[kLeft], v[kTop], v[kWidth], v[kHeight]);
    if (complete && FitsAScreen(saved, screens)) {
        setGeometry(saved);
        FRestoredSplits = {v[kSplitLeft], v[kSplitFolders], v[kSplitPictures]};
        if (v[kMaximized] == 1)
            setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }

    // First start, or the screen it was left on is gone: centred, in the
    // proportions of the design, the left column and the folder tree
    // growing with it; the panes share the rest as usual.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize design = DesignSize(*this);
    const QRect r = screen ? DefaultWindowRect(screen->availableGeometry(), design) : QRect(QPoint(38, 39), design);
    setGeometry(r);
    const double scale = std::min(double(r.width()) / design.width(), double(r.height()) / design.height());
    FRestoredSplits = {int(185 * scale), int(152 * scale), -1};
}

void TFormMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FWasShown)
        return;
    FWasShown = true;
    // The column and the tree keep their size when the window grows; the
    // picture panes' divider is held until the window has settled.
    auto setFirst = [](QSplitter* s, int first) {
        const QList<int> sizes = s->sizes();
        if (first < 0 || sizes.size() != 2)
            return;
        s->setSizes({first, std::max(1, sizes[0] + sizes[1] - first)});
    };
    setFirst(splImagem, FRestoredSplits[0]);
    setFirst(splArquivos, FRestoredSplits[1]);
    ApplyRestoredPaneSplit();
    // The window manager may still resize the window once or twice while it
    // maps it; after that the panes follow the window's size again.
    if (FRestoredSplits[2] >= 0)
        QTimer::singleShot(1000, this, [this] { FRestoredSplits[2] = -1; });
    connect(splJpgs, &QSplitter::splitterMoved, this, [this] { FRestoredSplits[2] = -1; });
}

void TFormMain::ApplyRestoredPaneSplit()
{
    if (!FWasShown || FRestoredSplits[2] < 0 || !splJpgs)
        return;
    const QList<int> sizes = splJpgs->sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes[0] + sizes[1];
    const int original = std::clamp(FRestoredSplits[2], scbJpgOriginal->minimumHeight(),
                                    std::max(scbJpgOriginal->minimumHeight(), total - scbJpgAltered->minimumHeight()));
    splJpgs->setSizes({original, total - original});
}
