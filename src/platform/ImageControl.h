#pragma once
#include "Picture.h"
#include "Types.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class TBitmap;

// Shows a picture: stretched to the control's own size (Stretch on) or at
// its natural size in the top-left corner. Stretched smaller than the
// picture, it is scaled smoothly (each pixel the average of the area it
// covers); stretched to its size or larger, its pixels stay sharp. The picture's progress reports
// are passed on as the control's own OnProgress; with IncrementalDisplay on,
// a report that asks for a redraw repaints the control at once, so a
// picture being decoded can be watched as it builds up.
//
// Painting never decodes: it draws the bitmap the picture has ready, over
// its memory. A picture is decoded by ShowNow, or, when the control finds
// it not ready as it paints, on the next turn of the event loop, after
// which it is painted.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    TPicture& Picture() { return FPicture; }

    bool Stretch() const { return FStretch; }
    void SetStretch(bool on);
    bool IncrementalDisplay() const { return FIncrementalDisplay; }
    void SetIncrementalDisplay(bool on) { FIncrementalDisplay = on; }

    // The picture's progress reports, as they arrive.
    TProgressEvent OnProgress;
    // Called with the error's message when drawing the picture fails (a
    // picture that cannot be decoded); the control then shows what it can.
    std::function<void(const std::string&)> OnPaintError;

    // Shows the bitmap in place of the picture, as the picture would be
    // shown, until the picture changes or another one is given: a stage
    // of a picture that is being made elsewhere. With fullHeight larger
    // than the bitmap's height, the bitmap is the top rows of a picture of
    // that height, and the rows below them are white.
    void ShowInterim(std::unique_ptr<TBitmap> bitmap, int fullHeight = 0);
    bool HasInterim() const { return FInterim != nullptr; }
    // What the control paints now of its picture's pixels where it can be
    // seen (image, placed at at; a null image when none of it can be seen).
    // False when it paints no pixels of its picture now.
    bool GrabShown(QImage& image, QPoint& at);
    // Shows image at at, white elsewhere, in place of the picture, until
    // the picture changes or an interim bitmap is given: what GrabShown gave
    // of a picture about to be replaced, whose pixels can then go before
    // the next one is made.
    void Hold(QImage image, QPoint at);
    // Drops what Hold shows (the picture is shown again).
    void ReleaseHeld();

    // Number of times the control has painted its picture.
    int PaintCount() const { return FPaintCount; }

    // Makes the picture ready to paint, decoding it now when it needs that
    // (its progress reports and incremental display go on as it runs, and a
    // failure goes to OnPaintError), then paints the control at once. A
    // hidden control leaves the picture undecoded until it is shown.
    void ShowNow();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void PaintPicture();
    // Paints bmp, the pixels of source (the picture or the interim bitmap).
    // It fills the control, or, with fullHeight larger than its height, the
    // top part of the control that its rows take in a picture that high.
    void PaintBitmap(const TBitmap& bmp, const void* source, int fullHeight = 0);
    // Decodes what the picture needs to be painted; failures go to
    // OnPaintError.
    void Prepare();
    // Prepare on the next turn of the event loop, then paint.
    void PrepareLater();

    TPicture FPicture;
    std::unique_ptr<TBitmap> FInterim;
    int FInterimHeight = 0;
    // What HoldWhatIsShown kept, and where in the control it goes.
    QImage FHeld;
    QPoint FHeldAt;
    bool FHolding = false;
    // The picture scaled down to the control's size, and what it was made
    // from: the graphic (or interim bitmap), its pixels, their size and the control's size.
    struct TScaledKey {
        const void* Source = nullptr;
        const uchar* Bits = nullptr;
        QSize From, To;
        bool operator==(const TScaledKey& o) const
        {
            return Source == o.Source && Bits == o.Bits && From == o.From && To == o.To;
        }
    };
    QImage FScaled;
    TScaledKey FScaledKey;
    bool FScaledStale = true;
    bool FPainting = false;
    bool FPreparing = false;
    // The current picture has been made ready, or failed to be; cleared by
    // every change of the picture.
    bool FPrepared = false;
    bool FPrepareQueued = false;
    bool FStretch = true;
    bool FIncrementalDisplay = false;
    int FPaintCount = 0;
};

// The bitmap as an image for painting. 24-bit and 8-bit bitmaps are wrapped
// without copying their pixels (the result is valid while the bitmap lives
// unchanged); other formats are converted into an image of their own.
QImage BitmapToQImage(const TBitmap& b);

// The image made smaller to size (no larger than the image on either side),
// every pixel the average of the area of the image it covers. Large 24-bit,
// RGB32 and indexed images are averaged in one pass over their rows, without
// a converted copy; others are scaled by Qt.
QImage ScaleDownSmoothly(const QImage& img, const QSize& size);
