// Two copies of the program share one settings file: each writes its own
// values at exit, the last one wins, and the file is never a mix or a
// fragment.
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// What one program writes at exit.
void WriteAll(TIniFile& ini, int who)
{
    const std::string tag = std::to_string(who);
    ini.WriteInteger("ZORET", "quality", who);
    ini.WriteInteger("ZORET", "lang", who % 2);
    ini.WriteString("ZORET", "lastfolder", "/pics/" + tag);
    ini.WriteInteger("ZORET", "windowwidth", 600 + who);
    ini.UpdateFile();
}

// The writer whose values the file holds, or -1 when it holds a mix. The
// file is read once (each read of TIniFile looks at the disk again).
int Writer(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    static QTemporaryDir copies;
    const std::string snapshot = copies.path().toStdString() + "/snapshot.ini";
    std::ofstream(snapshot, std::ios::binary) << text.str();
    TIniFile ini(snapshot);
    const int who = ini.ReadInteger("ZORET", "quality", -1);
    const bool whole = who >= 0 && ini.ReadInteger("ZORET", "lang", -1) == who % 2 &&
                       ini.ReadString("ZORET", "lastfolder", "") == "/pics/" + std::to_string(who) &&
                       ini.ReadInteger("ZORET", "windowwidth", -1) == 600 + who;
    return whole ? who : -1;
}
}  // namespace

TEST(SettingsSharingTest, TheLastProgramToEndWinsWhole)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/zoret.ini";
    {
        TIniFile start(path);
        start.WriteString("Other", "kept", "yes");
        start.UpdateFile();
    }
    // Both started before either ended, and read the same file.
    TIniFile first(path), second(path);
    EXPECT_EQ(first.ReadString("Other", "kept", ""), "yes");
    WriteAll(first, 11);
    WriteAll(second, 22);
    EXPECT_EQ(Writer(path), 22);
    EXPECT_EQ(TIniFile(path).ReadString("Other", "kept", ""), "yes") << "other sections stay";
    WriteAll(first, 33);  // ... and the other way round
    EXPECT_EQ(Writer(path), 33);
}

TEST(SettingsSharingTest, ProgramsWritingAtTheSameTimeNeverLeaveAPartialFile)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/shared/zoret.ini";
    QDir(dir.path()).mkpath("shared");
    {
        TIniFile ini(path);
        WriteAll(ini, 1);
    }
    // Two processes rewrite the file over and over while this one reads it.
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int failures = 0;
            for (int i = 0; i < 300; ++i) {
                TIniFile ini(path);
                try {
                    WriteAll(ini, 2 + w * 1000 + i);
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    int mixed = 0, reads = 0;
    for (bool running = true; running; ++reads) {
        if (Writer(path) < 0)
            ++mixed;
        running = false;
        for (pid_t pid : writers)
            running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GE(Writer(path), 2);
    // No temporary file is left beside the settings.
    EXPECT_EQ(QDir(dir.path() + "/shared").entryList(QDir::Files), QStringList{"zoret.ini"});
}
