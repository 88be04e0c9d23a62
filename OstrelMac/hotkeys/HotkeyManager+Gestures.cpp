// Key events to recording actions. The tap callback decides at once whether to swallow each
// event and hands every action to the main queue; HotkeyTapState lets it answer Escape while a
// start is still on its way there.

#include "hotkeys/HotkeyManager.h"

#include "hotkeys/HotkeyRecordingTarget.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"

namespace ostrel {

namespace {

constexpr quint16 escapeKey = HotkeyTapState::escapeKeyCode;
constexpr quint16 fnKey = HotkeyTapState::fnKeyCode;

} // namespace

void HotkeyManager::logTap(AppLogger::Level level, const QString& action, bool keyUp, quint16 keyCode,
                           AppLogger::Fields extra) const {
    extra.insert(QStringLiteral("action"), action);
    extra.insert(QStringLiteral("phase"), keyUp ? QStringLiteral("up") : QStringLiteral("down"));
    extra.insert(QStringLiteral("key_code"), int(keyCode));
    extra.insert(QStringLiteral("generation"), eventTapGeneration());
    AppLogger::shared().log(level, AppLogger::Event::hotkeyEventTap, extra);
}

HotkeyTapState HotkeyManager::tapState() const {
    std::lock_guard lock(hotkeyTapStateLock_);
    return hotkeyTapState_;
}

TapAnswer HotkeyManager::handleTapEvent(const InputEvent& event) {
    if (event.type == EventType::tapDisabledByTimeout || event.type == EventType::tapDisabledByUserInput) {
        handleTapDisabled(event.type);
        return TapAnswer::pass;
    }
    if (isSettingHotkey()) return TapAnswer::pass;
    const quint16 keyCode = event.keyCode;
    const double uptime = Clock::shared().uptimeSeconds();
    const auto main = Executor::main();
    if (!main) return TapAnswer::pass;
    auto post = [&](auto fn) {
        main->post([weak = weak_from_this(), fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
    };
    // Anything pressed while a lone recording modifier is down may make that press a shortcut;
    // the GUI thread decides, after the press's own start has run there.
    auto noteInsideModifierPress = [&](const QString& combo) {
        const auto held = heldRecordingModifier_.load();
        if (!held || *held == keyCode || keyCode == escapeKey) return;
        post([keyCode, combo](HotkeyManager& m) { m.handleInputDuringModifierPress(keyCode, combo); });
    };

    if (event.type == EventType::keyDown || event.type == EventType::keyUp) {
        const bool isKeyUp = event.type == EventType::keyUp;
        const TapKeyDecision decision =
            evaluateTapKeyEvent(isKeyUp, keyCode, uptime, event.caughtProgramKeys, event.inputMark);
        switch (decision) {
        case TapKeyDecision::swallow:
            return TapAnswer::swallow;
        case TapKeyDecision::requestCancel:
        case TapKeyDecision::cancelProcessing: {
            const bool processing = decision == TapKeyDecision::cancelProcessing;
            lastEscapeTakenInProcessing_.store(processing);
            const quint64 taken = ++escapesTaken_;
            post([taken, processing](HotkeyManager& m) { m.runTakenEscape(taken, processing); });
            return TapAnswer::swallow;
        }
        case TapKeyDecision::closeIsland: {
            quint64 generation = 0;
            {
                std::lock_guard lock(islandPanelStateLock_);
                generation = islandPresentationGeneration_;
            }
            post([generation](HotkeyManager& m) { m.closeIslandPanel(generation); });
            return TapAnswer::swallow;
        }
        case TapKeyDecision::passThrough:
            break;
        }
        const auto hotkeys = hotkeySnapshot();
        if (isKeyUp) {
            {
                std::lock_guard lock(destinationGateLock_);
                heldNonModifierKeyCodes_.remove(keyCode);
            }
            if (const auto answer = handleScreenshotComboKeyUp(keyCode)) return *answer;
            if (isPTTCandidate() && keyDownKeyCode() == keyCode) {
                // Swallowed only while its recording runs: a stale candidate must not take an
                // ordinary key away from every application.
                bool recordingNow = false;
                {
                    std::lock_guard lock(hotkeyTapStateLock_);
                    recordingNow = hotkeyTapState_.isRecording;
                }
                if (recordingNow) {
                    post([uptime](HotkeyManager& m) { m.handlePushToTalkKeyUp(uptime); });
                    return TapAnswer::swallow;
                }
            }
            const auto combo = comboString(event.flags, keyCode);
            if (!combo || !hotkeys->recording.contains(*combo)) return TapAnswer::pass;
            post([combo = *combo, uptime](HotkeyManager& m) {
                m.cgKeyUpTime_ = uptime;
                m.handleHotkey(combo, false);
            });
            return TapAnswer::swallow;
        }
        {
            std::lock_guard lock(destinationGateLock_);
            heldNonModifierKeyCodes_.insert(keyCode);
            destinationGate_.disarm();
        }
        const auto combo = comboString(event.flags, keyCode);
        noteInsideModifierPress(combo.value_or(QString()));
        if (!combo) return TapAnswer::pass;
        if (handleDestinationComboKeyDown(*combo, event.isAutorepeat)) return TapAnswer::swallow;
        if (const auto answer = handleScreenshotComboKeyDown(*combo, keyCode, event.isAutorepeat)) return *answer;
        if (!hotkeys->recording.contains(*combo)) return TapAnswer::pass;
        if (event.isAutorepeat) return TapAnswer::swallow;
        const auto intent = armRecordingIntent(keyCode);
        post([intent, keyCode, combo = *combo, uptime](HotkeyManager& m) {
            m.handleComboKeyDown(intent, keyCode, combo, uptime);
        });
        return TapAnswer::swallow;
    }

    if (event.type == EventType::flagsChanged) {
        QString name;
        bool isDown = false;
        if (keyCode == fnKey) {
            name = QStringLiteral("Fn");
            isDown = (event.flags & EventFlag::secondaryFn) != 0;
        } else if (const auto modifier = modifierKey(keyCode)) {
            name = modifier->first;
            isDown = (event.flags & modifier->second) == modifier->second;
        } else {
            return TapAnswer::pass;
        }
        trackModifier(keyCode, isDown);
        handleDestinationModifier(name, keyCode, isDown);
        if (isDown) noteInsideModifierPress(name);
        if (!hotkeySnapshot()->recording.contains(name)) return handleScreenshotModifier(name, isDown);
        if (isDown)
            heldRecordingModifier_.store(keyCode);
        else if (heldRecordingModifier_.load() == keyCode)
            heldRecordingModifier_.store(std::nullopt);
        std::optional<quint64> intent;
        if (isDown)
            intent = armRecordingIntent(keyCode);
        else if (name == QStringLiteral("Fn"))
            armFnShadowSuppression(uptime);
        post([intent, keyCode, isDown, name, uptime](HotkeyManager& m) {
            m.handleModifierHotkey(intent, keyCode, isDown, name, uptime);
        });
        return TapAnswer::swallow;
    }
    return TapAnswer::pass;
}

TapKeyDecision HotkeyManager::evaluateTapKeyEvent(bool isKeyUp, quint16 keyCode, double timestamp, bool cutProgramInput,
                                                  quint64 inputMark) {
    const bool selectionActive = activeSelectionCount_.load() > 0;
    bool islandOpen = false;
    bool pressedBeforeThePanel = false;
    {
        std::lock_guard lock(islandPanelStateLock_);
        islandOpen = islandPanelOpen_;
        pressedBeforeThePanel = islandPanelOpen_ && inputMark < islandShownMark_;
    }
    TapKeyDecision decision;
    QString phase;
    bool ownedBefore = false;
    bool ownedAfter = false;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.isScreenshotSelectionActive = selectionActive;
        hotkeyTapState_.isIslandPanelOpen = islandOpen;
        phase = hotkeyTapState_.recordingPhase();
        ownedBefore = hotkeyTapState_.screenshotOwnsEscapeKeySequence;
        decision = hotkeyTapState_.decideKeyEvent(isKeyUp, keyCode, timestamp);
        ownedAfter = hotkeyTapState_.screenshotOwnsEscapeKeySequence;
    }
    // Pressed while the program's own keys went in, or before the panel open now was shown, and
    // reported only now (a tap held up): the island it finds open may be the card offering the
    // text that press cut, which it never closes.
    if (decision == TapKeyDecision::closeIsland && (cutProgramInput || pressedBeforeThePanel))
        decision = TapKeyDecision::swallow;
    if (keyCode == escapeKey) updateEscapeTaking();
    const AppLogger::Fields fields{{QStringLiteral("recording_phase"), phase}};
    const auto info = AppLogger::Level::info;
    switch (decision) {
    case TapKeyDecision::closeIsland:
        logTap(info, QStringLiteral("escape_closed_island_panel"), isKeyUp, keyCode, fields);
        break;
    case TapKeyDecision::requestCancel:
    case TapKeyDecision::cancelProcessing:
        logTap(info, QStringLiteral("escape_cancel_requested"), isKeyUp, keyCode, fields);
        break;
    case TapKeyDecision::swallow:
        // The release of a taken Escape ends its sequence; where a grab gives the keyboard back
        // at the press (X11), that release goes on to the focused window, so it is not called
        // suppressed.
        logTap(info,
               keyCode != escapeKey ? QStringLiteral("fn_shadow_event_suppressed")
               : isKeyUp            ? QStringLiteral("escape_key_up_after_taken_press")
                                    : QStringLiteral("escape_event_suppressed"),
               isKeyUp, keyCode, fields);
        break;
    case TapKeyDecision::passThrough:
        if (keyCode == escapeKey && (selectionActive || ownedBefore || ownedAfter))
            logTap(info, QStringLiteral("escape_deferred_to_screenshot"), isKeyUp, keyCode, fields);
        break;
    }
    return decision;
}

std::optional<quint64> HotkeyManager::armRecordingIntent(quint16 keyCode) {
    std::optional<quint64> intent;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        intent = hotkeyTapState_.armRecordingIntent();
    }
    if (!intent) return intent;
    updateEscapeTaking(); // a start on its way takes Escape at once
    logTap(AppLogger::Level::info, QStringLiteral("recording_intent_armed"), false, keyCode,
           {{QStringLiteral("intent_id"), qint64(*intent)},
            {QStringLiteral("recording_phase"), QStringLiteral("starting")}});
    return intent;
}

void HotkeyManager::armFnShadowSuppression(double now) {
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.armFnShadow(now);
    }
    logTap(AppLogger::Level::info, QStringLiteral("fn_shadow_armed"), true, fnKey);
}

