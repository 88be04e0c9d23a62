#include "hotkeys/HotkeyManager.h"

#include "hotkeys/HotkeyRecordingTarget.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

const QString& defaultTranscript = HotkeyManager::defaultTranscriptHotkey;
const QString& defaultQA = HotkeyManager::defaultQAHotkey;
const QString& defaultPrompt = HotkeyManager::defaultPromptHotkey;
const QString& defaultScreenshot = HotkeyManager::defaultScreenshotHotkey;
const QString& defaultQADestination = HotkeyManager::defaultQADestinationHotkey;

// Until the recording layer installs its manager, nothing records.
class IdleRecordingTarget final : public HotkeyRecordingTarget {
public:
    bool isRecording() const override { return false; }
    bool isProcessing() const override { return false; }
    std::optional<RecordingMode> recordingMode() const override { return std::nullopt; }
    bool startRecording(RecordingMode) override { return false; }
    void stopRecording() override {}
    void cancelRecording() override {}
    bool abandonUnspokenRecording() override { return false; }
    bool cancelProcessing() override { return false; }
};

} // namespace

HotkeyManager& HotkeyManager::shared() { return ServiceRegistry::instance().resolve<HotkeyManager>(); }

HotkeyManager::HotkeyManager(UserDefaults* defaults)
    : defaults_(defaults), recordingTarget_(std::make_shared<IdleRecordingTarget>()) {
    assignHotkeys(storedHotkeys());
    accessibilityGranted.set(isTrusted());
}

HotkeyManager::~HotkeyManager() {
    defaultsObservation_.remove();
    if (axPollTimer_) axPollTimer_->cancel();
    // The tap's thread must not call into a manager that is gone.
    std::shared_ptr<KeyEventTap> tap;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = std::move(hotkeyEventTap_);
        ++hotkeyTapGeneration_;
    }
    if (tap) {
        tap->setEnabled(false);
        tap->invalidate();
        tap->stop();
    }
}

UserDefaults& HotkeyManager::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

HotkeyRecordingTarget& HotkeyManager::recording() const { return *recordingTarget_; }

void HotkeyManager::setRecordingTarget(std::shared_ptr<HotkeyRecordingTarget> target) {
    recordingTarget_ = target ? std::move(target) : std::make_shared<IdleRecordingTarget>();
    recordingStateChanged();
}

void HotkeyManager::recordingStateChanged() {
    // A push-to-talk candidate lives only as long as its recording.
    if (!recording().isRecording()) setPTTCandidate(false);
    mirrorRecordingIntoTapState();
    refreshScreenshotCaptureAvailability();
    startDeferredPressOnceDue();
}

void HotkeyManager::mirrorRecordingIntoTapState() {
    const bool recordingNow = recording().isRecording();
    const bool processingNow = recording().isProcessing();
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.mirrorRecording(recordingNow);
        hotkeyTapState_.isProcessing = processingNow;
    }
    updateEscapeTaking();
}

void HotkeyManager::updateEscapeTaking() {
    std::lock_guard taking(escapeTakingLock_);
    const bool selectionActive = activeSelectionCount_.load() > 0;
    bool islandOpen = false;
    {
        std::lock_guard lock(islandPanelStateLock_);
        islandOpen = islandPanelOpen_;
    }
    bool takes = false;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        takes = hotkeyTapState_.takesEscape(selectionActive, islandOpen);
    }
    std::shared_ptr<KeyEventTap> tap;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = hotkeyEventTap_;
    }
    // While a hotkey is being set the tap acts on nothing, Escape included.
    if (tap)
        tap->setKeysTakenInAnyState(takes && !isSettingHotkey() ? QList<quint16>{HotkeyTapState::escapeKeyCode}
                                                                : QList<quint16>{});
}

bool HotkeyManager::tapTakesEscape() const {
    std::shared_ptr<KeyEventTap> tap;
    {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        if (!hotkeyTapThreadRunning_) return false;
        tap = hotkeyEventTap_;
    }
    if (!tap || !tap->isValid() || !tap->isEnabled()) return false;
    bool islandOpen = false;
    {
        std::lock_guard lock(islandPanelStateLock_);
        islandOpen = islandPanelOpen_;
    }
    std::lock_guard lock(hotkeyTapStateLock_);
    return hotkeyTapState_.takesEscape(activeSelectionCount_.load() > 0, islandOpen);
}

HotkeySet HotkeyManager::storedHotkeys() const {
    // The defaults are not written back.
    const UserDefaults& d = defaults();
    HotkeySet set;
    set.transcript = d.stringForKey(transcriptKey).value_or(defaultTranscript);
    set.qa = d.stringForKey(qaKey).value_or(defaultQA);
    set.prompt = d.stringForKey(promptKey).value_or(defaultPrompt);
    set.screenshot = d.stringForKey(screenshotKey).value_or(defaultScreenshot);
    set.qaDestination = d.stringForKey(qaDestinationKey).value_or(defaultQADestination);
    return set;
}

