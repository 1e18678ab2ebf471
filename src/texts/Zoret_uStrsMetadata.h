#pragma once
// Texts of the metadata and coding options of the "Jpg Opt" menu.
#include "Zoret_uStrs.h"

enum TMetadataMsgId : uint8_t {
    mdMenuKeepMetadata = 0,
    mdHintKeepMetadata,
    mdMenuOptimizedCoding,
    mdHintOptimizedCoding,
    mdMenuStandardCoding,
    mdHintStandardCoding,
    mdMenuSmallestCoding,
    mdHintSmallestCoding,
};

constexpr int MetadataMsgRowCount = 8;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const StrTableMetadata[2 * MetadataMsgRowCount];

inline const char* MsgMetadata(int row, TLang lang)
{
    return StrTableMetadata[2 * row + int(lang)];
}
