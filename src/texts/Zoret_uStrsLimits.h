#pragma once
#include "Zoret_uStrs.h"

#include <cstdint>
#include <string>
#include <vector>

// Messages of pictures refused by the program's own limits (size, memory,
// decoding work), and of memory that the system did not give. They are raised deep in the picture classes, which do not
// know the window, so the language they use is kept here and set by the
// engine whenever the interface language changes.
enum TLimitMsgId : uint8_t {
    lmPictureTooLarge = 0,  // %d x %d pixels
    lmJpegTooLarge,         // %u x %u pixels
    lmJpegNeedsMemory,      // %u x %u pixels, %u MB needed, %u MB allowed
    lmJpegTooMuchWork,      // %u scans, %u x %u pixels
    lmJpegTooManyScans,     // %u scans allowed
    lmNotEnoughMemory,      // %d x %d pixels: the allocation failed
    lmOutOfMemory,          // an allocation failed
};

constexpr int LimitMsgRowCount = 7;

// Row r in language l is element 2*r + l (UTF-8, printf formats).
extern const char* const LimitStrTable[2 * LimitMsgRowCount];

inline const char* LimitMsg(int row, TLang lang)
{
    return LimitStrTable[2 * row + int(lang)];
}

// A row's text in a language, filled in with its numbers in order.
std::string LimitText(int row, const std::vector<unsigned>& args, TLang lang);

// The language limit messages are raised in (Brazilian Portuguese at start).
TLang LimitMsgLang();
void SetLimitMsgLang(TLang lang);
