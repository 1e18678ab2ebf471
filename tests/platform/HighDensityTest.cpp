// On a high-density screen (two device pixels per logical pixel) a picture
// shown at 100 % keeps its pixels sharp: each becomes a block of device
// pixels of exactly its own colour, never a blend of its neighbours.
#include "Bitmap.h"
#include "ImageControl.h"

#include <gtest/gtest.h>

#include <QImage>

TEST(HighDensityTest, PicturePixelsStaySharpAtTwoDevicePixelsEach)
{
    // A checkerboard of two colours: any smoothing shows as a third.
    const int w = 8, h = 6;
    TBitmap b(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            const bool dark = (x + y) % 2 == 0;
            p[0] = dark ? 20 : 240;  // blue
            p[1] = dark ? 40 : 200;  // green
            p[2] = dark ? 60 : 160;  // red
        }
    TImage im;
    im.resize(w, h);  // 100 %: one picture pixel per logical pixel
    im.Picture().SetGraphic(&b);

    for (qreal ratio : {2.0, 3.0}) {
        const int scale = int(ratio);
        QImage out(w * scale, h * scale, QImage::Format_RGB32);
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::white);
        im.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const bool dark = (x / scale + y / scale) % 2 == 0;
                const QRgb expected = dark ? qRgb(60, 40, 20) : qRgb(160, 200, 240);
                ASSERT_EQ(out.pixel(x, y), expected) << "device pixel " << x << "," << y << " at ratio " << ratio;
            }
    }
}
