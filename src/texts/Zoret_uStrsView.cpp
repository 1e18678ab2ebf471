/*
 * Picture pane texts, in TViewMsgId order. Row 0 takes the extension through %1.
 */
#include "Zoret_uStrsView.h"

const char* const ViewStrTable[2 * ViewMsgRowCount] = {
    /* 0 */ "Extensão de arquivo de imagem desconhecida (.%1)", "Unknown picture file extension (.%1)",
    /* 1 */ "Ajustar", "Fit",
};
