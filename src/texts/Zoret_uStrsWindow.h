#pragma once
// Texts of the main window's status line beyond the message table: what a
// save or export did, and notes about the picture shown. Placeholders %1,
// %2, ... are filled in with QString::arg.
#include "Zoret_uStrs.h"

enum TWindowMsgId : uint8_t {
    wmSaved = 0,     // %1: the file written
    wmExported,      // %1: the file written
    wmFileCut,       // the original's file ends inside its picture data
    wmSavedCut,      // %1: the file written, from a cut-off original
    wmShownFileGone, // %1: the shown file's name
};

constexpr int WindowMsgRowCount = 5;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const WindowStrTable[2 * WindowMsgRowCount];

inline const char* WindowMsg(int row, TLang lang)
{
    return WindowStrTable[2 * row + int(lang)];
}
