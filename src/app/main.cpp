#include <QApplication>

#include <cstdio>

#include "JPEGImage.h"
#include "Zoret_uAbout.h"
#include "Zoret_uConvert.h"
#include "Zoret_uDesktop.h"
#include "Zoret_uMain.h"
#include "Zoret_uSepia.h"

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
    // The command line's mass conversion needs no display.
    if (IsConvertCommand(argc, argv))
        return ConvertCommand(argc, argv);
    if (!HaveDisplay()) {
        std::fprintf(stderr, "zoret: no display found (DISPLAY is not set); start it inside a graphical session or under xvfb-run.\n");
        return 2;
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    RegisterJPEGFormat();
    ApplyDesktopIdentity();

    FormMain = new TFormMain();
    // Both tool windows belong to the main window, so they stay above it.
    FormAbout = new TFormAbout(FormMain);
    FormSepia = new TFormSepia(FormMain);
    // Closing the main window ends the program, whatever other window is open.
    QObject::connect(FormMain, &TFormMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    FormMain->show();
    // "zoret PATH": the picture or folder that the desktop asked to open.
    FormMain->OpenPath(FirstPathArgument(argc, argv));
    const int rc = app.exec();

    delete FormSepia;
    FormSepia = nullptr;
    delete FormAbout;
    FormAbout = nullptr;
    delete FormMain;  // writes the settings
    return rc;
}
