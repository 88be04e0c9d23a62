#pragma once
// The one object behind the global hotkeys: the five configurable hotkey strings, the key-name
// tables, the event tap on its own thread with the fallback monitors, and the gestures that
// turn key events into recording calls.
//
// A hotkey is stored as a string: a lone modifier name ("Fn", "L⌥", "R⌃", "⇪", ...) or the glyphs
// of the modifiers held in the order ⌘ ⌃ ⌥ ⇧ followed by a key name, joined by single blanks
// ("⌥ 1"). Hotkeys match by exact string equality. Key codes are macOS virtual key codes.
//
// Threads: the published values are set on the GUI thread. The tap thread never reads them: it
// reads an immutable snapshot of the hotkey strings that the GUI thread swaps under a short lock.
// The tap callback takes only short locks, each alone, and hands every action to the main queue
// without waiting for it.

#include "foundation/AppLogger.h"
#include "foundation/RecordingMode.h"
#include "hotkeys/HotkeyTapState.h"
#include "hotkeys/StandaloneModifierGate.h"
#include "platform/InputEvents.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel {

class HotkeyRecordingTarget;
class UserDefaults;

// The hotkey strings as the tap thread sees them; replaced whole, never changed.
struct HotkeySet {
    QString transcript;
    QString qa;
    QString prompt;
    QString screenshot;
    QString qaDestination;
    QSet<QString> recording; // the non-empty ones of the three recording hotkeys
    // The destination hotkey parsed once: a lone modifier's trimmed name and key code, or a
    // combination (no key code); nothing for an empty one.
    std::optional<std::pair<QString, std::optional<quint16>>> qaDestinationParsed;
};

class HotkeyManager : public ObservableObject, public std::enable_shared_from_this<HotkeyManager> {
    Q_OBJECT
public:
    enum class HotkeyGateState { ready, bootstrapping, signedOut, internalError };

    static inline const QString transcriptKey = QStringLiteral("hotkey.transcript");
    static inline const QString qaKey = QStringLiteral("hotkey.qa");
    static inline const QString promptKey = QStringLiteral("hotkey.prompt");
    static inline const QString screenshotKey = QStringLiteral("hotkey.selection");
    static inline const QString qaDestinationKey = QStringLiteral("hotkey.qaDestination");

    // What a fresh install uses; a stored choice always wins. Dictation takes right Ctrl: held
    // and released alone like Fn, which X11 rarely reports at all, it reaches the key tap on every
    // PC keyboard, and unlike right Alt it is no AltGr on European layouts.
    static inline const QString defaultTranscriptHotkey = QStringLiteral("R⌃");
    static inline const QString defaultQAHotkey = QStringLiteral("⌥ 1");
    static inline const QString defaultPromptHotkey = QStringLiteral("⌥ 2");
    static inline const QString defaultScreenshotHotkey = QStringLiteral("R⌥");
    static inline const QString defaultQADestinationHotkey = QStringLiteral("L⌃");

    // The manager of the process, created on first use (through the registry).
    static HotkeyManager& shared();

    // Reads the five settings and the accessibility trust; starts nothing. Must be owned by a
    // shared_ptr (the tap holds it weakly).
    explicit HotkeyManager(UserDefaults* defaults = nullptr);
    ~HotkeyManager() override;

    Published<QString> transcriptHotkey{this};
    Published<QString> qaHotkey{this};
    Published<QString> promptHotkey{this};
    Published<QString> screenshotHotkey{this};
    Published<QString> qaDestinationHotkey{this};
    Published<bool> accessibilityGranted{this, false};
    Published<std::optional<QString>> lastDetectedHotkey{this};
    Published<int> lastDetectedHotkeyPulse{this, 0};

