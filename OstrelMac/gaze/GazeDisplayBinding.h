#pragma once
// Which screen the companion's normalised gaze refers to, from "gaze.display.binding": "auto"
// (the default gaze screen), "main", "builtIn", "external" or "display:<n>".

#include "platform/WindowServer.h"

#include <QList>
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

// The number the "display:<n>" binding names the screen by.
std::optional<quint32> gazeDisplayNumber(const Screen& screen);

struct GazeDisplayOption {
    QString value; // "auto" or "display:<n>"
    QString label;
    friend bool operator==(const GazeDisplayOption&, const GazeDisplayOption&) = default;
};
// "auto" first, then one option per screen; screens sharing a name get " · ID <n>".
QList<GazeDisplayOption> gazeDisplayOptions();

// The frame an attention capture refers the gaze to: the preferred one under "auto", else the
// bound screen, the default gaze screen, the preferred one, (0, 0, 1440, 900).
CGRect gazeTargetScreenFrame(const std::optional<CGRect>& preferred);
// A normalised gaze point on the display (the bound one when none is given); 1.0 is the last
// pixel, not past it.
CGPoint gazeScreenPoint(CGPoint screenNorm, const std::optional<CGRect>& displayFrame);
// The frame of the screen holding the rectangle's centre, else the main or first screen's, else
// (0, 0, 1, 1).
CGRect screenFrameContaining(const CGRect& rect);
// Bundle identifier, window number, title and trimmed address joined by "|".
QString attentionWindowKey(const QString& bundleIdentifier, quint32 windowNumber, const QString& title,
                           const std::optional<QString>& browserURL);

// The document of the frontmost application's focused window as a URL text ("file://" values
// as they are, paths made file URLs); none without one.
std::optional<QString> frontmostDocumentURL();

} // namespace ostrel
