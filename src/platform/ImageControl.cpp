#include "ImageControl.h"

#include "Bitmap.h"

#include <QPaintEvent>
#include <QPainter>

#include <exception>

QImage BitmapToQImage(const TBitmap& b)
{
    const int w = b.Width(), h = b.Height();
    if (w <= 0 || h <= 0 || !b.Bits())
        return QImage();
    const qsizetype stride = qsizetype(b.RowBytes());
    switch (b.PixelFormat()) {
    case pf24bit:
        return QImage(b.Bits(), w, h, stride, QImage::Format_BGR888);
    case pf32bit:
        return QImage(b.Bits(), w, h, stride, QImage::Format_RGB32);
    case pf8bit: {
        QImage img(b.Bits(), w, h, stride, QImage::Format_Indexed8);
        QList<QRgb> table;
        table.reserve(256);
        for (const TRGBQuad& q : b.ColorTable())
            table.append(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
        while (table.size() < 256)
            table.append(qRgb(0, 0, 0));
        img.setColorTable(table);
        return img;
    }
    default: {
        TBitmap copy(b);
        copy.SetPixelFormat(pf24bit);
        return QImage(copy.Bits(), w, h, qsizetype(copy.RowBytes()), QImage::Format_BGR888).copy();
    }
    }
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    FPicture.OnChange = [this](TObject*) {
        FScaledStale = true;
        update();
    };
    FPicture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow,
                                 const TRect& r, const std::string& msg) {
        // A report from a decode that runs inside our own painting can only
        // ask for another paint; anywhere else the control repaints at once.
        if (redrawNow)
            FScaledStale = true;  // the pixels changed where they are
        if (FIncrementalDisplay && redrawNow) {
            if (FPainting)
                update();
            else
                repaint();
        }
        if (OnProgress)
            OnProgress(sender, stage, percent, redrawNow, r, msg);
    };
}

TImage::~TImage()
{
    FPicture.OnChange = nullptr;
    FPicture.OnProgress = nullptr;
}

void TImage::SetStretch(bool on)
{
    if (FStretch != on) {
        FStretch = on;
        update();
    }
}

void TImage::paintEvent(QPaintEvent*)
{
    FPainting = true;
    PaintPicture();
    FPainting = false;
}

void TImage::PaintPicture()
{
    TGraphic* g = FPicture.Graphic();
    if (!g)
        return;
    TBitmap* bmp = nullptr;
    try {
        bmp = g->DisplayBitmap();
    } catch (const std::exception& e) {
        if (OnPaintError)
            OnPaintError(e.what());
        g = FPicture.Graphic();
        if (!g)
            return;
        // Whatever the failed decode left behind is still worth showing.
        try {
            bmp = g->DisplayBitmap();
        } catch (...) {
            bmp = nullptr;
        }
    }
    if (!bmp)
        return;
    if (g->PaletteModified)
        FScaledStale = true;
    g->PaletteModified = false;
    QImage img = BitmapToQImage(*bmp);
    if (img.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (FStretch && (width() < img.width() || height() < img.height()) && width() > 0 && height() > 0) {
        // Made smaller: every pixel of the control averages the area of
        // the picture it covers, so that fine detail does not shimmer as
        // it would with one sampled pixel. The scaled copy is kept until
        // the picture or the size changes.
        const TScaledKey key{g, img.constBits(), img.size(), size()};
        if (FScaledStale || !(key == FScaledKey) || FScaled.isNull()) {
            FScaled = img.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            FScaledKey = key;
            FScaledStale = false;
        }
        p.drawImage(QPoint(0, 0), FScaled);
    } else {
        // As large as the picture or larger: its pixels stay sharp.
        FScaled = QImage();
        if (FStretch)
            p.drawImage(rect(), img);
        else
            p.drawImage(QPoint(0, 0), img);
    }
    ++FPaintCount;
}
