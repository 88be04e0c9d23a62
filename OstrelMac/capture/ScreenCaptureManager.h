#pragma once
// What the selection and screen-context capture knows of the screen: the frontmost window, the
// window under a point, the focused window's number, window images scaled and encoded, region
// and window screenshots, and the recently fetched address of a browser window. The lookups and
// encoders keep no state and may be called from any thread.

#include "capture/ROIScreenshotCaptureRequest.h"
#include "runtime/Clock.h"
#include "runtime/Geometry.h"

#include <QByteArray>
#include <QImage>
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

        friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
    };

    // Windows smaller than this on either side are never the window under a point.
    static constexpr double minimumHitWindowSide = 80;
    // The user default naming the interactive region tool: a command line, to which the PNG's
    // path is appended as the last argument. The tool exits 0 having written the file; a line
    // "WxH+X+Y" on its standard output tells where on screen the region was.
    static inline const QString regionToolDefaultsKey = QStringLiteral("screenshot.regionTool");
    static inline const QString defaultRegionTool = QStringLiteral("maim --select");

    ScreenCaptureManager();
    ~ScreenCaptureManager();
    static ScreenCaptureManager& shared();

    // The frontmost application's focused window when it is one of its on-screen windows of
    // layer 0, else the largest of those (the frontmost of equal ones); none without any.
    std::optional<WindowInfo> frontmostWindowInfo() const;
    // The topmost window of layer 0 at least 80 × 80 points containing the point; with
    // `excludingOwnApp`, windows of this application are passed over.
    std::optional<WindowInfo> windowInfo(CGPoint point, bool excludingOwnApp) const;
    // The window number of the application's focused window, by accessibility (0.25 s a call).
    std::optional<quint32> axFocusedWindowID(qint32 pid) const;

    // The image with its longer side brought down to `maxDimension` (sides truncated, at least
    // 1); an image within it comes back unchanged, without a copy.
    static std::optional<QImage> scaledImage(const QImage& image, int maxDimension);
    // JPEG at `quality` (clamped to 0…1).
    static std::optional<QByteArray> jpegData(const QImage& image, double quality);
    // The frontmost window scaled to `maxDimension` as Base64 JPEG; none without screen
    // recording, window or image, or for a limit below 1.
    std::optional<QString> captureWindowBase64(int maxDimension, double quality) const;
    // The window's picture at full resolution, to be encoded elsewhere; none without screen
    // recording or image.
    std::optional<QImage> captureWindowImage(const WindowInfo& window) const;
    // A capture of one window over `bounds`, to be run later on any thread. Screen recording
    // is read now: an action made without it always gives none.
    std::function<std::optional<QImage>()> captureRect(quint32 windowID, const CGRect& bounds) const;

    // The address of that browser window when fetched at most 3 s ago; absent for other
    // applications. A missing or older-than-0.75 s entry is refreshed in the background, so
    // this never waits for the browser.
    std::optional<QString> browserURL(const std::optional<QString>& bundleID, qint32 ownerPID, quint32 windowID);
    // The script asking a scriptable browser for its active tab's address; nullopt for others.
    static std::optional<QString> browserTabURLScript(const QString& bundleID);

    // ---- Screenshots taken while recording ----
    // PNG files in the private temporary folder; completions arrive on a background queue
    // (a cancel calls its completion on the cancelling thread). A PNG belongs to whoever gets
    // its path.
    using PathCompletion = std::function<void(std::optional<QString> path)>;
    // Region choices on screen now; any thread. The hotkey tap reads it (Escape is theirs).
    int activeROISelectionCount() const;
    // Told on the thread that changed it, with the new count.
    void setSelectionCountObserver(std::function<void(int count)> observer);
    // The frontmost application's window at full resolution; none without a window, image or
    // screen recording.
    void captureFrontmostWindow(PathCompletion completion);
    // The frontmost window as a PNG with its image and bounds, for callers that place it on
    // screen; none as above. Runs on the calling thread.
    struct WindowShot {
        QString path;
        QSize pixelSize;
        CGRect bounds;
    };
    std::optional<WindowShot> captureFrontmostWindowShot() const;
    // Starts the region tool after `delaySeconds`; the completion gets the path, or none when
    // the user aborts, the tool fails or the request is cancelled. Keep the request to cancel.
    std::shared_ptr<ROIScreenshotCaptureRequest> captureInteractiveRegion(double delaySeconds,
                                                                          PathCompletion completion);
    // Writes the image as "<prefix>_<epoch ms>.png" in the temporary folder, never over an
    // existing file (a clash within one millisecond gets "-2", "-3", …).
    static std::optional<QString> writeTemporaryPNG(const QImage& image, const QString& prefix);

private:
    // The count outlives the manager for requests still running.
    struct SelectionCount {
        std::mutex roiSelectionStateLock;
        int activeROISelectionCount = 0;
        std::function<void(int)> observer;
        void change(int delta);
    };
    std::shared_ptr<SelectionCount> selectionCount_ = std::make_shared<SelectionCount>();
};

} // namespace ostrel
