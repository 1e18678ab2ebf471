#pragma once
// The settings file's contents: its section, every key, and how each is
// read and written. The main window, the mass conversion window and the
// command line all go through TZoretSettings, so that a key means the same
// to each of them.
#include "Types.h"
#include "Zoret_uStrs.h"
#include "Zoret_uBatch.h"
#include "Zoret_uRecompress.h"

#include <array>
#include <string>

class TIniFile;

class TZoretSettings {
public:
    // The one section the program keeps its keys in.
    static constexpr const char* Section = "ZORET";
    // The quality when none (or one outside 0..100) is stored.
    static constexpr int DefaultQuality = 80;
    // The zoom menu's index when none is stored (100 %).
    static constexpr int DefaultZoom = 3;

    explicit TZoretSettings(TIniFile& file) : FFile(file) {}
    TIniFile& File() const { return FFile; }

    // The stored quality, 0..100 (a "0x" value is hexadecimal); 80 when
    // missing, no number or out of range. 0 is kept: the window shows it,
    // and works with 1.
    int Quality() const;
    // The picture options the window stored: the quality (0 read as 1),
    // keep metadata (on when missing) and the coding ("coding" names it;
    // without it the older "optimizedcoding" says whether Huffman tables
    // are computed). The rest are TRecompressOptions' defaults.
    TRecompressOptions PictureOptions() const;
    // Writes quality, language and last folder, then keep metadata and the
    // coding. "coding" is written once the smallest-file coding has been
    // chosen (a file that never held it stays readable by older copies),
    // and from then on always; "optimizedcoding" is on for any coding that
    // computes its Huffman tables.
    void WritePicture(int quality, TLang lang, const std::string& lastFolder, const TRecompressOptions& options);

    // The last folder shown; def when none is stored.
    std::string LastFolder(const std::string& def) const;

    // The zoom menu's index; DefaultZoom when missing.
    int Zoom() const;
    // Written once it is other than 100 % (a file that never held one stays
    // as it was), and from then on always.
    void WriteZoom(int index);

    // The save dialog's size; false when none of use is stored (each side
    // within 200/150 .. 20000).
    bool SaveDialogSize(int& width, int& height) const;
    void WriteSaveDialogSize(int width, int height);

    // The window's place and size, whether it is maximized and its three
    // dividers, in this order.
    enum { lyLeft, lyTop, lyWidth, lyHeight, lyMaximized, lySplitLeft, lySplitFolders, lySplitPictures, lyCount };
    using TLayout = std::array<int, lyCount>;
    // All eight numbers or false: positions may be negative (a screen left
    // of or above the primary one), sizes may not.
    bool Layout(TLayout& layout) const;
    void WriteLayout(const TLayout& layout);

    // The mass conversion window's own choices, each def when missing: the
    // output folder (empty: beside the originals), the size rule, skip if
    // larger and the originals' times.
    struct TMassChoices {
        std::string OutFolder;
        TBatchSize Size;
        bool SkipLarger = true;
        bool PreserveTimes = false;
    };
    TMassChoices MassChoices(const TMassChoices& def) const;
    void WriteMassChoices(const TMassChoices& choices);

private:
    TIniFile& FFile;
};