bool HotkeyManager::recordingIntentIsLive(quint64 intent, quint16 keyCode) {
    bool live = true;
    QString phase;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        phase = hotkeyTapState_.recordingPhase();
        live = hotkeyTapState_.recordingIntentIsLive(intent);
    }
    if (live) return true;
    updateEscapeTaking();
    logTap(AppLogger::Level::info, QStringLiteral("recording_intent_cancelled_before_start"), false, keyCode,
           {{QStringLiteral("intent_id"), qint64(intent)}, {QStringLiteral("recording_phase"), phase}});
    return false;
}

void HotkeyManager::completeRecordingIntent(quint64 intent, bool isRecording, quint16 keyCode) {
    QString phase;
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        phase = hotkeyTapState_.recordingPhase();
        hotkeyTapState_.noteRecordingState(intent, isRecording);
    }
    updateEscapeTaking();
    logTap(AppLogger::Level::info, QStringLiteral("recording_intent_completed"), false, keyCode,
           {{QStringLiteral("intent_id"), qint64(intent)},
            {QStringLiteral("recording_phase"), phase},
            {QStringLiteral("is_recording"), isRecording}});
}

void HotkeyManager::handleComboKeyDown(std::optional<quint64> intent, quint16 keyCode, const QString& combo,
                                       double uptime) {
    if (intent && !recordingIntentIsLive(*intent, keyCode)) return;
    keyDownKeyCode_.store(keyCode);
    keyDownTime_ = uptime;
    handleHotkey(combo, true);
    if (intent) completeRecordingIntent(*intent, recording().isRecording(), keyCode);
}

