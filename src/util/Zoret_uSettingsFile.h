#pragma once
// Where the program keeps its settings file.
#include <string>

// The settings file in the user's configuration folder:
// $XDG_CONFIG_HOME/zoret-kantrel/zoret.ini, where an unset, empty or
// relative XDG_CONFIG_HOME means ~/.config.
std::string UserSettingsFile();
// Where the program's settings are kept: beside the program file
// (SettingsFileOf) while its folder is writable (a copy run from its build
// folder), otherwise in the user's configuration folder (an installed copy).
std::string SettingsFileLocation(const std::string& exeFileName);
// Creates the folders that the settings file will be written into (new ones
// private to the user); false when that is impossible (writing the file
// then reports the failure).
bool MakeSettingsFolder(const std::string& settingsFile);
