// The two hotkeys that act during a recording without starting one: the screenshot hotkey (one
// press a region, two presses within 0.3 s the frontmost window) and the Quick Answer
// destination hotkey, whose lone-modifier form goes through the standalone modifier gate.
// Recognised on the tap thread; the actions run on the GUI thread.

#include "hotkeys/HotkeyManager.h"

#include "hotkeys/HotkeyRecordingTarget.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"

namespace ostrel {

namespace {

constexpr double doublePressWindow = 0.3;
// Just past the inclusive double-press window, so a second press at exactly 0.3 s still counts.
constexpr auto singlePressDelay = std::chrono::milliseconds(301);

// Left, right and other mouse buttons.
constexpr quint64 mouseDownMask =
    eventMask(EventType::leftMouseDown) | eventMask(EventType::rightMouseDown) | eventMask(EventType::otherMouseDown);
constexpr quint64 mouseUpMask =
    eventMask(EventType::leftMouseUp) | eventMask(EventType::rightMouseUp) | eventMask(EventType::otherMouseUp);

template <class F>
void postToMain(std::weak_ptr<HotkeyManager> weak, F fn) {
    if (auto main = Executor::main())
        main->post([weak = std::move(weak), fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
}

} // namespace

// ---- Screenshot hotkey ----

void HotkeyManager::refreshScreenshotCaptureAvailability() {
    if (!isMainThread()) return;
    setScreenshotCaptureAvailable(recording().isRecording() && recording().screenshotCaptureAvailable());
}

void HotkeyManager::setScreenshotCaptureAvailable(bool available) {
    {
        std::lock_guard lock(screenshotCaptureStateLock_);
        screenshotCaptureAvailable_ = available;
    }
    if (available) return;
    if (isMainThread())
        cancelPendingScreenshotCapture();
    else
        postToMain(weak_from_this(), [](HotkeyManager& m) { m.cancelPendingScreenshotCapture(); });
}

bool HotkeyManager::isScreenshotCaptureAvailable() const {
    std::lock_guard lock(screenshotCaptureStateLock_);
    return screenshotCaptureAvailable_;
}

TapAnswer HotkeyManager::handleScreenshotModifier(const QString& name, bool isDown) {
    if (name != hotkeySnapshot()->screenshot) return TapAnswer::pass;
    if (isDown) postToMain(weak_from_this(), [name](HotkeyManager& m) { m.publishDetectedHotkey(name); });
    if (!isScreenshotCaptureAvailable()) {
        screenshotModifierCaptureArmed_ = false;
        return TapAnswer::pass;
    }
    if (isDown) {
        screenshotModifierCaptureArmed_ = true;
        return TapAnswer::swallow;
    }
    if (screenshotModifierCaptureArmed_) {
        screenshotModifierCaptureArmed_ = false;
        postToMain(weak_from_this(), [name](HotkeyManager& m) { m.triggerScreenshotHotkey(name); });
    }
    return TapAnswer::swallow;
}

std::optional<TapAnswer> HotkeyManager::handleScreenshotComboKeyDown(const QString& combo, quint16 keyCode,
                                                                     bool isRepeat) {
    if (combo != hotkeySnapshot()->screenshot || !isScreenshotCaptureAvailable()) return std::nullopt;
    if (isRepeat) return TapAnswer::swallow;
    screenshotComboCaptureArmedKeyCode_ = keyCode;
    postToMain(weak_from_this(), [combo](HotkeyManager& m) { m.publishDetectedHotkey(combo); });
    return TapAnswer::swallow;
}

std::optional<TapAnswer> HotkeyManager::handleScreenshotComboKeyUp(quint16 keyCode) {
    if (screenshotComboCaptureArmedKeyCode_ != keyCode) return std::nullopt;
    screenshotComboCaptureArmedKeyCode_.reset();
    if (isScreenshotCaptureAvailable()) {
        const QString hotkey = hotkeySnapshot()->screenshot;
        postToMain(weak_from_this(), [hotkey](HotkeyManager& m) { m.triggerScreenshotHotkey(hotkey); });
    }
    return TapAnswer::swallow;
}

void HotkeyManager::triggerScreenshotHotkey(const QString& hotkey) {
    assertMainThread();
    publishDetectedHotkey(hotkey);
    if (hotkeyPreviewOnly()) return;
    refreshScreenshotCaptureAvailability();
    if (!isScreenshotCaptureAvailable()) {
        cancelPendingScreenshotCapture();
        return;
    }
    const double now = Clock::shared().uptimeSeconds();
    if (lastScreenshotTriggerTime_) {
        const double since = now - *lastScreenshotTriggerTime_;
        if (since >= 0 && since <= doublePressWindow) {
            cancelPendingScreenshotCapture();
            recording().handleScreenshotHotkey(true);
            return;
        }
    }
    lastScreenshotTriggerTime_ = now;
    if (pendingScreenshotCaptureWorkItem_) pendingScreenshotCaptureWorkItem_->cancel();
    pendingScreenshotCaptureWorkItem_ = Clock::shared().after(singlePressDelay, this, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->pendingScreenshotCaptureWorkItem_.reset();
        self->lastScreenshotTriggerTime_.reset();
        self->refreshScreenshotCaptureAvailability();
        if (self->isScreenshotCaptureAvailable()) self->recording().handleScreenshotHotkey(false);
    });
}

void HotkeyManager::cancelPendingScreenshotCapture() {
    if (pendingScreenshotCaptureWorkItem_) pendingScreenshotCaptureWorkItem_->cancel();
    pendingScreenshotCaptureWorkItem_.reset();
    lastScreenshotTriggerTime_.reset();
}

// ---- Destination hotkey ----

void HotkeyManager::updateDestinationEligibility(bool eligible, quint64 generation) {
    {
        std::lock_guard lock(destinationEligibilityLock_);
        destinationEligible_ = eligible;
        destinationGeneration_ = generation;
    }
    if (!eligible) {
        std::lock_guard lock(destinationGateLock_);
        destinationGate_.disarm();
    }
}

std::pair<bool, quint64> HotkeyManager::destinationEligibility() const {
    std::lock_guard lock(destinationEligibilityLock_);
    return {destinationEligible_, destinationGeneration_};
}

void HotkeyManager::trackModifier(quint16 keyCode, bool isDown) {
    const QSet<quint16> pushToTalk = pushToTalkKeyCodes();
    const auto destination = hotkeySnapshot()->qaDestinationParsed;
    std::lock_guard lock(destinationGateLock_);
    if (isDown)
        heldModifierKeyCodes_.insert(keyCode);
    else
        heldModifierKeyCodes_.remove(keyCode);
    if (destination && destination->second == keyCode) return;
    if (!pushToTalk.contains(keyCode)) destinationGate_.disarm();
}

void HotkeyManager::handleDestinationModifier(const QString& name, quint16 keyCode, bool isDown) {
    const auto destination = hotkeySnapshot()->qaDestinationParsed;
    if (!destination || !destination->second || destination->first != name || *destination->second != keyCode) return;
    if (pushToTalkKeyCodes().contains(keyCode)) return;
    const auto [eligible, eligibleGeneration] = destinationEligibility();
    const auto generation = eligibleGeneration; // a plain variable: lambdas capture it
    if (!eligible) {
        std::lock_guard lock(destinationGateLock_);
        destinationGate_.disarm();
        return;
    }
    StandaloneModifierGate::KeyContext keys;
    bool pointerDown = false;
    {
        std::lock_guard lock(destinationGateLock_);
        keys.heldModifierKeyCodes = heldModifierKeyCodes_;
        keys.heldKeyCodes = heldNonModifierKeyCodes_;
        pointerDown = pointerButtonDown_;
    }
    keys.pushToTalkKeyCodes = pushToTalkKeyCodes();
    bool fire = false;
    {
        std::lock_guard lock(destinationGateLock_);
        if (isDown)
            destinationGate_.handleDown({keyCode, false, keys, pointerDown, true, generation}, keyCode);
        else
            fire = destinationGate_.handleUp(keyCode, keys, true, generation, keyCode);
    }
    if (fire) postToMain(weak_from_this(), [generation](HotkeyManager& m) { m.toggleDestinationMenu(generation); });
}

bool HotkeyManager::handleDestinationComboKeyDown(const QString& combo, bool isRepeat) {
    const auto hotkeys = hotkeySnapshot();
    const auto& parsed = hotkeys->qaDestinationParsed;
    // A lone modifier goes through the gate; an empty hotkey never matches.
    if (!parsed || parsed->second || hotkeys->qaDestination != combo) return false;
    if (isRepeat) return true;
    const auto [eligible, eligibleGeneration] = destinationEligibility();
    const auto generation = eligibleGeneration; // a plain variable: lambdas capture it
    if (!eligible) return false;
    postToMain(weak_from_this(), [generation](HotkeyManager& m) { m.toggleDestinationMenu(generation); });
    return true;
}

void HotkeyManager::toggleDestinationMenu(quint64 generation) {
    assertMainThread();
    if (destinationEligibility().second != generation) return;
    if (destinationMenuToggler_) destinationMenuToggler_();
}

void HotkeyManager::setDestinationMenuToggler(std::function<void()> toggler) {
    destinationMenuToggler_ = std::move(toggler);
}

bool HotkeyManager::isDestinationGateArmed() const {
    std::lock_guard lock(destinationGateLock_);
    return destinationGate_.isArmed;
}

void HotkeyManager::resetDestinationGate() {
    std::lock_guard lock(destinationGateLock_);
    destinationGate_.disarm();
    heldModifierKeyCodes_.clear();
    heldNonModifierKeyCodes_.clear();
    pointerButtonDown_ = false;
}

void HotkeyManager::installPointerMonitor(quint64 mask, std::function<void(HotkeyManager&)> handler) {
    auto& input = Platform::shared().inputEvents();
    destinationPointerMonitors_ << input.addGlobalMonitor(mask, [weak = weak_from_this(), handler](const InputEvent&) {
        if (auto self = weak.lock()) handler(*self);
    });
    destinationPointerMonitors_ << input.addLocalMonitor(mask, [weak = weak_from_this(), handler](const InputEvent&) {
        if (auto self = weak.lock()) handler(*self);
        return false;
    });
}

void HotkeyManager::installDestinationLifecycleMonitors() {
    assertMainThread();
    if (!destinationPointerMonitors_.isEmpty()) return;
    installPointerMonitor(mouseDownMask, [](HotkeyManager& m) {
        {
            std::lock_guard lock(m.destinationGateLock_);
            m.pointerButtonDown_ = true;
            m.destinationGate_.disarm();
        }
        // A click is no lone press either (control-click is a shortcut of its own).
        m.handleInputDuringModifierPress(std::nullopt, {});
    });
    installPointerMonitor(mouseUpMask, [](HotkeyManager& m) {
        std::lock_guard lock(m.destinationGateLock_);
        m.pointerButtonDown_ = false;
    });
    Workspace* workspace = &Platform::shared().workspace();
    destinationLifecycleObservers_ << connect(workspace, &Workspace::didActivateApplication, this,
                                              [this] { resetDestinationGate(); });
    destinationLifecycleObservers_ << connect(workspace, &Workspace::didResignActive, this,
                                              [this] { resetDestinationGate(); });
}

void HotkeyManager::removeDestinationLifecycleMonitors() {
    for (const MonitorToken& token : std::as_const(destinationPointerMonitors_))
        Platform::shared().inputEvents().removeMonitor(token);
    destinationPointerMonitors_.clear();
    for (const auto& connection : std::as_const(destinationLifecycleObservers_)) disconnect(connection);
    destinationLifecycleObservers_.clear();
    resetDestinationGate();
}

} // namespace ostrel
