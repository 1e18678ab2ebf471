#pragma once
#include "Types.h"
#include "Zoret_uMainView.h"
#include "Zoret_uPictureSession.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrs.h"

#include <QSize>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QObject;
class TJPEGImage;

// A picture's extent in a pane at a zoom factor: truncated, or rounded to
// the nearest (halves to even), and kept within what a widget can be.
int PaneExtent(int64_t size, float zoom, bool roundToNearest);

// Display factor of a zoom index (0..5 for 25 % .. 400 %); 1.0 for any
// other index.
float ZoomFactor(int32_t zoomIndex);

// The zoom index that scales the pictures to fit their panes.
constexpr int32_t ZoomFitIndex = 6;

// The largest factor, at most 1, at which a picture of width x height fits
// a pane of paneWidth x paneHeight; 1 for an empty picture or a pane of
// unknown size (0).
float FitZoomFactor(int64_t width, int64_t height, int paneWidth, int paneHeight);

// The main window's binding of its controls to the picture session: turns
// control changes into session calls and the session's reports into what
// the controls show (through the view). The session holds the original
// (shown in the upper pane), the options and the altered copy; its reading,
// decoding and recompressing run on its worker, what they make is shown as
// it arrives, and a newer request calls off the work an older one started.
class T2JpgHelper {
public:
    explicit T2JpgHelper(TMainView& view);
    ~T2JpgHelper();
    T2JpgHelper(const T2JpgHelper&) = delete;
    T2JpgHelper& operator=(const T2JpgHelper&) = delete;

    // Enables or disables the option groups (quality, size, zoom).
    void EnableOptions(bool enable);
    // Empties both panes and all information labels, disables the options.
    void ClearViews();
    // Loads a file into the upper pane, shows its information, builds the
    // altered copy and enables the options. The options stay usable while
    // the file loads; what they are set to then is what the copy is built
    // with.
    void LoadFile(const std::string& fileName);
    // Loads the file into the original pane, waiting for it; true when it
    // now shows a JPEG image. Errors end up on the status line.
    bool LoadOriginal(const std::string& fileName);

    // Waiting for work (the default): every operation returns once the work
    // it asked for is done and shown, as a script or a test wants it. Off
    // (the window), operations return at once and the results are shown
    // from the event loop as they arrive.
    void SetWaitForWork(bool on) { FWaitForWork = on; }
    bool WaitsForWork() const { return FWaitForWork; }
    // Waits until the work asked for so far is done and shown.
    void Settle();
    // Called when work begins (true) and when all of it is done and shown
    // (false).
    std::function<void(bool busy)> OnBusyChanged;

    void ShowStatus(const std::string& text);
    void ShowStatusRow(uint8_t row);
    // Says on the status line, in the current language, that no picture
    // class reads files of this extension (given without its dot).
    void ShowUnknownExtension(const std::string& ext);
    // Shows the text in the window's language, and again in the new one
    // when the language changes while it is shown.
    void ShowStatusText(std::function<std::string(TLang)> text);

    // The note that stays at the right of the status line while the
    // original is shown (the stage texts and hints come and go at its
    // left), in the window's language: that the original's file ends
    // before its picture does, and that the file is no longer in its
    // folder. Empty when there is nothing to note.
    QString Notice() const;
    // The shown file left its folder (true) or is back (false); the panes
    // keep the picture as it was read.
    void SetOriginalGone(bool gone);
    bool OriginalGone() const { return FOriginalGone; }
    // True when the original was read from a file that the disk no longer
    // holds as it was read (changed, replaced or gone), or when no original
    // is shown for the file name.
    bool OriginalFileChanged() const;
    // After the shown file itself was written with the altered picture: the
    // original pane, its labels and the size comparison take the file as it
    // is now; the altered picture stays. False (and both panes emptied, the
    // status line saying why) when the file cannot be read back.
    bool OriginalRewritten();

