#pragma once
// Turns a finished prompt capture into the resources it offers the refine step and into its
// timeline lines. Resources are numbered "res_001", "res_002", … in the order windows, Finder
// selections, documents, pages, region screenshots and the captured selection are added; their
// pieces are "<id>_art_001", …. A document a window shows is folded into the window, a selection
// a window already carries is not offered twice, and pages of a browser window's site join that
// window. Window screenshots are written as JPEG files into the capture's own folder, so a later
// capture never overwrites a file an earlier prompt still names. Never fails and logs nothing.

#include "backend/T4LocalResourceCandidate.h"
#include "promptbuilder/T4CaptureRecords.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace ostrel {

struct T4ResourceBuildInput {
    QMap<QString, WindowResource> windowResources{};           // by window key
    QMap<QString, FinderFileSelection> finderFileSelections{}; // by path
    QMap<QString, DocumentDetection> documentDetections{};     // by path
    QMap<QString, BrowserURLDetection> browserURLDetections{}; // by page key
    QList<ROICapture> roiCaptures{};
    std::optional<QString> capturedSelectedText{};
    std::optional<QString> lastWindowKey{};
    QList<T4TrackEvent> events{};
    // Names the capture's own screenshot folder; empty puts them in the shared folder.
    QString captureSessionId{};
};

class T4ResourceBuilder {
public:
    T4ResourceBuilder() = delete;

    static QList<T4LocalResourceCandidate> buildCandidates(const T4ResourceBuildInput& input);
    // "[3.3s] <description>" per event, sorted by time (ties keep their order).
    static QList<QString> buildTimeline(const QList<T4TrackEvent>& events);

    // Chrome, Safari, Edge, Brave, Arc and Firefox, and identifiers below theirs.
    static bool isBrowserBundleID(const QString& bundleID);
    // Host and path, a long path cut to "..." and its last 37 characters.
    static QString displayName(const QString& url);
    static QString selectionSourceName(const T4ResourceBuildInput& input);
    // Where a capture's window screenshots go: "ostrel_captures" in the private temporary
    // folder, then the capture's own sub-folder.
    static QString screenshotFolder(const QString& captureSessionId);
};

} // namespace ostrel
