#pragma once
// The parts of the desktop Linux does not offer to this program yet: other programs' windows,
// their accessibility interfaces, global input and synthetic events. Each answers "not
// available" plainly: trust is false and every accessibility call answers apiDisabled; window
// lists and images are absent and capture throws PlatformUnavailableError; no key event tap or
// monitor is made and nothing is posted. Screens come from QScreen, the pointer from QCursor.

#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/WindowServer.h"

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

class LinuxWindowServer final : public WindowServer {
    Q_OBJECT
public:
    using WindowServer::WindowServer;
    std::optional<QList<WindowInfo>> windowList(unsigned, quint32 = 0) const override { return std::nullopt; }
    QList<Screen> screens() const override;
    std::optional<CGPoint> pointerLocation() const override;
    bool warpPointer(CGPoint point) override;
    // Only the buttons pressed over this application's own windows are known.
    bool isMouseButtonDown(MouseButton button) const override;
    std::optional<QImage> windowImage(quint32, const CGRect& = CGRect::null()) const override { return std::nullopt; }
    // On X11 a window that never takes the focus is left to no window manager, which keeps it
    // on every workspace and above full-screen windows; managed windows cannot be made sticky
    // through Qt and answer false.
    bool showOnAllSpaces(QWindow& window) override;
    QCoro::Task<std::optional<ShareableWindow>> shareableWindow(quint32 windowNumber) override;
    std::shared_ptr<WindowCaptureStream> makeCaptureStream(const ShareableWindow&, const CaptureStreamConfiguration&,
                                                           std::shared_ptr<Executor>,
                                                           WindowCaptureStream::Handlers) override;
};

class LinuxInputEvents final : public InputEvents {
    Q_OBJECT
public:
    using InputEvents::InputEvents;
    std::shared_ptr<KeyEventTap> createKeyEventTap(KeyTapCallback) override { return nullptr; }
    MonitorToken addGlobalMonitor(quint64, std::function<void(const InputEvent&)>) override { return 0; }
    MonitorToken addLocalMonitor(quint64, std::function<bool(const InputEvent&)>) override { return 0; }
    void removeMonitor(MonitorToken) override {}
    bool canCreateEventSource(EventSourceState) const override { return false; }
    bool postKeyEvent(const SyntheticKeyEvent&, EventSourceState, EventDestination) override { return false; }
    bool postMouseEvent(const SyntheticMouseEvent&, EventSourceState, EventDestination) override { return false; }
};

} // namespace ostrel
