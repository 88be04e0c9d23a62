#pragma once
// Where typed text would go: the frontmost application and whether its focused element takes text.

#include <QDateTime>
#include <QString>

#include <optional>

namespace ostrel {

struct FocusSnapshot {
    QString targetAppName;     // localized name; empty when nothing is in front
    QString targetAppBundleID; // as the application declares it, case kept
    bool canInject = false;
    // Which detection rule decided; "gaze-delivery:" and "surface-runtime:" prefixes mark a
    // target chosen by gaze or by the surface runtime.
    QString detectionHit;
    qint64 targetAppPID = 0; // 0 when nothing is in front
    QDateTime capturedAt{};
    // The focused element's selection; both present or both absent.
    std::optional<qint64> selectedRangeLocation{};
    std::optional<qint64> selectedRangeLength{};

    bool isGazeDirected() const {
        return detectionHit.startsWith(QLatin1String("gaze-delivery:")) ||
               detectionHit.startsWith(QLatin1String("surface-runtime:"));
    }

    friend bool operator==(const FocusSnapshot&, const FocusSnapshot&) = default;
};

} // namespace ostrel
