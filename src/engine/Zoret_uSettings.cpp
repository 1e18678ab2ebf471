#include "Zoret_uSettings.h"

#include "IniFile.h"

#include <limits>

namespace {
// The keys, as the file spells them.
constexpr const char* KeyQuality = "quality";
constexpr const char* KeyLang = "lang";
constexpr const char* KeyLastFolder = "lastfolder";
constexpr const char* KeyKeepMetadata = "keepmetadata";
constexpr const char* KeyOptimizedCoding = "optimizedcoding";  // older than "coding"
constexpr const char* KeyCoding = "coding";                    // standard, optimized, smallest
constexpr const char* KeyZoom = "zoom";
constexpr const char* KeyDialogWidth = "savedialogwidth";
constexpr const char* KeyDialogHeight = "savedialogheight";
constexpr const char* LayoutKeys[TZoretSettings::lyCount] = {
    "windowleft", "windowtop", "windowwidth", "windowheight", "windowmaximized", "splitleft", "splitfolders",
    "splitpictures"};
constexpr const char* KeyMassOutFolder = "massoutfolder";        // empty: beside the originals
constexpr const char* KeyMassSize = "masssize";                  // keep, width:N, height:N, fit:WxH
constexpr const char* KeyMassSkipLarger = "massskiplarger";      // 1 or 0
constexpr const char* KeyMassPreserveTimes = "masspreservetimes";  // 1 or 0
}  // namespace

int TZoretSettings::Quality() const
{
    const int quality = FFile.ReadInteger(Section, KeyQuality, DefaultQuality);
    return quality < 0 || quality > 100 ? DefaultQuality : quality;
}

TRecompressOptions TZoretSettings::PictureOptions() const
{
    TRecompressOptions o;
    const int quality = Quality();
    o.Quality = quality == 0 ? 1 : quality;
    o.KeepMetadata = FFile.ReadInteger(Section, KeyKeepMetadata, 1) != 0;
    o.OptimizedCoding = FFile.ReadInteger(Section, KeyOptimizedCoding, 0) != 0;
    SetCodingByName(o, FFile.ReadString(Section, KeyCoding, ""));
    return o;
}

void TZoretSettings::WritePicture(int quality, TLang lang, const std::string& lastFolder,
                                  const TRecompressOptions& options)
{
    FFile.WriteInteger(Section, KeyQuality, quality);
    FFile.WriteInteger(Section, KeyLang, int(lang));
    FFile.WriteString(Section, KeyLastFolder, lastFolder);
    FFile.WriteInteger(Section, KeyKeepMetadata, options.KeepMetadata ? 1 : 0);
    // The smallest-file coding computes its Huffman tables too.
    FFile.WriteInteger(Section, KeyOptimizedCoding, options.OptimizedCoding || options.SmallestCoding ? 1 : 0);
    if (options.SmallestCoding || !FFile.ReadString(Section, KeyCoding, "").empty())
        FFile.WriteString(Section, KeyCoding, CodingName(options));
}

std::string TZoretSettings::LastFolder(const std::string& def) const
{
    return FFile.ReadString(Section, KeyLastFolder, def);
}

int TZoretSettings::Zoom() const
{
    return FFile.ReadInteger(Section, KeyZoom, DefaultZoom);
}

void TZoretSettings::WriteZoom(int index)
{
    if (index != DefaultZoom || !FFile.ReadString(Section, KeyZoom, std::string()).empty())
        FFile.WriteInteger(Section, KeyZoom, index);
}

bool TZoretSettings::SaveDialogSize(int& width, int& height) const
{
    const int w = FFile.ReadInteger(Section, KeyDialogWidth, 0);
    const int h = FFile.ReadInteger(Section, KeyDialogHeight, 0);
    if (w < 200 || w > 20000 || h < 150 || h > 20000)
        return false;
    width = w;
    height = h;
    return true;
}

void TZoretSettings::WriteSaveDialogSize(int width, int height)
{
    FFile.WriteInteger(Section, KeyDialogWidth, width);
    FFile.WriteInteger(Section, KeyDialogHeight, height);
}

bool TZoretSettings::Layout(TLayout& layout) const
{
    constexpr int missing = std::numeric_limits<int>::min();
    bool complete = true;
    for (int k = 0; k < lyCount; ++k) {
        layout[size_t(k)] = FFile.ReadInteger(Section, LayoutKeys[k], missing);
        complete = complete && layout[size_t(k)] != missing && (layout[size_t(k)] >= 0 || k == lyLeft || k == lyTop);
    }
    return complete;
}

void TZoretSettings::WriteLayout(const TLayout& layout)
{
    for (int k = 0; k < lyCount; ++k)
        FFile.WriteInteger(Section, LayoutKeys[k], layout[size_t(k)]);
}

TZoretSettings::TMassChoices TZoretSettings::MassChoices(const TMassChoices& def) const
{
    TMassChoices c = def;
    ParseBatchSize(FFile.ReadString(Section, KeyMassSize, BatchSizeText(def.Size)), c.Size);
    c.SkipLarger = FFile.ReadInteger(Section, KeyMassSkipLarger, def.SkipLarger ? 1 : 0) != 0;
    c.PreserveTimes = FFile.ReadInteger(Section, KeyMassPreserveTimes, def.PreserveTimes ? 1 : 0) != 0;
    c.OutFolder = FFile.ReadString(Section, KeyMassOutFolder, def.OutFolder);
    return c;
}

void TZoretSettings::WriteMassChoices(const TMassChoices& choices)
{
    FFile.WriteString(Section, KeyMassOutFolder, choices.OutFolder);
    FFile.WriteString(Section, KeyMassSize, BatchSizeText(choices.Size));
    FFile.WriteInteger(Section, KeyMassSkipLarger, choices.SkipLarger ? 1 : 0);
    FFile.WriteInteger(Section, KeyMassPreserveTimes, choices.PreserveTimes ? 1 : 0);
}
