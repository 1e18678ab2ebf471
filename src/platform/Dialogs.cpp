#include "Dialogs.h"

#include "FileNames.h"
#include "Zoret_uStrsSaveDialog.h"
#include "Zoret_utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QMessageBox>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (true) {
        size_t j = s.find(sep, i);
        out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return out;
}

QString Title(const QWidget* parent)
{
    if (parent && !parent->window()->windowTitle().isEmpty())
        return parent->window()->windowTitle();
    return QApplication::applicationName();
}

// Icons and type names from the name alone: the dialog never opens an entry
// to guess what it holds (which can block for good on a device or a pipe,
// /proc/kmsg for one).
class TNameOnlyIconProvider : public QFileIconProvider {
public:
    TNameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QFileIconProvider::icon(Drive);
        if (info.isDir())
            return QFileIconProvider::icon(Folder);
        return QFileIconProvider::icon(File);
    }
    QString type(const QFileInfo& info) const override
    {
        // Folders, links and the rest are named without reading; files
        // would be read to guess their type.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }
};

class TQtDialogs : public TDialogService {
public:
    bool ExecuteSave(QWidget* parent, TSaveDialog& dlg) override
    {
        QFileDialog fd(parent, QString::fromStdString(dlg.Title));
        const QStringList filters = PrepareSaveDialog(fd, dlg);
        std::string chosen;
        while (true) {
            if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
                return false;
            chosen = FileNameFromQt(fd.selectedFiles().first());
            const std::string refusal = SaveTargetRefusal(chosen, dlg.Lang);
            if (refusal.empty())
                break;
            // Refused: say why and let the user choose again.
            QMessageBox::warning(&fd, fd.windowTitle(), FileNameToQt(refusal));
            fd.selectFile(fd.selectedFiles().first());
        }
        dlg.FileName = chosen;
        const int idx = filters.indexOf(fd.selectedNameFilter());
        if (idx >= 0)
            dlg.FilterIndex = idx + 1;
        return true;
    }

    void ShowError(QWidget* parent, const std::string& text) override
    {
        QMessageBox::critical(parent, Title(parent), QString::fromStdString(text));
    }

    void ShowMessage(QWidget* parent, const std::string& text) override
    {
        QMessageBox::information(parent, Title(parent), QString::fromStdString(text));
    }
};

TDialogService* g_service = nullptr;
}  // namespace

std::string SaveTargetRefusal(const std::string& path, TLang lang)
{
    std::string folder = FolderOfPath(path);
    if (folder.empty())
        folder = ".";
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folder + "\n" + SaveDialogMsg(msSaveFolderMissing, lang);
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return path + "\n" + SaveDialogMsg(msSaveIsFolder, lang);
        if (!S_ISREG(st.st_mode))
            return path + "\n" + SaveDialogMsg(msSaveNotAFile, lang);
        // Read-only: no write permission for anyone (which even the
        // superuser respects here), or none for this user.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
            return path + "\n" + SaveDialogMsg(msSaveReadOnly, lang);
    }
    return std::string();
}

const QAbstractFileIconProvider* NameOnlyIconProvider()
{
    static TNameOnlyIconProvider provider;
    return &provider;
}

QStringList PrepareSaveDialog(QFileDialog& fd, const TSaveDialog& dlg)
{
    // Qt's own dialog, so that its list is drawn with the provider below.
    fd.setOption(QFileDialog::DontUseNativeDialog, true);
    fd.setIconProvider(const_cast<QAbstractFileIconProvider*>(NameOnlyIconProvider()));
    fd.setAcceptMode(QFileDialog::AcceptSave);
    fd.setFileMode(QFileDialog::AnyFile);
    fd.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!dlg.InitialDir.empty())
        fd.setDirectory(FileNameToQt(dlg.InitialDir));
    const QStringList filters = QtFilterOf(dlg.Filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    if (!filters.isEmpty()) {
        fd.setNameFilters(filters);
        int i = dlg.FilterIndex - 1;
        if (i >= 0 && i < filters.size())
            fd.selectNameFilter(filters[i]);
    }
    if (!dlg.DefaultExt.empty())
        fd.setDefaultSuffix(QString::fromStdString(dlg.DefaultExt));
    // A name with a folder opens the dialog in that folder.
    if (!dlg.FileName.empty())
        fd.selectFile(FileNameToQt(dlg.FileName));
    return filters;
}

TDialogService& Dialogs()
{
    static TQtDialogs standard;
    return g_service ? *g_service : standard;
}

void SetDialogs(TDialogService* service)
{
    g_service = service;
}

bool TSaveDialog::Execute(QWidget* parent)
{
    return Dialogs().ExecuteSave(parent, *this);
}

QString QtFilterOf(const std::string& filter)
{
    if (filter.empty())
        return QString();
    std::vector<std::string> parts = Split(filter, '|');
    QStringList entries;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const std::string& p : Split(parts[i + 1], ';')) {
            QString q = QString::fromStdString(p).trimmed();
            if (q.isEmpty())
                continue;
            if (q == QLatin1String("*.*") || q == QLatin1String("*")) {
                patterns << QStringLiteral("*");
                continue;
            }
            for (const QString& v : {q, q.toLower(), q.toUpper()})
                if (!patterns.contains(v))
                    patterns << v;
        }
        entries << QString::fromStdString(parts[i]) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}
