#include "FileListBox.h"

#include "Exceptions.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int NameRole = Qt::UserRole + 1;

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemSelectionChanged, this, &TFileListBox::Change);
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const
{
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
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
    return ::fnmatch(LowerAscii(mask).c_str(), LowerAscii(name).c_str(), FNM_PERIOD) == 0;
}

std::string TFileListBox::NormalizeFolder(const std::string& dir)
{
    std::string path = dir;
    if (path.empty() || path[0] != '/') {
        std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
        path = std::string(cwd ? cwd.get() : "/") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::vector<std::string> TFileListBox::ReadFolder(const std::string& dir, const std::string& mask)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        throw EFileError("Cannot read folder " + dir + ": " + std::strerror(errno));
    std::vector<std::string> names;
    const std::string prefix = dir == "/" ? dir : dir + "/";
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        if (!MatchesMask(name, mask))
            continue;
        struct stat st;
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = LowerAscii(a), lb = LowerAscii(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

void TFileListBox::Fill(const std::vector<std::string>& names)
{
    {
        QSignalBlocker block(this);
        clear();
        for (const std::string& n : names)
            AddFileName(n);
        setCurrentRow(-1);
        clearSelection();
    }
    emit Change();
}

void TFileListBox::SetDirectory(const std::string& dir)
{
    std::string folder = NormalizeFolder(dir);
    std::vector<std::string> names = ReadFolder(folder, FMask);
    FDirectory = folder;
    Fill(names);
}

void TFileListBox::Update()
{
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

void TFileListBox::AddFileName(const std::string& name)
{
    QByteArray bytes = QByteArray::fromStdString(name);
    auto* it = new QListWidgetItem(QFile::decodeName(bytes));
    it->setData(NameRole, bytes);
    addItem(it);
}
