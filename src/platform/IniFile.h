#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <vector>

// A reader and writer of one INI file: "[section]" header lines, then
// "key=value" lines. Section and key names match without regard to case.
// Reads look at the file as it is on disk plus the writes not yet flushed;
// writes are kept in memory until UpdateFile, which rewrites the file with
// every other line left as it was. Paths are bytes, as the file system has
// them.
class TIniFile {
public:
    // Longest value a read returns; longer values are cut.
    static constexpr size_t MaxValueLength = 2047;
    // Largest file that is read. A larger file, or anything that is not a
    // regular file (a folder, a pipe, a device), reads as empty and is
    // never replaced: UpdateFile refuses it.
    static constexpr off_t MaxFileSize = 1 << 20;

    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // The value of the key, blanks around it removed (and one pair of
    // enclosing quotes), or def when the section or key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // The value read as a decimal integer, or as hexadecimal after "0x" or
    // "$"; def when missing, not a number or outside 32 bits.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;

    // Sets the key (updated in place when present, otherwise added at the end
    // of its section, the section added at the end of the file when missing).
    // A value is a single line: it is cut at its first line break.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);

    // True while writes wait for UpdateFile.
    bool Modified() const { return !FPending.empty(); }

    // Writes the waiting changes to disk through SaveFileAtomically, so a
    // failure never leaves a half-written file and a settings file that is a
    // symbolic link is written at its target. Raises EFileError
    // "Unable to write to <file>" when it cannot; the changes then stay
    // waiting.
    void UpdateFile();

    // Parses an integer the way ReadInteger does; false when it is none.
    static bool ParseInteger(const std::string& text, int32_t& value);

private:
    struct Content {
        std::vector<std::string> Lines;  // without line ends
        std::string Eol = "\n";
        bool Exists = false;
        // False when the file is there but was not read (see MaxFileSize).
        bool Readable = true;
    };
    Content Load() const;
    static void Apply(Content& c, const std::string& section, const std::string& key,
                      const std::string& value);

    std::string FFileName;
    std::vector<std::tuple<std::string, std::string, std::string>> FPending;
};
