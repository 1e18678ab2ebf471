#pragma once
#include "Zoret_uStrs.h"

// Why the save dialog refuses a chosen path; the path comes first, on a
// line of its own.
enum TSaveDialogMsgId : uint8_t {
    msSaveFolderMissing = 0,
    msSaveIsFolder,
    msSaveReadOnly,
    msSaveNotAFile,
};

constexpr int SaveDialogMsgRowCount = 4;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const SaveDialogStrTable[2 * SaveDialogMsgRowCount];

inline const char* SaveDialogMsg(int row, TLang lang)
{
    return SaveDialogStrTable[2 * row + int(lang)];
}
