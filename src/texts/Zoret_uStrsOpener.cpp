/*
 * Messages shown when the system opener fails, in TOpenerMsgId order, Portuguese first.
 */
#include "Zoret_uStrsOpener.h"

const char* const OpenerStrTable[2 * OpenerMsgRowCount] = {
    /* 0 */ "Nenhum programa de e-mail pôde ser iniciado.", "No mail program could be started.",
    /* 1 */ "Nenhum navegador pôde ser iniciado.", "No web browser could be started.",
};
