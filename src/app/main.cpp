#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>

#include "JPEGImage.h"

namespace {
// True when Qt can reach a display: an explicit platform, or an X11 or
// Wayland display in the environment.
bool HaveDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}
}  // namespace

int main(int argc, char** argv)
{
    if (!HaveDisplay()) {
        std::fprintf(stderr, "zoret: no display found (DISPLAY is not set); start it inside a graphical session or under xvfb-run.\n");
        return 2;
    }
    QApplication app(argc, argv);
    RegisterJPEGFormat();
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Zoret Kantrel (1.2)"));
    w.resize(900, 700);
    w.show();
    return app.exec();
}
