#pragma once
#include "Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TBitmap;
class TStream;

// One colour-table entry in the Windows RGBQUAD layout.
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const TRGBQuad& o) const {
        return rgbBlue == o.rgbBlue && rgbGreen == o.rgbGreen && rgbRed == o.rgbRed &&
               rgbReserved == o.rgbReserved;
    }
    bool operator!=(const TRGBQuad& o) const { return !(*this == o); }
};

// A palette is a list of colours; "no palette" is an empty optional.
using TPalette = std::vector<TRGBQuad>;
using TOptPalette = std::optional<TPalette>;

// Base of every picture class: something with a size that can draw itself
// onto a bitmap, load and save itself, and report changes and progress.
class TGraphic : public TObject {
public:
    ~TGraphic() override = default;

    virtual int Width() = 0;
    virtual int Height() = 0;
    virtual void SetWidth(int w) = 0;
    virtual void SetHeight(int h) = 0;
    virtual bool Empty() { return Width() == 0 || Height() == 0; }

    // Stretches the picture into the rectangle r of target, sampling the
    // nearest source pixel; an 8-bit target takes the nearest colour of its
    // own colour table for every pixel.
    virtual void Draw(TBitmap& target, const TRect& r) = 0;

    // The bitmap shown on screen for this picture (decoding it when
    // needed), or nullptr when there is nothing to show.
    virtual TBitmap* DisplayBitmap() = 0;
    // The bitmap shown on screen when it is at hand without decoding
    // anything (what painting uses), or nullptr. A picture that keeps no
    // encoded form gives its display bitmap.
    virtual TBitmap* ReadyBitmap() { return DisplayBitmap(); }

    virtual void LoadFromStream(TStream& s) = 0;
    virtual void SaveToStream(TStream& s) = 0;
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path);

    // A new, empty picture of the same class with default settings.
    virtual std::unique_ptr<TGraphic> NewInstance() const = 0;
    // Takes the content of another picture (CopyFrom).
    virtual void Assign(TGraphic& src) = 0;

    virtual TOptPalette Palette() { return std::nullopt; }
    virtual void SetPalette(const TOptPalette&) {}

    // Set when the colour table changed and whoever shows the picture has
    // not taken the change up yet; the viewer clears it.
    bool PaletteModified = false;

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    void Changed() {
        if (OnChange)
            OnChange(this);
    }
    void Progress(TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                  const std::string& msg = std::string()) {
        if (OnProgress)
            OnProgress(this, stage, percent, redrawNow, r, msg);
    }
};
