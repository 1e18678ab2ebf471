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

    TGraphic* Graphic() const { return FShown; }
    // Replaces the graphic by a new instance of g's class that copies g
    // (nullptr empties the picture).
    void SetGraphic(TGraphic* g);
    // Replaces the graphic by g itself, taking ownership.
    void TakeGraphic(std::unique_ptr<TGraphic> g);
    // Gives the graphic up (the picture is empty afterwards), no longer
    // hooked to the picture's events; nullptr for one shown by ShowGraphic.
    std::unique_ptr<TGraphic> ReleaseGraphic();
    // Shows a graphic owned elsewhere (nullptr empties the picture). Its
    // owner keeps it alive until the picture shows another one or is
    // emptied.
    void ShowGraphic(TGraphic* g);

    int Width() const { return FShown ? FShown->Width() : 0; }
    int Height() const { return FShown ? FShown->Height() : 0; }

    // Raised when the graphic changes or is replaced, and for the graphic's
    // progress reports.
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Hook();
    // Unhooks a graphic shown by ShowGraphic and forgets it.
    void DropShown();
    std::unique_ptr<TGraphic> FGraphic;
    // The graphic shown: FGraphic's, or one owned elsewhere.
    TGraphic* FShown = nullptr;
};

// Largest file the picture loader reads; larger files are refused.
uint64_t MaxPictureFileBytes();
