#pragma once
// How the program fits into a Linux desktop: where its window opens, which
// path of the command line it opens, and the identity (desktop entry, icon)
// its windows carry. Where its settings live: Zoret_uSettingsFile.h.
#include <QList>
#include <QRect>
#include <QSize>

#include <string>

#include "Zoret_uSettingsFile.h"  // DesktopAppId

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
