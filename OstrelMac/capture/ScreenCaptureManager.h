#pragma once
// What the selection and screen-context capture knows of the screen: the frontmost window, the
// recently fetched address of a browser window, and the scaling and JPEG encoding of window
// images. GUI thread, except the static image helpers and the screenshots below.

#include "capture/ROIScreenshotCaptureRequest.h"
#include "runtime/Clock.h"
#include "runtime/Geometry.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class ScreenCaptureManager {
public:
    struct WindowInfo {
        std::optional<QString> title;
        std::optional<QString> processName; // the application's localized name
        std::optional<QString> bundleID;
        qint32 ownerPID = 0;
        quint32 windowID = 0;
        CGRect bounds;
    };

    ScreenCaptureManager();
    ~ScreenCaptureManager();
    static ScreenCaptureManager& shared();

    // The frontmost application's focused window when listed, else its largest on-screen window.
    std::optional<WindowInfo> frontmostWindowInfo() const;

    // The address of that browser window when fetched at most 3 s ago; absent for other
    // applications. A missing or older-than-0.75 s entry is refreshed in the background, so
    // this never waits for the browser.
    std::optional<QString> browserURL(const std::optional<QString>& bundleID, qint32 ownerPID, quint32 windowID);

    // The image with its longer side brought down to `maxDimension` (sides truncated, at least
    // 1); an image within it comes back unchanged.
    static std::optional<QImage> scaledImage(const QImage& image, int maxDimension);
    // JPEG at `quality` (clamped to 0…1).
    static std::optional<QByteArray> jpegData(const QImage& image, double quality);

    // The script asking a scriptable browser for its active tab's address; nullopt for others.
    static std::optional<QString> browserTabURLScript(const QString& bundleID);

    // ---- Screenshots taken while recording ----
    // The frontmost window, or a region the user drags out with the desktop's screenshot tool,
    // written as PNG files into the private temporary folder; completions arrive on a background
    // queue. The hotkey tap reads how many region choices are on screen (Escape is theirs).
    using PathCompletion = std::function<void(std::optional<QString> path)>;
    // Region choices on screen now; any thread.
    int activeROISelectionCount() const;
    // Told on the thread that changed it, with the new count.
    void setSelectionCountObserver(std::function<void(int count)> observer);
    // The frontmost application's window; none without a window or permission.
    void captureFrontmostWindow(PathCompletion completion);
    // Starts the region choice after `delaySeconds`; none when the user aborts or the tool
    // fails. Cancelling the request ends the tool and drops the completion.
    std::shared_ptr<ROIScreenshotCaptureRequest> captureInteractiveRegion(double delaySeconds,
                                                                          PathCompletion completion);

private:
    struct CachedURL {
        QString url;
        Clock::Duration fetchedAt{};
    };
    using Key = QPair<qint32, quint32>;
    void refresh(const QString& bundleID, Key key);

    // Shared with the background refreshes, which may finish after the manager is gone.
    struct Cache {
        std::mutex mutex;
        QHash<Key, CachedURL> entries;
        QSet<Key> refreshing;
    };
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();

    void changeSelectionCount(int delta);
    mutable std::mutex roiSelectionStateLock_;
    int activeROISelectionCount_ = 0;
    std::function<void(int)> selectionCountObserver_;
};

} // namespace ostrel
