#pragma once
#include <QListWidget>

#include <string>
#include <vector>

// Lists the regular files of one folder whose names match a mask ("*.jp*"
// by default, matched without regard to case; names starting with a dot are
// hidden files and are left out). Names are kept as the bytes the file system
// has, so a name that is not valid UTF-8 is still listed (shown with
// replacement characters) and its path still opens the file.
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

    // Index of the selected file, or -1.
    int ItemIndex() const;
    void SetItemIndex(int i);
    // A listed file's name as bytes.
    std::string ItemName(int i) const;
    // The selected file's full path, or empty when none is selected.
    std::string FileName() const;
    // Adds a name to the list (without reading the folder).
    void AddFileName(const std::string& name);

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

protected:
    // The user picks a file but never clears the selection: a click below
    // the last name, Ctrl+click or Ctrl+Space on the selected file leave it
    // selected. Only reading a folder (or SetItemIndex) clears it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void Fill(const std::vector<std::string>& names);

    std::string FMask = "*.jp*";
    std::string FDirectory;
};
