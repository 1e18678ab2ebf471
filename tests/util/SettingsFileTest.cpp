// Where the settings file lives: beside a program that can write there,
// otherwise in the user's configuration folder.
#include "AsUser.h"
#include "Zoret_uSettingsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

TEST(SettingsLocationTest, BesideAWritableProgramElseInTheUsersConfigurationFolder)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    QDir(dir.path()).mkpath("build/bin");
    QDir(dir.path()).mkpath("usr/bin");
    ::chmod((root + "/usr/bin").c_str(), 0755);
    ::chmod((root + "/usr").c_str(), 0755);
    ::chmod(root.c_str(), 0755);

    // A copy run from its build folder keeps the file beside it, named
    // after it.
    EXPECT_EQ(SettingsFileLocation(root + "/build/bin/zoret"), root + "/build/bin/zoret.ini");

    // The installed copy: a folder the user cannot write (root can write
    // anywhere, so this runs as an ordinary user).
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {"/cfg", "/home/ana", "/cfg/zoret-kantrel/zoret.ini"},
        {"/cfg/", "/home/ana", "/cfg/zoret-kantrel/zoret.ini"},
        {nullptr, "/home/ana", "/home/ana/.config/zoret-kantrel/zoret.ini"},
        {"", "/home/ana", "/home/ana/.config/zoret-kantrel/zoret.ini"},
        {"relative/cfg", "/home/ana", "/home/ana/.config/zoret-kantrel/zoret.ini"},
    };
    for (const Case& c : cases) {
        const std::string exe = root + "/usr/bin/zoret";
        const int r = RunUnprivileged([&] {
            if (c.xdg)
                ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
            else
                ::unsetenv("XDG_CONFIG_HOME");
            ::setenv("HOME", c.home, 1);
            return SettingsFileLocation(exe) == c.expected ? 0 : 1;
        });
        EXPECT_EQ(r, 0) << (c.xdg ? c.xdg : "(unset)") << " -> expected " << c.expected;
    }
}

TEST(SettingsLocationTest, AnInstalledCopyThatCouldWriteBesideItselfStillUsesTheConfigurationFolder)
{
    // An installed layout in a folder this process may write (root may
    // write /usr/bin): the desktop entry in <prefix>/share/applications
    // marks the copy as installed.
    QTemporaryDir dir;
    const std::string prefix = dir.path().toStdString() + "/prefix";
    QDir(dir.path()).mkpath("prefix/bin");
    QDir(dir.path()).mkpath("prefix/share/applications");
    const std::string exe = prefix + "/bin/zoret";
    ASSERT_EQ(SettingsFileLocation(exe), prefix + "/bin/zoret.ini") << "no desktop entry yet: a build folder";

    std::ofstream(prefix + "/share/applications/" + DesktopAppId + ".desktop") << "[Desktop Entry]\n";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (dir.path().toStdString() + "/cfg").c_str(), 1);
    EXPECT_EQ(SettingsFileLocation(exe), dir.path().toStdString() + "/cfg/zoret-kantrel/zoret.ini");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsLocationTest, SettingsFolderIsMadeWhenMissing)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/config/zoret-kantrel/zoret.ini";
    EXPECT_TRUE(MakeSettingsFolder(file));
    struct stat st;
    ASSERT_EQ(::stat((dir.path().toStdString() + "/config/zoret-kantrel").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(MakeSettingsFolder(file)) << "an existing folder is fine";
    std::ofstream(dir.path().toStdString() + "/plain") << "x";
    EXPECT_FALSE(MakeSettingsFolder(dir.path().toStdString() + "/plain/zoret-kantrel/zoret.ini"));
}