    // Sets the zoom (an index of ZoomFactor, or ZoomFitIndex) and sizes
    // both panes for it. Nothing without a picture (while one loads, it
    // applies when the picture comes).
    void SetZoom(int32_t zoomIndex);
    // The zoom the first picture opens at (the one the settings keep);
    // only before any picture is loaded.
    void SetStartZoom(int32_t zoomIndex);
    // The room each pane has for its picture (its visible area without
    // scroll bars). At the fit zoom the panes are sized again for it.
    void SetPaneSizes(const QSize& original, const QSize& altered);
    void SetQuality(int32_t quality);
    void SetColorMode(TColorMode mode);
    void SetProgressive(bool on);
    void SetIncrementalDisplay(bool on);
    void SetSepiaDepth(uint8_t depth);
    // Whether the copy keeps the original's EXIF, XMP, IPTC and comments,
    // and whether it is encoded with Huffman tables computed for it; the
    // copy is rebuilt when a picture is loaded.
    void SetKeepMetadata(bool on);
    void SetOptimizedCoding(bool on);
    // Our own smallest-file coding; on, it replaces the optimized coding
    // (off, the coding is the standard one).
    void SetSmallestCoding(bool on);

    // Names the original's colour kind, size and dimensions, and starts the
    // target size at the original's size.
    void ShowOriginalInfo();
    // Sets the target size; a new one rebuilds the copy of a loaded
    // picture.
    void SetTargetSize(const TPoint& size);
    // Set one dimension of the altered picture; the other follows with the
    // original's aspect ratio. Nothing with no picture (while one loads,
    // it applies when the picture comes).
    void SetTargetWidth(int32_t width);
    void SetTargetHeight(int32_t height);
    void ApplySize();

    // Makes the language current and re-captions the window.
    void SetLanguage(TLang lang);

    // Rebuilds the altered copy from the original and the options.
    void Recompress();

    // True when a picture is loaded and the altered pane shows a JPEG image
    // with at least one pixel.
    bool HasAlteredJpeg() const;
    // Writes the altered picture's encoded bytes to the file. The file
    // appears whole or not at all: a failed write leaves an existing file
    // untouched. Errors propagate; with no altered picture that has pixels
    // (none loaded, the last run failed, a size without pixels) nothing is
    // written and the error carries row 22's text.
    void SaveJpeg(const std::string& fileName);
    // Writes the altered picture as a BMP file built for the colour mode
    // (sepia from the original at its own size; 256 colours and grey with
    // the octree table). Written whole or not at all; errors propagate, and
    // it refuses as SaveJpeg does.
    void ExportBitmap(const std::string& fileName);

    // State, for reading.
    TLang Lang() const { return FLang; }
    const std::string& FileName() const { return FFileName; }
    uint32_t OriginalSize() const { return FOriginalSize; }
    float Zoom() const { return FZoom; }
    int32_t ZoomIndex() const { return FZoomIndex; }
    int32_t TargetWidth() const { return Options().TargetWidth; }
    int32_t TargetHeight() const { return Options().TargetHeight; }
    int32_t Quality() const { return Options().Quality; }
    TColorMode ColorMode() const { return Options().ColorMode; }
    bool Progressive() const { return Options().Progressive; }
    bool IncrementalDisplay() const { return Options().IncrementalDisplay; }
    uint8_t SepiaDepth() const { return Options().SepiaDepth; }
    bool KeepMetadata() const { return Options().KeepMetadata; }
    bool OptimizedCoding() const { return Options().OptimizedCoding; }
    bool SmallestCoding() const { return Options().SmallestCoding; }
    TJPEGImage* Original() const { return FSession->Original(); }
    TJPEGImage* Altered() const { return FSession->Altered(); }
    // True while work asked for is not yet done and shown.
    bool Busy() const { return FSession->Working(); }
    TPictureSession& Session() { return *FSession; }

