#include "Dialogs.h"

#include "FileNames.h"
#include "Zoret_uStrsSaveDialog.h"
#include "Zoret_utils.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QMimeDatabase>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
const char* const WidensForColumns = "zoretWidensForColumns";
// The size the dialog gave itself (a size other than this is the user's).
const char* const OwnSize = "zoretOwnSize";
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
        // The size the user gives the dialog is kept, whatever the answer.
        struct TKeepSize {
            QFileDialog& fd;
            TSaveDialog& dlg;
            ~TKeepSize()
            {
                if (fd.size() != fd.property(OwnSize).toSize()) {
                    dlg.Width = fd.width();
                    dlg.Height = fd.height();
                }
            }
        } keepSize{fd, dlg};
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

    bool AskYesNo(QWidget* parent, const std::string& text) override
    {
        return QMessageBox::question(parent, Title(parent), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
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

namespace {
QRect AvailableArea(const QWidget& w)
{
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}


// Calls back each time the watched widget is shown.
class TCallOnShow : public QObject {
public:
    TCallOnShow(QWidget* watched, std::function<void()> shown) : QObject(watched), FShown(std::move(shown))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            FShown();
        return false;
    }

private:
    std::function<void()> FShown;
};

QTreeView* DetailList(QFileDialog& fd)
{
    return fd.findChild<QTreeView*>(QStringLiteral("treeView"));
}

enum { colName = 0, colSize, colType, colDate, colCount };

// The widths the columns need for texts the folder's entries may show,
// before (or besides) the entries read: a large size, the types of the
// pictures saved here and of a folder, a date late in the year.
int SampleWidth(QFileDialog& fd, const QTreeView& list, int col)
{
    const QFontMetrics fm(list.font());
    QStringList samples;
    switch (col) {
    case colName:
        samples << QString(32, QLatin1Char('n'));
        break;
    case colSize:
        for (const QLocale& l : {QLocale::system(), QLocale()})
            samples << l.formattedDataSize(qint64(1023.99 * 1024 * 1024));
        break;
    case colType: {
        const QMimeDatabase db;
        for (const char* name : {"x.jpg", "x.bmp", "x.png"}) {
            const QMimeType mime = db.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension);
            samples << (mime.comment().isEmpty() ? mime.name() : mime.comment());
        }
        if (fd.iconProvider())
            samples << fd.iconProvider()->type(QFileInfo(fd.directory().absolutePath()));
        break;
    }
    case colDate: {
        const QDateTime late(QDate(2026, 12, 28), QTime(23, 58));
        for (const QLocale& l : {QLocale::system(), QLocale()})
            samples << l.toString(late, QLocale::ShortFormat);
        break;
    }
    default:
        break;
    }
    int width = 0;
    for (const QString& text : samples)
        width = std::max(width, fm.horizontalAdvance(text));
    // The cell's own margins, and the icon beside a name.
    const int margin = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1) + 8;
    return width + margin + (col == colName ? list.iconSize().width() + 8 : 0);
}

// The width a column needs: its header, its samples and what it shows now.
int NeededWidth(QFileDialog& fd, QTreeView& list, int col)
{
    const QHeaderView* header = list.header();
    int width = std::max(header->sectionSizeHint(col), SampleWidth(fd, list, col));
    if (col != colName)
        width = std::max(width, static_cast<const QAbstractItemView&>(list).sizeHintForColumn(col));
    return width;
}
}  // namespace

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

    // The list in detail view, opened at the size the user gave it last or
    // else at one that shows its columns whole.
    fd.setViewMode(QFileDialog::Detail);
    const QRect screen = AvailableArea(fd);
    const bool given = dlg.Width > 0 && dlg.Height > 0;
    if (given)
        fd.resize(std::min(dlg.Width, screen.width()), std::min(dlg.Height, screen.height()));
    else
        fd.resize(SaveDialogDefaultSize(fd));
    // A dialog at its own size widens, once shown, as far as its columns
    // need; one at the user's size keeps it.
    fd.setProperty(WidensForColumns, !given);
    fd.setProperty(OwnSize, fd.size());
    QPointer<QFileDialog> dialog(&fd);
    const auto fit = [dialog] {
        if (dialog)
            FitSaveDialogColumns(*dialog);
    };
    new TCallOnShow(&fd, [fit] { QTimer::singleShot(0, fit); });
    if (auto* model = fd.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &fd, fit);
    return filters;
}


void FitSaveDialogColumns(QFileDialog& fd)
{
    QTreeView* list = DetailList(fd);
    if (!list || !list->model() || list->model()->columnCount(list->rootIndex()) < colCount)
        return;
    QHeaderView* header = list->header();
    int others = 0;
    for (int col = colSize; col < colCount; ++col) {
        const int width = std::max(header->sectionSize(col), NeededWidth(fd, *list, col));
        header->resizeSection(col, width);
        others += width;
    }
    const int name = NeededWidth(fd, *list, colName);
    const int deficit = name + others - list->viewport()->width();
    if (fd.isVisible() && deficit > 0 && fd.property(WidensForColumns).toBool()) {
        const int room = AvailableArea(fd).width() - fd.width();
        if (room > 0) {
            fd.resize(fd.width() + std::min(deficit, room), fd.height());
            fd.setProperty(OwnSize, fd.size());
        }
    }
    // The name takes what is left of the list's width (the list scrolls
    // sideways only when even the least it needs does not fit).
    const int rest = list->viewport()->width() - others;
    header->resizeSection(colName, std::max(rest, name));
}

QSize SaveDialogDefaultSize(QFileDialog& fd)
{
    QSize size = fd.sizeHint().expandedTo(QSize(640, 420));
    if (QTreeView* list = DetailList(fd)) {
        fd.resize(size);
        if (fd.layout())
            fd.layout()->activate();
        int needed = 0;
        for (int col = 0; col < colCount; ++col)
            needed += NeededWidth(fd, *list, col);
        // The list's frame and a vertical scroll bar take room as well.
        needed += 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        const int viewport = list->viewport()->width() > 0 ? list->viewport()->width() : list->width();
        if (needed > viewport)
            size.rwidth() += needed - viewport;
    }
    return size.boundedTo(AvailableArea(fd).size());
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