    // ---- Key names and hotkey strings ----
    static std::optional<QString> macKeyName(quint16 keyCode);
    // The trimmed name and, for a modifier-name table entry, its key code; nothing for a blank.
    static std::optional<std::pair<QString, std::optional<quint16>>>
    modifierKeyCode(const std::optional<QString>& name);
    // The key codes the hotkey holds down (with the combination's own key, when given).
    static QSet<quint16> hotkeyKeyCodes(const QString& hotkey, std::optional<quint16> keyCode);
    // The name and device-independent flag of a modifier key that flags-changed events report.
    static std::optional<std::pair<QString, quint64>> modifierKey(quint16 keyCode);
    static const QSet<quint16>& modifierKeyCodes();
    // The tap's string for a key event: glyphs of its flags, then the key name; nothing for a key
    // without a name.
    static std::optional<QString> comboString(quint64 flags, quint16 keyCode);
    // The monitors' string: "" for a modifier key or a key without a name.
    static QString comboString(const InputEvent& event);
    // The key code of a lone modifier hotkey ("R⌃", "Fn"); nothing for a combination or a blank.
    static std::optional<quint16> loneModifierKeyCode(const QString& hotkey);
    // 0.8 s for a combination with a modifier glyph, 0.5 s for a lone modifier or a bare key.
    static double holdThresholdSeconds(const QString& hotkey);
    // The key and modifiers of a combination or bare key ("⌥ 1", "F5"); nothing for a lone
    // modifier, a blank or a string that names no key.
    static std::optional<TapHotkey> comboKey(const QString& hotkey);
    // What the tap must be able to swallow for these hotkeys: each combination and bare key once.
    static QList<TapHotkey> swallowableKeys(const HotkeySet& set);

    // ---- Configuration ----
    QSet<QString> recordingHotkeys() const;
    QString hotkey(std::optional<RecordingMode> mode) const;
    QSet<quint16> pushToTalkKeyCodes() const;
    void publishDetectedHotkey(const QString& hotkey);
    void reloadHotkeys();
    // The hotkey strings the tap matches against now.
    std::shared_ptr<const HotkeySet> hotkeySnapshot() const;

    bool isSettingHotkey() const { return settingHotkey_.load(std::memory_order_relaxed); }
    // While a hotkey is being set the tap swallows nothing, so it takes no key away either.
    void setSettingHotkey(bool on);
    // True while the flag is set or any owner holds preview mode.
    bool hotkeyPreviewOnly() const {
        return previewOnly_.load(std::memory_order_relaxed) || previewHolds_.load(std::memory_order_relaxed) > 0;
    }
    void setHotkeyPreviewOnly(bool on) { previewOnly_.store(on, std::memory_order_relaxed); }
    // Preview mode as a claim of its owner (a page with a confirmation open, the guide): each
    // owner holds and releases its own, so one releasing never ends another's hold. Holding twice
    // or releasing what is not held changes nothing. GUI thread only.
    void holdHotkeyPreviewOnly(const void* owner);
    void releaseHotkeyPreviewOnly(const void* owner);
    bool holdsHotkeyPreviewOnly(const void* owner) const { return previewOwners_.contains(owner); }

    // Only `ready` lets a press start a recording. The namespace layer above sets it.
    HotkeyGateState hotkeyGateState() const { return gateState_; }
    void setHotkeyGateState(HotkeyGateState state) { gateState_ = state; }

    // The recording manager this drives (nothing records while none is installed); call
    // recordingStateChanged() on the GUI thread whenever its isRecording, isProcessing or mode
    // changes.
    void setRecordingTarget(std::shared_ptr<HotkeyRecordingTarget> target);
    void recordingStateChanged();

    // ---- Tap and monitors ----
    void start();
    void unregisterAll();
    void recheckAccessibility();
    void installEventTap(const QString& reason);
    void teardownEventTap(const QString& reason);
    void ensureEventTapInstalled(const QString& reason);
    void handleTapDisabled(EventType type);
    void installGlobalKeyDownMonitor();
    void installKeyUpMonitors();
    void startAccessibilityPoll();

