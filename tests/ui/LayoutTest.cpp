// The option panel and the tool windows as drawn: nothing cut off or drawn
// over, and the track bar's parts told apart.
#include "UiFixture.h"

#include "TrackBar.h"

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyleOptionSlider>

namespace {
QRect ThumbOf(TTrackBar* t)
{
    QStyleOptionSlider opt;
    opt.initFrom(t);
    opt.orientation = Qt::Horizontal;
    opt.minimum = t->minimum();
    opt.maximum = t->maximum();
    opt.sliderPosition = t->value();
    opt.sliderValue = t->value();
    return t->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, t);
}
}  // namespace

using LayoutTest = UiTest;

TEST_F(LayoutTest, OptionControlsAreWholeAndClearOfTheGroupTitles)
{
    TFormMain& f = OpenShown();
    // The zoom box is as wide as its longest item needs, inside its group.
    EXPECT_GE(f.cbOptZoom->width(), f.cbOptZoom->sizeHint().width());
    EXPECT_LE(f.cbOptZoom->geometry().right(), f.gbOptZoom->contentsRect().right() + 1);
    // Every control of a group starts below its title and frame line and
    // ends inside it.
    const struct {
        QGroupBox* group;
        std::vector<QWidget*> children;
    } groups[] = {
        {f.gbOptQuality, {f.trbOptQuality}},
        {f.gbOptZoom, {f.cbOptZoom}},
        {f.gbOptResize, {f.laOptResizeX, f.laOptResizeY, f.cbOptResizeX, f.cbOptResizeY}},
    };
    for (const auto& g : groups) {
        for (QWidget* c : g.children) {
            SCOPED_TRACE(c->objectName().toStdString());
            EXPECT_GE(c->y(), g.group->contentsRect().top());
            EXPECT_LE(c->geometry().bottom(), g.group->height() - 1);
        }
    }
    EXPECT_GE(f.gbOptResize->y(), f.gbOptQuality->geometry().bottom());
    EXPECT_LE(f.gbOptResize->geometry().bottom(), f.paJpgXYQ->height() - 1);
}

TEST_F(LayoutTest, TheQualityBarsRangeStandsOutAndItsThumbHasItsLength)
{
    TFormMain& f = OpenShown();
    Pick("photo.jpg");  // the bar is enabled
    TTrackBar* t = f.trbOptQuality;
    EXPECT_EQ(ThumbOf(t).height(), 25);
    // Left of the thumb (at 80) the bar looks the same inside the range
    // 65..90 as outside it only if the range cannot be seen.
    t->SetPosition(100);
    ASSERT_TRUE(t->isEnabled());
    const QImage img = t->grab().toImage();
    const QRect thumb = ThumbOf(t);
    const int y = thumb.center().y();
    const QColor outside = img.pixelColor(t->TickX(30), y);
    const QColor inside = img.pixelColor(t->TickX(78), y);
    EXPECT_NE(outside, inside) << "the range is drawn apart from the rest of the bar";
    EXPECT_EQ(inside, t->palette().color(QPalette::Highlight));
    EXPECT_EQ(outside, img.pixelColor(t->TickX(93), y)) << "no filled part up to the thumb";
}

TEST_F(LayoutTest, TheSepiaWindowAsksForNoMinimiseOrMaximiseAndFitsItsLongestCaption)
{
    Open();
    const Qt::WindowFlags flags = FormSepia->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "the hints below are taken as given";
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    QFont title = FormSepia->font();
    title.setPixelSize(16);
    title.setBold(true);
    EXPECT_GE(FormSepia->width(), QFontMetrics(title).horizontalAdvance("Sepia: 255") + 3 * 24);
    EXPECT_EQ(FormSepia->trbOptSepia->width(), FormSepia->width());
}
