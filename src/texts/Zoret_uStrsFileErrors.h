#pragma once
// Why a file could not be written or read, in both languages: the reasons
// the system gives most often when a picture is saved, exported or opened.
#include "Zoret_uStrs.h"

#include <string>

enum TFileErrorMsgId : uint8_t {
    feNoSpace = 0,     // ENOSPC, EDQUOT, EFBIG
    feNoPermission,    // EACCES, EPERM
    feReadOnlyDisk,    // EROFS
    feFolderMissing,   // ENOENT
    feNotAFolder,      // ENOTDIR
    feIsAFolder,       // EISDIR
    feLinkLoop,        // ELOOP
    feNameTooLong,     // ENAMETOOLONG
    feDeviceError,     // EIO
    feOther,           // anything else; the system's own text follows
};

constexpr int FileErrorMsgRowCount = 10;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const FileErrorStrTable[2 * FileErrorMsgRowCount];

inline const char* FileErrorMsg(int row, TLang lang)
{
    return FileErrorStrTable[2 * row + int(lang)];
}

// The row that explains a system error number.
TFileErrorMsgId FileErrorRow(int code);

// "path: reason" in the given language for a file that could not be
// written because of the system error code (0 when unknown); for a reason
// without its own text the system's text follows.
std::string FileErrorReason(const std::string& path, int code, TLang lang);

// Why a picture file could not be read.
enum TReadErrorMsgId : uint8_t {
    reNoPermission = 0,  // EACCES, EPERM
    reMissing,           // ENOENT
    reIsAFolder,         // EISDIR
    reNotAFile,          // ENODEV: a device, pipe or socket
    reTooLarge,          // EFBIG: beyond the size a picture file may have
    reDeviceError,       // EIO
    reOther,             // anything else; the system's own text follows
};

constexpr int ReadErrorMsgRowCount = 7;

// Row r in language l is element 2*r + l (UTF-8).
extern const char* const ReadErrorStrTable[2 * ReadErrorMsgRowCount];

inline const char* ReadErrorMsg(int row, TLang lang)
{
    return ReadErrorStrTable[2 * row + int(lang)];
}

TReadErrorMsgId ReadErrorRow(int code);

// "path: reason" in the given language for a file that could not be read.
std::string ReadErrorReason(const std::string& path, int code, TLang lang);