void HotkeyManager::handleModifierHotkey(std::optional<quint64> intent, quint16 keyCode, bool isDown,
                                         const QString& name, double uptime) {
    if (intent && !recordingIntentIsLive(*intent, keyCode)) return;
    if (isDown) {
        keyDownTime_ = uptime;
        // A lone modifier has no combination key; an earlier combination's key must not stay
        // behind as this press's key.
        keyDownKeyCode_.store(std::nullopt);
    } else {
        cgKeyUpTime_ = uptime;
    }
    handleHotkey(name, isDown);
    if (intent) completeRecordingIntent(*intent, recording().isRecording(), keyCode);
}

void HotkeyManager::handlePushToTalkKeyUp(double uptime) {
    cgKeyUpTime_ = uptime;
    handleHotkey(keyDownCombo_, false);
}

namespace {

std::optional<RecordingMode> modeOf(const HotkeySet& hotkeys, const QString& hotkey) {
    if (hotkey.isEmpty()) return std::nullopt;
    if (hotkey == hotkeys.transcript) return RecordingMode::transcript;
    if (hotkey == hotkeys.qa) return RecordingMode::qa;
    if (hotkey == hotkeys.prompt) return RecordingMode::prompt;
    return std::nullopt;
}

} // namespace

void HotkeyManager::handleHotkey(const QString& hotkey, bool isDown) {
    if (isSettingHotkey()) return;
    HotkeyRecordingTarget& r = recording();
    if (isDown && !r.isRecording()) {
        if (const auto mode = modeOf(*hotkeySnapshot(), hotkey)) {
            if (hotkeyPreviewOnly()) {
                setPTTCandidate(false);
                publishDetectedHotkey(hotkey);
            } else if (gateState_ != HotkeyGateState::ready) {
                publishDetectedHotkey(hotkey);
                beep();
                setPTTCandidate(false);
            } else {
                setKeyDownCombo(hotkey);
                publishDetectedHotkey(hotkey);
                // The candidate belongs to a recording that really started.
                const bool started = r.startRecording(*mode) && r.isRecording();
                setPTTCandidate(started);
                if (!started && r.isFinishingTurn()) {
                    deferredPress_ = DeferredPress{hotkey, *mode, keyDownTime_, std::nullopt};
                    logTap(AppLogger::Level::info, QStringLiteral("recording_start_deferred"), false, 0,
                           {{QStringLiteral("mode"), int(*mode)}});
                }
            }
        }
    } else if (!isDown && deferredPress_ && hotkey == deferredPress_->hotkey) {
        if (!deferredPress_->releasedAt) deferredPress_->releasedAt = cgKeyUpTime_;
    } else if (isDown) {
        if (hotkey == this->hotkey(r.recordingMode()) && !isPTTCandidate()) {
            r.stopRecording();
            setPTTCandidate(false);
        }
    } else if (isPTTCandidate()) {
        if (!r.isRecording()) {
            setPTTCandidate(false);
        } else if (hotkey == keyDownCombo_) {
            // A press with a click inside and nothing said was a click with the modifier held
            // (Ctrl+click on a link): it leaves no trace.
            if (pointerPressedInsideModifierPress_ && r.abandonUnspokenRecording()) {
                logTap(AppLogger::Level::info, QStringLiteral("recording_abandoned_for_shortcut"), true, 0,
                       {{QStringLiteral("cause"), QStringLiteral("pointer_button")}});
            } else if (r.recordingMode() != RecordingMode::prompt &&
                       (modifierPressInterrupted_ || pointerPressedInsideModifierPress_ ||
                        cgKeyUpTime_ - keyDownTime_ >= holdThresholdSeconds(hotkey))) {
                // A press that was part of a shortcut never latches: left running, it would
                // record until someone noticed.
                r.stopRecording();
            }
            setPTTCandidate(false);
        }
    }
    mirrorRecordingIntoTapState();
}

