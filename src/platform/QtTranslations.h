#pragma once
#include "Zoret_uStrs.h"

// Qt's own texts (dialog buttons, questions) in the language: Qt's
// catalogue for Brazilian Portuguese is read once and installed or removed.
// Without the catalogue Qt's dialogs stay in English.
void SwitchQtTranslations(TLang lang);
