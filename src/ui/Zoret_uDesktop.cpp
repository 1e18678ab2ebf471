#include "Zoret_uDesktop.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string SettingsFileBeside(const std::string& exeFileName)
{
    const size_t slash = exeFileName.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = exeFileName.find_last_of('.');
    if (dot != std::string::npos && dot > start)
        return exeFileName.substr(0, dot) + ".ini";
    return exeFileName + ".ini";
}

std::string UserSettingsFile()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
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
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/zoret-kantrel/zoret.ini";
}

std::string SettingsFileLocation(const std::string& exeFileName)
{
    const size_t slash = exeFileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0              ? std::string("/")
                                                         : exeFileName.substr(0, slash);
    if (::access(folder.c_str(), W_OK) == 0)
        return SettingsFileBeside(exeFileName);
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
    return ::stat(settingsFile.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FitsAScreen(const QRect& window, const QList<QRect>& screens)
{
    if (window.width() <= 0 || window.height() <= 0)
        return false;
    const qint64 area = qint64(window.width()) * window.height();
    for (const QRect& s : screens) {
        if (window.width() > s.width() || window.height() > s.height())
            continue;
        const QRect shown = s.intersected(window);
        if (2 * qint64(shown.width()) * shown.height() >= area)
            return true;
    }
    return false;
}

QRect DefaultWindowRect(const QRect& screen, const QSize& design)
{
    const double scale = std::max(1.0, std::min(screen.width() * 2.0 / 3.0 / design.width(),
                                                screen.height() * 2.0 / 3.0 / design.height()));
    const int w = std::min(int(std::lround(design.width() * scale)), screen.width());
    const int h = std::min(int(std::lround(design.height() * scale)), screen.height());
    return QRect(screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2, w, h);
}

std::string FirstPathArgument(int argc, const char* const* argv)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || !a[0])
            continue;
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (options && a[0] == '-')
            continue;
        return a;
    }
    return std::string();
}

// The logo is a resource of this static library, registered by hand.
static void InitIconResource()
{
    Q_INIT_RESOURCE(Zoret_uAbout);
}

void ApplyDesktopIdentity()
{
    InitIconResource();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopAppId));
    // The installed theme icon when there is one, else the logo built in.
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QString::fromLatin1(DesktopAppId), QIcon(QStringLiteral(":/zoret/ZoretLogo.png"))));
}
