// The event tap on its own thread, the fallback monitors, and following the accessibility
// permission. Each installed tap has a generation; a tap thread whose generation is no longer
// current does nothing.

#include "foundation/PermissionManager.h"
#include "hotkeys/HotkeyManager.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {
constexpr auto accessibilityPollInterval = std::chrono::milliseconds(1500);
} // namespace

void HotkeyManager::logLifecycle(AppLogger::Level level, const QString& action, const QString& reason, int generation,
                                 bool enabled) const {
    AppLogger::Fields fields{{QStringLiteral("action"), action},
                             {QStringLiteral("reason"), reason},
                             {QStringLiteral("generation"), generation},
                             {QStringLiteral("enabled"), enabled}};
    // The logger only queues the record: the tap thread never waits for the file.
    AppLogger::shared().log(level, AppLogger::Event::hotkeyEventTap, fields);
}

void HotkeyManager::start() {
    assertMainThread();
    migrateScreenshotHotkey();
    if (isTrusted())
        accessibilityGranted.set(true);
    else
        startAccessibilityPoll();
    installGlobalKeyDownMonitor();
    installEventTap(QStringLiteral("register"));
    removeMonitor(localMonitor_);
    localMonitor_ = Platform::shared().inputEvents().addLocalMonitor(
        eventMask(EventType::keyDown), [weak = weak_from_this()](const InputEvent& event) {
            auto self = weak.lock();
            return self && self->handleFallbackKeyDown(event);
        });
    installKeyUpMonitors();
    installDestinationLifecycleMonitors();
    // The desktop's news of its switch; the poll's ticks read what it keeps.
    disconnect(trustSwitchConnection_);
    trustSwitchConnection_ = connect(&Platform::shared().accessibility(), &Accessibility::trustSwitched, this,
                                     [this](bool trusted) { followTrustSwitch(trusted); });
    if (!started_) {
        started_ = true;
        defaultsObservation_ = NotificationCenter::defaultCenter().addObserver(
            UserDefaults::didChangeNotification, this, [this](const Notification&) { reloadHotkeys(); },
            NotificationCenter::DeliverOn::main);
    }
    mirrorRecordingIntoTapState();
    refreshScreenshotCaptureAvailability();
}

void HotkeyManager::installEventTap(const QString& reason) {
    teardownEventTap(QStringLiteral("replace_") + reason);
    auto tap = Platform::shared().inputEvents().createKeyEventTap([weak = weak_from_this()](const InputEvent& event) {
        auto self = weak.lock();
        return self ? self->handleTapEvent(event) : TapAnswer::pass;
    });
    if (!tap) {
        logLifecycle(AppLogger::Level::warn, QStringLiteral("create_failed"), QStringLiteral("tap_create"),
                     eventTapGeneration(), false);
        return; // the monitors remain the only path
    }
    updateSwallowableKeys(tap);
    // Where a key could not be taken away it reached its program as well; noted once per key.
    tap->setUnswallowedHandler(
        [weak = weak_from_this(), noted = QSet<std::pair<quint16, bool>>()](const InputEvent& event) mutable {
            auto self = weak.lock();
            const bool keyUp = event.type == EventType::keyUp;
            if (!self || noted.contains({event.keyCode, keyUp})) return;
            noted.insert({event.keyCode, keyUp});
            self->logTap(AppLogger::Level::info, QStringLiteral("swallow_unavailable"), keyUp, event.keyCode,
                         {{QStringLiteral("flags"), qint64(event.flags)}});
        });
    int generation = 0;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        generation = ++hotkeyTapGeneration_;
        hotkeyEventTap_ = tap;
        hotkeyTapThreadRunning_ = false;
    }
    updateEscapeTaking(); // a turn running across a replaced tap keeps its Escape
    // Whether this thread got past its generation check; a stale one logs no exit either.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<KeyEventTap> weakTap = tap;
    tap->run(
        [weak = weak_from_this(), weakTap, generation, reason, ran] {
            auto self = weak.lock();
            auto tap = weakTap.lock();
            if (!self || !tap) return;
            {
                std::lock_guard lock(self->hotkeyEventTapLifecycleLock_);
                if (self->hotkeyTapGeneration_ != generation || self->hotkeyEventTap_ != tap) return;
                self->hotkeyTapThreadRunning_ = true;
            }
            ran->store(true);
            tap->setEnabled(true);
            self->logLifecycle(AppLogger::Level::info, QStringLiteral("installed"), reason, generation,
                               tap->isEnabled());
        },
        [weak = weak_from_this(), generation, ran] {
            if (!ran->load()) return;
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->hotkeyEventTapLifecycleLock_);
                if (self->hotkeyTapGeneration_ == generation) self->hotkeyTapThreadRunning_ = false;
            }
            self->logLifecycle(AppLogger::Level::info, QStringLiteral("run_loop_exited"), QStringLiteral("stopped"),
                               generation, false);
        });
}

void HotkeyManager::teardownEventTap(const QString& reason) {
    std::shared_ptr<KeyEventTap> tap;
    int generationBefore = 0;
    bool tornDown = false;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = std::move(hotkeyEventTap_);
        hotkeyEventTap_.reset();
        generationBefore = hotkeyTapGeneration_;
        tornDown = tap || hotkeyTapThreadRunning_;
        if (tornDown) ++hotkeyTapGeneration_;
        hotkeyTapThreadRunning_ = false;
    }
    if (tap) {
        tap->setEnabled(false);
        tap->invalidate();
        tap->stop(); // ends the old tap thread
    }
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.resetAfterTapReset();
    }
    heldRecordingModifier_.store(std::nullopt); // a release the old tap missed leaves none held
    updateEscapeTaking();
    if (tornDown) logLifecycle(AppLogger::Level::info, QStringLiteral("torn_down"), reason, generationBefore, false);
}

