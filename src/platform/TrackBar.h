#pragma once
#include <QSlider>

#include <functional>
#include <vector>

// A horizontal slider that draws tick marks below its bar only where it is
// told to (at both ends and at the positions given with SetTick), and can
// highlight a selection range along the bar. It draws itself: a white
// channel (no filled part, so the selection range stands out), the range
// in the highlight colour, and a thumb pointing down at the ticks.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    // The position; setting it from code raises no Change.
    int Position() const { return value(); }
    void SetPosition(int p);

    // Manual ticks, besides the ones always drawn at the minimum and maximum.
    void SetTick(int position);
    void ClearTicks();
    const std::vector<int>& Ticks() const { return FTicks; }

    // The highlighted range; an empty range (end <= start) draws nothing.
    void SetSelection(int start, int end);
    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }

    // Length of the thumb across the bar (its height), in pixels; the bar
    // keeps room for it above the ticks as far as its height allows.
    void SetThumbLength(int len);
    int ThumbLength() const { return FThumbLength; }

    // Horizontal pixel offset of a position's tick, in widget coordinates.
    int TickX(int position) const;

    // A key pressed on the bar, before the bar's own handling; true
    // consumes it.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> OnKeyDown;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The position changed through the user (mouse, keys) or setValue.
    void Change();

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::vector<int> FTicks;
    int FSelStart = 0;
    int FSelEnd = 0;
    int FThumbLength = 25;
    bool FSilent = false;
};
