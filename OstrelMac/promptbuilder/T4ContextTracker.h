#pragma once
// Watches what the user looks at and points to while the prompt hotkey is held: the window in
// front (sampled every 2 s, on its application's focus and title notifications, debounced to
// 0.2 s, and on every application switch), the text selected in each window, files selected in
// Finder, documents and pages open in the front window, and region screenshots. Releasing the
// hotkey ends the watching and gives the capture bundle: a fresh session id, the audio, the
// timeline and the resources the resource builder makes of the records. Every time is seconds
// on the capture clock (since start, 0 before one). Nothing is reported or logged: what cannot
// be read is left out. GUI thread.

#include "backend/T4CaptureBundle.h"
#include "platform/Accessibility.h"
#include "promptbuilder/T4CaptureRecords.h"
#include "runtime/Clock.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel {

class SelectionCaptureCoordinator;

class T4ContextTracker : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration sampleInterval = std::chrono::seconds(2);
    static constexpr Clock::Duration axDebounceInterval = std::chrono::milliseconds(200);
    static constexpr int screenshotMaxDimension = 1280;
    static constexpr double screenshotQuality = 0.6;
    static constexpr int excerptLength = 100;
    // The spreadsheet application is asked once per window; a hung one holds the GUI no longer.
    static constexpr Clock::Duration spreadsheetQueryTimeout = std::chrono::seconds(3);
    static constexpr int maxProjectSearchFolders = 10;
    static const QStringList& ignoredProcessNames();
    static inline const QString finderBundleID = QStringLiteral("com.apple.finder");
    static inline const QString finderDesktopKey = QStringLiteral("Finder \u2014 Desktop");
    static inline const QString finderSelectionScript =
        QStringLiteral("tell application \"Finder\" to get POSIX path of (selection as alias list)");
    static inline const QString spreadsheetScript =
        QStringLiteral("tell application id \"com.microsoft.Excel\" to get full name of active workbook");

    explicit T4ContextTracker(QObject* parent = nullptr);
    ~T4ContextTracker() override;
    static T4ContextTracker& shared();

    // ---- What the recording manager calls ----
    // Begins a capture, discarding an earlier one (a running one is ended first).
    void start();
    // A region screenshot just written to `path`; an unreadable file is still recorded.
    void recordROICapture(const QString& path);
    // Ends the watching and gives the capture; its records stay until the next start or stop.
    T4CaptureBundle finishCapture(const QString& audioBase64);
    // Ends the watching and discards the capture.
    void stop();

    // ---- Readable state ----
    // Between start and finish or stop.
    bool isCapturing() const { return capturing_; }
    bool hasStarted() const { return startUptime_.has_value(); }
    double captureTime() const;
    const QList<T4TrackEvent>& events() const { return events_; }
    const std::optional<QString>& lastWindowKey() const { return lastWindowKey_; }
    const QMap<QString, WindowResource>& windowResources() const { return windowResources_; }
    const QMap<QString, FinderFileSelection>& finderFileSelections() const { return finderFileSelections_; }
    const QMap<QString, DocumentDetection>& documentDetections() const { return documentDetections_; }
    const QMap<QString, BrowserURLDetection>& browserURLDetections() const { return browserURLDetections_; }
    const QList<ROICapture>& roiCaptures() const { return roiCaptures_; }
    const std::optional<QString>& capturedSelectedText() const { return capturedSelectedText_; }
    const QSet<QString>& triedOfficeFallbackWindows() const { return triedOfficeFallbackWindows_; }
    qint64 currentObservedPid() const { return currentObservedPid_; }

    // ---- Triggers (the timer, the workspace and the accessibility observer call them) ----
    void sample();
    void handleAppActivation();
    void handleAXNotification(const QString& name);

    // ---- Documents, pages and Finder ----
    std::optional<QString> focusedWindowTitle() const;
    std::optional<QString> focusedDocumentPath() const;
    // The active workbook of the spreadsheet application; a cloud workbook is looked for by
    // its name in Desktop, Downloads and Documents.
    std::optional<QString> officeDocumentPath(const QString& bundleID) const;
    void detectDocument(double t, const QString& windowKey, const QString& processName, const QString& bundleID);
    void detectBrowserPage(double t, const QString& processName, const QString& bundleID, qint32 pid, quint32 windowID);
    // The address without its query and fragment.
    static QString pageKey(const QString& address);
    // Asks Finder in the background; the answer is recorded at `t` when it comes.
    void queryFinderSelection(double t);
    void handleFinderSelection(const QStringList& paths, double t);
    void resolveSidebarSelections();
    QStringList candidateDirectories() const;
    static std::optional<QString> resolveSidebarItem(const QString& name, const QStringList& folders);

private:
    SelectionCaptureCoordinator& coordinator() const;
    void reset();
    void captureFrontWindow(double t);
    void recordPointer(double t);
    void appendEvent(double t, const QString& kind, const QString& description);
    void startObservingApp(qint64 pid);
    void observeFocusedWindowTitle();
    void stopObservingApp();
    void stopObserving();
    void endTimer();
    void mergeCoordinatorSelections();
    void captureLastWindowSelection();
    QString applicationName(qint64 pid) const;

    bool capturing_ = false;
    quint64 generation_ = 0; // a Finder answer of an earlier capture is dropped
    std::optional<Clock::Duration> startUptime_;
    std::optional<QDateTime> startTime_;
    TimerHandle timer_;
    bool timerRunning_ = false;
    QList<T4TrackEvent> events_;
    std::optional<QString> lastWindowKey_;
    QMap<QString, WindowResource> windowResources_;
    std::optional<QString> capturedSelectedText_;
    QMetaObject::Connection workspaceObserver_;
    std::shared_ptr<AXObserver> axObserver_;
    qint64 currentObservedPid_ = 0;
    std::optional<AXElement> currentObservedWindow_;
    std::optional<Clock::Duration> lastAXNotificationTime_;
    QMap<QString, FinderFileSelection> finderFileSelections_;
    QMap<QString, DocumentDetection> documentDetections_;
    QMap<QString, BrowserURLDetection> browserURLDetections_;
    QSet<QString> triedOfficeFallbackWindows_;
    QList<ROICapture> roiCaptures_;
};

} // namespace ostrel
