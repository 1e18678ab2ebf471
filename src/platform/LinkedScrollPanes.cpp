#include "LinkedScrollPanes.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

TLinkedScrollPanes::TLinkedScrollPanes(QScrollArea* first, QScrollArea* second, QObject* parent)
    : QObject(parent), FPanes{first, second}
{
    for (QScrollArea* box : FPanes) {
        for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            QScrollBar* bar = o == Qt::Horizontal ? box->horizontalScrollBar() : box->verticalScrollBar();
            // Only the user's actions trigger actions; when the signal comes
            // the bar already holds its new position, within its range.
            connect(bar, &QAbstractSlider::actionTriggered, this,
                    [this, box, bar, o](int) { FollowScroll(box, o, bar->sliderPosition()); });
        }
        // The wheel over the picture reaches the picture first, then the
        // client area that holds it.
        box->viewport()->installEventFilter(this);
        if (QWidget* content = box->widget())
            content->installEventFilter(this);
    }
}

QScrollArea* TLinkedScrollPanes::ScrollBoxAt(const QPoint& globalPos) const
{
    for (QScrollArea* box : FPanes) {
        QWidget* client = box->viewport();
        if (client->isVisible() && client->rect().contains(client->mapFromGlobal(globalPos)))
            return box;
    }
    return nullptr;
}

void TLinkedScrollPanes::ScrollPanesBy(int pixels)
{
    for (QScrollArea* box : FPanes) {
        QScrollBar* bar = box->verticalScrollBar();
        bar->setValue(bar->value() + pixels);  // the bar keeps to its range
    }
}

bool TLinkedScrollPanes::HandleMouseWheel(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return false;  // a sideways turn: the pane scrolls itself
    if (!ScrollBoxAt(event->globalPosition().toPoint()))
        return false;
    // One step per notch, and both panes always move together. Devices that
    // report fractions of a notch are gathered until a whole notch has been
    // turned.
    int notches = 0;
    if (std::abs(delta) >= QWheelEvent::DefaultDeltasPerStep) {
        FWheelRest = 0;
        notches = delta > 0 ? 1 : -1;
    } else {
        FWheelRest += delta;
        if (std::abs(FWheelRest) >= QWheelEvent::DefaultDeltasPerStep) {
            notches = FWheelRest > 0 ? 1 : -1;
            FWheelRest = 0;
        }
    }
    const int step = FPanes[0]->verticalScrollBar()->singleStep() + FPanes[1]->verticalScrollBar()->singleStep();
    if (notches > 0)
        ScrollPanesBy(-step);
    else if (notches < 0)
        ScrollPanesBy(step);
    event->accept();
    return true;
}

bool TLinkedScrollPanes::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && HandleMouseWheel(static_cast<QWheelEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

void TLinkedScrollPanes::FollowScroll(QScrollArea* from, Qt::Orientation orientation, int position)
{
    QScrollArea* other = from == FPanes[0] ? FPanes[1] : FPanes[0];
    QScrollBar* bar = orientation == Qt::Horizontal ? other->horizontalScrollBar() : other->verticalScrollBar();
    // Set from code, the other bar reports no action: nothing echoes back.
    bar->setValue(position);
}
