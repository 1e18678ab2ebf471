#pragma once
#include <QObject>
#include <QStringList>

#include "Zoret_uStrs.h"

#include <string>

class QAbstractFileIconProvider;
class QFileDialog;
class QSize;
class QWidget;

// The settings of a save-file dialog, kept between showings. Paths are
// bytes as the file system has them.
class TSaveDialog : public QObject {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* parent = nullptr) : QObject(parent) {}

    std::string Title;
    std::string InitialDir;
    // Proposed name (in) and chosen full path (out).
    std::string FileName;
    // Pairs of description and patterns, all separated by "|"; patterns are
    // separated by ";" ("JPG|*.JPG;*.JPEG|*.*|*.*").
    std::string Filter;
    // 1-based index of the filter in use (in and out).
    int FilterIndex = 1;
    // Extension (without dot) added to a typed name that has none.
    std::string DefaultExt;
    // The language of the dialog's own messages.
    TLang Lang = lgPTBR;
    // The dialog's size: the one it opens at (0 x 0: a size that shows
    // the columns of its list whole), and afterwards the one the user left
    // it at, when the user changed it.
    int Width = 0;
    int Height = 0;

    // Shows the dialog through the program's dialog service; true when the
    // user confirmed a file name, which is then in FileName.
    bool Execute(QWidget* parent);
};

// Everything the program asks the user through standard dialogs. The
// program shows them through Dialogs(); tests install their own service to
// answer them.
class TDialogService {
public:
    virtual ~TDialogService() = default;
    // Runs a save dialog; true and dlg.FileName / dlg.FilterIndex set when
    // the user confirmed a name.
    virtual bool ExecuteSave(QWidget* parent, TSaveDialog& dlg) = 0;
    // The standard error box, with the error's message.
    virtual void ShowError(QWidget* parent, const std::string& text) = 0;
    // A plain message box with an OK button.
    virtual void ShowMessage(QWidget* parent, const std::string& text) = 0;
    // A question with Yes and No buttons (Yes the default); true for Yes.
    virtual bool AskYesNo(QWidget* parent, const std::string& text) = 0;
};

// The dialog service in use: the one installed with SetDialogs, or the
// standard Qt dialogs.
TDialogService& Dialogs();
// Installs a service (not owned); nullptr restores the standard dialogs.
void SetDialogs(TDialogService* service);

// Why the save dialog refuses a chosen path, or "" when it takes it: the
// folder must exist, and an existing file must be a file that may be
// written (not a read-only one). The reason is in the language given.
std::string SaveTargetRefusal(const std::string& path, TLang lang);

// Sets up Qt's save dialog from the settings: its options, filters, default
// extension and proposed name (a name with a folder opens it there). The
// dialog draws its list with NameOnlyIconProvider. Returns the filters in
// Qt's form.
QStringList PrepareSaveDialog(QFileDialog& fd, const TSaveDialog& dlg);
// Widens the columns of the dialog's detail list (size, type, date) to
// hold their header and the texts they show, and gives the name column the
// rest of the list's width. Called once the dialog is laid out, and again
// when a folder has been read.
void FitSaveDialogColumns(QFileDialog& fd);
// The size at which the dialog shows its list's columns whole (the name
// column wide enough for a long name), at least its own size hint, at most
// the screen's available area.
QSize SaveDialogDefaultSize(QFileDialog& fd);
// An icon provider that tells entries apart by their kind and name only,
// never by reading them.
const QAbstractFileIconProvider* NameOnlyIconProvider();

// A dialog filter in Qt's form: "JPG (*.JPG *.JPEG *.jpg *.jpeg)" entries
// separated by ";;", every pattern also in lower and upper case, "*.*"
// matching every name.
QString QtFilterOf(const std::string& filter);