    int eventTapGeneration() const;
    bool isEventTapEnabled() const;
    bool isAccessibilityPolling() const { return axPollTimer_.has_value(); }

    // ---- Gestures ----
    // The tap callback, on the tap thread.
    TapAnswer handleTapEvent(const InputEvent& event);
    // `cutProgramInput`: a press that took the keyboard while the program's own keys went in
    // (InputEvent::caughtProgramKeys); `inputMark`: the event's InputEvent::inputMark.
    TapKeyDecision evaluateTapKeyEvent(bool isKeyUp, quint16 keyCode, double timestamp, bool cutProgramInput = false,
                                       quint64 inputMark = 0);
    std::optional<quint64> armRecordingIntent(quint16 keyCode);
    void armFnShadowSuppression(double now);

    // Main-queue continuations of the tap.
    void handleComboKeyDown(std::optional<quint64> intent, quint16 keyCode, const QString& combo, double uptime);
    void handleModifierHotkey(std::optional<quint64> intent, quint16 keyCode, bool isDown, const QString& name,
                              double uptime);
    void handlePushToTalkKeyUp(double uptime);
    // Another key (its code and hotkey string) or, without a key code, a mouse button went down
    // while a lone modifier recording hotkey is held. A key makes the modifier part of a
    // shortcut: a turn that has heard no speech yet is abandoned, and one that has ends on the
    // release. A button abandons nothing: the press no longer latches, and its release ends the
    // turn without a trace when nothing was said by then (a selection made first and then
    // spoken about stays part of the dictation).
    void handleInputDuringModifierPress(std::optional<quint16> keyCode, const QString& combo);
    void handleHotkey(const QString& hotkey, bool isDown);
    bool recordingIntentIsLive(quint64 intent, quint16 keyCode);
    void completeRecordingIntent(quint64 intent, bool isRecording, quint16 keyCode);
    void executeEscapeCancel();
    // An Escape the tap took during a processing turn.
    void executeEscapeProcessingCancel();
    // Runs now the cancel of an Escape the tap has already taken but this thread has not yet
    // reached: a turn about to end calls it first, so that Escape still ends the turn rather
    // than arriving after it and changing nothing.
    void runTakenEscapes();
    void closeIslandPanel(quint64 generation);

    // The monitors' path; true consumes the event (local monitor only).
    bool handleFallbackKeyDown(const InputEvent& event);
    void handleFallbackKeyUp(const InputEvent& event);

    // From the notch island on the GUI thread; `closer` closes its expansion when the generation
    // given still is the island's.
    void updateIslandPanelState(bool isOpen, quint64 presentationGeneration);
    void setIslandPanelCloser(std::function<void(quint64 generation)> closer);
    // From the screen-capture side: region selections on screen now.
    void setActiveScreenshotSelectionCount(int count);

    HotkeyTapState tapState() const;
    bool isPTTCandidate() const { return pttCandidate_.load(); }
    std::optional<quint16> keyDownKeyCode() const { return keyDownKeyCode_.load(); }

