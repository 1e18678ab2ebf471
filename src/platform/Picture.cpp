/*
 * A registry of graphic factories keyed by lower-cased extension, and a picture holding either an
 * owned graphic (FGraphic, with FShown pointing at it) or one owned elsewhere (FShown only,
 * FGraphic empty). Each replacement first calls DropShown to unhook a borrowed graphic, then
 * installs the new one, lets Hook route its change and progress events to the picture's own, and
 * raises OnChange last.
 */
#include "Picture.h"

#include "Exceptions.h"
#include "Streams.h"
#include "Zoret_utils.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {
struct Format {
    std::string description;
    TPicture::TGraphicFactory factory;
};

std::map<std::string, Format>& Registry()
{
    // Built on first use, so it exists whatever order registrations run in.
    static std::map<std::string, Format> r;
    return r;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string ExtensionOf(const std::string& path)
{
    const size_t dot = ExtensionDot(path, true);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// Passes a graphic's progress reports on as the picture's own.
TProgressEvent ProgressForwarder(TPicture* picture)
{
    return [picture](TObject* sender, TProgressStage st, uint8_t pct, bool redraw, const TRect& r,
                     const std::string& msg) {
        // OnProgress is looked up on each report, so a handler set after hooking is still reached.
        if (picture->OnProgress)
            picture->OnProgress(sender, st, pct, redraw, r, msg);
    };
}
}  // namespace

uint64_t MaxPictureFileBytes()
{
    return uint64_t(512) << 20;
}

void TPicture::RegisterFileFormat(const std::string& ext, const std::string& description,
                                  TGraphicFactory factory)
{
    Registry()[Lower(ext)] = Format{description, std::move(factory)};
}

std::string TPicture::FileFormatDescription(const std::string& ext)
{
    auto it = Registry().find(Lower(ext));
    return it == Registry().end() ? std::string() : it->second.description;
}

void TPicture::LoadFromFile(const std::string& path)
{
    std::string ext = ExtensionOf(path);
    auto it = Registry().find(Lower(ext));
    if (it == Registry().end())
        throw EUnknownPictureExtension(ext);
    std::unique_ptr<TGraphic> g = it->second.factory();
    // Reports made while the file is read reach the picture as well; change
    // notices wait until the new graphic has taken the old one's place.
    g->OnProgress = ProgressForwarder(this);
    // An exception here only destroys g; FGraphic and FShown still hold the previous graphic.
    g->LoadFromFile(path);
    DropShown();
    FGraphic = std::move(g);
    FShown = FGraphic.get();
    Hook();
    if (OnChange)
        OnChange(this);
}

void TPicture::SetGraphic(TGraphic* g)
{
    if (!g) {
        DropShown();
        FGraphic.reset();
        FShown = nullptr;
    } else {
        // The copy is made before anything is dropped, so g may be the picture's own graphic,
        // freed only after it was copied.
        std::unique_ptr<TGraphic> copy = g->NewInstance();
        copy->Assign(*g);
        DropShown();
        FGraphic = std::move(copy);
        FShown = FGraphic.get();
        Hook();
    }
    if (OnChange)
        OnChange(this);
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> g)
{
    DropShown();
    FGraphic = std::move(g);
    FShown = FGraphic.get();
    // A null graphic leaves FShown null, which Hook cannot take.
    if (FGraphic)
        Hook();
    if (OnChange)
        OnChange(this);
}

std::unique_ptr<TGraphic> TPicture::ReleaseGraphic()
{
    DropShown();
    std::unique_ptr<TGraphic> g = std::move(FGraphic);
    FShown = nullptr;
    if (g) {
        // Its handlers point at this picture, so they are cleared before it is handed out.
        g->OnChange = nullptr;
        g->OnProgress = nullptr;
    }
    if (OnChange)
        OnChange(this);
    return g;
}

void TPicture::ShowGraphic(TGraphic* g)
{
    // Showing the same graphic again does nothing and raises no OnChange.
    if (g && g == FShown)
        return;
    DropShown();
    // A g equal to the owned graphic returned above, so this reset never frees g.
    FGraphic.reset();
    FShown = g;
    if (FShown)
        Hook();
    if (OnChange)
        OnChange(this);
}

void TPicture::DropShown()
{
    // An owned graphic keeps its handlers; its callers destroy it or clear them.
    if (FShown && FShown != FGraphic.get()) {
        FShown->OnChange = nullptr;
        FShown->OnProgress = nullptr;
    }
    FShown = FGraphic.get();
}

void TPicture::Hook()
{
    FShown->OnChange = [this](TObject*) {
        if (OnChange)
            OnChange(this);
    };
    FShown->OnProgress = ProgressForwarder(this);
}
