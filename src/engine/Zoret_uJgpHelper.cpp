#include "Zoret_uJgpHelper.h"

#include "Dialogs.h"
#include "Exceptions.h"
#include "ImageControl.h"
#include "JPEGImage.h"
#include "OsUtils.h"
#include "SizeBox.h"
#include "Streams.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_utils.h"
#include "Zoret_uStrsFileErrors.h"
#include "Zoret_uStrsLimits.h"
#include "Zoret_uStrsMetadata.h"
#include "Zoret_utilsImages.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

float ZoomFactor(int32_t zoomIndex)
{
    switch (zoomIndex) {
    case 0:
        return 0.25f;
    case 1:
        return 0.5f;
    case 2:
        return 0.75f;
    case 4:
        return 2.0f;
    case 5:
        return 4.0f;
    default:
        return 1.0f;
    }
}

std::string FormatRow(const char* format, int value)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(value);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int PaneExtent(int64_t size, float zoom, bool roundToNearest)
{
    const double scaled = double(size) * double(zoom);
    const double whole = roundToNearest ? std::nearbyint(scaled) : std::trunc(scaled);
    // A widget is never larger than this; converting a larger double to
    // int would be undefined.
    return int(std::clamp(whole, 0.0, double(QWIDGETSIZE_MAX)));
}

