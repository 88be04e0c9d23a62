#pragma once
// The window server: the on-screen window list front to back, screens, the pointer and mouse
// buttons, window images, and a stream of a window's changing content. Coordinates are global,
// top-left of the primary screen, y down.

#include "runtime/Executor.h"
#include "runtime/Geometry.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QWindow>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Accessibility;
class Workspace;

struct WindowInfo {
    quint32 number = 0;
    qint64 ownerProcessIdentifier = 0;
    int layer = 0; // 0: ordinary application windows
    CGRect bounds;
    QString ownerName;
    std::optional<QString> title; // absent when the window server does not tell it
    bool isOnscreen = true;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Window layers the window list reports, with the platform's values.
namespace WindowLayer {
inline constexpr int desktop = -2147483603; // a desktop element
inline constexpr int normal = 0;
inline constexpr int dock = 20;
inline constexpr int status = 25;
inline constexpr int popUpMenu = 101;
} // namespace WindowLayer

// Bits of a window-list request, with the platform's values.
namespace WindowListOption {
inline constexpr unsigned all = 0;
inline constexpr unsigned onScreenOnly = 1;
inline constexpr unsigned onScreenAboveWindow = 2;
inline constexpr unsigned onScreenBelowWindow = 4;
inline constexpr unsigned includingWindow = 8;
inline constexpr unsigned excludeDesktopElements = 16;
} // namespace WindowListOption

struct Screen {
    quint32 number = 0; // the display identifier
    CGRect frame;
    CGRect visibleFrame; // without menu bars and docks
    double scale = 1;    // pixels per point
    QString name;

    friend bool operator==(const Screen&, const Screen&) = default;
};

enum class MouseButton { left, right, other };

// What the frontmost application shows: its focused window, else its largest on-screen window.
struct FrontmostWindowInfo {
    QString appName;
    QString bundleIdentifier;
    qint64 processIdentifier = 0;
    WindowInfo window;
};

// Frame statuses of a capture stream, with the platform's values.
enum class CaptureFrameStatus : int { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

struct CaptureFrame {
    std::optional<int> status;   // absent when the frame carried no information
    QList<CGRect> dirtyRects;    // the regions that changed, as the stream reported them
    std::optional<QImage> image; // absent when the frame carried no image
};

struct CaptureStreamConfiguration {
    int width = 1; // pixels
    int height = 1;
    double minimumFrameInterval = 1.0 / 30; // seconds
    int queueDepth = 3;
    bool showsCursor = false;
};

// A window the capture stream may watch.
struct ShareableWindow {
    quint32 number = 0;
    qint64 ownerProcessIdentifier = 0;
    QString ownerBundleIdentifier;
    CGRect frame;
};

// One running capture of one window, independent of its desktop.
class WindowCaptureStream {
public:
    struct Handlers {
        std::function<void(const CaptureFrame&)> onFrame;           // on the stream's queue
        std::function<void(std::exception_ptr)> onStoppedWithError; // on a queue of its own
    };

    virtual ~WindowCaptureStream() = default;
    // The completion gets null on success, else the error; each is called once.
    virtual void startCapture(std::function<void(std::exception_ptr)> completion) = 0;
    virtual void stopCapture(std::function<void(std::exception_ptr)> completion) = 0;
};

class WindowServer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WindowServer() override = default;

    // Front to back; nullopt when the window server gives no list. With includingWindow (and
    // no on-screen bit) only `relativeToWindow` itself is listed.
    virtual std::optional<QList<WindowInfo>> windowList(unsigned options, quint32 relativeToWindow = 0) const = 0;
    std::optional<WindowInfo> window(quint32 number) const;

    // The first screen is the primary one (its top-left is the origin).
    virtual QList<Screen> screens() const = 0;
    std::optional<Screen> mainScreen() const;
    // The screen whose frame contains the point.
    std::optional<Screen> screenContaining(CGPoint point) const;

    virtual std::optional<CGPoint> pointerLocation() const = 0;
    // Moves the pointer without an event; false when it could not be moved.
    virtual bool warpPointer(CGPoint point) = 0;
    virtual bool isMouseButtonDown(MouseButton button) const = 0;

    // The picture of one window over `bounds` (the window's own bounds when null), framing
    // left out, at full resolution; nullopt without screen-recording permission or window.
    virtual std::optional<QImage> windowImage(quint32 windowNumber, const CGRect& bounds = CGRect::null()) const = 0;

    // Keeps one of this application's floating windows on every workspace and beside
    // full-screen windows, and shown while the application is inactive. Call after the window
    // is created and before it is shown; false when the desktop cannot do it for this window.
    virtual bool showOnAllSpaces(QWindow& window) = 0;
    // Whether windows are composited now, so a translucent window shows what lies beneath;
    // without it the desktop paints such a window's clear pixels opaque. May change any time.
    virtual bool hasCompositingManager() const = 0;

    // The frontmost application's focused window (through the accessibility interface), else
    // its largest on-screen window of layer 0.
    std::optional<FrontmostWindowInfo> frontmostWindowInfo(const Workspace& workspace,
                                                           Accessibility& accessibility) const;

    // The shareable window with this number, or nullopt; throws what the lookup fails with.
    virtual QCoro::Task<std::optional<ShareableWindow>> shareableWindow(quint32 windowNumber) = 0;
    // A stream of the window's content; frames arrive on `sampleQueue`. Throws when the
    // stream cannot be made.
    virtual std::shared_ptr<WindowCaptureStream> makeCaptureStream(const ShareableWindow& window,
                                                                   const CaptureStreamConfiguration& configuration,
                                                                   std::shared_ptr<Executor> sampleQueue,
                                                                   WindowCaptureStream::Handlers handlers) = 0;

signals:
    // Screens were added, removed or rearranged.
    void didChangeScreenParameters();
};

} // namespace ostrel
