#include "ImageControl.h"

#include "Bitmap.h"

#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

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

namespace {

// Image rows as bytes, a fixed number of lanes for each pixel: B, G, R
// for 24-bit rows; B, G, R and an unused lane for RGB32 rows and for
// indexed rows of colours; one grey byte for indexed rows whose colours are
// all grey. 24-bit, RGB32 and indexed rows of the plain 256 greys are read
// as they are; other indexed rows are looked up in their table, straight
// into the sums where whole rows are summed.
class TPixelRows {
public:
    explicit TPixelRows(const QImage& img) : FImg(img)
    {
        if (img.format() == QImage::Format_RGB32)
            FLanes = 4;
        if (img.format() == QImage::Format_Indexed8) {
            const QList<QRgb> table = img.colorTable();
            bool grey = true;
            FPlainGreys = true;
            for (int i = 0; i < 256; ++i) {
                const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
                FGrey[i] = uint16_t(qBlue(c));
                // Lanes of 16 bits, blue lowest, as the sums lie in memory.
                FColour[i] = uint64_t(qBlue(c)) | uint64_t(qGreen(c)) << 16 | uint64_t(qRed(c)) << 32;
                if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
                    grey = false;
                if (qRed(c) != i)
                    FPlainGreys = false;
            }
            FPlainGreys = FPlainGreys && grey;
            FLanes = grey ? 1 : 4;
            FLookUp = !FPlainGreys;
        }
        if (FLookUp)
            FRow.resize(size_t(img.width()) * size_t(FLanes));
    }
    static bool Handles(QImage::Format f)
    {
        return f == QImage::Format_BGR888 || f == QImage::Format_RGB32 || f == QImage::Format_Indexed8;
    }
    int Lanes() const { return FLanes; }
    // Row y, valid until the next call.
    const uint8_t* Row(int y)
    {
        const uchar* line = FImg.constScanLine(y);
        if (!FLookUp)
            return line;
        const int w = FImg.width();
        uint8_t* out = FRow.data();
        if (FLanes == 1) {
            for (int x = 0; x < w; ++x)
                out[x] = uint8_t(FGrey[line[x]]);
        } else {
            for (int x = 0; x < w; ++x) {
                const uint64_t c = FColour[line[x]];
                out[4 * x] = uint8_t(c);
                out[4 * x + 1] = uint8_t(c >> 16);
                out[4 * x + 2] = uint8_t(c >> 32);
                out[4 * x + 3] = 0;
            }
        }
        return out;
    }
    // Adds row y to sums, Lanes() of them for each pixel.
    void AddTo(uint16_t* sums, int y);

private:
    const QImage& FImg;
    int FLanes = 3;
    bool FPlainGreys = false;
    bool FLookUp = false;
    uint16_t FGrey[256] = {};
    uint64_t FColour[256] = {};
    std::vector<uint8_t> FRow;
};

// Adds a row's bytes to the column sums.
// (vectorized also where the build does not ask for it)
__attribute__((optimize("tree-vectorize"))) void AddRow(uint16_t* __restrict sums, const uint8_t* __restrict row,
                                                        size_t n)
{
    for (size_t i = 0; i < n; ++i)
        sums[i] = uint16_t(sums[i] + row[i]);
}

void TPixelRows::AddTo(uint16_t* sums, int y)
{
    const uchar* line = FImg.constScanLine(y);
    const size_t w = size_t(FImg.width());
    if (!FLookUp) {
        AddRow(sums, line, w * size_t(FLanes));
    } else if (FLanes == 1) {
        const uint16_t* grey = FGrey;
        for (size_t x = 0; x < w; ++x)
            sums[x] = uint16_t(sums[x] + grey[line[x]]);
    } else {
        // A pixel's four sums at once: no lane exceeds 16 bits (the caller
        // sums at most 257 rows of bytes), so none carries into the next.
        const uint64_t* colour = FColour;
        unsigned char* at = reinterpret_cast<unsigned char*>(sums);
        for (size_t x = 0; x < w; ++x, at += 8) {
            uint64_t v;
            std::memcpy(&v, at, 8);
            v += colour[line[x]];
            std::memcpy(at, &v, 8);
        }
    }
}

// Adds values, each times weight, to the column sums; 16-bit by 16-bit
// products, which the processor multiplies many at a time.
template <typename T>
__attribute__((optimize("tree-vectorize"))) void AddWeighted(uint32_t* __restrict sums, const T* __restrict values,
                                                             size_t n, uint16_t weight)
{
    for (size_t i = 0; i < n; ++i)
        sums[i] += uint32_t(uint16_t(values[i])) * uint32_t(weight);
}

// Below this many pixels the image is scaled by Qt in one step.
constexpr qint64 kOwnScaleFrom = 1 << 20;

}  // namespace

