/*
 * Tests TIniFile, which reads values by section and key from a settings file and holds written
 * values until UpdateFile puts them on disk. Reads see the file as it is at each call, together
 * with any values still waiting to be written. UpdateFile rewrites the file through a temporary
 * file beside it and keeps other sections, comments and line endings. The later tests drop
 * privileges or fork a child to check that failed writes leave the old file, its permissions and
 * no temporary file behind. They also check that pipes, devices, folders and oversize files are
 * never replaced.
 */
#include "AsUser.h"
#include "Exceptions.h"
#include "FileBytes.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Initialised after dir, which is declared first, so the path lies inside the temporary
    // folder.
    std::string path = dir.filePath("zoret.ini").toStdString();
};
}  // namespace

TEST_F(IniFileTest, MissingFileOrKeyGivesDefaults)
{
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("ZORET", "quality", 80), 80);
    EXPECT_EQ(ini.ReadString("ZORET", "lastfolder", "/def/"), "/def/");
    WriteTextFile(path, "[OTHER]\nquality=5\n");
    EXPECT_EQ(ini.ReadInteger("ZORET", "quality", 80), 80) << "a key of another section is not ours";
}

TEST_F(IniFileTest, ReadsIntegersLikeTheProfileFunctions)
{
    struct Case {
        const char* stored;
        int32_t expected;
    } cases[] = {
        {"50", 50},       {"0x32", 50},         {"0X32", 50},       {"$32", 50},   {"-5", -5},
        {"  101  ", 101}, {"abc", 80},          {"", 80},           {"12abc", 80}, {"0x", 80},
        {"0xZZ", 80},     {"99999999999", 80},  {"0xFFFFFFFF", -1}, {"+7", 7},     {"\"42\"", 42},
    };
    // [zoret] and Quality match ZORET and quality regardless of case. A 0x, 0X or $ hex prefix,
    // surrounding spaces, a sign and enclosing double quotes are accepted. Trailing junk, an empty
    // or bare 0x value, and a decimal beyond 32 bits give the default, while 0xFFFFFFFF wraps to
    // -1.
    TIniFile ini(path);
    for (const Case& c : cases) {
        // The same ini object sees each rewrite, so with nothing waiting to be written every read
        // goes back to the file.
        WriteTextFile(path, std::string("[zoret]\nQuality=") + c.stored + "\n");
        EXPECT_EQ(ini.ReadInteger("ZORET", "quality", 80), c.expected) << "stored: " << c.stored;
    }
}

TEST_F(IniFileTest, CutsLongValuesTo2047Characters)
{
    WriteTextFile(path, "[ZORET]\nlastfolder=" + std::string(5000, 'a') + "\n");
    TIniFile ini(path);
    // 5000 stored characters come back as the first 2047.
    EXPECT_EQ(ini.ReadString("ZORET", "lastfolder", ""), std::string(2047, 'a'));
}

TEST_F(IniFileTest, UpdatesKeysInPlaceAndKeepsEverythingElse)
{
    // CRLF endings, a comment line, and a key with spaces around its '=' must all survive the
    // update.
    const std::string before = "; settings\r\n[Other]\r\nquality=7\r\n\r\n[ZORET]\r\nlang=1\r\nextra = kept\r\n"
                               "\r\n[Last]\r\nx=1\r\n";
    WriteTextFile(path, before);
    TIniFile ini(path);
    ini.WriteInteger("ZORET", "quality", 75);
    ini.WriteInteger("ZORET", "lang", 0);
    ini.WriteString("ZORET", "lastfolder", "/pics");
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(ini.ReadInteger("ZORET", "quality", 80), 75) << "reads see the waiting writes";
    EXPECT_EQ(ReadTextFile(path), before) << "nothing reaches the disk before UpdateFile";
    ini.UpdateFile();
    EXPECT_FALSE(ini.Modified());
    // lang changes on its own line. The new keys follow the section's last key in the order
    // written, before the blank line ahead of [Last], and take the file's CRLF ending.
    EXPECT_EQ(ReadTextFile(path), "; settings\r\n[Other]\r\nquality=7\r\n\r\n[ZORET]\r\nlang=0\r\nextra = kept\r\n"
                             "quality=75\r\nlastfolder=/pics\r\n\r\n[Last]\r\nx=1\r\n");
}

TEST_F(IniFileTest, CreatesFileWithSectionInKeyOrder)
{
    TIniFile ini(path);
    ini.WriteInteger("ZORET", "quality", 1);
    ini.WriteInteger("ZORET", "lang", 1);
    ini.WriteString("ZORET", "lastfolder", "/a/b\nquality=5");
    ini.UpdateFile();
    // Everything from the line break on is dropped, and a newly created file uses plain LF
    // endings.
    EXPECT_EQ(ReadTextFile(path), "[ZORET]\nquality=1\nlang=1\nlastfolder=/a/b\n")
        << "a value cannot smuggle a second line into the file";

    TIniFile other(path);
    other.WriteString("NEW", "k", "v");
    other.UpdateFile();
    // A section missing from the file is appended after one blank line.
    EXPECT_EQ(ReadTextFile(path), "[ZORET]\nquality=1\nlang=1\nlastfolder=/a/b\n\n[NEW]\nk=v\n");
}

