#pragma once
// Reading a folder's file names and matching them against a mask, without
// any widget: the file list shows what these return, and the batch
// converter walks folders with them.
#include <string>
#include <vector>

// The names of the regular files in a folder that the mask admits (names
// starting with a dot are hidden files and are left out), sorted by their
// letters without regard to case first, then bytewise. Raises EFileError
// when the folder cannot be read.
std::vector<std::string> ReadFolderNames(const std::string& dir, const std::string& mask);

// Whether a name matches a mask ("*" and "?" wildcards), without regard to
// the case of ASCII letters. A leading dot in the name must be matched by
// one in the mask.
bool NameMatchesMask(const std::string& name, const std::string& mask);

// An absolute folder path (relative paths count from the current folder)
// without "." or ".." parts, duplicate or trailing "/"; the root is "/".
std::string NormalizeFolderPath(const std::string& dir);

// Whether a comes before b in a folder listing: letters without regard to
// case first, then bytewise.
bool ListingOrderLess(const std::string& a, const std::string& b);
