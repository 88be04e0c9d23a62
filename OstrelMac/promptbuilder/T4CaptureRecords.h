#pragma once
// What the prompt context tracker keeps while the prompt hotkey is held: windows seen, Finder
// selections, open documents, browser pages, region screenshots and the timeline's events. In
// memory only. Times are seconds on the capture clock: since the tracker's start, 0 when no
// capture has started; readers print them with one decimal.

#include "runtime/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// Seconds on the capture clock that started at `start` (an uptime), 0 without a start.
double captureSeconds(const std::optional<Clock::Duration>& start, const Clock& clock);
// A time as its readers print it: one decimal, never a decimal comma ("3.2").
QString formatCaptureSeconds(double seconds);

// Names a window across the tracker, the selection coordinator and the resource builder:
// process name, " — " and title.
QString windowKey(const QString& processName, const QString& windowTitle);

struct WindowResource {
    QString windowTitle{};
    QString processName{};
    std::optional<QString> bundleID{};
    std::optional<QString> screenshotBase64{}; // a JPEG, absent when taking it failed
    double firstSeenAt = 0;
    QList<QString> evidence{};
    QList<QString> selectedText{};

    QString key() const { return windowKey(processName, windowTitle); }
    friend bool operator==(const WindowResource&, const WindowResource&) = default;
};

struct FinderFileSelection {
    QString filePath{};
    QString fileName{};
    double firstSeenAt = 0;
    friend bool operator==(const FinderFileSelection&, const FinderFileSelection&) = default;
};

struct DocumentDetection {
    QString filePath{};
    QString fileName{};
    QString appName{};
    double firstSeenAt = 0;
    friend bool operator==(const DocumentDetection&, const DocumentDetection&) = default;
};

struct BrowserURLDetection {
    QString url{};
    QString browserName{};
    double firstSeenAt = 0;
    friend bool operator==(const BrowserURLDetection&, const BrowserURLDetection&) = default;
};

struct ROICapture {
    QString filePath{};
    std::optional<QString> screenshotBase64{}; // the file's bytes, absent when it cannot be read
    double capturedAt = 0;
    QDateTime capturedDate{};

    // The record of a screenshot file, its bytes read now; an unreadable file still gives one.
    static ROICapture make(const QString& filePath, double capturedAt, const QDateTime& capturedDate);
    friend bool operator==(const ROICapture&, const ROICapture&) = default;
};

struct T4TrackEvent {
    double t = 0;
    QString kind{};        // a snake_case tag ("roi_capture")
    QString description{}; // the human-readable line
    friend bool operator==(const T4TrackEvent&, const T4TrackEvent&) = default;
};

} // namespace ostrel
