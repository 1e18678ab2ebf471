/*
 * Free functions that read the regular file names a mask admits from a folder, sorted in listing
 * order, and that turn a folder path into a normalized absolute one. ReadFolderNames applies
 * NameMatchesMask and ListingOrderLess to the names it reads.
 */
#include "FolderListing.h"

#include "Exceptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string LowerAscii(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool ListingOrderLess(const std::string& a, const std::string& b)
{
    const std::string la = LowerAscii(a), lb = LowerAscii(b);
    // Names equal but for case are ordered bytewise, so "B" precedes "b" and only identical names
    // rank equal.
    return la != lb ? la < lb : a < b;
}

bool NameMatchesMask(const std::string& name, const std::string& mask)
{
    return ::fnmatch(LowerAscii(mask).c_str(), LowerAscii(name).c_str(), FNM_PERIOD) == 0;
}

std::string NormalizeFolderPath(const std::string& dir)
{
    std::string path = dir;
    if (path.empty() || path[0] != '/') {
        std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
        path = std::string(cwd ? cwd.get() : "/") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // Splits on "/", including the last part, since i may reach the size. A ".." at the root stays
    // there: "a/./b/../c//" with current folder "/x" gives "/x/a/c".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::vector<std::string> ReadFolderNames(const std::string& dir, const std::string& mask)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        throw EFileError("Cannot read folder " + dir + ": " + std::strerror(errno));
    std::vector<std::string> names;
    const std::string prefix = dir == "/" ? dir : dir + "/";
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        if (!NameMatchesMask(name, mask))
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed and a broken link is
        // not.
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), ListingOrderLess);
    return names;
}
