/*
 * A folder-only tree over a file-system model rooted above "/"; its current index is the selected
 * folder and raises Change. Because the model reads folders in the background, revealing runs as a
 * retry loop. The model's load, layout and insert signals restart a short single-shot timer whose
 * timeout calls Reveal until it succeeds. Any user action through the mouse, the wheel, the keys
 * or the scroll bars ends it. FLoadedFolders records each folder the model reports read, which
 * Reveal needs before it counts as done.
 */
#include "FolderTree.h"

#include "FileNames.h"
#include "Zoret_utils.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

TFolderTree::TFolderTree(QWidget* parent) : QTreeView(parent)
{
    FModel = new QFileSystemModel(this);
    FModel->setObjectName(QStringLiteral("ShellTreeFoldersModel"));
    FModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    FModel->setRootPath(QStringLiteral("/"));
    // Before the view and its selection see the rows go (connected before
    // them): when the selected folder or one above it is deleted, the
    // selection would move to a neighbouring folder the user never chose.
    connect(FModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TFolderTree::FolderRowsGoing);
    setModel(FModel);
    // The view's root is the parent of "/", so "/" itself shows as the top row.
    setRootIndex(FModel->index(QStringLiteral("/")).parent());
    for (int c = 1; c < FModel->columnCount(); ++c)
        hideColumn(c);
    setHeaderHidden(true);
    setIndentation(19);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &TFolderTree::Change);

    FRevealTimer = new QTimer(this);
    FRevealTimer->setSingleShot(true);
    FRevealTimer->setInterval(50);
    // Each model signal restarts the 50 ms timer, so Reveal runs once the rows have stopped
    // changing for that long.
    connect(FRevealTimer, &QTimer::timeout, this, [this] {
        if (FRevealPending && Reveal())
            StopRevealing();
    });
    auto again = [this] {
        if (FRevealPending)
            FRevealTimer->start();
    };
    connect(FModel, &QFileSystemModel::directoryLoaded, this, [this, again](const QString& path) {
        FLoadedFolders.insert(path);
        again();
    });
    connect(FModel, &QAbstractItemModel::layoutChanged, this, again);
    connect(FModel, &QAbstractItemModel::rowsInserted, this, again);
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QAbstractSlider::actionTriggered, this, [this](int) { StopRevealing(); });
}

TFolderTree::~TFolderTree()
{
    StopRevealing();
    // The selection model and the rows go after this; their last signals
    // are not the tree's changes.
    disconnect(selectionModel(), nullptr, this, nullptr);
    blockSignals(true);
}

std::string TFolderTree::Path() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? FileNameFromQt(FModel->filePath(i)) : std::string();
}

bool TFolderTree::SetPath(const std::string& path)
{
    const std::string folder = RemovePathDelimiter(path);
    const QModelIndex i = FModel->index(FileNameToQt(folder));
    // A path the model does not know gives an invalid index, and the model's path for the index
    // must give back the same bytes as the one asked for.
    if (!i.isValid() || FileNameFromQt(FModel->filePath(i)) != folder)
        return false;
    // setCurrentIndex on the current index raises no currentChanged, so Change is emitted
    // directly.
    if (currentIndex() == i)
        emit Change();
    else
        setCurrentIndex(i);
    return true;
}

void TFolderTree::FolderRowsGoing(const QModelIndex& parent, int first, int last)
{
    // Walks up from the selected folder: if it or any folder above it is among the rows going,
    // their parent becomes current. With /a/b selected and a removed from /, / becomes current.
    for (QModelIndex i = currentIndex(); i.isValid(); i = i.parent()) {
        if (i.parent() == parent && i.row() >= first && i.row() <= last) {
            // The nearest folder that stays, as a file manager goes up.
            setCurrentIndex(parent);
            return;
        }
    }
}

void TFolderTree::RevealPath()
{
    // Set first, because the timer's handler retries only while this is set.
    FRevealPending = true;
    if (Reveal())
        StopRevealing();
    else
        FRevealTimer->start();  // again once the folders above it are read and sorted
}

bool TFolderTree::Reveal()
{
    const QModelIndex i = currentIndex();
    if (!i.isValid())
        return false;
    bool listed = true;
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) {
        expand(p);
        // Every folder above must have been reported read, not just expanded, before a reveal
        // counts as done.
        listed = listed && FLoadedFolders.contains(FModel->filePath(p));
    }
    scrollTo(i, QAbstractItemView::PositionAtTop);
    const QRect r = visualRect(i);
    // Its row must also lie with its centre inside the visible area.
    return listed && r.isValid() && viewport()->rect().contains(r.center());
}

void TFolderTree::StopRevealing()
{
    FRevealPending = false;
    FRevealTimer->stop();
}

void TFolderTree::mousePressEvent(QMouseEvent* event)
{
    // Any click ends revealing, as do wheel turns and key presses below.
    StopRevealing();
    QTreeView::mousePressEvent(event);
}

void TFolderTree::wheelEvent(QWheelEvent* event)
{
    StopRevealing();
    QTreeView::wheelEvent(event);
}

void TFolderTree::keyPressEvent(QKeyEvent* event)
{
    StopRevealing();
    QTreeView::keyPressEvent(event);
}