void HotkeyManager::assignHotkeys(HotkeySet set) {
    transcriptHotkey.set(set.transcript);
    qaHotkey.set(set.qa);
    promptHotkey.set(set.prompt);
    screenshotHotkey.set(set.screenshot);
    qaDestinationHotkey.set(set.qaDestination);
    set.recording.clear();
    for (const QString& h : {set.transcript, set.qa, set.prompt})
        if (!h.isEmpty()) set.recording.insert(h);
    set.qaDestinationParsed = modifierKeyCode(set.qaDestination);
    auto snapshot = std::make_shared<const HotkeySet>(std::move(set));
    {
        std::lock_guard lock(hotkeySnapshotLock_);
        hotkeySnapshot_ = std::move(snapshot);
    }
    updateSwallowableKeys(); // a desktop that grabs the keys it may swallow grabs the new ones
}

void HotkeyManager::updateSwallowableKeys(std::shared_ptr<KeyEventTap> tap) {
    if (!tap) {
        std::lock_guard lock(hotkeyEventTapLifecycleLock_);
        tap = hotkeyEventTap_;
    }
    if (tap) tap->setSwallowableKeys(isSettingHotkey() ? QList<TapHotkey>{} : swallowableKeys(*hotkeySnapshot()));
}

void HotkeyManager::setSettingHotkey(bool on) {
    settingHotkey_.store(on, std::memory_order_relaxed);
    updateSwallowableKeys();
    updateEscapeTaking();
}

void HotkeyManager::holdHotkeyPreviewOnly(const void* owner) {
    previewOwners_.insert(owner);
    previewHolds_.store(int(previewOwners_.size()), std::memory_order_relaxed);
}

void HotkeyManager::releaseHotkeyPreviewOnly(const void* owner) {
    previewOwners_.remove(owner);
    previewHolds_.store(int(previewOwners_.size()), std::memory_order_relaxed);
}

std::shared_ptr<const HotkeySet> HotkeyManager::hotkeySnapshot() const {
    std::lock_guard lock(hotkeySnapshotLock_);
    return hotkeySnapshot_;
}

QSet<QString> HotkeyManager::recordingHotkeys() const { return hotkeySnapshot()->recording; }

QString HotkeyManager::hotkey(std::optional<RecordingMode> mode) const {
    if (!mode) return {};
    switch (*mode) {
    case RecordingMode::transcript:
        return transcriptHotkey.get();
    case RecordingMode::qa:
        return qaHotkey.get();
    case RecordingMode::prompt:
        return promptHotkey.get();
    }
    return {};
}

QSet<quint16> HotkeyManager::pushToTalkKeyCodes() const {
    if (!isPTTCandidate()) return {};
    QString combo;
    {
        std::lock_guard lock(keyDownComboLock_);
        combo = keyDownCombo_;
    }
    if (combo.isEmpty()) return {};
    return hotkeyKeyCodes(combo, keyDownKeyCode());
}

void HotkeyManager::setKeyDownCombo(const QString& combo) {
    // A new press: nothing has happened inside it yet.
    modifierPressInterrupted_ = false;
    pointerPressedInsideModifierPress_ = false;
    std::lock_guard lock(keyDownComboLock_);
    keyDownCombo_ = combo;
}

void HotkeyManager::beep() const { Platform::shared().workspace().beep(); }

void HotkeyManager::publishDetectedHotkey(const QString& hotkey) {
    auto publish = [weak = weak_from_this(), hotkey] {
        auto self = weak.lock();
        if (!self) return;
        self->lastDetectedHotkey.set(hotkey);
        self->lastDetectedHotkeyPulse.set(self->lastDetectedHotkeyPulse.get() + 1);
    };
    if (isMainThread())
        publish();
    else if (auto main = Executor::main())
        main->post(std::move(publish));
}

void HotkeyManager::reloadHotkeys() {
    const QString previousDestination = qaDestinationHotkey.get();
    assignHotkeys(storedHotkeys());
    if (qaDestinationHotkey.get() != previousDestination) resetDestinationGate();
    refreshScreenshotCaptureAvailability();
}

void HotkeyManager::migrateScreenshotHotkey() {
    const auto stored = defaults().stringForKey(screenshotKey);
    if (stored != QStringLiteral("Right Click") && stored != QStringLiteral("⌥ S")) return;
    defaults().setString(screenshotKey, defaultScreenshot);
    HotkeySet set = *hotkeySnapshot();
    set.screenshot = defaultScreenshot;
    assignHotkeys(std::move(set));
}

bool HotkeyManager::isTrusted() const { return Platform::shared().accessibility().isProcessTrusted(); }

} // namespace ostrel
