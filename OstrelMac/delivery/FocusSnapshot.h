#pragma once
// Where typed text would go: the frontmost application and whether its focused element takes text.

#include <QString>

namespace ostrel {

struct FocusSnapshot {
    QString targetAppName;
    QString targetAppBundleID;
    bool canInject = false;
    // How the target was found; "gaze-delivery:" and "surface-runtime:" prefixes mark a target
    // chosen by gaze or by the surface runtime.
    QString detectionHit;

    friend bool operator==(const FocusSnapshot&, const FocusSnapshot&) = default;
};

} // namespace ostrel
