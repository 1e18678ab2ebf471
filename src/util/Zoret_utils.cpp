/*
 * Path, size-text and file-name helpers built on plain byte strings and POSIX calls. The name
 * helpers build on one another: SplitFileName uses FolderOfPath and ExtensionDot, and
 * UniqueFileName probes the candidates of NumberedFileName with lstat. SizeToText depends on a
 * lazily cached TSizeFormat, which SetSizeFormat can replace.
 */
#include "Zoret_utils.h"

#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

std::string AddPathDelimiter(const std::string& path)
{
    if (path.empty() || path.back() != '/')
        return path + '/';
    return path;
}

std::string RemovePathDelimiter(const std::string& path)
{
    size_t n = path.size();
    // "/a//" gives "/a", and "///" keeps its first "/".
    while (n > 1 && path[n - 1] == '/')
        --n;
    return path.substr(0, n);
}

std::string FolderOfPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOfPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

size_t ExtensionDot(const std::string& path, bool dotNameHasExtension)
{
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot before start lies in the folder part, so "a.b/c" has no extension. dot == start is a
    // name that begins with a dot.
    if (dot == std::string::npos || dot < start || (dot == start && !dotNameHasExtension))
        return std::string::npos;
    return dot;
}

namespace {
// Empty until the first SizeFormat call or an earlier SetSizeFormat.
std::optional<TSizeFormat> g_sizeFormat;

std::string Grouped(uint64_t whole)
{
    std::string digits = std::to_string(whole);
    std::string out;
    const std::string& sep = SizeFormat().ThousandSeparator;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[size_t(i)];
        int left = n - 1 - i;
        // left counts the digits still to come. A separator follows when a multiple of three
        // remains, so 1234567 with "," gives "1,234,567".
        if (left > 0 && left % 3 == 0)
            out += sep;
    }
    return out;
}

// n / unit with one decimal, a remainder of exactly one half rounding up.
std::string OneDecimal(int64_t n, int64_t unit)
{
    // In two parts, so that no count overflows.
    const int64_t tenths = n / unit * 10 + (n % unit * 10 + unit / 2) / unit;
    // For n = 1536 and unit 1024, tenths is 10 + (5120 + 512) / 1024 = 15, which prints "1.5".
    return Grouped(uint64_t(tenths / 10)) + SizeFormat().DecimalSeparator + char('0' + tenths % 10);
}
}  // namespace

const TSizeFormat& SizeFormat()
{
    if (!g_sizeFormat) {
        QLocale loc = QLocale::system();
        g_sizeFormat = TSizeFormat{loc.groupSeparator().toStdString(), loc.decimalPoint().toStdString()};
        // A missing decimal point falls back to ".". An empty group separator is kept and just
        // turns grouping off.
        if (g_sizeFormat->DecimalSeparator.empty())
            g_sizeFormat->DecimalSeparator = ".";
    }
    return *g_sizeFormat;
}

void SetSizeFormat(const TSizeFormat& f)
{
    g_sizeFormat = f;
}

std::string SizeToText(int64_t n)
{
    if (n == 0)
        return "0 kb";
    if (n < 1024)
        return std::to_string(n) + " bytes";
    // 0x100000 is 1 MiB. At 1048575 the rounding gives 10240 tenths, so with "," this prints
    // "1,024.0 Kb" rather than switching to Mb.
    if (n < 0x100000)
        return OneDecimal(n, 1024) + " Kb";
    return OneDecimal(n, 0x100000) + " Mb";
}

int GetFileInfo(const std::string& path, uint32_t& size)
{
    size = 0;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return 0;
    size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
    return 0;
}

bool SplitFileName(const std::string& path, std::string& folder, std::string& name, std::string& ext)
{
    if (path.empty())
        return false;
    folder = FolderOfPath(path);
    const size_t dot = ExtensionDot(path);
    // The dot always lies past the folder, so its position minus the folder length is the name
    // length. "/p/a.b.jpg" splits into "/p/", "a.b" and "jpg".
    name = path.substr(folder.size(), dot == std::string::npos ? std::string::npos : dot - folder.size());
    ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    return true;
}

namespace {
// True when the name is taken by any entry of its folder: a file, a folder,
// or a symbolic link (also one whose target is missing, which is not
// followed: writing through it would land somewhere else).
bool EntryExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Number of characters of a UTF-8 text (bytes that start a character).
size_t CharCount(const std::string& s)
{
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The first count characters of a UTF-8 text.
std::string FirstChars(const std::string& s, size_t count)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cutting only where a character starts keeps a multibyte character from being split.
            if (n == count)
                return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

std::string Counter(int c)
{
    char buf[32];
    // "%3.3d" pads to at least three digits, so 7 gives " 007" and 1234 gives " 1234".
    std::snprintf(buf, sizeof buf, " %3.3d", c);
    return buf;
}
}  // namespace

std::string NumberedFileName(const std::string& base, const std::string& ext, int counter)
{
    return WholeNumberedFileName(CharCount(base) > 60 ? FirstChars(base, 57) : base, ext, counter);
}

std::string WholeNumberedFileName(const std::string& base, const std::string& ext, int counter)
{
    return counter == 0 ? base + "." + ext : base + Counter(counter) + "." + ext;
}

std::string UniqueFileName(const std::string& folder, const std::string& base, const std::string& ext)
{
    int counter = 0;
    std::string candidate = NumberedFileName(base, ext, counter);
    // The candidate is tried with the counter raised one at a time until lstat finds no entry of
    // that name.
    while (EntryExists(folder + candidate))
        candidate = NumberedFileName(base, ext, ++counter);
    return candidate;
}

std::string SettingsFileOf(const std::string& exe)
{
    const size_t dot = ExtensionDot(exe);
    return (dot == std::string::npos ? exe : exe.substr(0, dot)) + ".ini";
}

int MakeFolderPath(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    // Each folder of the path in turn, from the top down.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        // A trailing "/" means the last folder has just been made, so the loop stops.
        if (end == std::string::npos || end + 1 >= path.size())
            break;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int FolderWriteError(const std::string& folder)
{
    std::string probe = AddPathDelimiter(folder) + ".zoret-write-check-XXXXXX";
    // mkstemp replaces the six X's and creates the file exclusively, so no existing file is
    // touched.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}
