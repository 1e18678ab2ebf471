#pragma once
#include <QByteArray>
#include <QListWidget>

#include <set>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QTimer;

// Lists the regular files of one folder whose names match a mask ("*.jp*"
// by default, matched without regard to case; names starting with a dot are
// hidden files and are left out). Names are kept as the bytes the file system
// has, so a name that is not valid UTF-8 is still listed (shown with
// replacement characters) and its path still opens the file. The list
// follows its folder on the disk (see Refresh).
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    const std::string& Mask() const { return FMask; }
    void SetMask(const std::string& mask);

    // The folder shown: an absolute path without a trailing "/" (except the
    // root "/"); empty until a folder has been set.
    const std::string& Directory() const { return FDirectory; }
    // Reads the folder (relative paths count from the current folder) and
    // lists its files with none selected, then raises Change. Raises
    // EFileError, leaving the list as it was, when the folder cannot be read.
    void SetDirectory(const std::string& dir);
    // Reads the current folder again.
    void Update();
    // Brings the list in line with its folder on the disk: names that
    // appeared take their sorted places and names that went are removed,
    // while the selection, the current name and the scrolling stay. Change
    // is not raised: when the selected file went, the selection is cleared
    // and SelectedGone is raised instead, and when that name comes back
    // while nothing else has been selected it is selected again and
    // SelectedBack is raised. Names given to AddFileName stay while their
    // files exist. The list does this by itself shortly after its folder
    // changes; a folder that can no longer be read keeps its list, one that
    // is gone lists nothing.
    void Refresh();

    // Index of the selected file, or -1.
    int ItemIndex() const;
    void SetItemIndex(int i);
    // A listed file's name as bytes.
    std::string ItemName(int i) const;
    // The selected file's full path, or empty when none is selected.
    std::string FileName() const;
    // Adds a name at its sorted place (without reading the folder) unless
    // it is listed already, and gives its index. It stays listed, even when
    // the mask or a leading dot leaves it out of the folder's names, as long
    // as its file exists.
    int AddFileName(const std::string& name);
    // The index of a listed name, or -1.
    int IndexOf(const std::string& name) const;

    // The folder-listing functions (FolderListing.h) under the list's name.
    // The names in a folder that the mask admits, sorted; raises EFileError
    // when the folder cannot be read.
    static std::vector<std::string> ReadFolder(const std::string& dir, const std::string& mask);
    // Whether a name matches a mask ("*" and "?" wildcards), without regard
    // to the case of ASCII letters.
    static bool MatchesMask(const std::string& name, const std::string& mask);
    // An absolute folder path without "." or ".." parts, duplicate or
    // trailing "/".
    static std::string NormalizeFolder(const std::string& dir);

signals:
    // The selection changed, or the list was read anew (nothing selected).
    void Change();
    // Refresh found the selected file gone (the name as bytes), or back.
    void SelectedGone(const QByteArray& name);
    void SelectedBack(const QByteArray& name);
    // The user clicked the selected name again, or pressed Enter on it.
    void Reselect();

protected:
    // The user picks a file but never clears the selection: a click below
    // the last name, Ctrl+click or Ctrl+Space on the selected file leave it
    // selected. Only reading a folder (or SetItemIndex) clears it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill(const std::vector<std::string>& names);
    QListWidgetItem* NewItem(const std::string& name) const;
    // Watches the folder shown (and no other).
    void WatchFolder();

    std::string FMask = "*.jp*";
    std::string FDirectory;
    // Names given to AddFileName since the folder was set.
    std::set<std::string> FAdded;
    // The selected name that Refresh found gone, until another is selected.
    std::string FLostSelection;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FRefreshTimer = nullptr;
    bool FPressOnSelected = false;
    bool FRefreshing = false;
};