// Run as an unprivileged user, so that the refusals hold for root too.
TEST_F(IniFileTest, FailedWriteRaisesAndLeavesTheOldFile)
{
    WriteTextFile(path, "[ZORET]\nquality=60\n");
    const std::string folder = dir.path().toStdString();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // The settings file is writable but its folder is not, so no temporary file can be made beside
    // it.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // Each nonzero code marks a different way the child went wrong; 0 means the write failed with
    // the expected message and the change is still marked as modified.
    const int r = RunUnprivileged([&] {
        TIniFile ini(path);
        ini.WriteInteger("ZORET", "quality", 70);
        try {
            ini.UpdateFile();
            return 1;
        } catch (const EFileError& e) {
            if (std::string(e.what()) != "Unable to write to " + path)
                return 2;
        }
        return ini.Modified() ? 0 : 3;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ReadTextFile(path), "[ZORET]\nquality=60\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"zoret.ini"});
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced)
{
    WriteTextFile(path, "[ZORET]\nquality=60\n");
    // The folder allows the replacement, so only the file's own read-only mode can stop it.
    ASSERT_EQ(::chmod(dir.path().toStdString().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const int r = RunUnprivileged([&] {
        TIniFile ini(path);
        ini.WriteInteger("ZORET", "quality", 70);
        try {
            ini.UpdateFile();
        } catch (const EFileError&) {
            return 0;
        }
        return 1;
    });
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ReadTextFile(path), "[ZORET]\nquality=60\n");
}

TEST_F(IniFileTest, WriteToMissingFolderRaisesAndLeavesNoTemporaryFile)
{
    const std::string bad = dir.filePath("missing/zoret.ini").toStdString();
    TIniFile ini(bad);
    ini.WriteInteger("ZORET", "quality", 70);
    EXPECT_THROW(ini.UpdateFile(), EFileError);

    // The rename fails when a folder stands where the file should be; the
    // temporary file goes away again.
    QDir(dir.path()).mkdir("taken.ini");
    TIniFile blocked(dir.filePath("taken.ini").toStdString());
    blocked.WriteInteger("ZORET", "quality", 70);
    EXPECT_THROW(blocked.UpdateFile(), EFileError);
    // Nothing is left over, the temporary file included; the folder taken.ini does not count as a
    // file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A successful write leaves only the settings file in its folder, with
    // the permissions it had.
    WriteTextFile(path, "[ZORET]\n");
    ::chmod(path.c_str(), 0600);
    TIniFile good(path);
    good.WriteInteger("ZORET", "quality", 1);
    good.UpdateFile();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The replacement takes on the old file's mode 0600 rather than a default.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"zoret.ini"});
}

TEST_F(IniFileTest, SymbolicLinkSurvivesAWrite)
{
    const std::string target = dir.filePath("real.ini").toStdString();
    WriteTextFile(target, "[ZORET]\nquality=60\n");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    TIniFile ini(path);
    ini.WriteInteger("ZORET", "quality", 70);
    ini.UpdateFile();
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // The link itself remains and its target gets the new contents.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadTextFile(target), "[ZORET]\nquality=70\n");
}

// Something other than a settings file in its place (a pipe, a device, a
// folder, a file far too large for one) reads as no settings at once, and
// a write refuses it instead of waiting, eating memory or replacing it.
TEST_F(IniFileTest, WhatIsNoSettingsFileReadsAsEmptyAndIsNeverReplaced)
{
    const std::string folder = dir.path().toStdString();
    // The header plus MaxFileSize filler bytes exceeds the size limit. A reader that took the file
    // anyway would find quality=60 and fail the check.
    const std::string huge = "[ZORET]\nquality=60\n" + std::string(TIniFile::MaxFileSize, '#') + "\n";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"link-to-dev-zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
        {"too-large", [&](const std::string& p) { WriteTextFile(p, huge); }},
    };
    for (const Case& c : cases) {
        const std::string p = folder + "/" + c.name + ".ini";
        c.make(p);
        struct stat before;
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);
        // In a child with a deadline and a memory cap: the old reader waited
        // for the pipe's writer and read /dev/zero until memory ran out.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(10);
#if !defined(__SANITIZE_ADDRESS__)
            // (The address sanitizer's own reservations exceed any such cap.)
            const rlimit cap{512u << 20, 512u << 20};
            ::setrlimit(RLIMIT_AS, &cap);
#endif
            // Codes 1 to 4 tell which expectation failed: a value was read, the write succeeded,
            // the message differed, or something else threw.
            int result = 0;
            try {
                TIniFile ini(p);
                if (ini.ReadInteger("ZORET", "quality", 80) != 80)
                    result = 1;
                ini.WriteInteger("ZORET", "quality", 70);
                try {
                    ini.UpdateFile();
                    result = 2;
                } catch (const EFileError& e) {
                    if (std::string(e.what()) != "Unable to write to " + p)
                        result = 3;
                }
            } catch (...) {
                result = 4;
            }
            ::_exit(result);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": " << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                    : "signal " + std::to_string(WTERMSIG(status)));
        struct stat after;
        ASSERT_EQ(::lstat(p.c_str(), &after), 0) << c.name;
        // The same inode, mode and size show the entry was left in place.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name << " replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
    }
    // Names containing .zoret- would be temporary files left by the cases; QDir::System lets
    // special files be listed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".zoret-"),
              QStringList()) << "no temporary file left";
}
