#pragma once
// Where typed text would go: the frontmost application and whether its focused element takes text.

#include <QString>
#include <QtGlobal>

namespace ostrel {

struct FocusSnapshot {
    QString targetAppName;
    QString targetAppBundleID;
    bool canInject = false;
    // How the target was found; "gaze-delivery:" and "surface-runtime:" prefixes mark a target
    // chosen by gaze or by the surface runtime.
    QString detectionHit;
    qint64 targetAppPID = 0; // 0 when unknown

    // Chosen by gaze or by the surface runtime rather than by what was in front.
    bool isGazeDirected() const {
        return detectionHit.startsWith(QStringLiteral("gaze-delivery:")) ||
               detectionHit.startsWith(QStringLiteral("surface-runtime:"));
    }

    friend bool operator==(const FocusSnapshot&, const FocusSnapshot&) = default;
};

} // namespace ostrel
