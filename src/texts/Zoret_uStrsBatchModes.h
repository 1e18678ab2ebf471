#pragma once
// The texts of the mass conversion's optimizer modes (lossless copies, a
// quality cap, a target file size, a dry run, replacing the originals), in
// both languages. Placeholders %1, %2, ... are filled in with QString::arg.
#include "Zoret_uStrs.h"

enum TBatchModeMsgId : uint8_t {
    mbmLossless = 0,
    mbmMaxQuality,
    mbmTargetSize,
    mbmTargetSizeHint,
    mbmDryRun,
    mbmReplace,
    mbmReplaceLinked,
    mbmBadTargetSize,
    mbmHardLinked,       // %1: the number of links
    mbmNoFit,            // %1: the target size
    mbmWouldWrite,       // %1: the name
    mbmReplaced,
    mbmWouldReplace,
    mbmNotSmaller,
    mbmLosslessNote,
    mbmQualityNote,      // %1: the quality
    mbmTurnedNote,       // %1: the quality
    mbmChanged,
    mbmDryRunTotals,
};

constexpr int BatchModeMsgRowCount = 19;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const BatchModeStrTable[2 * BatchModeMsgRowCount];

inline const char* BatchModeMsg(int row, TLang lang)
{
    return BatchModeStrTable[2 * row + int(lang)];
}