    // ---- Screenshot and destination hotkeys ----
    // Whether the screenshot hotkey is taken now: asks the recording manager (GUI thread).
    void refreshScreenshotCaptureAvailability();
    void setScreenshotCaptureAvailable(bool available);
    bool isScreenshotCaptureAvailable() const;
    // A release of the screenshot hotkey: a second one within 0.3 s is a window capture, a
    // lone one becomes a region capture 0.3 s later. GUI thread.
    void triggerScreenshotHotkey(const QString& hotkey);
    void cancelPendingScreenshotCapture();
    bool hasPendingScreenshotCapture() const { return pendingScreenshotCaptureWorkItem_.has_value(); }
    // From the Quick Answer destination side: whether the destination menu may open, for which
    // preparation (generation).
    void updateDestinationEligibility(bool eligible, quint64 generation);
    // Tap thread: a modifier's press or release, as the destination gate sees it.
    void trackModifier(quint16 keyCode, bool isDown);
    void handleDestinationModifier(const QString& name, quint16 keyCode, bool isDown);
    // Tap thread: true swallows the key-down of a combination destination hotkey.
    bool handleDestinationComboKeyDown(const QString& combo, bool isRepeat);
    // GUI thread: toggles the island's destination menu while the generation is current.
    void toggleDestinationMenu(quint64 generation);
    void setDestinationMenuToggler(std::function<void()> toggler);
    void resetDestinationGate();
    void installDestinationLifecycleMonitors();
    void removeDestinationLifecycleMonitors();
    bool isDestinationGateArmed() const;

private:
    HotkeyRecordingTarget& recording() const;
    UserDefaults& defaults() const;
    HotkeySet storedHotkeys() const;
    // Publishes the strings and swaps the tap's snapshot.
    void assignHotkeys(HotkeySet set);
    // Tells the installed tap (or `tap`) which hotkeys it may swallow now.
    void updateSwallowableKeys(std::shared_ptr<KeyEventTap> tap = nullptr);
    void migrateScreenshotHotkey();
    bool isTrusted() const;
    void accessibilityPollGranted();
    // The desktop told of its accessibility switch: trust that the poll waits for ends its wait,
    // any other news is rechecked.
    void followTrustSwitch(bool trusted);
    void removeMonitor(std::optional<MonitorToken>& token);
    void mirrorRecordingIntoTapState();
    // Has the tap take Escape from every program exactly while a press of it would be acted on
    // (HotkeyTapState::takesEscape), so that at every other time it reaches the focused one.
    // From any thread, after any change of what that depends on.
    void updateEscapeTaking();
    // Whether a running tap takes Escape now: its own copy of a press then acts on it, so the
    // monitors, which may hear the same press first, leave it alone.
    bool tapTakesEscape() const;
    void logLifecycle(AppLogger::Level level, const QString& action, const QString& reason, int generation,
                      bool enabled) const;
    void logTap(AppLogger::Level level, const QString& action, bool keyUp, quint16 keyCode,
                AppLogger::Fields extra = {}) const;
    void setPTTCandidate(bool on) { pttCandidate_.store(on); }
    void setKeyDownCombo(const QString& combo);
    // Escape, the keys of the held hotkey and the screenshot and destination hotkeys.
    bool keepsItsRoleDuringModifierPress(quint16 keyCode, const QString& combo, const QString& held) const;
    void beep() const;
    // The tap's branches for the screenshot hotkey (swallow or pass).
    TapAnswer handleScreenshotModifier(const QString& name, bool isDown);
    std::optional<TapAnswer> handleScreenshotComboKeyDown(const QString& combo, quint16 keyCode, bool isRepeat);
    std::optional<TapAnswer> handleScreenshotComboKeyUp(quint16 keyCode);
    void installPointerMonitor(quint64 mask, std::function<void(HotkeyManager&)> handler);
    std::pair<bool, quint64> destinationEligibility() const;

    UserDefaults* defaults_;
    std::shared_ptr<HotkeyRecordingTarget> recordingTarget_;
    HotkeyGateState gateState_ = HotkeyGateState::bootstrapping;
    std::atomic<bool> settingHotkey_{false};
    std::atomic<bool> previewOnly_{false};
    QSet<const void*> previewOwners_;  // GUI thread
    std::atomic<int> previewHolds_{0}; // previewOwners_'s size, for the tap thread

    mutable std::mutex hotkeySnapshotLock_;
    std::shared_ptr<const HotkeySet> hotkeySnapshot_;

    std::optional<MonitorToken> eventMonitor_;
    std::optional<MonitorToken> localMonitor_;
    std::optional<MonitorToken> globalKeyUpMonitor_;
    std::optional<MonitorToken> localKeyUpMonitor_;
    std::optional<TimerHandle> axPollTimer_;
    QMetaObject::Connection trustSwitchConnection_;
    NotificationToken defaultsObservation_;
    bool started_ = false;

