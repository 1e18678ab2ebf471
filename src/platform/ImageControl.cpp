#include "ImageControl.h"

#include "Bitmap.h"

#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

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
        FInterim.reset();
        ReleaseHeld();
        FScaledStale = true;
        FPrepared = false;
        update();
    };
    FPicture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow,
                                 const TRect& r, const std::string& msg) {
        // The picture may be read by work on another thread (a decode of
        // its bytes at other settings); what that reports is not this
        // control's to show, and the control is not to be touched there.
        if (QThread::currentThread() != thread())
            return;
        // A report that comes while the control paints can only ask for
        // another paint; anywhere else the control repaints at once.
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

void TImage::ShowInterim(std::unique_ptr<TBitmap> bitmap, int fullHeight)
{
    FInterim = std::move(bitmap);
    FInterimHeight = fullHeight;
    ReleaseHeld();
    FScaledStale = true;
    update();
}

bool TImage::GrabShown(QImage& image, QPoint& at)
{
    TGraphic* g = FPicture.Graphic();
    if (FInterim || FHolding || !g || !g->ReadyBitmap())
        return false;
    const QRect seen = visibleRegion().boundingRect();
    QImage held;
    if (!seen.isEmpty()) {
        // Painted as the control paints it now (its zoom, its scaled
        // copy); a paint of the picture that nobody sees is not counted.
        held = QImage(seen.size(), QImage::Format_RGB32);
        held.fill(Qt::white);
        const int paints = FPaintCount;
        render(&held, QPoint(), QRegion(seen), QWidget::DrawChildren);
        FPaintCount = paints;
    }
    image = std::move(held);
    at = seen.topLeft();
    return true;
}

void TImage::Hold(QImage image, QPoint at)
{
    FInterim.reset();
    FHeld = std::move(image);
    FHeldAt = at;
    FHolding = true;
    update();
}

void TImage::ReleaseHeld()
{
    if (!FHolding)
        return;
    FHolding = false;
    FHeld = QImage();
    update();
}

void TImage::SetStretch(bool on)
{
    if (FStretch != on) {
        FStretch = on;
        update();
    }
}

void TImage::ShowNow()
{
    if (isVisible())
        Prepare();
    repaint();
}

void TImage::Prepare()
{
    TGraphic* g = FPicture.Graphic();
    if (!g || FPreparing)
        return;
    struct TFlag {
        bool& on;
        explicit TFlag(bool& f) : on(f) { on = true; }
        ~TFlag() { on = false; }
    } preparing(FPreparing);
    std::string error;
    try {
        g->DisplayBitmap();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Set after the decode, whose own change reports clear it.
    FPrepared = true;
    if (!error.empty() && OnPaintError)
        OnPaintError(error);
}

void TImage::PrepareLater()
{
    if (FPrepareQueued)
        return;
    FPrepareQueued = true;
    QTimer::singleShot(0, this, [this] {
        FPrepareQueued = false;
        if (FPrepared || !isVisible())
            return;
        Prepare();
        update();
    });
}

void TImage::paintEvent(QPaintEvent*)
{
    FPainting = true;
    PaintPicture();
    FPainting = false;
}

void TImage::PaintPicture()
{
    if (FHolding) {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (!FHeld.isNull())
            p.drawImage(FHeldAt, FHeld);
        return;
    }
    if (FInterim) {
        PaintBitmap(*FInterim, FInterim.get(), FInterimHeight);
        return;
    }
    TGraphic* g = FPicture.Graphic();
    if (!g)
        return;
    TBitmap* bmp = nullptr;
    try {
        bmp = g->ReadyBitmap();
    } catch (const std::exception& e) {
        if (OnPaintError)
            OnPaintError(e.what());
        g = FPicture.Graphic();
        if (!g)
            return;
        // Whatever the failure left behind is still worth showing.
        try {
            bmp = g->ReadyBitmap();
        } catch (...) {
            bmp = nullptr;
        }
    }
    if (!bmp) {
        // A picture that needs decoding is decoded after this paint, not in it.
        if (!FPrepared && !FPreparing && !g->Empty())
            PrepareLater();
        return;
    }
    if (g->PaletteModified)
        FScaledStale = true;
    g->PaletteModified = false;
    PaintBitmap(*bmp, g);
}

void TImage::PaintBitmap(const TBitmap& bmp, const void* source, int fullHeight)
{
    QImage img = BitmapToQImage(bmp);
    if (img.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QRect area = rect();
    if (fullHeight > img.height()) {
        // The top rows of a taller picture: they take their share of the
        // control (all of its height unstretched), white below them.
        if (FStretch)
            area.setHeight(int(qint64(height()) * img.height() / fullHeight));
        else
            area.setHeight(img.height());
        p.fillRect(QRect(0, area.height(), width(), height() - area.height()), Qt::white);
    }
    if (FStretch && (area.width() < img.width() || area.height() < img.height()) && area.width() > 0 &&
        area.height() > 0) {
        // Made smaller: every pixel of the control averages the area of
        // the picture it covers, so that fine detail does not shimmer as
        // it would with one sampled pixel. The scaled copy is kept until
        // the picture or the size changes.
        const TScaledKey key{source, img.constBits(), img.size(), area.size()};
        if (FScaledStale || !(key == FScaledKey) || FScaled.isNull()) {
            FScaled = img.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            FScaledKey = key;
            FScaledStale = false;
        }
        p.drawImage(QPoint(0, 0), FScaled);
    } else {
        // As large as the picture or larger: its pixels stay sharp.
        FScaled = QImage();
        if (FStretch)
            p.drawImage(area, img);
        else
            p.drawImage(QPoint(0, 0), img);
    }
    ++FPaintCount;
}
