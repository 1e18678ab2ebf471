#include "TrackBar.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPolygon>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
// Width of the thumb along the bar.
constexpr int ThumbWidth = 11;
// Room kept above the thumb, and below it for the ticks.
constexpr int TopMargin = 2;
constexpr int TickRoom = 7;

// Places the bar's parts the way the track bar draws them: a thumb of the
// bar's thumb length across the bar, the channel through its middle. The
// slider's mouse handling asks the style, so it grabs exactly the thumb
// that is drawn.
class TTrackBarStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* widget) const override
    {
        const auto* bar = qobject_cast<const TTrackBar*>(widget);
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        if (cc != CC_Slider || !bar || !slider)
            return QProxyStyle::subControlRect(cc, opt, sc, widget);
        const QRect r = slider->rect;
        const int thumbHeight = std::max(4, std::min(bar->ThumbLength(), r.height() - TopMargin - TickRoom));
        const QRect groove(r.x(), r.y() + TopMargin, r.width(), thumbHeight);
        switch (sc) {
        case SC_SliderGroove:
            return groove;
        case SC_SliderHandle: {
            const int span = std::max(0, groove.width() - ThumbWidth);
            const int x = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition, span,
                                                  slider->upsideDown);
            return QRect(groove.x() + x, groove.y(), ThumbWidth, thumbHeight);
        }
        default:
            return QProxyStyle::subControlRect(cc, opt, sc, widget);
        }
    }
};
}  // namespace

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    auto* style = new TTrackBarStyle;
    style->setParent(this);
    setStyle(style);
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
    return QSize(QSlider::sizeHint().width(), FThumbLength + TopMargin + TickRoom);
}

QSize TTrackBar::minimumSizeHint() const
{
    return QSize(QSlider::minimumSizeHint().width(), TopMargin + TickRoom + 8);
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
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QPalette& pal = palette();
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QColor tickColor = pal.color(group, QPalette::WindowText);

    // The channel: a sunken white strip from the thumb's first to its last
    // centre; the position is shown by the thumb alone.
    const int cy = groove.center().y();
    const QRect channel(QPoint(TickX(minimum()) - 2, cy - 2), QPoint(TickX(maximum()) + 2, cy + 2));
    p.fillRect(channel, pal.color(group, QPalette::Base));
    p.setPen(pal.color(group, QPalette::Dark));
    p.drawLine(channel.topLeft(), channel.topRight());
    p.drawLine(channel.topLeft(), channel.bottomLeft());
    p.setPen(pal.color(group, QPalette::Light));
    p.drawLine(channel.bottomLeft(), channel.bottomRight());
    p.drawLine(channel.topRight(), channel.bottomRight());

    // The selection range: the highlighted stretch of the channel, with a
    // mark above each of its ends.
    if (FSelEnd > FSelStart) {
        const int x1 = TickX(FSelStart), x2 = TickX(FSelEnd);
        p.fillRect(QRect(QPoint(x1, cy - 1), QPoint(x2, cy + 1)), pal.color(group, QPalette::Highlight));
        p.setPen(tickColor);
        p.setBrush(tickColor);
        for (int x : {x1, x2}) {
            const QPoint tri[3] = {QPoint(x, channel.top() - 2), QPoint(x - 3, channel.top() - 6),
                                   QPoint(x + 3, channel.top() - 6)};
            p.drawPolygon(tri, 3);
        }
    }

    // The thumb: a raised button pointing down at the ticks, outlined so
    // that it stands out from the window's background.
    {
        const int l = handle.left(), r = handle.right(), t = handle.top(), b = handle.bottom();
        const int mid = (l + r) / 2;
        const int tip = std::max(t + 2, b - handle.width() / 2);
        const QPolygon shape({QPoint(l, t), QPoint(r, t), QPoint(r, tip), QPoint(mid, b), QPoint(l, tip)});
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(pal.color(group, QPalette::Shadow));
        p.setBrush(pal.color(group, isSliderDown() ? QPalette::Midlight : QPalette::Button));
        p.drawPolygon(shape);
        p.setPen(pal.color(group, QPalette::Light));
        p.drawLine(l + 1, t + 1, r - 1, t + 1);
        p.drawLine(l + 1, t + 1, l + 1, tip);
        p.setPen(pal.color(group, QPalette::Mid));
        p.drawLine(r - 1, t + 1, r - 1, tip);
    }

    // Ticks below the thumb: both ends, taller, and the manual ones.
    const int top = handle.bottom() + 2;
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

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void TTrackBar::keyPressEvent(QKeyEvent* e)
{
    if (OnKeyDown && OnKeyDown(e->key(), e->modifiers()))
        e->accept();
    else
        QSlider::keyPressEvent(e);
}
