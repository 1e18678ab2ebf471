/*
 * Shows the matching regular files of one folder, each item keeping its name's bytes under a data
 * role beside the decoded text it displays. SetDirectory reads the folder, watches it and rebuilds
 * the items. Each change the watcher reports restarts a single-shot timer that runs Refresh, which
 * merges a fresh listing into the items in place. FAdded keeps names from AddFileName across
 * refreshes, and FLostSelection holds a selected name that vanished so that it can be selected
 * again. The user can pick a name but never clear one, and picking the selected one again raises
 * Reselect.
 */
#include "FileListBox.h"

#include "Exceptions.h"
#include "FolderListing.h"
#include "OsUtils.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <sys/stat.h>

namespace {
// ItemName reads names from this role, since the shown text need not convert back to the same
// bytes.
constexpr int NameRole = Qt::UserRole + 1;
// A copy of many files changes the folder many times: the list is read once
// they pause this long.
constexpr int RefreshDelayMs = 150;

}  // namespace

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // A selection the user or the program made replaces a lost one.
        FLostSelection.clear();
        emit Change();
    });
    FWatcher = new QFileSystemWatcher(this);
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setSingleShot(true);
    FRefreshTimer->setInterval(RefreshDelayMs);
    // Every change restarts the timer, so a burst of changes less than 150 ms apart leads to one
    // Refresh, 150 ms after the last.
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, FRefreshTimer, qOverload<>(&QTimer::start));
    connect(FRefreshTimer, &QTimer::timeout, this, &TFileListBox::Refresh);
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const
{
    // An invalid index, as from a click below the last name, changes nothing, so the selection
    // stays.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
    // Any command carrying a Deselect or Toggle flag is dropped whole; the others, such as a plain
    // click's, pass as the base view gives them.
    if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void TFileListBox::SetMask(const std::string& mask)
{
    FMask = mask;
}

bool TFileListBox::MatchesMask(const std::string& name, const std::string& mask)
{
    return NameMatchesMask(name, mask);
}

std::string TFileListBox::NormalizeFolder(const std::string& dir)
{
    return NormalizeFolderPath(dir);
}

std::vector<std::string> TFileListBox::ReadFolder(const std::string& dir, const std::string& mask)
{
    return ReadFolderNames(dir, mask);
}

void TFileListBox::Fill(const std::vector<std::string>& names)
{
    {
        // With signals blocked, the clearing and adding raise nothing; a single Change follows
        // once the list is complete.
        QSignalBlocker block(this);
        clear();
        for (const std::string& n : names)
            addItem(NewItem(n));
        setCurrentRow(-1);
        clearSelection();
    }
    FAdded.clear();
    FLostSelection.clear();
    emit Change();
}

void TFileListBox::SetDirectory(const std::string& dir)
{
    std::string folder = NormalizeFolder(dir);
    // The read, which can raise EFileError, comes before the folder, the watch or the items
    // change, so a failure leaves all of them as they were.
    std::vector<std::string> names = ReadFolder(folder, FMask);
    FDirectory = folder;
    WatchFolder();
    Fill(names);
}

void TFileListBox::WatchFolder()
{
    // A refresh already queued is dropped, since SetDirectory rebuilds the list from a fresh read
    // right after this.
    FRefreshTimer->stop();
    const QStringList watched = FWatcher->directories();
    const QString folder = QFile::decodeName(QByteArray::fromStdString(FDirectory));
    if (watched.size() == 1 && watched.first() == folder)
        return;
    if (!watched.isEmpty())
        FWatcher->removePaths(watched);
    // A folder that cannot be watched (no room for another watch, a file
    // system that tells nothing) is still read when it is set or refreshed.
    FWatcher->addPath(folder);
}

void TFileListBox::Refresh()
{
    if (FDirectory.empty())
        return;
    if (FRefreshing) {
        // Called again from what a refresh announced: once it is over.
        FRefreshTimer->start();
        return;
    }
    FRefreshing = true;
    // Clears FRefreshing on every way out of Refresh, including the early returns and a thrown
    // exception.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{FRefreshing};
    std::vector<std::string> names;
    try {
        names = ReadFolder(FDirectory, FMask);
    } catch (const EFileError&) {
        // A folder that is gone falls through with no names read, so the merge below removes every
        // item that FAdded does not keep.
        if (IsFolder(FDirectory))
            return;  // there, but not readable now: the list stays
    }
    // A watch ends when its folder is removed or replaced; one made again
    // under the same name is watched anew.
    if (FWatcher->directories().isEmpty() && IsFolder(FDirectory))
        FWatcher->addPath(QFile::decodeName(QByteArray::fromStdString(FDirectory)));
    const std::string prefix = FDirectory == "/" ? FDirectory : FDirectory + "/";
    // A name from AddFileName for which IsRegularFile fails is forgotten for good; the rest join
    // the names read, even where the mask or a leading dot kept them out.
    for (auto it = FAdded.begin(); it != FAdded.end();) {
        if (!IsRegularFile(prefix + *it)) {
            it = FAdded.erase(it);
            continue;
        }
        names.push_back(*it);
        ++it;
    }
    std::sort(names.begin(), names.end(), ListingOrderLess);
    // An added name may also be among those read. ListingOrderLess ranks two names equal only when
    // their bytes are equal, so after sorting such duplicates sit side by side and unique keeps
    // one.
    names.erase(std::unique(names.begin(), names.end()), names.end());

    // The selected name and the top visible name are taken by name before the merge, because rows
    // shift as items are inserted and removed.
    const int selectedRow = ItemIndex();
    const std::string selected = selectedRow >= 0 ? ItemName(selectedRow) : std::string();
    const bool scrolled = verticalScrollBar()->value() > 0;
    const QListWidgetItem* topItem = itemAt(0, 0);
    const std::string top = topItem ? ItemName(row(topItem)) : std::string();
    bool gone = false, back = false;
    {
        QSignalBlocker block(this);
        // Both are in listing order: one pass removes what went and inserts
        // what came, and leaves every other item (and its selection) alone.
        int at = 0;
        size_t next = 0;
        // Merges two lists in listing order. For items [a, c] and names [a, b]: a matches both; c
        // comes after b, so b is inserted before c; with the names used up, c is removed, leaving
        // [a, b].
        while (at < count() || next < names.size()) {
            const std::string listed = at < count() ? ItemName(at) : std::string();
            if (at < count() && next < names.size() && listed == names[next]) {
                ++at;
                ++next;
            } else if (at < count() && (next == names.size() || ListingOrderLess(listed, names[next]))) {
                gone = gone || (!selected.empty() && listed == selected);
                delete takeItem(at);
            } else {
                insertItem(at++, NewItem(names[next++]));
            }
        }
        if (gone) {
            setCurrentRow(-1);
            clearSelection();
        } else if (selected.empty() && IndexOf(FLostSelection) >= 0) {
            setCurrentRow(IndexOf(FLostSelection));
            back = true;
        }
        if (scrolled && IndexOf(top) >= 0)
            scrollToItem(item(IndexOf(top)), QAbstractItemView::PositionAtTop);
    }
    // The signals go out after the blocker ends, so listeners see the merged list and its final
    // selection.
    if (gone) {
        FLostSelection = selected;
        emit SelectedGone(QByteArray::fromStdString(selected));
    } else if (back) {
        const std::string name = std::exchange(FLostSelection, std::string());
        emit SelectedBack(QByteArray::fromStdString(name));
    }
}

int TFileListBox::IndexOf(const std::string& name) const
{
    if (name.empty())
        return -1;
    for (int i = 0; i < count(); ++i)
        if (ItemName(i) == name)
            return i;
    return -1;
}

void TFileListBox::Update()
{
    // Rebuilds the list from a fresh read, so unlike Refresh it clears the selection, forgets the
    // names from AddFileName and raises Change; before any folder is set it does nothing.
    if (!FDirectory.empty())
        SetDirectory(FDirectory);
}

int TFileListBox::ItemIndex() const
{
    const QList<QListWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? -1 : row(sel.first());
}

void TFileListBox::SetItemIndex(int i)
{
    if (i < 0 || i >= count()) {
        setCurrentRow(-1);
        clearSelection();
    } else {
        setCurrentRow(i);
    }
}

std::string TFileListBox::ItemName(int i) const
{
    const QListWidgetItem* it = item(i);
    return it ? it->data(NameRole).toByteArray().toStdString() : std::string();
}

std::string TFileListBox::FileName() const
{
    int i = ItemIndex();
    if (i < 0 || FDirectory.empty())
        return std::string();
    return (FDirectory == "/" ? FDirectory : FDirectory + "/") + ItemName(i);
}

QListWidgetItem* TFileListBox::NewItem(const std::string& name) const
{
    QByteArray bytes = QByteArray::fromStdString(name);
    auto* it = new QListWidgetItem(QFile::decodeName(bytes));
    it->setData(NameRole, bytes);
    return it;
}

// The name is not checked against the disk here. One left out of FAdded and absent from the folder
// leaves the list at the next Refresh; one in FAdded stays only while its file does.
int TFileListBox::AddFileName(const std::string& name)
{
    // A name the folder's listing leaves out is kept by Refresh itself.
    if (name.empty() || name[0] == '.' || !MatchesMask(name, FMask))
        FAdded.insert(name);
    const int listed = IndexOf(name);
    if (listed >= 0)
        return listed;
    // The items are in listing order: the first one after the name.
    int lo = 0, hi = count();
    // Lower-bound search with ListingOrderLess. For items [a, c, d] and name b: mid 1 gives c, not
    // before b, so hi becomes 1; mid 0 gives a, before b, so lo becomes 1, and b goes in at row 1.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (ListingOrderLess(ItemName(mid), name))
            lo = mid + 1;
        else
            hi = mid;
    }
    {
        // A row inserted before the selected one moves the selection, which
        // the view reports as a change; the same file stays selected.
        QSignalBlocker block(this);
        insertItem(lo, NewItem(name));
    }
    return lo;
}

void TFileListBox::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    // This is taken before the base view handles the press, which may select the row. Only a plain
    // left press on a row already selected can count as a reselect.
    FPressOnSelected = event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier) &&
                       at.isValid() && selectionModel()->isSelected(at);
    QListWidget::mousePressEvent(event);
}

void TFileListBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    const bool again = FPressOnSelected && event->button() == Qt::LeftButton && at.isValid() &&
                       selectionModel()->isSelected(at);
    FPressOnSelected = false;
    QListWidget::mouseReleaseEvent(event);
    if (again)
        emit Reselect();
}

void TFileListBox::keyPressEvent(QKeyEvent* event)
{
    // Checked before the base view moves the current row, so Enter counts only when the current
    // row is the selected one; Enter with Ctrl or Alt never counts.
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && ItemIndex() >= 0 &&
                       currentRow() == ItemIndex();
    QListWidget::keyPressEvent(event);
    if (enter)
        emit Reselect();
}
