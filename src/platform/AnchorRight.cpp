#include "AnchorRight.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

TAnchorRight::TAnchorRight(QWidget* parent, std::initializer_list<QWidget*> children) : QObject(parent)
{
    for (QWidget* c : children)
        FChildren.push_back({c, parent->width() - c->geometry().right()});
    parent->installEventFilter(this);
}

bool TAnchorRight::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const int w = static_cast<QWidget*>(watched)->width();
        for (const auto& [c, gap] : FChildren)
            c->resize(std::max(0, w - gap - c->x() + 1), c->height());
    }
    return false;
}
