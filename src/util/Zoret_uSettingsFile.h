#pragma once
// Where the program keeps its settings file.
#include <string>

// The name of the desktop entry, the AppStream component and the icon.
constexpr const char* DesktopAppId = "example.zoret_kantrel.ZoretKantrel";

// The settings file in the user's configuration folder:
// $XDG_CONFIG_HOME/zoret-kantrel/zoret.ini, where an unset, empty or
// relative XDG_CONFIG_HOME means ~/.config.
std::string UserSettingsFile();
// Where the program's settings are kept: beside the program file
// (SettingsFileOf) for a copy run from its build folder, in the user's
// configuration folder for an installed copy. A copy is installed when its
// folder is not writable, or when its desktop entry lies in the prefix above
// it (<prefix>/bin/zoret and <prefix>/share/applications/...): root may
// write into /usr/bin, but the settings do not belong there.
std::string SettingsFileLocation(const std::string& exeFileName);
// Creates the folders that the settings file will be written into (new ones
// private to the user); false when that is impossible (writing the file
// then reports the failure).
bool MakeSettingsFolder(const std::string& settingsFile);
