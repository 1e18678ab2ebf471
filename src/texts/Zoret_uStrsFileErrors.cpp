/*
 * Maps system error numbers to translated reasons for files that could not be written or read.
 * FileErrorRow and ReadErrorRow pick a table row for an errno value, and FileErrorReason and
 * ReadErrorReason put the path before that row's text. Only the catch-all row also gets the
 * system's strerror text, or a lone period when the code is 0. Each table holds two strings per
 * row, Portuguese then English, so row r in language l is element 2*r + l.
 */
#include "Zoret_uStrsFileErrors.h"

#include <cerrno>
#include <cstring>

// Rows follow TFileErrorMsgId. Rows 0 to 8 carry their own closing punctuation. Row 9 has none,
// because Reason appends " (system text)." or "." to it.
const char* const FileErrorStrTable[2 * FileErrorMsgRowCount] = {
    /* 0 */ "não há espaço livre no disco; nada foi alterado.",
    "there is no free space on the disk; nothing was changed.",
    /* 1 */ "sem permissão para gravar aqui; nada foi alterado.",
    "no permission to write here; nothing was changed.",
    /* 2 */ "o disco só permite leitura; nada foi alterado.",
    "the disk is read-only; nothing was changed.",
    /* 3 */ "a pasta não existe.", "the folder does not exist.",
    /* 4 */ "uma parte do caminho não é uma pasta.", "a part of the path is not a folder.",
    /* 5 */ "isto é uma pasta, não um arquivo.", "this is a folder, not a file.",
    /* 6 */ "o caminho tem links simbólicos em ciclo.", "the path has a loop of symbolic links.",
    /* 7 */ "o nome é longo demais.", "the name is too long.",
    /* 8 */ "erro de leitura ou gravação no disco; nada foi alterado.",
    "the disk reported an input/output error; nothing was changed.",
    /* 9 */ "o sistema recusou a gravação; nada foi alterado", "the system refused to write; nothing was changed",
};

TFileErrorMsgId FileErrorRow(int code)
{
    // Several codes share one row. ENOSPC, EDQUOT and EFBIG all read as no space on a write.
    // ReadErrorRow gives EFBIG its own too-large row instead.
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return feNoSpace;
    case EACCES:
    case EPERM:
        return feNoPermission;
    case EROFS:
        return feReadOnlyDisk;
    case ENOENT:
        return feFolderMissing;
    case ENOTDIR:
        return feNotAFolder;
    case EISDIR:
        return feIsAFolder;
    case ELOOP:
        return feLinkLoop;
    case ENAMETOOLONG:
        return feNameTooLong;
    case EIO:
        return feDeviceError;
    // Every unlisted code, 0 included, lands here. feOther is the only row that Reason treats as
    // lacking a text of its own.
    default:
        return feOther;
    }
}

namespace {
// "path: reason"; a reason without a text of its own is followed by the
// system's.
std::string Reason(const std::string& path, const char* reason, bool own, int code)
{
    // For example, path "/tmp/a.jpg" with ENOSPC gives "/tmp/a.jpg: there is no free space on the
    // disk; nothing was changed." and nothing is appended.
    std::string text = path + ": " + reason;
    // With feOther and code 0 the result ends in "nothing was changed." With any other code, the
    // system's text follows in parentheses and a period closes it.
    if (!own)
        text += code != 0 ? std::string(" (") + std::strerror(code) + ")." : std::string(".");
    return text;
}
}  // namespace

std::string FileErrorReason(const std::string& path, int code, TLang lang)
{
    const TFileErrorMsgId row = FileErrorRow(code);
    // own is true for every row but feOther.
    return Reason(path, FileErrorMsg(row, lang), row != feOther, code);
}

// Rows follow TReadErrorMsgId. The last row has no period because Reason adds one, or the system's
// text and then one.
const char* const ReadErrorStrTable[2 * ReadErrorMsgRowCount] = {
    /* 0 */ "sem permissão para ler este arquivo.", "no permission to read this file.",
    /* 1 */ "o arquivo não existe (foi apagado ou renomeado?).",
    "the file does not exist (deleted or renamed?).",
    /* 2 */ "isto é uma pasta, não um arquivo.", "this is a folder, not a file.",
    /* 3 */ "isto não é um arquivo comum (dispositivo, fila ou soquete).",
    "this is not a regular file (a device, pipe or socket).",
    /* 4 */ "o arquivo é grande demais para uma imagem.", "the file is too large for a picture.",
    /* 5 */ "erro de leitura no disco.", "the disk reported a read error.",
    /* 6 */ "não foi possível ler o arquivo", "the file could not be read",
};

TReadErrorMsgId ReadErrorRow(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return reNoPermission;
    case ENOENT:
        return reMissing;
    case EISDIR:
        return reIsAFolder;
    // ENOTDIR, ELOOP, ENAMETOOLONG and ENOSPC are not matched for reads, so they fall through to
    // reOther with the system's text appended.
    case ENODEV:
        return reNotAFile;
    case EFBIG:
        return reTooLarge;
    case EIO:
        return reDeviceError;
    default:
        return reOther;
    }
}

std::string ReadErrorReason(const std::string& path, int code, TLang lang)
{
    const TReadErrorMsgId row = ReadErrorRow(code);
    return Reason(path, ReadErrorMsg(row, lang), row != reOther, code);
}
