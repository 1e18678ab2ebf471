#pragma once
#include "Zoret_uStrs.h"

// Texts of the about window's buttons when the desktop cannot start the
// program that would open their address.
enum TOpenerMsgId : uint8_t {
    msOpenerNoMailProgram = 0,
    msOpenerNoBrowser,
};

constexpr int OpenerMsgRowCount = 2;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const OpenerStrTable[2 * OpenerMsgRowCount];

inline const char* OpenerMsg(int row, TLang lang)
{
    return OpenerStrTable[2 * row + int(lang)];
}
