#include "KeyPreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

TKeyPreview::TKeyPreview(QWidget* window, THandler handler) : FWindow(window), FHandler(std::move(handler))
{
    // A key goes to the focused control, whichever window holds it; only
    // the application sees every key before its receiver.
    qApp->installEventFilter(this);
}

TKeyPreview::~TKeyPreview()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key press travels up the parents of the control that ignores it;
    // the window looks at it once, on its first receiver.
    auto* w = static_cast<QWidget*>(watched);
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : FWindow;
    return w == first && w->window() == FWindow && FHandler(static_cast<QKeyEvent*>(event));
}
