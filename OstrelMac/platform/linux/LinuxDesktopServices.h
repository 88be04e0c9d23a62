#pragma once
// The desktop as this program reaches it on Linux. On X11, other programs' windows, their images
// and synthetic keys and clicks go through X11Desktop; this program's own events reach the local
// monitors through Qt, window capture streams follow the windows' damage. Without the
// accessibility bus, accessibility answers "not available" plainly (trust is false, every call
// answers apiDisabled); without an X server capture streams throw PlatformUnavailableError.
// Screens come from QScreen, the pointer from QCursor.

#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/PostedEventLedger.h"
#include "platform/WindowServer.h"
#include "runtime/Clock.h"

#include <QHash>

#include <memory>

namespace ostrel {

class LinuxAccessibility final : public Accessibility {
    Q_OBJECT
public:
    using Accessibility::Accessibility;
    bool isProcessTrusted() const override { return false; }
    bool requestTrust() override { return false; }
    AXElement systemWideElement() override { return {}; }
    AXElement applicationElement(qint64) override { return {}; }
    AXResult<AXValue> copyAttributeValue(const AXElement&, const QString&) override {
        return {AXError::apiDisabled, {}};
    }
    AXResult<QStringList> copyAttributeNames(const AXElement&) override { return {AXError::apiDisabled, {}}; }
    AXResult<bool> isAttributeSettable(const AXElement&, const QString&) override {
        return {AXError::apiDisabled, false};
    }
    AXError setAttributeValue(const AXElement&, const QString&, const AXValue&) override {
        return AXError::apiDisabled;
    }
    AXResult<qint64> attributeValueCount(const AXElement&, const QString&) override {
        return {AXError::apiDisabled, 0};
    }
    AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement&, const QString&, qint64, qint64) override {
        return {AXError::apiDisabled, {}};
    }
    AXResult<AXElement> elementAtPosition(const AXElement&, float, float) override {
        return {AXError::apiDisabled, {}};
    }
    AXResult<QStringList> copyActionNames(const AXElement&) override { return {AXError::apiDisabled, {}}; }
    AXError performAction(const AXElement&, const QString&) override { return AXError::apiDisabled; }
    AXResult<qint64> processIdentifier(const AXElement&) override { return {AXError::apiDisabled, 0}; }
    AXResult<quint32> windowNumber(const AXElement&) override { return {AXError::apiDisabled, 0}; }
    AXError setMessagingTimeout(const AXElement&, float) override { return AXError::apiDisabled; }
    AXResult<std::shared_ptr<AXObserver>> createObserver(qint64, AXObserverCallback) override {
        return {AXError::apiDisabled, nullptr};
    }
};

class X11Desktop;

class LinuxWindowServer final : public WindowServer {
    Q_OBJECT
public:
    // Without an X server the window list and images are absent.
    explicit LinuxWindowServer(std::shared_ptr<X11Desktop> x11 = nullptr);
    ~LinuxWindowServer() override;
    std::optional<QList<WindowInfo>> windowList(unsigned options, quint32 relativeToWindow = 0) const override;
    QList<Screen> screens() const override;
    std::optional<CGPoint> pointerLocation() const override;
    bool warpPointer(CGPoint point) override;
    // Only the buttons pressed over this application's own windows are known.
    bool isMouseButtonDown(MouseButton button) const override;
    std::optional<QImage> windowImage(quint32 windowNumber, const CGRect& bounds = CGRect::null()) const override;
    // On X11 a window that never takes the focus is left to no window manager, which keeps it
    // on every workspace and above full-screen windows; managed windows cannot be made sticky
    // through Qt and answer false.
    bool showOnAllSpaces(QWindow& window) override;
    // On X11, whether the screen's compositing-manager selection has an owner; other
    // platforms (Wayland, offscreen) always composite.
    bool hasCompositingManager() const override;
    QCoro::Task<std::optional<ShareableWindow>> shareableWindow(quint32 windowNumber) override;
    std::shared_ptr<WindowCaptureStream> makeCaptureStream(const ShareableWindow&, const CaptureStreamConfiguration&,
                                                           std::shared_ptr<Executor>,
                                                           WindowCaptureStream::Handlers) override;

private:
    std::shared_ptr<X11Desktop> x11_;
};

class QtLocalEvents;
class X11InputMonitor;

class LinuxInputEvents final : public InputEvents {
    Q_OBJECT
public:
    // Synthetic events go through XTest when there is an X server; X11 cannot address one
    // process, so an event for a process is posted only while that process has the focus. The
    // tap and the global monitors never hear them as the user's.
    // Events are stamped with `clock` (it must outlive this), else Clock::shared().
    explicit LinuxInputEvents(std::shared_ptr<X11Desktop> x11 = nullptr, Clock* clock = nullptr);
    ~LinuxInputEvents() override;
    // XInput 2 raw keys on X11; only the swallowable hotkeys (grabbed) can be swallowed there.
    std::shared_ptr<KeyEventTap> createKeyEventTap(KeyTapCallback callback) override;
    // From the desktop's own connection, with no tap made.
    bool canCreateKeyEventTap() override;
    // XInput 2 raw events on X11, listened to on one thread while any monitor is installed;
    // 0 without an X server with XInput 2.2. Add and remove on the main thread.
    MonitorToken addGlobalMonitor(quint64 mask, std::function<void(const InputEvent&)> handler) override;
    // This program's own events as Qt delivers them to its windows; on X11 the global monitors
    // then leave out the events bound for this program (the key to its focused window, the
    // click on its window), so each event has one monitor path, as on other desktops.
    MonitorToken addLocalMonitor(quint64 mask, std::function<bool(const InputEvent&)> handler) override;
    void removeMonitor(MonitorToken token) override;
    bool canCreateEventSource(EventSourceState) const override { return x11_ != nullptr; }
    bool postKeyEvent(const SyntheticKeyEvent& event, EventSourceState, EventDestination destination) override;
    bool postMouseEvent(const SyntheticMouseEvent& event, EventSourceState, EventDestination destination) override;
    quint64 postedKeysCaught() const override { return posted_->caughtCount(); }
    // Waits for the tap's grab connection to have heard the last batch, on the clock.
    QCoro::Task<bool> postedKeysSettled() override;
    // A batch of no events, whose start the tap reads in order with the keys.
    quint64 markInput() override;

private:
    struct Monitor {
        quint64 mask = 0;
        std::function<void(const InputEvent&)> handler;
    };
    // Shared with the events posted to the main thread, which may arrive after this is gone.
    struct Monitors {
        QHash<MonitorToken, Monitor> installed;
    };
    struct LocalMonitor {
        quint64 mask = 0;
        std::function<bool(const InputEvent&)> handler;
    };
    static void dispatch(Monitors& monitors, const InputEvent& event);
    bool dispatchLocal(const InputEvent& event);

    bool focusedBy(const EventDestination& destination) const;
    std::shared_ptr<X11Desktop> x11_;
    Clock* clock_ = nullptr;
    // What this program posts, so that its tap and monitors never take it for the user's.
    std::shared_ptr<PostedEventLedger> posted_ = std::make_shared<PostedEventLedger>();
    std::shared_ptr<Monitors> monitors_ = std::make_shared<Monitors>();
    MonitorToken nextToken_ = 1;
    std::unique_ptr<X11InputMonitor> listener_;
    QHash<MonitorToken, LocalMonitor> localMonitors_;
    std::unique_ptr<QtLocalEvents> localEvents_;
};

} // namespace ostrel
