#pragma once
#include <QComboBox>

#include <cstddef>

class QKeyEvent;

// An editable box for a size in pixels: a list of numbers kept in numeric
// order, each item showing its number and carrying it as its data, and an
// edit part of at most five characters that takes typed digits only. Keys
// outside a short list never reach the box (Tab and Select All, Ctrl+A,
// do what they do everywhere); pasting (shortcut, menu, middle
// button, drop) and completion are off, so what the box holds was typed.
class TSizeBox : public QComboBox {
    Q_OBJECT
public:
    explicit TSizeBox(QWidget* parent = nullptr);

    // Clears the list and fills it with the numbers in numeric order; no
    // item is selected afterwards and the edit part is empty.
    void FillPresets(const int* presets, size_t count);
    template <size_t N>
    void FillPresets(const int (&presets)[N])
    {
        FillPresets(presets, N);
    }
    // Adds an item that shows the number and carries it, at the end.
    void AddSize(int n);
    // Re-sorts the items by the numbers they carry, keeping the text of the
    // edit part; afterwards no item is selected.
    void SortNumerically();
    // Shows and selects the number, adding it in numeric order when it is
    // missing (then the edit part shows it and no item is selected).
    void SelectSize(int n);

    // The ordering of the numbers: a - b (negative, zero or positive),
    // without overflow for numbers far apart.
    static int CompareSizeValues(int a, int b);

    // The virtual-key code of a Qt key as the filter knows it (Backspace 8,
    // Enter 13, ... F12 123; digits of the main keyboard 48 to 57), 0 for a
    // key without one.
    static int KeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Replaces a key code that the box does not take by 0.
    static void FilterSizeKey(int& key);

signals:
    // A key that passed the filter was pressed, with its code; Enter (13)
    // goes no further than this signal.
    void KeyDown(int key);
    // An item was chosen from the list, by mouse or arrow keys.
    void Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // True when the box must not see the key: the key filter, Enter, and
    // the character the key types.
    bool Refuses(QKeyEvent* event);
};