void HotkeyManager::startDeferredPressOnceDue() {
    if (!deferredPress_ || deferredStartPosted_) return;
    HotkeyRecordingTarget& r = recording();
    if (r.isRecording() || r.isFinishingTurn()) return;
    // From the main queue: the turn before may still be winding down inside the change that
    // told of its end.
    const auto main = Executor::main();
    if (!main) return;
    deferredStartPosted_ = true;
    main->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startDeferredPress();
    });
}

void HotkeyManager::startDeferredPress() {
    deferredStartPosted_ = false;
    if (!deferredPress_) return;
    HotkeyRecordingTarget& r = recording();
    if (r.isRecording()) {
        deferredPress_.reset();
        return;
    }
    if (r.isFinishingTurn()) return; // another change will bring it back
    const DeferredPress press = *std::exchange(deferredPress_, std::nullopt);
    if (isSettingHotkey() || hotkeyPreviewOnly() || gateState_ != HotkeyGateState::ready) return;
    // Held and let go of as a push-to-talk press: what was said then is gone.
    if (press.releasedAt && *press.releasedAt - press.pressedAt >= holdThresholdSeconds(press.hotkey)) {
        logTap(AppLogger::Level::info, QStringLiteral("deferred_recording_not_started"), true, 0,
               {{QStringLiteral("mode"), int(press.mode)}});
        r.reportPressNotRecorded();
        return;
    }
    keyDownTime_ = press.pressedAt;
    setKeyDownCombo(press.hotkey);
    const bool started = r.startRecording(press.mode) && r.isRecording();
    // A short tap latched its recording; a press still held stops it at its release.
    setPTTCandidate(started && !press.releasedAt);
    logTap(AppLogger::Level::info, QStringLiteral("deferred_recording_started"), false, 0,
           {{QStringLiteral("mode"), int(press.mode)},
            {QStringLiteral("is_recording"), started},
            {QStringLiteral("latched"), started && press.releasedAt.has_value()}});
    mirrorRecordingIntoTapState();
}