void HotkeyManager::handleTapDisabled(EventType type) {
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.resetAfterTapReset();
    }
    updateEscapeTaking();
    std::shared_ptr<KeyEventTap> tap;
    int generation = 0;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = hotkeyEventTap_;
        generation = hotkeyTapGeneration_;
    }
    const QString reason =
        type == EventType::tapDisabledByTimeout ? QStringLiteral("timeout") : QStringLiteral("user_input");
    if (tap && tap->isValid()) {
        tap->setEnabled(true);
        logLifecycle(AppLogger::Level::warn, QStringLiteral("re_enabled"), reason, generation, tap->isEnabled());
    } else {
        logLifecycle(AppLogger::Level::warn, QStringLiteral("re_enable_failed"), reason, generation, false);
    }
}

void HotkeyManager::ensureEventTapInstalled(const QString& reason) {
    std::shared_ptr<KeyEventTap> tap;
    int generation = 0;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = hotkeyEventTap_;
        generation = hotkeyTapGeneration_;
    }
    if (!tap || !tap->isValid()) {
        installEventTap(reason);
        return;
    }
    if (tap->isEnabled()) return;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.resetAfterTapReset();
    }
    updateEscapeTaking();
    tap->setEnabled(true);
    logLifecycle(AppLogger::Level::warn, QStringLiteral("re_enabled"), reason, generation, tap->isEnabled());
}

int HotkeyManager::eventTapGeneration() const {
    std::lock_guard lock(hotkeyEventTapLifecycleLock_);
    return hotkeyTapGeneration_;
}

bool HotkeyManager::isEventTapEnabled() const {
    std::shared_ptr<KeyEventTap> tap;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = hotkeyEventTap_;
    }
    return tap && tap->isEnabled();
}

void HotkeyManager::removeMonitor(std::optional<MonitorToken>& token) {
    if (token) Platform::shared().inputEvents().removeMonitor(*token);
    token.reset();
}

void HotkeyManager::installGlobalKeyDownMonitor() {
    removeMonitor(eventMonitor_);
    eventMonitor_ = Platform::shared().inputEvents().addGlobalMonitor(
        eventMask(EventType::keyDown), [weak = weak_from_this()](const InputEvent& event) {
            if (auto self = weak.lock()) self->handleFallbackKeyDown(event);
        });
    installKeyUpMonitors();
}

void HotkeyManager::installKeyUpMonitors() {
    removeMonitor(globalKeyUpMonitor_);
    removeMonitor(localKeyUpMonitor_);
    auto& input = Platform::shared().inputEvents();
    globalKeyUpMonitor_ =
        input.addGlobalMonitor(eventMask(EventType::keyUp), [weak = weak_from_this()](const InputEvent& e) {
            if (auto self = weak.lock()) self->handleFallbackKeyUp(e);
        });
    localKeyUpMonitor_ =
        input.addLocalMonitor(eventMask(EventType::keyUp), [weak = weak_from_this()](const InputEvent& e) {
            if (auto self = weak.lock()) self->handleFallbackKeyUp(e);
            return false;
        });
}

void HotkeyManager::recheckAccessibility() {
    assertMainThread();
    const bool trusted = isTrusted();
    const bool wasGranted = accessibilityGranted.get();
    accessibilityGranted.set(trusted);
    // The shared permission record, once someone made it, hears of a change the moment this
    // check sees it.
    if (auto* permissions = ServiceRegistry::instance().get<PermissionManager>(); permissions && trusted != wasGranted)
        permissions->accessibilityGranted.set(trusted);
    if (trusted) {
        if (!(wasGranted && eventMonitor_ && globalKeyUpMonitor_)) installGlobalKeyDownMonitor();
        ensureEventTapInstalled(wasGranted ? QStringLiteral("accessibility_recheck")
                                           : QStringLiteral("accessibility_granted"));
        if (axPollTimer_) axPollTimer_->cancel();
        axPollTimer_.reset();
    } else if (!axPollTimer_) {
        startAccessibilityPoll();
    }
}

void HotkeyManager::startAccessibilityPoll() {
    if (axPollTimer_) axPollTimer_->cancel();
    axPollTimer_ = Clock::shared().every(accessibilityPollInterval, this, [this] {
        if (!isTrusted()) return;
        if (axPollTimer_) axPollTimer_->cancel();
        axPollTimer_.reset();
        QMetaObject::invokeMethod(
            this, [this] { accessibilityPollGranted(); }, Qt::QueuedConnection);
    });
}

void HotkeyManager::followTrustSwitch(bool trusted) {
    assertMainThread();
    if (!trusted || !axPollTimer_) {
        recheckAccessibility();
        return;
    }
    // Trust while the poll waits for it: what the poll's next tick would do, now.
    axPollTimer_->cancel();
    axPollTimer_.reset();
    QMetaObject::invokeMethod(
        this, [this] { accessibilityPollGranted(); }, Qt::QueuedConnection);
}

void HotkeyManager::accessibilityPollGranted() {
    accessibilityGranted.set(true);
    installGlobalKeyDownMonitor();
    ensureEventTapInstalled(QStringLiteral("accessibility_poll_granted"));
}

void HotkeyManager::unregisterAll() {
    assertMainThread();
    for (auto* token : {&eventMonitor_, &localMonitor_, &globalKeyUpMonitor_, &localKeyUpMonitor_})
        removeMonitor(*token);
    removeDestinationLifecycleMonitors();
    disconnect(trustSwitchConnection_);
    teardownEventTap(QStringLiteral("unregister_all"));
    if (axPollTimer_) axPollTimer_->cancel();
    axPollTimer_.reset();
}

} // namespace ostrel
