/*
 * Decides where the settings file lives and prepares its folder. SettingsFileLocation looks for a
 * desktop entry beside the program's prefix and tests whether the program's folder is writable,
 * then picks the file beside the program or, through UserSettingsFile, the one in the user's
 * configuration folder. MakeSettingsFolder is then run on that path to create the folders it needs
 * before the file is written.
 */
#include "Zoret_uSettingsFile.h"

#include "Zoret_utils.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string UserSettingsFile()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; a relative one falls through to the home folder.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && home[0] ? home : "";
        if (h.empty())
            if (const passwd* pw = ::getpwuid(::getuid()))
                h = pw->pw_dir ? pw->pw_dir : "";
        base = (h.empty() ? std::string("/tmp") : h) + "/.config";
    }
    // Trailing slashes are trimmed so that "/home/u/.config/" gives "/home/u/.config" and the file
    // name gets exactly one "/".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/zoret-kantrel/zoret.ini";
}

std::string SettingsFileLocation(const std::string& exeFileName)
{
    const size_t slash = exeFileName.find_last_of('/');
    // "zoret" gives ".", "/zoret" gives "/", and "/usr/local/bin/zoret" gives "/usr/local/bin".
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0              ? std::string("/")
                                                         : exeFileName.substr(0, slash);
    struct stat st;
    // For /usr/local/bin/zoret this looks for
    // /usr/local/bin/../share/applications/<DesktopAppId>.desktop.
    const std::string entry = folder + "/../share/applications/" + DesktopAppId + ".desktop";
    const bool installed = ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!installed && ::access(folder.c_str(), W_OK) == 0)
        return SettingsFileOf(exeFileName);
    return UserSettingsFile();
}

bool MakeSettingsFolder(const std::string& settingsFile)
{
    const size_t slash = settingsFile.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    // Private to the user, like the configuration folder around it.
    for (size_t i = 1; i <= slash; ++i) {
        if (i != slash && settingsFile[i] != '/')
            continue;
        const std::string part = settingsFile.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    // Success means the last folder exists and is a folder, not merely that no mkdir failed.
    return ::stat(settingsFile.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
