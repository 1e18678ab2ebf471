#pragma once
#include "Graphic.h"

#include <functional>
#include <memory>
#include <string>

// Holds one graphic for a picture pane. Loading a file picks the picture
// class registered for the file's extension; assigning a graphic makes a new
// instance of its class (with default settings) that copies it.
class TPicture : public TObject {
public:
    using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

    TPicture() = default;
    ~TPicture() override = default;

    // Registers a picture class for a file extension (without the dot,
    // matched without regard to case). A later registration of the same
    // extension replaces the earlier one.
    static void RegisterFileFormat(const std::string& ext, const std::string& description,
                                   TGraphicFactory factory);
    // The description registered for an extension, or empty.
    static std::string FileFormatDescription(const std::string& ext);

    // Loads the file through the class registered for its extension; raises
    // EUnknownPictureExtension "Unknown picture file extension (.%s)" when there is
    // none. The graphic held before is replaced only after a successful read.
    void LoadFromFile(const std::string& path);

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Replaces the graphic by a new instance of g's class that copies g
    // (nullptr empties the picture).
    void SetGraphic(TGraphic* g);
    // Replaces the graphic by g itself, taking ownership.
    void TakeGraphic(std::unique_ptr<TGraphic> g);
    // Gives the graphic up (the picture is empty afterwards), no longer
    // hooked to the picture's events.
    std::unique_ptr<TGraphic> ReleaseGraphic();

    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }

    // Raised when the graphic changes or is replaced, and for the graphic's
    // progress reports.
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Hook();
    std::unique_ptr<TGraphic> FGraphic;
};

// Largest file the picture loader reads; larger files are refused.
uint64_t MaxPictureFileBytes();
