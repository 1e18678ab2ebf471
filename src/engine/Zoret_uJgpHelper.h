#pragma once
#include "Types.h"
#include "Zoret_uMainView.h"
#include "Zoret_uRecompress.h"
#include "Zoret_uStrs.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class TJPEGImage;

// A picture's extent in a pane at a zoom factor: truncated, or rounded to
// the nearest (halves to even), and kept within what a widget can be.
int PaneExtent(int64_t size, float zoom, bool roundToNearest);

// Display factor of a zoom index (0..5 for 25 % .. 400 %); 1.0 for any
// other index.
float ZoomFactor(int32_t zoomIndex);

// The recompression engine: holds the loaded original (shown in the upper
// pane), the options and the altered copy, and writes what it does into the
// main window's controls through the view.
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
    // altered copy and enables the options. Nothing while busy.
    void LoadFile(const std::string& fileName);
    // Loads the file into the original pane; true when it now shows a JPEG
    // image. Errors end up on the status line.
    bool LoadOriginal(const std::string& fileName);

    void ShowStatus(const std::string& text);
    void ShowStatusRow(uint8_t row);

    void SetZoom(int32_t zoomIndex);
    void SetQuality(int32_t quality);
    void SetColorMode(TColorMode mode);
    void SetProgressive(bool on);
    void SetIncrementalDisplay(bool on);
    void SetSepiaDepth(uint8_t depth);
    // Whether the copy keeps the original's EXIF, XMP, IPTC and comments,
    // and whether it is encoded with Huffman tables computed for it. Nothing
    // while busy; the copy is rebuilt when a picture is loaded.
    void SetKeepMetadata(bool on);
    void SetOptimizedCoding(bool on);
    // Our own smallest-file coding; on, it replaces the optimized coding
    // (off, the coding is the standard one).
    void SetSmallestCoding(bool on);

    // Every option of the altered copy.
    struct TOptionValues {
        int32_t Quality = 0;
        TColorMode ColorMode = cmRGB24;
        bool Progressive = false;
        bool IncrementalDisplay = false;
        uint8_t SepiaDepth = 20;
        int32_t ZoomIndex = 3;
        bool KeepMetadata = true;
        bool OptimizedCoding = false;
        bool SmallestCoding = false;
    };
    TOptionValues OptionValues() const;
    // Stores all options at once, as their setters would one by one, and
    // rebuilds the altered copy once when one that shapes it changed and
    // rebuild is set (a zoom only resizes the panes). Nothing while busy.
    void SetOptions(const TOptionValues& options, bool rebuild = true);

    // Names the original's colour kind, size and dimensions, and starts the
    // target size at the original's size.
    void ShowOriginalInfo();
    void SetTargetSize(const TPoint& size);
    // Set one dimension of the altered picture; the other follows with the
    // original's aspect ratio. Nothing while busy or with no picture.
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
    int32_t TargetWidth() const { return FTargetWidth; }
    int32_t TargetHeight() const { return FTargetHeight; }
    int32_t Quality() const { return FQuality; }
    TColorMode ColorMode() const { return FColorMode; }
    bool Progressive() const { return FProgressive; }
    bool IncrementalDisplay() const { return FIncrementalDisplay; }
    uint8_t SepiaDepth() const { return FSepiaDepth; }
    bool KeepMetadata() const { return FKeepMetadata; }
    bool OptimizedCoding() const { return FOptimizedCoding; }
    bool SmallestCoding() const { return FSmallestCoding; }
    TJPEGImage* Original() const { return FOriginal; }
    TJPEGImage* Altered() const { return FAltered.get(); }
    bool Busy() const { return FBusy; }

    // The options of the altered picture as they stand (what Save's bytes
    // are made with).
    TRecompressOptions Options() const;

private:
    // The altered colour label's caption for its flags (lf*).
    QString AlteredColorsText(int flags) const;
    // The lower pane keeps showing the last altered picture but gives up its
    // decoded pixels while the next one is built, so that they are not held
    // beside the new picture's; should it be painted meanwhile, it decodes
    // them again from the shared bytes.
    void ReleaseAlteredPanePixels();
    // After a failed run: no altered picture, and no size label describing
    // one.
    void DropAltered();
    // Raises row 22's text when there is no altered picture with pixels.
    void RequireAltered() const;
    // A row of the message table in the current language, as a Qt string.
    QString Text(int row) const;

    TMainView& FView;
    TLang FLang = lgPTBR;
    std::string FFileName;
    uint32_t FOriginalSize = 0;
    float FZoom = 1.0f;
    int32_t FZoomIndex = 3;
    int32_t FTargetWidth = 0;
    int32_t FTargetHeight = 0;
    int32_t FQuality = 0;
    TColorMode FColorMode = cmRGB24;
    bool FProgressive = false;
    bool FIncrementalDisplay = false;
    uint8_t FSepiaDepth = 20;
    bool FKeepMetadata = true;
    bool FOptimizedCoding = false;
    bool FSmallestCoding = false;
    TJPEGImage* FOriginal = nullptr;  // owned by the original pane's picture
    std::unique_ptr<TJPEGImage> FAltered;
    bool FBusy = false;
};

// Formats a message-table text that holds one "%d" (and "%%" for a percent
// sign) with a number.
std::string FormatRow(const char* format, int value);
