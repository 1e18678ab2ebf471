#include "FileListBox.h"

#include "FolderListing.h"

#include <QFile>

namespace {
constexpr int NameRole = Qt::UserRole + 1;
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
