/*
 * Why the save dialog refuses a path, two strings per row in TSaveDialogMsgId order.
 */
#include "Zoret_uStrsSaveDialog.h"

// Each text is a whole sentence with its own period, because the path stands on its own line above
// it.
const char* const SaveDialogStrTable[2 * SaveDialogMsgRowCount] = {
    /* 0 */ "A pasta não existe. Verifique o caminho e tente de novo.",
    "The folder does not exist. Check the path and try again.",
    /* 1 */ "Isto é uma pasta, não um arquivo.", "This is a folder, not a file.",
    /* 2 */ "Este arquivo é somente leitura. Escolha outro nome.", "This file is read-only. Choose another name.",
    /* 3 */ "Isto não é um arquivo comum (dispositivo, fila ou soquete). Escolha outro nome.",
    "This is not a regular file (a device, pipe or socket). Choose another name.",
};