    // Guards the installed tap, whether its thread runs and the generation.
    mutable std::mutex hotkeyEventTapLifecycleLock_;
    std::shared_ptr<KeyEventTap> hotkeyEventTap_;
    bool hotkeyTapThreadRunning_ = false;
    int hotkeyTapGeneration_ = 0;

    mutable std::mutex hotkeyTapStateLock_;
    HotkeyTapState hotkeyTapState_;
    // Held across one reading of the state and its hand-over to the tap, so an older answer never
    // lands after a newer one; taken before any other lock, never inside one.
    std::mutex escapeTakingLock_;

    // Written on the main queue; the tap reads the two atomics without a lock.
    double keyDownTime_ = 0;
    // Written on the main queue under its lock; the tap reads it for the push-to-talk keys.
    mutable std::mutex keyDownComboLock_;
    QString keyDownCombo_;
    std::atomic<std::optional<quint16>> keyDownKeyCode_{std::nullopt};
    std::atomic<bool> pttCandidate_{false};
    double cgKeyUpTime_ = 0;
    // The lone recording modifier down now, as the tap thread saw it (only it writes this).
    std::atomic<std::optional<quint16>> heldRecordingModifier_{std::nullopt};
    // GUI thread: another key, or a mouse button, went down during the press that started the
    // recording.
    bool modifierPressInterrupted_ = false;
    bool pointerPressedInsideModifierPress_ = false;
    // GUI thread: a recording hotkey pressed while the turn before was still finishing, which
    // starts its recording once that turn is through (a short tap latched, a press still held
    // as push-to-talk); one held and let go of before then records nothing and says so.
    struct DeferredPress {
        QString hotkey;
        RecordingMode mode;
        double pressedAt = 0;
        std::optional<double> releasedAt;
    };
    std::optional<DeferredPress> deferredPress_;
    bool deferredStartPosted_ = false;
    void startDeferredPressOnceDue();
    void startDeferredPress();

    mutable std::mutex destinationGateLock_;
    StandaloneModifierGate destinationGate_;
    QSet<quint16> heldModifierKeyCodes_;
    QSet<quint16> heldNonModifierKeyCodes_;

    mutable std::mutex islandPanelStateLock_;
    bool islandPanelOpen_ = false;
    quint64 islandPresentationGeneration_ = 0;
    // The input mark made as the open panel was shown (InputEvents::markInput): a key pressed
    // before it was not pressed at that panel.
    quint64 islandShownMark_ = 0;
    std::function<void(quint64)> islandCloser_;

    std::atomic<int> activeSelectionCount_{0};

    // The Escapes the tap took to cancel a turn, counted on the tap thread; the last one's kind
    // (a processing turn's or a recording's); and how many of them the GUI thread has run.
    std::atomic<quint64> escapesTaken_{0};
    std::atomic<bool> lastEscapeTakenInProcessing_{false};
    quint64 escapesRun_ = 0;
    void runTakenEscape(quint64 taken, bool processing);

    // Screenshot hotkey: the arming fields belong to the tap thread, the trigger time and the
    // pending single press to the GUI thread.
    mutable std::mutex screenshotCaptureStateLock_;
    bool screenshotCaptureAvailable_ = false;
    bool screenshotModifierCaptureArmed_ = false;
    std::optional<quint16> screenshotComboCaptureArmedKeyCode_;
    std::optional<double> lastScreenshotTriggerTime_;
    std::optional<TimerHandle> pendingScreenshotCaptureWorkItem_;

    // Destination hotkey (pointerButtonDown_ under destinationGateLock_).
    bool pointerButtonDown_ = false;
    mutable std::mutex destinationEligibilityLock_;
    bool destinationEligible_ = false;
    quint64 destinationGeneration_ = 0;
    QList<MonitorToken> destinationPointerMonitors_;
    QList<QMetaObject::Connection> destinationLifecycleObservers_;
    std::function<void()> destinationMenuToggler_;
};

} // namespace ostrel
