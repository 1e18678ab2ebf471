#pragma once
#include <QObject>
#include <QPoint>

class QScrollArea;
class QWheelEvent;

// Two scroll panes that move together. A user's scroll action on either
// pane's scroll bar (arrows, page clicks, dragging, keys) carries the other
// pane to the same offset, clamped to its own range; positions set from
// code are not passed on. The wheel turned over either pane's client area
// scrolls both vertically by one step per notch, the step being the sum of
// the two panes' vertical line sizes; elsewhere the wheel is left alone.
class TLinkedScrollPanes : public QObject {
public:
    TLinkedScrollPanes(QScrollArea* first, QScrollArea* second, QObject* parent = nullptr);

    // The pane whose client area (without its scroll bars) holds the screen
    // point, or nullptr.
    QScrollArea* ScrollBoxAt(const QPoint& globalPos) const;
    // Scrolls both panes vertically by the same number of pixels; each keeps
    // to its own range.
    void ScrollPanesBy(int pixels);
    // A wheel turn over a pane: true when it scrolled the panes.
    bool HandleMouseWheel(QWheelEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One pane's bar was moved by the user: the other pane follows.
    void FollowScroll(QScrollArea* from, Qt::Orientation orientation, int position);

    QScrollArea* FPanes[2];
    // Wheel turns of smooth-scrolling devices, gathered into whole notches.
    int FWheelRest = 0;
};
