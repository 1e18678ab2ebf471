#include "SizeBox.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {
// The middle button pastes the selection into a line edit; the box takes
// typed digits only.
class TNoMiddleButtonPaste : public QObject {
public:
    explicit TNoMiddleButtonPaste(QWidget* edit) : QObject(edit) { edit->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
        default:
            return false;
        }
    }
};
}  // namespace

TSizeBox::TSizeBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setMaxLength(5);
    // Only typed digits reach the box: no completion that would turn "8"
    // into "800", and no pasting by menu, middle button or drop.
    setCompleter(nullptr);
    lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->setAcceptDrops(false);
    setAcceptDrops(false);
    new TNoMiddleButtonPaste(lineEdit());
    // A size is taken by Enter or by choosing an item of the list, not when
    // the box merely loses the focus with a listed number in it.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) { emit Click(); });
}

int TSizeBox::CompareSizeValues(int a, int b)
{
    // Widened so that numbers far apart cannot overflow the difference.
    const long long d = (long long)a - (long long)b;
    return d < 0 ? (d < -0x7FFFFFFFLL ? -1 : int(d)) : (d > 0x7FFFFFFFLL ? 1 : int(d));
}

void TSizeBox::AddSize(int n)
{
    addItem(QString::number(n), n);
}

void TSizeBox::FillPresets(const int* presets, size_t count)
{
    {
        QSignalBlocker block(this);
        clear();
        for (size_t i = 0; i < count; ++i)
            AddSize(presets[i]);
        setCurrentIndex(-1);
    }
    SortNumerically();
}

void TSizeBox::SortNumerically()
{
    const QString text = currentText();
    std::vector<int> numbers;
    numbers.reserve(size_t(count()));
    for (int i = 0; i < count(); ++i)
        numbers.push_back(itemData(i).toInt());
    std::stable_sort(numbers.begin(), numbers.end(), [](int a, int b) { return CompareSizeValues(a, b) < 0; });
    QSignalBlocker block(this);
    clear();
    for (int n : numbers)
        AddSize(n);
    setCurrentIndex(-1);
    setEditText(text);
}

void TSizeBox::SelectSize(int n)
{
    const int found = findData(n);
    QSignalBlocker block(this);
    if (found >= 0) {
        setCurrentIndex(found);
        return;
    }
    AddSize(n);
    setCurrentIndex(count() - 1);
    SortNumerically();
}

int TSizeBox::KeyCode(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_F4:
        return 115;
    case Qt::Key_F12:
        return 123;
    default:
        // Digits of the main keyboard only: the keypad's have codes of
        // their own (their characters are still taken as digits).
        if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(modifiers & Qt::KeypadModifier))
            return 48 + (key - Qt::Key_0);
        return 0;
    }
}

void TSizeBox::FilterSizeKey(int& key)
{
    static const int allowed[] = {8, 13, 33, 34, 35, 36, 37, 38, 39, 40, 46, 48, 49,
                                  50, 51, 52, 53, 54, 55, 56, 57, 115, 123};
    if (std::find(std::begin(allowed), std::end(allowed), key) == std::end(allowed))
        key = 0;
}

bool TSizeBox::Refuses(QKeyEvent* event)
{
    // Focus moves on with Tab as everywhere else, and Select All selects
    // the box's text as in any text box (it types nothing).
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab || event->matches(QKeySequence::SelectAll))
        return false;

    // The key: anything outside the allowed list never reaches the box.
    int key = KeyCode(event->key(), event->modifiers());
    FilterSizeKey(key);
    if (key != 0)
        emit KeyDown(key);
    if (key == 13)
        return true;

    // The character it types, if any (Delete types none).
    const QString text = event->key() == Qt::Key_Delete ? QString() : event->text();
    if (text.isEmpty())
        return key == 0;
    const QChar c = text.at(0);
    if (c.unicode() == 8)
        return key == 0;
    // Digits pass (keypad digits too); every other character is dropped.
    return !(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

void TSizeBox::keyPressEvent(QKeyEvent* event)
{
    if (Refuses(event))
        event->accept();
    else
        QComboBox::keyPressEvent(event);
}
