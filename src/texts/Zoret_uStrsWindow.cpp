/*
 * Status line texts, Portuguese then English per row, in TWindowMsgId order. Rows 0, 1, 3 and 4
 * take a file name through %1.
 */
#include "Zoret_uStrsWindow.h"

// Row 3 joins row 0's wording with row 2's note, for a save made from a cut-off original.
const char* const WindowStrTable[2 * WindowMsgRowCount] = {
    /* 0 */ "Arquivo salvo: %1", "File saved: %1",
    /* 1 */ "Bitmap exportado: %1", "Bitmap exported: %1",
    /* 2 */ "O arquivo termina antes da imagem: a parte que falta aparece em cinza.",
            "The file ends before the picture does: the missing part is shown grey.",
    /* 3 */ "Arquivo salvo: %1 (com a parte cinza da imagem incompleta)",
            "File saved: %1 (with the grey part of the incomplete picture)",
    /* 4 */ "%1 não está mais na pasta: a imagem mostrada é a que foi lida antes.",
            "%1 is no longer in its folder: the picture shown is the one read before.",
};
