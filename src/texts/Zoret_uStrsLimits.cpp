/*
 * Holds the printf-style messages of refused pictures, together with the language they are raised
 * in. SetLimitMsgLang stores that language in an atomic, and LimitMsgLang reads it from wherever a
 * limit is hit. LimitText fills a row with up to four unsigned numbers.
 */
#include "Zoret_uStrsLimits.h"

#include <atomic>
#include <cstdio>

const char* const LimitStrTable[2 * LimitMsgRowCount] = {
    /* 0 */ "Imagem grande demais (%u x %u pixels)", "Picture too large (%u x %u pixels)",
    /* 1 */ "Imagem JPEG grande demais (%u x %u pixels)", "JPEG picture too large (%u x %u pixels)",
    /* 2 */ "Imagem JPEG grande demais: decodificar %u x %u pixels exige %u MB, o limite é %u MB",
            "JPEG picture too large: decoding %u x %u pixels needs %u MB, the limit is %u MB",
    /* 3 */ "Imagem JPEG recusada: suas %u varreduras sobre %u x %u pixels dão mais trabalho do que "
            "qualquer fotografia",
            "JPEG picture refused: its %u scans over %u x %u pixels are more work than any photograph needs",
    /* 4 */ "Imagem JPEG recusada: mais de %u varreduras", "JPEG picture refused: more than %u scans",
    /* 5 */ "Memória insuficiente para uma imagem de %d x %d pixels",
            "Not enough memory for a picture of %d x %d pixels",
    /* 6 */ "Memória insuficiente", "Out of memory",
};

namespace {
// Atomic, so a store and a load made from different threads do not race.
std::atomic<TLang> g_lang{lgPTBR};
}

TLang LimitMsgLang()
{
    return g_lang.load();
}

void SetLimitMsgLang(TLang lang)
{
    g_lang.store(lang);
}

std::string LimitText(int row, const std::vector<unsigned>& a, TLang lang)
{
    // Text longer than 399 bytes is cut off by snprintf. The empty initialiser keeps msg a valid
    // string whatever happens.
    char msg[400] = "";
    const char* f = LimitMsg(row, lang);
    // The vector's size picks the call, so callers pass at least as many numbers as the row's
    // format reads. Row 2, for instance, needs four. Numbers past the fourth are ignored. With
    // none, the format is printed through "%s", so its % signs are never read as conversions.
    switch (a.size()) {
    case 0: std::snprintf(msg, sizeof msg, "%s", f); break;
    case 1: std::snprintf(msg, sizeof msg, f, a[0]); break;
    case 2: std::snprintf(msg, sizeof msg, f, a[0], a[1]); break;
    case 3: std::snprintf(msg, sizeof msg, f, a[0], a[1], a[2]); break;
    default: std::snprintf(msg, sizeof msg, f, a[0], a[1], a[2], a[3]); break;
    }
    return msg;
}
