#pragma once
#include <cstdint>
#include <string>

// Paths are byte strings as the file system has them; "/" separates folders.

// The path ending in "/" (the empty path gives "/").
std::string AddPathDelimiter(const std::string& path);
// The path without trailing "/" (the root stays "/").
std::string RemovePathDelimiter(const std::string& path);

// The folder of a path: everything up to and including its last "/"
// (empty when it has none).
std::string FolderOfPath(const std::string& path);
// The name of a path: what follows its last "/" (the whole path when it
// has none).
std::string NameOfPath(const std::string& path);
// The position in the path of the dot that starts the extension: the last
// dot of the name; npos when the name has none. A dot that is the name's
// first character starts no extension (".hidden" has none) unless
// dotNameHasExtension is set, as when a picture file's type is looked up
// (a file named ".jpg" is read as JPEG).
size_t ExtensionDot(const std::string& path, bool dotNameHasExtension = false);

// Separators used by SizeToText; taken from the user's locale on first use.
struct TSizeFormat {
    std::string ThousandSeparator;
    std::string DecimalSeparator;
};
const TSizeFormat& SizeFormat();
void SetSizeFormat(const TSizeFormat& f);

// A byte count as short text: "0 kb", "%d bytes", "%.1n Kb" or "%.1n Mb"
// (one decimal, thousands grouped, halves rounded up on the exact value).
std::string SizeToText(int64_t n);

// The size of a file: -1 when nothing of that name exists, 0 otherwise
// (a folder leaves the size at 0). Sizes of 4 GiB and more are reported
// as 0xFFFFFFFF.
int GetFileInfo(const std::string& path, uint32_t& size);

// Splits a path into folder (up to and including the last "/"), base name
// and extension (after the last dot that is not the name's first
// character). Returns false, touching nothing, for an empty path.
bool SplitFileName(const std::string& path, std::string& folder, std::string& name, std::string& ext);

// The first name "base.ext", "base 001.ext", "base 002.ext", ... that no
// entry of the folder (which ends in "/" or is empty) has: file, folder or
// symbolic link, a dangling one included. A base name of more than 60
// characters is cut to 57. Returns the name without folder.
std::string UniqueFileName(const std::string& folder, const std::string& base, const std::string& ext);

// The candidate number counter of UniqueFileName: "base.ext" for 0, else
// "base NNN.ext" (a blank and at least three digits), the base name cut to
// 57 characters when it is longer than 60.
std::string NumberedFileName(const std::string& base, const std::string& ext, int counter);
// The same with the base name whole, however long.
std::string WholeNumberedFileName(const std::string& base, const std::string& ext, int counter);

// The settings file of a program file: its path with the extension replaced
// by ".ini" ("ini" appended when it has none).
std::string SettingsFileOf(const std::string& exeFileName);

// Makes a folder and the folders above it that are missing (as mkdir -p).
// 0 when the folder exists afterwards; otherwise the system's error number
// (ENOTDIR when a part of the path is not a folder).
int MakeFolderPath(const std::string& path);

// Whether a new file can be made in the folder, found by making one (and
// removing it at once): 0 when it can, otherwise the system's error number.
// Permissions alone would not tell (the superuser ignores them, a
// read-only disk does not).
int FolderWriteError(const std::string& folder);
