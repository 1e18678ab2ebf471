#include "Dialogs.h"

#include "Zoret_utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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

QString FromBytes(const std::string& s)
{
    return QFile::decodeName(QByteArray::fromStdString(s));
}

QString Title(const QWidget* parent)
{
    if (parent && !parent->window()->windowTitle().isEmpty())
        return parent->window()->windowTitle();
    return QApplication::applicationName();
}

class TQtDialogs : public TDialogService {
public:
    bool ExecuteSave(QWidget* parent, TSaveDialog& dlg) override
    {
        QFileDialog fd(parent, QString::fromStdString(dlg.Title));
        fd.setAcceptMode(QFileDialog::AcceptSave);
        fd.setFileMode(QFileDialog::AnyFile);
        fd.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (!dlg.InitialDir.empty())
            fd.setDirectory(FromBytes(dlg.InitialDir));
        const QStringList filters = QtFilterOf(dlg.Filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
        if (!filters.isEmpty()) {
            fd.setNameFilters(filters);
            int i = dlg.FilterIndex - 1;
            if (i >= 0 && i < filters.size())
                fd.selectNameFilter(filters[i]);
        }
        if (!dlg.DefaultExt.empty())
            fd.setDefaultSuffix(QString::fromStdString(dlg.DefaultExt));
        if (!dlg.FileName.empty())
            fd.selectFile(FromBytes(dlg.FileName));
        std::string chosen;
        while (true) {
            if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
                return false;
            chosen = QFile::encodeName(fd.selectedFiles().first()).toStdString();
            const std::string refusal = SaveTargetRefusal(chosen);
            if (refusal.empty())
                break;
            // Refused: say why and let the user choose again.
            QMessageBox::warning(&fd, fd.windowTitle(), QFile::decodeName(QByteArray::fromStdString(refusal)));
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

std::string SaveTargetRefusal(const std::string& path)
{
    std::string folder = FolderOfPath(path);
    if (folder.empty())
        folder = ".";
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folder + "\nThe folder does not exist. Check the path and try again.";
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return path + "\nThis is a folder, not a file.";
        // Read-only: no write permission for anyone (which even the
        // superuser respects here), or none for this user.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
            return path + "\nThis file is read-only. Choose another name.";
    }
    return std::string();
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
