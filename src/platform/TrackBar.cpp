#include "TrackBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::NoTicks);
    connect(this, &QSlider::valueChanged, this, [this](int) {
        if (!FSilent)
            emit Change();
    });
}

void TTrackBar::SetPosition(int p)
{
    FSilent = true;
    setValue(p);
    FSilent = false;
}

void TTrackBar::SetTick(int position)
{
    if (std::find(FTicks.begin(), FTicks.end(), position) == FTicks.end())
        FTicks.push_back(position);
    update();
}

void TTrackBar::ClearTicks()
{
    FTicks.clear();
    update();
}

void TTrackBar::SetSelection(int start, int end)
{
    FSelStart = start;
    FSelEnd = end;
    update();
}

void TTrackBar::SetThumbLength(int len)
{
    FThumbLength = len;
    updateGeometry();
    update();
}

QSize TTrackBar::sizeHint() const
{
    QSize s = QSlider::sizeHint();
    return QSize(s.width(), std::max(s.height() + 8, FThumbLength + 8));
}

QSize TTrackBar::minimumSizeHint() const
{
    QSize s = QSlider::minimumSizeHint();
    return QSize(s.width(), s.height() + 8);
}

int TTrackBar::TickX(int position) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = std::max(0, groove.width() - handle.width());
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), position, span, opt.upsideDown);
}

void TTrackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.tickPosition = QSlider::NoTicks;

    // The bar itself.
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QColor tickColor = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                             QPalette::WindowText);

    // The selection range: a highlighted stretch of the bar with a mark
    // above each of its ends.
    if (FSelEnd > FSelStart) {
        const int x1 = TickX(FSelStart), x2 = TickX(FSelEnd);
        const int cy = groove.center().y();
        QColor hl = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
        p.fillRect(QRect(QPoint(x1, cy - 2), QPoint(x2, cy + 2)), hl);
        p.setPen(tickColor);
        for (int x : {x1, x2}) {
            const QPoint tri[3] = {QPoint(x, groove.top() - 1), QPoint(x - 3, groove.top() - 5),
                                   QPoint(x + 3, groove.top() - 5)};
            p.setBrush(tickColor);
            p.drawPolygon(tri, 3);
        }
    }

    // The thumb.
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

    // Ticks below the bar: both ends, taller, and the manual ones.
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int top = std::max(groove.bottom(), handle.bottom()) + 2;
    p.setPen(tickColor);
    auto tick = [&](int pos, int len) {
        const int x = TickX(pos);
        p.drawLine(x, top, x, std::min(height() - 1, top + len));
    };
    tick(minimum(), 4);
    tick(maximum(), 4);
    for (int t : FTicks)
        if (t > minimum() && t < maximum())
            tick(t, 3);
}
