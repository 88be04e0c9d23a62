#pragma once
// Watches the user's mouse and keyboard desktop-wide through a listen-only monitor (it never
// changes or swallows an event) and recognises the gestures that select text: a click, a drag,
// a double or triple click, Shift with an arrow key, and Cmd-A. Finished mouse gestures are
// reported as triggers 0.05 s later, keyboard selection keystrokes as intents, and, while
// spatial annotations are on, the life of each gesture as began/ended/cancelled events with a
// token. It stands aside while a system screenshot shortcut's drag runs. GUI thread.

#include "backend/SelectionSnapshot.h"
#include "platform/InputEvents.h"
#include "runtime/Clock.h"
#include "runtime/Geometry.h"
#include "runtime/json/EnumText.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace ostrel {

enum class SelectionTrigger { click, drag, doubleClick, tripleClick };

constexpr auto enumText(SelectionTrigger) {
    using enum SelectionTrigger;
    return std::to_array<EnumCase<SelectionTrigger>>({
        {click, "click"},
        {drag, "drag"},
        {doubleClick, "dblclick"},
        {tripleClick, "tplclick"},
    });
}

enum class SelectionGesturePhase { began, ended, cancelled };

struct SelectionGestureEvent {
    SelectionGestureToken token;
    SelectionGesturePhase phase = SelectionGesturePhase::began;
    // Bottom-left origin of the main screen, y up; only on the ended phase of a mouse gesture.
    std::optional<CGPoint> mouseUpAppKitPoint;
    friend bool operator==(const SelectionGestureEvent&, const SelectionGestureEvent&) = default;
};

class SelectionEventObserver;

class SelectionEventObserverDelegate {
public:
    virtual ~SelectionEventObserverDelegate() = default;
    virtual void selectionEventObserverDidDetect(SelectionTrigger trigger,
                                                 const std::optional<SelectionGestureToken>& token) = 0;
    virtual void selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource source,
                                                                 const std::optional<SelectionGestureToken>& token) = 0;
    virtual void selectionEventObserverDidObserve(const SelectionGestureEvent& event) = 0;
};

class SelectionEventObserver : public QObject {
    Q_OBJECT
public:
    struct ShiftGesture {
        SelectionGestureToken token;
    };
    struct CommandAGesture {
        SelectionGestureToken token;
    };
    using ActiveKeyboardGesture = std::variant<ShiftGesture, CommandAGesture>;

    static constexpr Clock::Duration triggerDelay = std::chrono::milliseconds(50);
    static constexpr quint64 spatialMask = 0x1C46;
    static constexpr quint64 plainMask = 0x406;

    // The default switch reads "dictaline.spatialAnnotations"; the default factory makes a new
    // random token.
    explicit SelectionEventObserver(std::function<bool()> spatialAnnotationsEnabled = {},
                                    std::function<SelectionGestureToken()> tokenFactory = {},
                                    QObject* parent = nullptr);
    ~SelectionEventObserver() override;

    SelectionEventObserverDelegate* delegate = nullptr; // not owned

    void start(std::optional<bool> spatialAnnotationsEnabled);
    void stop();
    bool isStarted() const { return monitor_ != 0; }
    // Delivers every pending trigger now, in scheduling order.
    void cancelPendingTriggerDelivery();
    void cancelGesture(const SelectionGestureToken& token);
    void cancelKeyboardGesture(const SelectionGestureToken& token);

    // One event as the monitor sees it (the monitor's handler; tests feed events here).
    void handleEvent(const InputEvent& event);

    // ---- Observable state ----
    const std::optional<SelectionGestureToken>& activeGestureToken() const { return activeGestureToken_; }
    const std::optional<ActiveKeyboardGesture>& activeKeyboardGesture() const { return activeKeyboardGesture_; }
    bool systemScreenshotMouseGestureArmed() const { return systemScreenshotMouseGestureArmed_; }
    int pendingTriggerCount() const { return int(pendingTriggerDeliveryOrder_.size()); }

private:
    struct PendingTriggerDelivery {
        QUuid id;
        SelectionTrigger trigger;
        std::optional<SelectionGestureToken> token;
        TimerHandle workItem;
    };

    bool spatialOn() const;
    void handleMouse(const InputEvent& event);
    void handleKeyboard(const InputEvent& event);
    void report(const SelectionGestureEvent& event);
    void reportKeyboardSelection(const std::optional<SelectionGestureToken>& token);
    void scheduleTrigger(SelectionTrigger trigger, const std::optional<SelectionGestureToken>& token);
    void deliverTrigger(const QUuid& id);
    void endKeyboardGesture(SelectionGesturePhase phase);
    CGPoint appKitMouseLocation(const InputEvent& event) const;

    std::function<bool()> spatialAnnotationsEnabled_;
    std::function<SelectionGestureToken()> tokenFactory_;
    MonitorToken monitor_ = 0;
    std::optional<CGPoint> mouseDownPos_;
    std::optional<SelectionGestureToken> activeGestureToken_;
    std::optional<SelectionGestureToken> recentMultiClickGesture_;
    std::optional<ActiveKeyboardGesture> activeKeyboardGesture_;
    QHash<QUuid, PendingTriggerDelivery> pendingTriggerDeliveries_;
    QList<QUuid> pendingTriggerDeliveryOrder_;
    std::optional<bool> spatialAnnotationsEnabledForSession_;
    bool systemScreenshotMouseGestureArmed_ = false;
};

} // namespace ostrel
