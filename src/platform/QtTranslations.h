#pragma once
#include "Zoret_uStrs.h"

// Qt's own texts (dialog buttons, questions) in the language: Qt's
// catalogue for Brazilian Portuguese is read once and installed or removed.
// Without the catalogue Qt's dialogs stay in English. The default locale
// follows too, so that the names Qt takes from the system's own data (the
// file types in the save dialog's list) are in the same language.
void SwitchQtTranslations(TLang lang);
