#include "Bitmap.h"
#include "Exceptions.h"
#include "ImageControl.h"
#include "JPEGImage.h"
#include "JpegFixtures.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {
// A bitmap that draws itself as a plain colour and can report progress or
// fail to draw, standing in for a picture being decoded.
class TFakeGraphic : public TBitmap {
public:
    TFakeGraphic(int w, int h, TPixelFormat pf) : TBitmap(w, h, pf) {}
    TBitmap* DisplayBitmap() override
    {
        ++Requests;
        if (FailNext) {
            FailNext = false;
            throw EInvalidGraphic("JPEG error #53");
        }
        return TBitmap::DisplayBitmap();
    }
    void Report(TProgressStage st, uint8_t pct, bool redraw) { Progress(st, pct, redraw, Rect(0, 0, 4, 8)); }
    bool FailNext = false;
    int Requests = 0;
};

QImage Grab(TImage& im)
{
    QImage out(im.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    im.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}
}  // namespace

TEST(ImageControl, WrapsBitmapsWithoutCopying)
{
    TBitmap b24(3, 2, pf24bit);
    b24.ScanLine(1)[0] = 10;  // blue
    b24.ScanLine(1)[1] = 20;  // green
    b24.ScanLine(1)[2] = 30;  // red
    QImage i24 = BitmapToQImage(b24);
    EXPECT_EQ(i24.constBits(), b24.Bits());
    EXPECT_EQ(i24.pixel(0, 1), qRgb(30, 20, 10));

    TBitmap b8(2, 2, pf8bit);
    TPalette pal(256);
    pal[7] = TRGBQuad{1, 2, 3, 0};
    b8.SetColorTable(pal);
    b8.ScanLine(1)[1] = 7;
    QImage i8 = BitmapToQImage(b8);
    EXPECT_EQ(i8.constBits(), b8.Bits());
    EXPECT_EQ(i8.format(), QImage::Format_Indexed8);
    EXPECT_EQ(i8.pixel(1, 1), qRgb(3, 2, 1));

    TBitmap empty;
    EXPECT_TRUE(BitmapToQImage(empty).isNull());
}

// Two pixels: the left one red, the right one blue.
TBitmap RedThenBlue()
{
    TBitmap b(2, 1, pf24bit);
    b.ScanLine(0)[2] = 255;
    b.ScanLine(0)[3 + 0] = 255;
    return b;
}

TEST(ImageControl, StretchesItsPictureToItsOwnSize)
{
    TBitmap b = RedThenBlue();
    TImage im;
    im.resize(40, 10);
    im.Picture().SetGraphic(&b);
    QImage shot = Grab(im);
    EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(35, 9), qRgb(0, 0, 255));

    im.SetStretch(false);
    shot = Grab(im);
    EXPECT_EQ(shot.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(20, 5), qRgb(255, 255, 255)) << "outside the picture nothing is drawn";

    im.Picture().SetGraphic(nullptr);
    EXPECT_EQ(Grab(im).pixel(5, 5), qRgb(255, 255, 255));
}

// A pass of a picture still being decoded holds only the rows decoded so
// far: they take their share of the control, and the rest is white.
TEST(ImageControl, ShowsTheTopRowsOfATallerPictureWithWhiteBelow)
{
    TBitmap full(2, 2, pf24bit);
    TImage im;
    im.resize(20, 20);
    im.Picture().SetGraphic(&full);
    auto top = std::make_unique<TBitmap>(2, 1, pf24bit);
    top->ScanLine(0)[2] = top->ScanLine(0)[5] = 255;  // red
    im.ShowInterim(std::move(top), 4);
    QImage shot = Grab(im);
    EXPECT_EQ(shot.pixel(10, 2), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(10, 6), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(10, 19), qRgb(255, 255, 255));

    im.SetStretch(false);
    shot = Grab(im);
    EXPECT_EQ(shot.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(1, 1), qRgb(255, 255, 255));
}

// What the control showed stays on show, as far as it could be seen, once
// the picture's pixels are gone, until another picture comes.
TEST(ImageControl, HoldsWhatItShowedUntilTheNextPicture)
{
    TBitmap b = RedThenBlue();
    TImage im;
    im.resize(40, 10);
    QImage shown;
    QPoint at;
    EXPECT_FALSE(im.GrabShown(shown, at)) << "no pixels to hold";
    im.Picture().SetGraphic(&b);
    im.show();
    ASSERT_TRUE(im.GrabShown(shown, at));
    im.Picture().SetGraphic(nullptr);
    im.Hold(shown, at);
    QImage shot = Grab(im);
    EXPECT_EQ(shot.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(35, 9), qRgb(0, 0, 255));
    EXPECT_EQ(im.PaintCount(), 0) << "what is held is not the picture painted";

    TBitmap green(1, 1, pf24bit);
    green.ScanLine(0)[1] = 255;
    im.Picture().SetGraphic(&green);
    EXPECT_EQ(Grab(im).pixel(5, 5), qRgb(0, 255, 0));
}

