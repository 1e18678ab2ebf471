#pragma once
// The texts of the mass conversion window, in both languages. Placeholders
// %1, %2, ... are filled in with QString::arg.
#include "Zoret_uStrs.h"

enum TBatchMsgId : uint8_t {
    mbCaption = 0,
    mbColFile,
    mbColOriginalSize,
    mbColNewSize,
    mbColChange,
    mbColStatus,
    mbGroupOptions,
    mbQuality,
    mbColors,
    mbSepiaDepth,
    mbSize,
    mbSizeKeep,
    mbSizeWidth,
    mbSizeHeight,
    mbSizeFit,
    mbSkipLarger,
    mbGroupOutput,
    mbOutBeside,
    mbOutFolder,
    mbBrowse,
    mbChooseFolder,
    mbStart,
    mbCancel,
    mbWritten,
    mbSkippedLarger,
    mbSkippedDone,
    mbFailed,
    mbCancelled,
    mbWaiting,
    mbProgress,
    mbCancelling,
    mbTotals,
    mbNothingChecked,
    mbNoFolder,
    mbFileCut,
    mbUnknownExtension,  // %1: the extension without its dot
    mbClose,
    mbTotalsCancelled,   // as mbTotals, with the pictures not converted
    mbCreateFolder,      // %1: the folder
    mbFolderNotWritable, // %1: the folder and why
    mbXmpExtensionIncomplete,
    mbXmpExtensionTooLarge,
    mbPreserveTimes,
    mbSkippedCopy,       // %1: the original's name
};

constexpr int BatchMsgRowCount = 44;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const BatchStrTable[2 * BatchMsgRowCount];

inline const char* BatchMsg(int row, TLang lang)
{
    return BatchStrTable[2 * row + int(lang)];
}