// Positions are counted in parts of a pixel so that every overlap is a whole
// number: along a side of `from` pixels made `to` long, source pixel i spans
// [i * to, (i + 1) * to) and output pixel o spans [o * from, (o + 1) * from).
// The rows are summed into the output row they cover, weighed by how much of
// them it covers, in one pass; each output row's column sums are then
// weighed the same way along the row.
QImage ScaleDownSmoothly(const QImage& img, const QSize& size)
{
    const int W = img.width(), H = img.height(), w = size.width(), h = size.height();
    if (qint64(W) * H < kOwnScaleFrom || w < 1 || h < 1 || w > W || h > H || h > 65535 ||
        !TPixelRows::Handles(img.format()))
        return img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    // Each output column: its first source column, how many it touches, and
    // the weights of the first and last of them (the others weigh w).
    struct TSpan {
        int First, Count;
        uint32_t FirstWeight, LastWeight;
    };
    std::vector<TSpan> spans(static_cast<size_t>(w));
    for (int o = 0; o < w; ++o) {
        const int64_t a = int64_t(o) * W, b = int64_t(o + 1) * W;
        const int first = int(a / w), last = int((b - 1) / w);
        TSpan& s = spans[size_t(o)];
        s.First = first;
        s.Count = last - first + 1;
        s.FirstWeight = uint32_t(std::min<int64_t>(b, int64_t(first + 1) * w) - a);
        s.LastWeight = uint32_t(b - std::max<int64_t>(a, int64_t(last) * w));
    }
    // Every output pixel weighs W * H in all.
    const double toValue = 1.0 / (double(W) * double(H));
    TPixelRows rows(img);
    const int ch = rows.Lanes() == 1 ? 1 : 3;
    const size_t lanes = size_t(rows.Lanes());
    const size_t n = size_t(W) * lanes;
    // Rows wholly inside the output row are summed plain (no multiply per
    // pixel) and weighed once when the output row is done; the rows that
    // two output rows share are weighed as they come.
    // (whole holds at most 257 rows of bytes; it is weighed sooner when more
    // rows make one output row.)
    std::vector<uint16_t> whole(n, 0);
    std::vector<uint32_t> sums(n, 0u), next(n, 0u);
    int wholeRows = 0;
    const auto finishRow = [&](int oy) {
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int ox = 0; ox < w; ++ox) {
            const TSpan& s = spans[size_t(ox)];
            const uint32_t* c = sums.data() + size_t(s.First) * lanes;
            uint64_t v[3] = {0, 0, 0};
            for (int k = 0; k < ch; ++k)
                v[k] = uint64_t(c[k]) * s.FirstWeight;
            if (s.Count > 1) {
                uint64_t mid[3] = {0, 0, 0};
                for (int i = 1; i + 1 < s.Count; ++i)
                    for (int k = 0; k < ch; ++k)
                        mid[k] += c[lanes * size_t(i) + size_t(k)];
                const uint32_t* l = c + size_t(s.Count - 1) * lanes;
                for (int k = 0; k < ch; ++k)
                    v[k] += mid[k] * uint64_t(w) + uint64_t(l[k]) * s.LastWeight;
            }
            if (ch == 1) {
                const int g = int(double(v[0]) * toValue + 0.5);
                o[ox] = qRgb(g, g, g);
            } else {
                o[ox] = qRgb(int(double(v[2]) * toValue + 0.5), int(double(v[1]) * toValue + 0.5),
                             int(double(v[0]) * toValue + 0.5));
            }
        }
    };
    int oy = 0;
    for (int y = 0; y < H; ++y) {
        // Source row y spans [y * h, (y + 1) * h); output row oy ends at (oy + 1) * H.
        const int64_t top = int64_t(y) * h, bottom = top + h, end = int64_t(oy + 1) * H;
        if (bottom <= end) {
            rows.AddTo(whole.data(), y);
            ++wholeRows;
        } else {
            const uint8_t* row = rows.Row(y);
            // The row is shared with the next output row (h <= H, so by no more).
            AddWeighted(sums.data(), row, n, uint16_t(end - top));
            AddWeighted(next.data(), row, n, uint16_t(bottom - end));
        }
        if (bottom >= end || wholeRows == 257) {
            AddWeighted(sums.data(), whole.data(), n, uint16_t(h));
            std::fill(whole.begin(), whole.end(), uint16_t(0));
            wholeRows = 0;
        }
        if (bottom >= end) {
            finishRow(oy++);
            sums.swap(next);
            std::fill(next.begin(), next.end(), 0u);
        }
    }
    return out;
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
            FScaled = QImage();  // let go before the new one is made
            FScaled = ScaleDownSmoothly(img, area.size());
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
