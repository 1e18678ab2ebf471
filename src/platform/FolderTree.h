#pragma once
#include <QSet>
#include <QString>
#include <QTreeView>

#include <string>

class QFileSystemModel;
class QTimer;

// The system's folders from the root down, hidden ones included, sorted by
// name and following changes on disk. The selected folder is a path of
// bytes as the file system spells it.
//
// The model reads folders in the background, so a folder set before the
// tree is shown is not in view at once: the tree brings its selected folder
// into view again whenever its rows settle, until that folder is shown with
// every folder above it read, or until the user does anything in the tree.
// Later changes on disk leave the tree where it is; when the selected folder
// is deleted, the folder that held it is selected.
class TFolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit TFolderTree(QWidget* parent = nullptr);
    ~TFolderTree() override;

    // The selected folder ("" for none).
    std::string Path() const;
    // Selects the folder; selecting the one already selected reports a
    // change all the same. False, with nothing changed, for a folder the
    // tree cannot show (missing, or a name that is not valid text).
    bool SetPath(const std::string& path);

    // Brings the selected folder into view now, and again as the folders
    // above it are read, until it is in view or the user acts. A new tree
    // is already revealing, so a folder set before it is shown gets there.
    void RevealPath();
    // True until the selected folder has been brought into view.
    bool RevealPending() const { return FRevealPending; }
    void StopRevealing();

signals:
    // The selected folder changed.
    void Change();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Folder rows about to go: a selected folder among them, or below
    // them, gives way to the folder that held them.
    void FolderRowsGoing(const QModelIndex& parent, int first, int last);
    // Expands the tree down to the selected folder and scrolls it to the
    // top; true when it is in view with every folder above it read.
    bool Reveal();

    QFileSystemModel* FModel = nullptr;
    QTimer* FRevealTimer = nullptr;
    bool FRevealPending = true;
    // The folders the model has read (it keeps them once read).
    QSet<QString> FLoadedFolders;
};