// Made smaller, every pixel shows the average of the area it covers (fine
// detail turns into its mean colour instead of shimmering); at the
// picture's size and larger, its pixels stay sharp.
TEST(ImageControl, ScalesDownSmoothlyAndUpSharply)
{
    // Black and white columns one pixel wide, and a grey bar below.
    TBitmap b(64, 64, pf24bit);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                b.ScanLine(y)[3 * x + c] = uint8_t(y >= 48 ? 90 : (x % 2 ? 255 : 0));
    TImage im;
    im.Picture().SetGraphic(&b);
    for (const QSize& size : {QSize(16, 16), QSize(25, 20), QSize(63, 64)}) {
        im.resize(size);
        const QImage shot = Grab(im);
        const QImage reference = BitmapToQImage(b).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(shot.pixel(x, y), reference.pixel(x, y)) << size.width() << " " << x << "," << y;
        const int top = qGray(shot.pixel(size.width() / 2, 1));
        if (size.width() <= 32) {
            EXPECT_NEAR(top, 127, 3) << size.width() << ": the columns' mean";
        }
    }
    for (const QSize& size : {QSize(64, 64), QSize(128, 128), QSize(256, 200)}) {
        im.resize(size);
        const QImage shot = Grab(im);
        for (int y = 0; y < size.height() * 48 / 64; y += 3)
            for (int x = 0; x < size.width(); x += 3) {
                const int g = qGray(shot.pixel(x, y));
                ASSERT_TRUE(g == 0 || g == 255) << size.width() << " " << x << "," << y << ": " << g;
            }
    }
    // A new picture of the same size is scaled afresh.
    im.resize(16, 16);
    Grab(im);
    TBitmap grey(64, 64, pf24bit);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 3 * 64; ++x)
            grey.ScanLine(y)[x] = 200;
    im.Picture().SetGraphic(&grey);
    EXPECT_EQ(Grab(im).pixel(8, 8), qRgb(200, 200, 200));
}

TEST(ImageControl, ForwardsProgressAndRepaintsOnRedrawWhenIncremental)
{
    TImage im;
    im.resize(20, 20);
    im.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&im));
    auto fake = std::make_unique<TFakeGraphic>(4, 4, pf24bit);
    TFakeGraphic* g = fake.get();
    im.Picture().TakeGraphic(std::move(fake));

    struct Report {
        TObject* sender;
        TProgressStage stage;
        int pct;
        bool redraw;
    };
    std::vector<Report> seen;
    im.OnProgress = [&](TObject* s, TProgressStage st, uint8_t pct, bool redraw, const TRect& r, const std::string&) {
        EXPECT_EQ(r, Rect(0, 0, 4, 8));
        seen.push_back({s, st, pct, redraw});
    };

    im.SetIncrementalDisplay(false);
    int before = im.PaintCount();
    g->Report(psRunning, 40, true);
    EXPECT_EQ(im.PaintCount(), before) << "without incremental display no repaint";

    im.SetIncrementalDisplay(true);
    before = im.PaintCount();
    g->Report(psRunning, 45, false);
    EXPECT_EQ(im.PaintCount(), before) << "a report without redraw paints nothing";
    g->Report(psRunning, 50, true);
    EXPECT_EQ(im.PaintCount(), before + 1) << "a redraw request paints at once";

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].sender, g);
    EXPECT_EQ(seen[2].stage, psRunning);
    EXPECT_EQ(seen[2].pct, 50);
    EXPECT_TRUE(seen[2].redraw);
}

TEST(ImageControl, ReportsADrawingFailureAndShowsWhatIsLeft)
{
    TImage im;
    im.resize(8, 8);
    auto fake = std::make_unique<TFakeGraphic>(2, 2, pf24bit);
    TFakeGraphic* g = fake.get();
    g->FailNext = true;
    im.Picture().TakeGraphic(std::move(fake));
    std::vector<std::string> errors;
    im.OnPaintError = [&](const std::string& m) { errors.push_back(m); };
    Grab(im);
    EXPECT_EQ(errors, std::vector<std::string>{"JPEG error #53"});
    EXPECT_EQ(im.PaintCount(), 1) << "the partial picture is still drawn";

    // The handler may empty the picture; the control copes.
    g = nullptr;
    auto again = std::make_unique<TFakeGraphic>(2, 2, pf24bit);
    again->FailNext = true;
    im.Picture().TakeGraphic(std::move(again));
    im.OnPaintError = [&](const std::string&) { im.Picture().SetGraphic(nullptr); };
    Grab(im);
    EXPECT_EQ(im.PaintCount(), 1);
}

