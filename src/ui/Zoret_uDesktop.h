#pragma once
// How the program fits into a Linux desktop: where its settings live, where
// its window opens, which path of the command line it opens, and the
// identity (desktop entry, icon) its windows carry.
#include <QList>
#include <QRect>
#include <QSize>

#include <string>

// The name of the desktop entry, the AppStream component and the icon.
constexpr const char* DesktopAppId = "example.zoret_kantrel.ZoretKantrel";

// The settings file beside a program file, named after it ("/opt/z/zoret"
// gives "/opt/z/zoret.ini").
std::string SettingsFileBeside(const std::string& exeFileName);
// The settings file in the user's configuration folder:
// $XDG_CONFIG_HOME/zoret-kantrel/zoret.ini, where an unset, empty or
// relative XDG_CONFIG_HOME means ~/.config.
std::string UserSettingsFile();
// Where the program's settings are kept: beside the program file while its
// folder is writable (a copy run from its build folder), otherwise in the
// user's configuration folder (an installed copy).
std::string SettingsFileLocation(const std::string& exeFileName);
// Creates the folders that the settings file will be written into; false
// when that is impossible (writing it then reports the failure).
bool MakeSettingsFolder(const std::string& settingsFile);

// Whether a window rectangle can be shown as it is on one of the screens
// (given by their available areas): as large as the window at most, and
// holding at least half of it.
bool FitsAScreen(const QRect& window, const QList<QRect>& screens);
// The rectangle of a window opened for the first time: centred on the
// screen's available area, with the proportions of the window's designed
// size, about two thirds of the screen, never smaller than the design
// (unless the screen is smaller) and never larger than the screen.
QRect DefaultWindowRect(const QRect& screen, const QSize& design);

// The path that the command line asks to open: the first argument that is
// not an option (every argument after "--" is a path); empty for none.
std::string FirstPathArgument(int argc, const char* const* argv);

// Gives the application the desktop entry's name and the program's icon.
void ApplyDesktopIdentity();