namespace {
// A size scaled by the zoom, truncated toward zero.
int Scaled(int size, float zoom)
{
    return PaneExtent(size, zoom, false);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
}  // namespace

T2JpgHelper::T2JpgHelper(TMainView& view) : FView(view)
{
    SetLimitMsgLang(FLang);
}

T2JpgHelper::~T2JpgHelper() = default;

QString T2JpgHelper::Text(int row) const
{
    return QString::fromUtf8(Msg(row, FLang));
}

void T2JpgHelper::EnableOptions(bool enable)
{
    FView.gbOptQuality->setEnabled(enable);
    FView.gbOptResize->setEnabled(enable);
    if (!enable) {
        FView.cbOptResizeX->setCurrentIndex(-1);
        FView.cbOptResizeY->setCurrentIndex(-1);
    }
    FView.gbOptZoom->setEnabled(enable);
    const int zoomItem = enable && FZoomIndex >= 0 && FZoomIndex < FView.cbOptZoom->count() ? FZoomIndex : -1;
    FView.cbOptZoom->setCurrentIndex(zoomItem);
}

void T2JpgHelper::ClearViews()
{
    EnableOptions(false);
    FView.gbInfoOriginal->setTitle(Text(msGroupOriginal));
    FView.laInfoOColors->clear();
    FView.laInfoOSize->clear();
    FView.gbInfoAltered->setTitle(Text(msGroupAltered));
    FView.laInfoAColors->clear();
    FView.laInfoASize->clear();
    FView.laInfoOColors->Tag = 0;
    FView.laInfoAColors->Tag = 0;
    FOriginal = nullptr;  // its image goes with the pane's picture
    FView.imJpgOriginal->Picture().SetGraphic(nullptr);
    FView.imJpgAltered->Picture().SetGraphic(nullptr);
    FAltered.reset();
}

void T2JpgHelper::LoadFile(const std::string& fileName)
{
    if (FBusy)
        return;
    FFileName = fileName;
    ClearViews();
    if (LoadOriginal(fileName)) {
        ShowOriginalInfo();
        Recompress();
        EnableOptions(true);
    }
}

bool T2JpgHelper::LoadOriginal(const std::string& fileName)
{
    if (FBusy)
        return false;
    TPicture& picture = FView.imJpgOriginal->Picture();
    try {
        picture.LoadFromFile(fileName);
        auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
        if (!jpeg)
            throw Exception(Msg(msNotJpeg, FLang));
        if (jpeg->Empty() || jpeg->Width() <= 0 || jpeg->Height() <= 0) {
            // Nothing to read a header from (an empty file): asking for the
            // picture makes the library name the fault.
            jpeg->EnsureBitmap();
            throw EInvalidGraphic(Msg(msNotJpeg, FLang));
        }
        FView.imJpgOriginal->repaint();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The picture is read again: the events just processed may have
        // replaced it.
        FView.imJpgOriginal->resize(Scaled(picture.Width(), FZoom), Scaled(picture.Height(), FZoom));
        return true;
    } catch (const std::bad_alloc&) {
        picture.SetGraphic(nullptr);
        ShowStatus(LimitMsg(lmOutOfMemory, LimitMsgLang()));
    } catch (const EFileError& e) {
        // The file itself could not be read: its name and why, in the
        // window's language.
        picture.SetGraphic(nullptr);
        ShowStatus(e.Path().empty() ? std::string(e.what()) : ReadErrorReason(e.Path(), e.Code(), FLang));
    } catch (const std::exception& e) {
        // Whatever failed, no half-loaded picture stays in the pane.
        picture.SetGraphic(nullptr);
        ShowStatus(e.what());
    }
    return false;
}

void T2JpgHelper::ShowStatus(const std::string& text)
{
    FView.stbStatus->showMessage(Q(text));
}

void T2JpgHelper::ShowStatusRow(uint8_t row)
{
    if (row >= MsgRowCount)
        return;
    ShowStatus(Msg(row, FLang));
}

void T2JpgHelper::SetZoom(int32_t zoomIndex)
{
    if (FBusy || !FOriginal)
        return;
    FZoom = ZoomFactor(zoomIndex);
    FZoomIndex = zoomIndex;
    FView.imJpgOriginal->resize(Scaled(FOriginal->Width(), FZoom), Scaled(FOriginal->Height(), FZoom));
    FView.imJpgAltered->resize(Scaled(FTargetWidth, FZoom), Scaled(FTargetHeight, FZoom));
}

void T2JpgHelper::SetQuality(int32_t quality)
{
    if (FBusy)
        return;
    FQuality = quality == 0 ? 1 : quality;
    if (FOriginal)
        Recompress();
    FView.gbOptQuality->setTitle(Q(FormatRow(Msg(msQualityCaption, FLang), FQuality)));
}

void T2JpgHelper::SetColorMode(TColorMode mode)
{
    if (FBusy)
        return;
    FColorMode = mode;
    Recompress();
}

void T2JpgHelper::SetProgressive(bool on)
{
    if (FBusy)
        return;
    FProgressive = on;
    Recompress();
}

void T2JpgHelper::SetIncrementalDisplay(bool on)
{
    if (FBusy)
        return;
    FIncrementalDisplay = on;
    Recompress();
}

void T2JpgHelper::SetKeepMetadata(bool on)
{
    if (FBusy)
        return;
    FKeepMetadata = on;
    if (FOriginal)
        Recompress();
}

void T2JpgHelper::SetOptimizedCoding(bool on)
{
    if (FBusy)
        return;
    FOptimizedCoding = on;
    if (FOriginal)
        Recompress();
}

void T2JpgHelper::SetSepiaDepth(uint8_t depth)
{
    if (FBusy || !FOriginal)
        return;
    FSepiaDepth = depth;
    Recompress();
}

T2JpgHelper::TOptionValues T2JpgHelper::OptionValues() const
{
    return TOptionValues{FQuality,    FColorMode, FProgressive,  FIncrementalDisplay,
                         FSepiaDepth, FZoomIndex, FKeepMetadata, FOptimizedCoding};
}

void T2JpgHelper::SetOptions(const TOptionValues& options, bool rebuild)
{
    if (FBusy)
        return;
    const int32_t quality = options.Quality == 0 ? 1 : options.Quality;
    const bool shapes = quality != FQuality || options.ColorMode != FColorMode ||
                        options.Progressive != FProgressive || options.IncrementalDisplay != FIncrementalDisplay ||
                        options.KeepMetadata != FKeepMetadata || options.OptimizedCoding != FOptimizedCoding ||
                        (FOriginal && options.ColorMode == cmSepia && options.SepiaDepth != FSepiaDepth);
    FQuality = quality;
    FColorMode = options.ColorMode;
    FProgressive = options.Progressive;
    FIncrementalDisplay = options.IncrementalDisplay;
    FKeepMetadata = options.KeepMetadata;
    FOptimizedCoding = options.OptimizedCoding;
    if (FOriginal) {
        // As their own setters: the depth and the zoom need a picture.
        FSepiaDepth = options.SepiaDepth;
        if (options.ZoomIndex != FZoomIndex)
            SetZoom(options.ZoomIndex);
    }
    if (rebuild && shapes && FOriginal)
        Recompress();
    FView.gbOptQuality->setTitle(Q(FormatRow(Msg(msQualityCaption, FLang), FQuality)));
}

void T2JpgHelper::ShowOriginalInfo()
{
    FView.laInfoOColors->Tag = 0;
    auto* jpeg = dynamic_cast<TJPEGImage*>(FView.imJpgOriginal->Picture().Graphic());
    if (!jpeg) {
        FOriginal = nullptr;
        ShowStatusRow(msNotJpeg);
        return;
    }
    FOriginal = jpeg;
    FOriginal->SetDecodeScale(scFull);
    QString caption;
    if (FOriginal->IsGray()) {
        FView.laInfoOColors->Tag = lfGray;
        caption = Text(msColorGray);
    } else {
        FView.laInfoOColors->Tag = lfRGB24;
        caption = Text(msColorRGB24);
    }
    FOriginal->SetDecodeSpeed(dsAccurate);
    if (FOriginal->EncodeProgressive) {
        caption += QLatin1Char(' ') + Text(msProgressive);
        FView.laInfoOColors->Tag |= lfProgressive;
    }
    FView.laInfoOColors->setText(caption);
    FOriginal->IncrementalDecode = true;

    if (GetFileInfo(FFileName, FOriginalSize) < 0) {
        FView.laInfoOSize->clear();
    } else {
        // The picture loader refuses files anywhere near 2 GiB, so the size
        // fits; a larger one would be shown as the largest signed size.
        const int32_t shown = FOriginalSize > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(FOriginalSize);
        FView.laInfoOSize->setText(Q(SizeToText(shown)));
    }

    const int w = FOriginal->Width(), h = FOriginal->Height();
    FView.gbInfoOriginal->setTitle(Text(msGroupOriginal) +
                                   QStringLiteral("  [ X: %1 / Y: %2 ]").arg(w).arg(h));
    SetTargetSize(TPoint{w, h});
    FView.cbOptResizeX->SelectSize(FTargetWidth);
    FView.cbOptResizeY->SelectSize(FTargetHeight);
}

void T2JpgHelper::SetTargetSize(const TPoint& size)
{
    FTargetWidth = size.X;
    FTargetHeight = size.Y;
}

namespace {
// The side that follows from a given one: a long, thin picture made small
// keeps one pixel across rather than rounding to none, which would make no
// picture at all.
int32_t DerivedSide(int32_t given, int32_t derived)
{
    return given > 0 && derived == 0 ? 1 : derived;
}
}  // namespace

void T2JpgHelper::SetTargetWidth(int32_t width)
{
    if (FBusy || !FOriginal)
        return;
    FTargetWidth = width;
    FTargetHeight = DerivedSide(width, ScaledSide(FOriginal->Height(), width, FOriginal->Width()));
    ApplySize();
}

void T2JpgHelper::SetTargetHeight(int32_t height)
{
    if (FBusy || !FOriginal)
        return;
    FTargetHeight = height;
    FTargetWidth = DerivedSide(height, ScaledSide(FOriginal->Width(), height, FOriginal->Height()));
    ApplySize();
}

void T2JpgHelper::ApplySize()
{
    FView.cbOptResizeX->SelectSize(FTargetWidth);
    FView.cbOptResizeY->SelectSize(FTargetHeight);
    Recompress();
}

QString T2JpgHelper::AlteredColorsText(int flags) const
{
    QString text;
    if (flags & lfRGB24)
        text = Text(msColorRGB24);
    else if (flags & lfRGB8)
        text = Text(msColorRGB8);
    else if (flags & lfGray)
        text = Text(msColorGray);
    else if (flags & lfSepia)
        text = Text(msColorSepia);
    if (flags & lfProgressive)
        text += QLatin1Char(' ') + Text(msProgressive);
    return text;
}

void T2JpgHelper::SetLanguage(TLang lang)
{
    if (lang != lgPTBR && lang != lgEN)
        return;
    FLang = lang;
    SetLimitMsgLang(lang);

    FView.menuFile->setText(Text(msMenuFile));
    FView.mnFileSave->setText(Text(msMenuSaveAs));
    FView.mnFileSave->setStatusTip(Text(msHintSaveAs));
    FView.mnFileExportBMP->setText(Text(msMenuExportBmp));
    FView.mnFileExportBMP->setStatusTip(Text(msHintExportBmp));
    if (FView.mnFileMassConvert) {
        FView.mnFileMassConvert->setText(Text(msMenuMassConvert));
        FView.mnFileMassConvert->setStatusTip(Text(msHintMassConvert));
    }
    FView.mnLanguage->setText(Text(msMenuLanguage));
    FView.mnExit->setText(Text(msMenuExit));
    FView.menuColors->setText(Text(msMenuColors));
    FView.mnColorRGB8bits->setText(Text(msColorRGB8));
    FView.mnColorGray->setText(Text(msMenuGray));
    FView.mnOptProgressive->setText(Text(msProgressive));
    FView.mnOptProgressive->setStatusTip(Text(msHintProgressive));
    FView.mnOptIncrementalDisplay->setText(Text(msMenuIncrementalDisplay));
    FView.mnOptIncrementalDisplay->setStatusTip(Text(msHintIncrementalDisplay));
    if (FView.mnOptKeepMetadata) {
        FView.mnOptKeepMetadata->setText(QString::fromUtf8(MsgMetadata(mdMenuKeepMetadata, FLang)));
        FView.mnOptKeepMetadata->setStatusTip(QString::fromUtf8(MsgMetadata(mdHintKeepMetadata, FLang)));
    }
    if (FView.mnOptOptimizedCoding) {
        FView.mnOptOptimizedCoding->setText(QString::fromUtf8(MsgMetadata(mdMenuOptimizedCoding, FLang)));
        FView.mnOptOptimizedCoding->setStatusTip(QString::fromUtf8(MsgMetadata(mdHintOptimizedCoding, FLang)));
    }
    FView.menuHelp->setText(Text(msMenuHelp));
    FView.mnAbout->setText(Text(msMenuAbout));
    FView.gbInfoOriginal->setTitle(Text(msGroupOriginal));
    FView.gbInfoAltered->setTitle(Text(msGroupAltered));

    const int oflags = FView.laInfoOColors->Tag;
    QString o;
    if (oflags & lfRGB24)
        o = Text(msColorRGB24);
    else if (oflags & lfGray)
        o = Text(msColorGray);
    if (oflags & lfProgressive)
        o += QLatin1Char(' ') + Text(msProgressive);
    FView.laInfoOColors->setText(o);

    FView.laInfoAColors->setText(AlteredColorsText(FView.laInfoAColors->Tag));

    FView.gbOptQuality->setTitle(Q(FormatRow(Msg(msQualityCaption, FLang), FView.trbOptQuality->Position())));
    FView.gbOptResize->setTitle(Text(msGroupSize));
}

TRecompressOptions T2JpgHelper::Options() const
{
    TRecompressOptions o;
    o.ColorMode = FColorMode;
    o.TargetWidth = FTargetWidth;
    o.TargetHeight = FTargetHeight;
    o.Quality = FQuality;
    o.Progressive = FProgressive;
    o.SepiaDepth = FSepiaDepth;
    o.IncrementalDisplay = FIncrementalDisplay;
    o.KeepMetadata = FKeepMetadata;
    o.OptimizedCoding = FOptimizedCoding;
    return o;
}

void T2JpgHelper::ReleaseAlteredPanePixels()
{
    TPicture& pane = FView.imJpgAltered->Picture();
    auto* shown = dynamic_cast<TJPEGImage*>(pane.Graphic());
    if (!shown || !shown->HasBitmap() || !shown->Bytes() || shown->Bytes()->Size() == 0)
        return;
    // A copy as the pane makes one (default settings, the bytes shared),
    // without the decoded pixels.
    auto lean = std::make_unique<TJPEGImage>();
    lean->ShareBytes(*shown);
    pane.TakeGraphic(std::move(lean));
}

void T2JpgHelper::Recompress()
{
    if (FBusy)
        return;
    FView.laInfoAColors->clear();
    FView.laInfoAColors->Tag = 0;
    if (!FOriginal) {
        ShowStatusRow(msNotJpeg);
        FView.imJpgAltered->Picture().SetGraphic(nullptr);
        return;
    }

    FBusy = true;
    // Whatever happens below, the engine is not busy any more afterwards.
    struct TBusyGuard {
        bool& busy;
        ~TBusyGuard() { busy = false; }
    } busyGuard{FBusy};
    // The labels name the colours as soon as the run has chosen them, so
    // that a run that fails later leaves them as far as it got.
    const auto nameColors = [this](int flags) {
        FView.laInfoAColors->Tag = flags;
        FView.laInfoAColors->setText(AlteredColorsText(flags));
    };
    TRecompressSteps steps;
    steps.ColorsChosen = nameColors;
    steps.Resized = nameColors;
    TRecompressResult result;
    try {
        ShowStatusRow(msStageCompressing);
        // An original whose decode was refused is refused again at once.
        FOriginal->CheckDecode();
        ShowStatusRow(msStageGettingData);
        ShowStatusRow(msStageLoadingData);
        FAltered.reset();
        ReleaseAlteredPanePixels();
        // A failure drops whatever was built (below).
        RecompressPicture(*FOriginal, Options(), result, &steps);
        FAltered = std::move(result.Altered);

        FView.laInfoASize->setText(Q(SizeComparison(result.Size, FOriginalSize)));

        FView.imJpgAltered->Picture().SetGraphic(nullptr);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // A ClearViews while events were processed may have dropped FAltered.
        FView.imJpgAltered->Picture().SetGraphic(FAltered.get());
        FView.imJpgAltered->resize(PaneExtent(FTargetWidth, FZoom, true), PaneExtent(FTargetHeight, FZoom, true));
        FView.imJpgAltered->repaint();
        ShowStatusRow(msStageDone);
        return;
    } catch (const EColorConversion& e) {
        DropAltered();
        Dialogs().ShowMessage(FView.Window, e.what());
        ShowStatus(e.what());
    } catch (const std::bad_alloc&) {
        DropAltered();
        ShowStatus(LimitMsg(lmOutOfMemory, LimitMsgLang()));
    } catch (const std::exception& e) {
        DropAltered();
        ShowStatus(e.what());
    }
    // An altered picture whose decode failed holds nothing but the
    // original's bytes; it is not kept to be saved as the result.
    if (FAltered && !FAltered->HasBitmap()) {
        FView.imJpgAltered->Picture().SetGraphic(nullptr);
        FAltered.reset();
    }
}

void T2JpgHelper::DropAltered()
{
    FAltered.reset();
    FView.imJpgAltered->Picture().SetGraphic(nullptr);
    FView.laInfoASize->clear();
}

namespace {
// A picture with at least one pixel.
bool HasPixels(TJPEGImage* j)
{
    return j && !j->Empty() && j->Width() > 0 && j->Height() > 0;
}
}  // namespace

bool T2JpgHelper::HasAlteredJpeg() const
{
    return FOriginal && FAltered && HasPixels(dynamic_cast<TJPEGImage*>(FView.imJpgAltered->Picture().Graphic()));
}

void T2JpgHelper::RequireAltered() const
{
    // After a failed run, or with a target size without pixels, there is
    // nothing that the altered pane and its labels describe.
    if (!FOriginal || !HasPixels(FAltered.get()))
        throw Exception(Msg(msNothingToSave, FLang));
}

void T2JpgHelper::SaveJpeg(const std::string& fileName)
{
    RequireAltered();
    // Encoded first, so that a failing encode never touches the disk. A
    // new file is no more open to others than the original.
    FAltered->EnsureJpegData();
    SaveFileAtomically(fileName, [this](TStream& s) { FAltered->WriteToStream(s); }, NewFileModeLike(FFileName));
}

void T2JpgHelper::ExportBitmap(const std::string& fileName)
{
    RequireAltered();
    std::unique_ptr<TBitmap> bitmap = ExportPicture(FOriginal, FAltered.get(), Options());
    if (!bitmap)
        throw Exception(Msg(msNothingToSave, FLang));
    SaveFileAtomically(fileName, [&bitmap](TStream& s) { bitmap->SaveToStream(s); }, NewFileModeLike(FFileName));
}