    // The options of the altered picture as they stand (what Save's bytes
    // are made with).
    const TRecompressOptions& Options() const;

private:
    // The options the session starts with.
    static TRecompressOptions StartOptions();
    // Hands the options to the session (nothing when they are the same)
    // and, when waiting, waits for the work they start. True when they
    // changed.
    bool ChangeOptions(const TRecompressOptions& options);
    // The same for an option whose change says at once that there is no
    // picture to build.
    void ChangeShownOption(const TRecompressOptions& options);
    // Says that there is no picture to build, and empties the lower pane.
    void NoPictureToBuild();
    // The size boxes show the target size (with a picture).
    void ShowTargetSize();
    // The altered colour label's caption for its flags (lf*).
    QString AlteredColorsText(int flags) const;
    // The lower pane keeps showing the last altered picture but gives up its
    // decoded pixels while the next one is built, so that they are not held
    // beside the new picture's; should it be shown meanwhile, the pane
    // decodes them again from the shared bytes after that paint.
    void ReleaseAlteredPanePixels();
    // After a failed run: no altered picture, and no size label describing
    // one.
    void DropAltered();
    // Raises row 22's text when there is no altered picture with pixels.
    void RequireAltered() const;
    // A row of the message table in the current language, as a Qt string.
    QString Text(int row) const;
    // The factor of the current zoom: at the fit zoom the largest one at
    // which both pictures fit their panes, the same for both.
    float CurrentZoomFactor() const;
    // Sizes both panes for the current zoom.
    void ApplyZoom();
    // The original group's title: with the original's dimensions once one
    // is shown.
    QString OriginalTitle() const;
    // Writes Notice() into its label.
    void ShowNotice();
    // Hands the session's waiting reports to HandleReport.
    void DeliverReports();
    void HandleReport(TSessionReport& r);
    // The session's original takes its place in the pane; a failed load
    // says why.
    void TakeOriginal();
    void LoadFailed(const std::exception_ptr& error);
    void TakeAltered(TSessionReport& r);
    // The panes sized for a picture of the size given (the original) or of
    // the target size (the altered one) at the current zoom.
    void SizeOriginalPane(int width, int height);
    void SizeAlteredPane();
    void ShowSnapshot(TSessionReport& r);
    void BuildFailed(const std::exception_ptr& error);
    // Settle, when waiting for work.
    void SettleIfWaiting();
    // Calls OnBusyChanged when Busy() differs from what it said last.
    void BusyChanged();

    TMainView& FView;
    TLang FLang = lgPTBR;
    // The room of the two panes (0 x 0 until the window says).
    QSize FOriginalPane;
    QSize FAlteredPane;
    std::string FFileName;
    uint32_t FOriginalSize = 0;
    float FZoom = 1.0f;
    int32_t FZoomIndex = 3;
    // The queued calls that hand the session's reports out live with it.
    std::unique_ptr<QObject> FContext;
    std::unique_ptr<TPictureSession> FSession;
    bool FWaitForWork = true;
    int FDelivering = 0;
    bool FBusyShown = false;
    // A load for LoadOriginal alone (no copy is built), and how it ended.
    bool FReloading = false;
    bool FReloaded = false;
    // What the file was when the original was read from it: device, file
    // number, size and modification time.
    struct TFileStamp {
        bool Valid = false;
        uint64_t Device = 0, Inode = 0;
        int64_t Size = 0, Seconds = 0, Nanoseconds = 0;
        bool operator==(const TFileStamp& o) const;
    };
    static TFileStamp StampOf(const std::string& fileName);
    TFileStamp FStamp;
    bool FOriginalGone = false;
    // The notice at the right of the status line, made on first use.
    QPointer<QLabel> FNoticeLabel;
    // What ShowStatusText showed last, and how to make it in a language.
    std::function<std::string(TLang)> FStatusText;
    QString FStatusShown;
};

// Formats a message-table text that holds one "%d" (and "%%" for a percent
// sign) with a number.
std::string FormatRow(const char* format, int value);
