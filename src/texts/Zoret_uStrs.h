#pragma once
#include <cstdint>

// The language of the user interface.
enum TLang : uint8_t { lgPTBR = 0, lgEN = 1 };

// Rows of the message table.
enum TMsgId : uint8_t {
    msMenuFile = 0,
    msMenuSaveAs,
    msHintSaveAs,
    msMenuExportBmp,
    msHintExportBmp,
    msMenuMassConvert,
    msHintMassConvert,
    msMenuLanguage,
    msMenuExit,
    msMenuColors,
    msColorRGB8,
    msMenuGray,
    msProgressive,
    msHintProgressive,
    msMenuIncrementalDisplay,
    msHintIncrementalDisplay,
    msMenuHelp,
    msMenuAbout,
    msAboutText,
    msMailBody,
    msHomePage,
    msNotJpeg,
    msNothingToSave,
    msSaveFailed,
    msQualityCaption,
    msColorRGB24,
    msColorGray,
    msColorSepia,
    msStageCompressing,
    msStageGettingData,
    msStageLoadingData,
    msStageDone,
    msGroupOriginal,
    msGroupAltered,
    msGroupSize,
    msFileNameError,
    msExportFailed
};

constexpr int MsgRowCount = 37;

// Every text in both languages (UTF-8): row r in language l is element 2*r + l.
extern const char* const StrTable[2 * MsgRowCount];

// The text of a row in a language.
inline const char* Msg(int row, TLang lang)
{
    return StrTable[2 * row + int(lang)];
}