void HotkeyManager::handleInputDuringModifierPress(std::optional<quint16> keyCode, const QString& combo) {
    if (isSettingHotkey() || !isPTTCandidate()) return;
    const QString held = keyDownCombo_;
    if (!loneModifierKeyCode(held)) return; // a combination holds its modifiers on purpose
    HotkeyRecordingTarget& r = recording();
    if (!r.isRecording()) return;
    if (!keyCode) {
        // A click may be a shortcut too (Ctrl+click) or the selection the user is about to talk
        // about: the release decides, by whether anything was said.
        pointerPressedInsideModifierPress_ = true;
        return;
    }
    if (modifierPressInterrupted_ || keepsItsRoleDuringModifierPress(*keyCode, combo, held)) return;
    modifierPressInterrupted_ = true;
    if (!r.abandonUnspokenRecording()) return; // it heard speech: the turn goes on to the release
    setPTTCandidate(false);
    mirrorRecordingIntoTapState();
    logTap(AppLogger::Level::info, QStringLiteral("recording_abandoned_for_shortcut"), false, *keyCode,
           {{QStringLiteral("cause"), QStringLiteral("key")}});
}

bool HotkeyManager::keepsItsRoleDuringModifierPress(quint16 keyCode, const QString& combo, const QString& held) const {
    if (keyCode == escapeKey || hotkeyKeyCodes(held, std::nullopt).contains(keyCode)) return true;
    const auto hotkeys = hotkeySnapshot();
    for (const QString& own : {hotkeys->screenshot, hotkeys->qaDestination}) {
        if (!own.isEmpty() && (combo == own || loneModifierKeyCode(own) == keyCode)) return true;
    }
    return false;
}

void HotkeyManager::executeEscapeCancel() {
    HotkeyRecordingTarget& r = recording();
    const bool active = r.isRecording();
    if (active) r.cancelRecording();
    // The release can reach this queue before the Escape pressed while the turn still recorded:
    // the Escape then cancels what the turn has become.
    const bool processing = !active && r.isProcessing() && r.cancelProcessing();
    {
        std::lock_guard lock(hotkeyTapStateLock_);
        hotkeyTapState_.mirrorRecording(false);
    }
    updateEscapeTaking();
    setPTTCandidate(false);
    logTap(AppLogger::Level::info, QStringLiteral("escape_cancel_executed"), false, escapeKey,
           {{QStringLiteral("cancel_route"), QStringLiteral("cg_event_tap")},
            {QStringLiteral("outcome"), active       ? QStringLiteral("active_recording")
                                        : processing ? QStringLiteral("processing_turn")
                                                     : QStringLiteral("no_active_recording")}});
}