namespace {
// A shown control over a JPEG picture held as bytes only.
struct TShownJpeg {
    TImage im;
    TJPEGImage* jpeg = nullptr;
    explicit TShownJpeg(bool show = true)
    {
        TJPEGImage src;
        src.CopyFrom(MakeTestPicture(40, 30, 5));
        im.resize(40, 30);
        if (show) {
            im.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&im));
        }
        auto j = FromBytes(Encoded(src));
        jpeg = j.get();
        im.Picture().TakeGraphic(std::move(j));
    }
};
}  // namespace

TEST(ImageControl, PaintingNeverDecodesAndTheDecodeFollowsItOnTheNextTurn)
{
    TShownJpeg s;
    const int before = s.im.PaintCount();
    s.im.repaint();
    EXPECT_FALSE(s.jpeg->HasBitmap()) << "painting decodes nothing";
    EXPECT_EQ(s.im.PaintCount(), before) << "nothing ready, nothing drawn";
    // The event loop's next turn decodes the picture, then it is painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.im.PaintCount() > before; }, 2000));
    ASSERT_TRUE(s.jpeg->HasBitmap());
    const uint8_t* p = s.jpeg->Decoded()->ScanLine(20) + 3 * 10;
    EXPECT_EQ(Grab(s.im).pixel(10, 20), qRgb(p[2], p[1], p[0]));

    // A hidden control leaves a new picture undecoded.
    TShownJpeg hidden(false);
    hidden.im.repaint();
    QTest::qWait(20);
    EXPECT_FALSE(hidden.jpeg->HasBitmap());
}

TEST(ImageControl, ShowNowDecodesWithItsProgressAndPaintsAtOnce)
{
    TShownJpeg s;
    std::vector<TProgressStage> stages;
    s.im.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect&, const std::string&) {
        stages.push_back(st);
    };
    const int before = s.im.PaintCount();
    s.im.ShowNow();
    EXPECT_TRUE(s.jpeg->HasBitmap());
    EXPECT_EQ(s.im.PaintCount(), before + 1);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front(), psStarting);
    EXPECT_EQ(stages.back(), psEnding);

    // Hidden, it decodes nothing.
    TShownJpeg hidden(false);
    hidden.im.ShowNow();
    EXPECT_FALSE(hidden.jpeg->HasBitmap());
}

TEST(ImageControl, ADecodeThatFailsIsReportedOnceNotAtEveryPaint)
{
    struct TLimitBack {
        uint64_t pixels = TJPEGLimits::MaxPixels();
        ~TLimitBack() { TJPEGLimits::SetMaxPixels(pixels); }
    } back;
    TJPEGLimits::SetMaxPixels(100);
    {
        TShownJpeg s;
        std::vector<std::string> errors;
        s.im.OnPaintError = [&](const std::string& m) { errors.push_back(m); };
        s.im.ShowNow();
        for (int i = 0; i < 3; ++i) {
            s.im.repaint();
            QTest::qWait(10);
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_FALSE(errors[0].empty());
        EXPECT_FALSE(s.jpeg->HasBitmap());

        // Left to the event loop, the failure is reported once as well.
        TShownJpeg later;
        std::vector<std::string> laterErrors;
        later.im.OnPaintError = [&](const std::string& m) { laterErrors.push_back(m); };
        for (int i = 0; i < 3; ++i) {
            later.im.repaint();
            QTest::qWait(10);
        }
        EXPECT_EQ(laterErrors.size(), 1u);
    }
}

namespace {
// The exact average of the area of img that each pixel of a picture of the
// given size covers, each source pixel weighed by the part of it covered.
std::vector<double> AreaAverage(const QImage& img, const QSize& size)
{
    const int W = img.width(), H = img.height(), w = size.width(), h = size.height();
    // Weights of the source positions along one side for one output position.
    const auto spans = [](int from, int to) {
        std::vector<std::vector<std::pair<int, double>>> out(to);
        for (int o = 0; o < to; ++o) {
            const double a = double(o) * from / to, b = double(o + 1) * from / to;
            for (int i = int(a); i < b && i < from; ++i)
                out[o].push_back({i, std::min<double>(b, i + 1) - std::max<double>(a, i)});
        }
        return out;
    };
    const auto xs = spans(W, w), ys = spans(H, h);
    std::vector<double> out(size_t(w) * h * 3);
    for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox) {
            double sum[3] = {}, weight = 0;
            for (const auto& [y, wy] : ys[oy])
                for (const auto& [x, wx] : xs[ox]) {
                    const QRgb c = img.pixel(x, y);
                    sum[0] += wx * wy * qRed(c);
                    sum[1] += wx * wy * qGreen(c);
                    sum[2] += wx * wy * qBlue(c);
                    weight += wx * wy;
                }
            for (int c = 0; c < 3; ++c)
                out[(size_t(oy) * w + ox) * 3 + c] = sum[c] / weight;
        }
    return out;
}

// Largest difference of any channel of shown from the exact area average.
double FarthestFromAreaAverage(const QImage& shown, const QImage& source)
{
    const std::vector<double> ref = AreaAverage(source, shown.size());
    double worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, y);
            const double* r = &ref[(size_t(y) * shown.width() + x) * 3];
            worst = std::max({worst, std::abs(qRed(c) - r[0]), std::abs(qGreen(c) - r[1]), std::abs(qBlue(c) - r[2])});
        }
    return worst;
}

