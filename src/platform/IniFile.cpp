/*
 * Reads and writes key=value settings in a sectioned text file, keeping every other line as it
 * stands. Writes are only queued in FPending; each read loads the file afresh and replays the
 * queue over it, so reads see writes not yet saved. UpdateFile loads once more, replays the queue,
 * writes the whole text back through SaveFileAtomically and empties the queue only after that
 * succeeds. Section and key names match without regard to ASCII case.
 */
#include "IniFile.h"

#include "Exceptions.h"
#include "Streams.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// '\r' counts as blank so that a CR left at a line's end is trimmed; '\n' never appears, as lines
// are split on it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The section named by a header line, or false when the line is no header.
bool SectionOf(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0)  // byte-order mark of a UTF-8 file
        t = Trim(t.substr(3));
    if (t.empty() || t[0] != '[')
        return false;
    // The name ends at the first ']', and anything after it is ignored: "[a] x" names section "a".
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Splits a "key=value" line; false for comments and lines without "=".
bool KeyOf(const std::string& line, std::string& key, std::string& value)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    // The split is at the first '=', so a value may hold '=' itself: "a=b=c" gives key "a" and
    // value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    // A line such as "=x" has an empty key and is not taken as one.
    return !key.empty();
}

std::string Unquote(const std::string& v)
{
    // Quotes go only when both ends match: 'x' gives x, while 'x" stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

TIniFile::Content TIniFile::Load() const
{
    Content c;
    // Non-blocking, so that a pipe in the settings file's place does not
    // wait for a writer; only a regular file of a settings file's size is
    // read.
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file or directory counts as an empty file that can be read; any other failure to
    // open marks it as present but unreadable, so UpdateFile refuses to overwrite it.
    if (fd < 0) {
        c.Exists = errno != ENOENT && errno != ENOTDIR;
        c.Readable = !c.Exists;
        return c;
    }
    c.Exists = true;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileSize) {
        c.Readable = false;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // The size is checked again as bytes arrive, so a file that grows past MaxFileSize
            // after fstat is still refused.
            if (n < 0 || text.size() + size_t(n) > size_t(MaxFileSize)) {
                c.Readable = false;
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    if (!c.Readable)
        return c;
    // Eol becomes CRLF only when the first line ends in CR; otherwise it keeps its initial value.
    size_t firstLf = text.find('\n');
    if (firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r')
        c.Eol = "\r\n";
    size_t start = 0;
    // A final newline adds no empty last line: "a\nb\n" gives two lines, while "a\n\n" gives "a"
    // and "".
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        c.Lines.push_back(line);
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return c;
}

void TIniFile::Apply(Content& c, const std::string& section, const std::string& key,
                     const std::string& value)
{
    const std::string newLine = key + "=" + value;
    std::string name, k, v;
    size_t i = 0;
    // Only the first section of that name is changed, which is also the only one ReadString reads.
    for (; i < c.Lines.size(); ++i)
        if (SectionOf(c.Lines[i], name) && SameName(name, section))
            break;
    if (i == c.Lines.size()) {
        // A new section is set off by a blank line unless the file already ends in one.
        if (!c.Lines.empty() && !Trim(c.Lines.back()).empty())
            c.Lines.push_back(std::string());
        c.Lines.push_back("[" + section + "]");
        c.Lines.push_back(newLine);
        return;
    }
    // The new key goes just after the last non-blank line of the section (comments count), so
    // blank lines before the next header stay below it.
    size_t lastUsed = i;
    for (size_t j = i + 1; j < c.Lines.size(); ++j) {
        if (SectionOf(c.Lines[j], name))
            break;
        if (KeyOf(c.Lines[j], k, v) && SameName(k, key)) {
            c.Lines[j] = newLine;
            return;
        }
        if (!Trim(c.Lines[j]).empty())
            lastUsed = j;
    }
    c.Lines.insert(c.Lines.begin() + std::ptrdiff_t(lastUsed + 1), newLine);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const
{
    Content c = Load();
    // Pending writes are replayed in order, so the latest write to a key wins.
    for (const auto& [s, k, v] : FPending)
        Apply(c, s, k, v);
    std::string name, k, v;
    bool inSection = false;
    for (const std::string& line : c.Lines) {
        if (SectionOf(line, name)) {
            if (inSection)
                break;  // only the first section of that name counts
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && KeyOf(line, k, v) && SameName(k, key)) {
            v = Unquote(v);
            // Values longer than MaxValueLength are cut to it.
            if (v.size() > MaxValueLength)
                v.resize(MaxValueLength);
            return v;
        }
    }
    return def;
}

// Accepts an optional sign, then '$' or "0x" for hexadecimal, else decimal. Digits add up in 64
// bits and fail past 0xFFFFFFFF. "-$1" gives -1. "-2147483648" parses, "2147483648" fails, and
// "-0x80000000" fails because negating INT32_MIN leaves the range.
bool TIniFile::ParseInteger(const std::string& text, int32_t& value)
{
    std::string t = Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < t.size() && t[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits, such as "-" or "0x", fails.
    if (i >= t.size())
        return false;
    uint64_t n = 0;
    for (; i < t.size(); ++i) {
        int d = hex ? HexDigit(t[i]) : (std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0' : -1);
        if (d < 0)
            return false;
        n = n * (hex ? 16 : 10) + uint64_t(d);
        if (n > 0xFFFFFFFFull)
            return false;
    }
    int64_t r;
    if (hex) {
        // Hexadecimal takes all 32 bits: 0xFFFFFFFF is -1.
        r = int64_t(int32_t(uint32_t(n)));
        if (neg)
            r = -r;
        if (r > INT32_MAX || r < INT32_MIN)
            return false;
    } else {
        r = neg ? -int64_t(n) : int64_t(n);
        if (r > INT32_MAX || r < INT32_MIN)
            return false;
    }
    value = int32_t(r);
    return true;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const
{
    int32_t v;
    // A missing key reads as "", which fails to parse, so it gives def like any unparseable text.
    if (ParseInteger(ReadString(section, key, std::string()), v))
        return v;
    return def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // The value is cut at its first CR or LF so it cannot spill into extra lines: "a\nb" is stored
    // as "a".
    std::string v = value.substr(0, value.find_first_of("\r\n"));
    FPending.emplace_back(section, key, v);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::UpdateFile()
{
    if (FPending.empty())
        return;
    const std::string failure = "Unable to write to " + FFileName;
    Content c = Load();
    // A file that could not be read is not replaced by one made without it.
    if (!c.Readable)
        throw EFileError(failure);
    for (const auto& [s, k, v] : FPending)
        Apply(c, s, k, v);
    std::string text;
    for (const std::string& line : c.Lines)
        text += line + c.Eol;

    // A settings file the user made read-only stays as it is.
    if (c.Exists && ::access(FFileName.c_str(), W_OK) != 0)
        throw EFileError(failure);
    try {
        SaveFileAtomically(FFileName, [&text](TStream& s) { s.Write(text.data(), text.size()); });
    } catch (const EFileError&) {
        // Every save failure is reported with the same message naming the file; the queue is kept,
        // so reads still see the writes and a later UpdateFile can try again.
        throw EFileError(failure);
    }
    FPending.clear();
}
