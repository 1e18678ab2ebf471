#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "JPEGImage.h"
#include "Zoret_uAbout.h"
#include "Zoret_uConvert.h"
#include "Zoret_uDesktop.h"
#include "Zoret_uMain.h"
#include "Zoret_uSepia.h"

namespace {
const char NoDisplayMessage[] =
    "zoret: no display could be opened; start it inside a graphical session or under xvfb-run.\n";

[[noreturn]] void ExitWithoutDisplay()
{
    std::fputs(NoDisplayMessage, stderr);
    std::fflush(stderr);
    std::_Exit(2);
}

// True when the environment names some display for Qt: an explicit
// platform, or an X11 or Wayland display.
bool DisplayNamed()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While Qt looks for a display: its reports wait, and its fatal error (no
// platform could be started: the display does not answer) becomes the one
// line above instead of an abort. The reports are passed on once a display
// was opened.
struct THeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<THeldMessage> HeldMessages;
QtMessageHandler PreviousHandler = nullptr;

void HoldStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        ExitWithoutDisplay();
    HeldMessages.push_back({type, QByteArray(context.category ? context.category : "default"), text});
}

void PassHeldMessagesOn()
{
    qInstallMessageHandler(PreviousHandler);
    for (const THeldMessage& m : HeldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        if (PreviousHandler)
            PreviousHandler(m.type, context, m.text);
        else
            qt_message_output(m.type, context, m.text);
    }
    HeldMessages.clear();
}
}  // namespace

int main(int argc, char** argv)
{
    // The command line's mass conversion needs no display.
    if (IsConvertCommand(argc, argv))
        return ConvertCommand(argc, argv);
    // Nor do the usage text and the version.
    if (IsInfoRequest(argc, argv))
        return InfoCommand(argc, argv);
    if (!DisplayNamed())
        ExitWithoutDisplay();
    PreviousHandler = qInstallMessageHandler(HoldStartMessages);
    QApplication app(argc, argv);
    PassHeldMessagesOn();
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
