#pragma once
#include "Zoret_uStrs.h"

// Texts of the picture panes: why a file is not shown, and the zoom that
// fits the picture to its pane. Placeholders %1, ... are filled in with
// QString::arg.
enum TViewMsgId : uint8_t {
    vwUnknownExtension = 0,  // %1: the extension without its dot
    vwZoomFit,
};

constexpr int ViewMsgRowCount = 2;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const ViewStrTable[2 * ViewMsgRowCount];

inline const char* ViewMsg(int row, TLang lang)
{
    return ViewStrTable[2 * row + int(lang)];
}