// Large enough to be scaled by the control's own averaging, its sides no
// multiple of the shown ones; one-pixel black and white squares on the left, gradients beside.
constexpr int kBigW = 1203, kBigH = 1001;
uint8_t BigPattern(int x, int y, int c)
{
    if (x < kBigW / 2 && c == 0)
        return (x + y) % 2 ? 255 : 0;
    return uint8_t(c == 1 ? x * 255 / (kBigW - 1) : y * 255 / (kBigH - 1));
}
}  // namespace

TEST(ImageControl, LargePicturesScaledDownAverageTheAreaEachPixelCovers)
{
    QImage colour(kBigW, kBigH, QImage::Format_BGR888);
    for (int y = 0; y < kBigH; ++y)
        for (int x = 0; x < kBigW; ++x)
            colour.setPixel(x, y, qRgb(BigPattern(x, y, 0), BigPattern(x, y, 1), BigPattern(x, y, 2)));
    // Indices in the same pattern, through a table that is not a straight
    // line, so that averaging indices instead of colours shows.
    QImage indexed(kBigW, kBigH, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, i * i / 255, 255 - i));
    indexed.setColorTable(table);
    for (int y = 0; y < kBigH; ++y)
        for (int x = 0; x < kBigW; ++x)
            indexed.scanLine(y)[x] = BigPattern(x, y, (x + y) % 3);
    const QImage rgb32 = colour.convertToFormat(QImage::Format_RGB32);
    // The same indices through the plain 256 greys, and through greys that
    // are not a straight line.
    QImage greys = indexed, curvedGreys = indexed;
    QList<QRgb> plain, curved;
    for (int i = 0; i < 256; ++i) {
        plain.append(qRgb(i, i, i));
        curved.append(qRgb(i * i / 255, i * i / 255, i * i / 255));
    }
    greys.setColorTable(plain);
    curvedGreys.setColorTable(curved);
    const std::pair<const char*, const QImage*> pictures[] = {
        {"24-bit", &colour}, {"indexed", &indexed}, {"RGB32", &rgb32}, {"greys", &greys}, {"curved greys", &curvedGreys}};
    for (const auto& [name, img] : pictures)
        for (const QSize& size : {QSize(100, 83), QSize(171, 200), QSize(401, 333), QSize(1000, 500), QSize(1203, 300),
                                  QSize(600, 3)}) {
            const QImage shown = ScaleDownSmoothly(*img, size);
            ASSERT_EQ(shown.size(), size);
            EXPECT_LE(FarthestFromAreaAverage(shown, *img), 1.0) << name << " " << size.width() << "x"
                                                                 << size.height();
        }
}

TEST(ImageControl, ALarge8BitPictureIsShownAsTheAverageOfItsColours)
{
    TBitmap b(kBigW, kBigH, pf8bit);
    TPalette table(256);
    for (int i = 0; i < 256; ++i) {
        table[i].rgbRed = uint8_t(i);
        table[i].rgbGreen = uint8_t(i * i / 255);
        table[i].rgbBlue = uint8_t(255 - i);
    }
    b.SetColorTable(table);
    for (int y = 0; y < kBigH; ++y)
        for (int x = 0; x < kBigW; ++x)
            b.ScanLine(y)[x] = BigPattern(x, y, 0);
    TImage im;
    im.Picture().SetGraphic(&b);
    im.resize(100, 83);
    EXPECT_LE(FarthestFromAreaAverage(Grab(im), BitmapToQImage(b)), 1.0);
}