void HotkeyManager::executeEscapeProcessingCancel() {
    // A press waiting for the turn before to finish is the turn the user is in: the Escape is its.
    if (deferredPress_) {
        deferredPress_.reset();
        logTap(AppLogger::Level::info, QStringLiteral("escape_cancel_executed"), false, escapeKey,
               {{QStringLiteral("cancel_route"), QStringLiteral("cg_event_tap")},
                {QStringLiteral("outcome"), QStringLiteral("deferred_start")}});
        return;
    }
    // The monitors may have cancelled it already: they hear the same Escape.
    const bool cancelled = recording().cancelProcessing();
    // An Escape during a delivery under way is taken from the target and changes nothing.
    const bool delivering = !cancelled && recording().isDelivering();
    mirrorRecordingIntoTapState();
    logTap(AppLogger::Level::info, QStringLiteral("escape_cancel_executed"), false, escapeKey,
           {{QStringLiteral("cancel_route"), QStringLiteral("cg_event_tap")},
            {QStringLiteral("outcome"), cancelled    ? QStringLiteral("processing_turn")
                                        : delivering ? QStringLiteral("delivery_under_way")
                                                     : QStringLiteral("no_active_recording")}});
}

void HotkeyManager::runTakenEscape(quint64 taken, bool processing) {
    if (taken <= escapesRun_) return; // run already, by a turn that was about to end
    escapesRun_ = taken;
    if (processing)
        executeEscapeProcessingCancel();
    else
        executeEscapeCancel();
}

void HotkeyManager::runTakenEscapes() {
    assertMainThread();
    const quint64 taken = escapesTaken_.load();
    if (taken > escapesRun_) runTakenEscape(taken, lastEscapeTakenInProcessing_.load());
}

void HotkeyManager::updateIslandPanelState(bool isOpen, quint64 presentationGeneration) {
    bool shown = false;
    {
        std::lock_guard lock(islandPanelStateLock_);
        shown = isOpen && (!islandPanelOpen_ || islandPresentationGeneration_ != presentationGeneration);
    }
    // Made before the tap can find the panel open, so no key pressed before it is taken for one
    // pressed at it.
    const quint64 mark = shown ? Platform::shared().inputEvents().markInput() : 0;
    {
        std::lock_guard lock(islandPanelStateLock_);
        if (shown) islandShownMark_ = mark;
        islandPanelOpen_ = isOpen;
        islandPresentationGeneration_ = presentationGeneration;
    }
    updateEscapeTaking();
}

void HotkeyManager::setActiveScreenshotSelectionCount(int count) {
    activeSelectionCount_.store(count);
    updateEscapeTaking(); // a region choice on screen owns Escape
}

void HotkeyManager::setIslandPanelCloser(std::function<void(quint64)> closer) { islandCloser_ = std::move(closer); }

void HotkeyManager::closeIslandPanel(quint64 generation) {
    if (islandCloser_) islandCloser_(generation);
}

