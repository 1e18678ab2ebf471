/*
 * Keeps a size combo box's items as numbers in ascending order, with signals blocked while it
 * changes them: selecting a number picks its item by data, or adds it and sorts again.
 */
#include "Zoret_uMainView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <vector>

int CompareSizeValues(int a, int b)
{
    // Widened so that numbers far apart cannot overflow the difference.
    const long long d = (long long)a - (long long)b;
    // For example, INT_MAX − INT_MIN gives 4294967295, which is past the int range and so becomes
    // 1.
    return d < 0 ? (d < -0x7FFFFFFFLL ? -1 : int(d)) : (d > 0x7FFFFFFFLL ? 1 : int(d));
}

void AddSizeItem(QComboBox* cb, int n)
{
    cb->addItem(QString::number(n), n);
}

void SortComboNumerically(QComboBox* cb)
{
    const QString text = cb->currentText();
    std::vector<int> numbers;
    numbers.reserve(size_t(cb->count()));
    for (int i = 0; i < cb->count(); ++i)
        numbers.push_back(cb->itemData(i).toInt());
    std::stable_sort(numbers.begin(), numbers.end(),
                     [](int a, int b) { return CompareSizeValues(a, b) < 0; });
    QSignalBlocker block(cb);
    cb->clear();
    for (int n : numbers)
        AddSizeItem(cb, n);
    // Once rebuilt, no item is current; an editable box gets back the text it showed before.
    cb->setCurrentIndex(-1);
    if (cb->isEditable())
        cb->setEditText(text);
}

void SelectSizeInCombo(int n, QComboBox* cb)
{
    const int found = cb->findData(n);
    QSignalBlocker block(cb);
    if (found >= 0) {
        cb->setCurrentIndex(found);
        return;
    }
    AddSizeItem(cb, n);
    cb->setCurrentIndex(cb->count() - 1);
    // The sort leaves no item current, so an editable box shows the added number only as its text.
    SortComboNumerically(cb);
}
