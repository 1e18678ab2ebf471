/*
 * Decides where a window may open, computes the first-run window rectangle, picks the path to open
 * from the command line, and gives the application its desktop name and icon.
 */
#include "Zoret_uDesktop.h"

#include <QGuiApplication>
#include <QIcon>

#include <algorithm>
#include <cmath>
#include <cstring>

bool FitsAScreen(const QRect& window, const QList<QRect>& screens)
{
    if (window.width() <= 0 || window.height() <= 0)
        return false;
    // The area is computed in 64 bits so that very large rectangles cannot overflow int.
    const qint64 area = qint64(window.width()) * window.height();
    for (const QRect& s : screens) {
        if (window.width() > s.width() || window.height() > s.height())
            continue;
        const QRect shown = s.intersected(window);
        // For example, an 800x600 window at x=1500 on a 1920x1080 screen at the origin shows
        // 420x600 = 252000 pixels. Twice that is 504000, which is at least 480000, so the window
        // fits.
        if (2 * qint64(shown.width()) * shown.height() >= area)
            return true;
    }
    return false;
}

QRect DefaultWindowRect(const QRect& screen, const QSize& design)
{
    // For example, a 1920x1080 screen and a 400x300 design give min(3.2, 2.4) = 2.4. The result is
    // 960x720, placed at (480, 180). The floor of 1 keeps the design size, and the min with the
    // screen clamps it.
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
        // Only the first "--" ends the options. A later "--", or a name starting with '-' after
        // it, is returned as a path.
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        // A lone "-" counts as an option and is skipped.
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
    // The resource must be registered before the built-in logo's path is read below.
    InitIconResource();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopAppId));
    // The installed theme icon when there is one, else the logo built in.
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QString::fromLatin1(DesktopAppId), QIcon(QStringLiteral(":/zoret/ZoretLogo.png"))));
}