bool HotkeyManager::handleFallbackKeyDown(const InputEvent& event) {
    if (isSettingHotkey()) return false;
    if (event.isAutorepeat) return isPTTCandidate();
    const QString combo = comboString(event);
    if (combo.isEmpty()) return false;
    HotkeyRecordingTarget& r = recording();
    const auto hotkeys = hotkeySnapshot();

    if (event.keyCode == escapeKey) {
        const bool selectionActive = activeSelectionCount_.load() > 0;
        bool owns = false;
        bool newlyOwned = false;
        {
            std::lock_guard lock(hotkeyTapStateLock_);
            hotkeyTapState_.isScreenshotSelectionActive = selectionActive;
            const bool before = hotkeyTapState_.screenshotOwnsEscapeKeySequence;
            if (selectionActive) hotkeyTapState_.screenshotOwnsEscapeKeySequence = true;
            newlyOwned = selectionActive && !before;
            owns = selectionActive || before;
        }
        updateEscapeTaking();
        if (owns) {
            if (newlyOwned)
                logTap(AppLogger::Level::info, QStringLiteral("escape_deferred_to_screenshot"), false, escapeKey);
            return false;
        }
        // Monitors that read every key (X11's raw events) hear a press the tap's grab takes, and
        // before the tap has claimed it: that Escape is the tap's to act on and to log.
        if (tapTakesEscape()) return true;
        quint64 islandGeneration = 0;
        bool islandOpen = false;
        {
            std::lock_guard lock(islandPanelStateLock_);
            islandOpen = islandPanelOpen_;
            islandGeneration = islandPresentationGeneration_;
        }
        if (islandOpen && islandCloser_) {
            islandCloser_(islandGeneration);
            return true;
        }
        if (r.isRecording()) {
            r.cancelRecording();
            {
                std::lock_guard lock(hotkeyTapStateLock_);
                hotkeyTapState_.mirrorRecording(false);
            }
            updateEscapeTaking();
            setPTTCandidate(false);
            logTap(AppLogger::Level::warn, QStringLiteral("escape_cancel_executed"), false, escapeKey,
                   {{QStringLiteral("cancel_route"), QStringLiteral("nsevent_fallback")},
                    {QStringLiteral("outcome"), QStringLiteral("active_recording")}});
            return true;
        }
        return r.cancelProcessing();
    }

    if (r.isRecording()) {
        if (combo == hotkey(r.recordingMode()) && !isPTTCandidate()) {
            r.stopRecording();
            setPTTCandidate(false);
            mirrorRecordingIntoTapState();
            return true;
        }
        if (combo == hotkeys->screenshot && isScreenshotCaptureAvailable()) {
            triggerScreenshotHotkey(combo);
            return true;
        }
        return isPTTCandidate();
    }
    if (combo == hotkeys->screenshot) {
        publishDetectedHotkey(combo);
        return hotkeyPreviewOnly();
    }
    const auto mode = modeOf(*hotkeys, combo);
    if (!mode) return false;
    if (hotkeyPreviewOnly()) {
        setPTTCandidate(false);
        publishDetectedHotkey(combo);
        return true;
    }
    if (gateState_ != HotkeyGateState::ready) {
        publishDetectedHotkey(combo);
        beep();
        setPTTCandidate(false);
        return true;
    }
    keyDownTime_ = Clock::shared().uptimeSeconds();
    setKeyDownCombo(combo);
    keyDownKeyCode_.store(event.keyCode);
    publishDetectedHotkey(combo);
    const bool started = r.startRecording(*mode) && r.isRecording();
    setPTTCandidate(started);
    if (!started && r.isFinishingTurn()) deferredPress_ = DeferredPress{combo, *mode, keyDownTime_, std::nullopt};
    mirrorRecordingIntoTapState();
    return true;
}

void HotkeyManager::handleFallbackKeyUp(const InputEvent& event) {
    if (event.keyCode == escapeKey) {
        {
            std::lock_guard lock(hotkeyTapStateLock_);
            hotkeyTapState_.screenshotOwnsEscapeKeySequence = false;
        }
        updateEscapeTaking();
        return;
    }
    if (deferredPress_ && !deferredPress_->releasedAt && keyDownKeyCode() == event.keyCode)
        deferredPress_->releasedAt = Clock::shared().uptimeSeconds();
    if (!isPTTCandidate() || keyDownKeyCode() != event.keyCode) return;
    HotkeyRecordingTarget& r = recording();
    if (!r.isRecording()) {
        setPTTCandidate(false);
        return;
    }
    if (r.recordingMode() != RecordingMode::prompt &&
        Clock::shared().uptimeSeconds() - keyDownTime_ >= holdThresholdSeconds(keyDownCombo_))
        r.stopRecording();
    setPTTCandidate(false);
    mirrorRecordingIntoTapState();
}

} // namespace ostrel
