#pragma once
// Which screen the companion's normalised gaze refers to, from "gaze.display.binding": "auto"
// (the default gaze screen), "main", "builtIn", "external" or "display:<n>".

#include "platform/WindowServer.h"

#include <QString>
#include <optional>

namespace ostrel {

// The main screen, else the first; none without screens. (The platform reports no built-in
// display, so none is preferred.)
std::optional<Screen> defaultGazeScreen();
// The screen the binding names; none when it names one that is not there.
std::optional<Screen> resolveGazeDisplayScreen(const QString& binding);
// The stored binding's screen, else the default gaze screen, else (0, 0, 1440, 900).
CGRect gazeDisplayFrame();

} // namespace ostrel
