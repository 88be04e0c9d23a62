#include "capture/SelectionEventObserver.h"

#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QDebug>

namespace ostrel {

namespace {

constexpr quint16 kKeyA = 0;
constexpr quint16 kKey4 = 21;
constexpr quint16 kKey5 = 23;
constexpr quint16 kEscape = 53;

bool isArrow(quint16 key) { return key >= 123 && key <= 126; }

double squaredDistance(CGPoint a, CGPoint b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

SelectionGestureToken tokenOf(const SelectionEventObserver::ActiveKeyboardGesture& gesture) {
    return std::visit([](const auto& g) { return g.token; }, gesture);
}

} // namespace

SelectionEventObserver::SelectionEventObserver(std::function<bool()> spatialAnnotationsEnabled,
                                               std::function<SelectionGestureToken()> tokenFactory, QObject* parent)
    : QObject(parent), spatialAnnotationsEnabled_(std::move(spatialAnnotationsEnabled)),
      tokenFactory_(std::move(tokenFactory)) {
    if (!spatialAnnotationsEnabled_)
        spatialAnnotationsEnabled_ = [] {
            return UserDefaults::standard().boolForKey(QStringLiteral("dictaline.spatialAnnotations"));
        };
    if (!tokenFactory_) tokenFactory_ = [] { return SelectionGestureToken::make(); };
}

SelectionEventObserver::~SelectionEventObserver() {
    // The platform may already be gone at shutdown.
    if (monitor_ != 0)
        if (Platform* platform = ServiceRegistry::instance().get<Platform>())
            platform->inputEvents().removeMonitor(monitor_);
}

bool SelectionEventObserver::spatialOn() const {
    return spatialAnnotationsEnabledForSession_ ? *spatialAnnotationsEnabledForSession_ : spatialAnnotationsEnabled_();
}

void SelectionEventObserver::start(std::optional<bool> spatialAnnotationsEnabled) {
    assertMainThread();
    stop();
    spatialAnnotationsEnabledForSession_ = spatialAnnotationsEnabled;
    const quint64 mask = spatialOn() ? spatialMask : plainMask;
    QPointer<SelectionEventObserver> self(this);
    monitor_ = Platform::shared().inputEvents().addGlobalMonitor(mask, [self](const InputEvent& event) {
        if (self) self->handleEvent(event);
    });
    if (monitor_ == 0)
        qInfo().noquote() << QStringLiteral(
            "[SelectionEventObserver] \u26a0\ufe0f CGEventTap creation failed (accessibility permission?)");
}

void SelectionEventObserver::stop() {
    assertMainThread();
    if (activeGestureToken_) report({*activeGestureToken_, SelectionGesturePhase::cancelled, std::nullopt});
    endKeyboardGesture(SelectionGesturePhase::cancelled);
    if (monitor_ != 0) Platform::shared().inputEvents().removeMonitor(monitor_);
    monitor_ = 0;
    mouseDownPos_.reset();
    activeGestureToken_.reset();
    recentMultiClickGesture_.reset();
    systemScreenshotMouseGestureArmed_ = false;
    for (const auto& pending : std::as_const(pendingTriggerDeliveries_)) pending.workItem.cancel();
    pendingTriggerDeliveries_.clear();
    pendingTriggerDeliveryOrder_.clear();
    spatialAnnotationsEnabledForSession_.reset();
}

void SelectionEventObserver::handleEvent(const InputEvent& event) {
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
    case EventType::leftMouseDragged:
        handleMouse(event);
        break;
    case EventType::keyDown:
    case EventType::keyUp:
    case EventType::flagsChanged:
        handleKeyboard(event);
        break;
    default:
        break; // a listen-only monitor has nothing to re-enable
    }
}

CGPoint SelectionEventObserver::appKitMouseLocation(const InputEvent& event) const {
    const WindowServer& ws = Platform::shared().windowServer();
    const CGPoint location = ws.pointerLocation().value_or(event.location);
    const auto screens = ws.screens();
    const double height = screens.isEmpty() ? 0 : screens.first().frame.size.height;
    return flipY(location, height);
}

void SelectionEventObserver::handleMouse(const InputEvent& event) {
    const bool spatial = spatialOn();
    if (spatial && systemScreenshotMouseGestureArmed_) {
        mouseDownPos_.reset();
        activeGestureToken_.reset();
        recentMultiClickGesture_.reset();
        if (event.type == EventType::leftMouseUp) systemScreenshotMouseGestureArmed_ = false;
        return;
    }
    const int clickState = event.clickCount;
    if (event.type == EventType::leftMouseDragged) {
        if (spatial && !activeGestureToken_ && mouseDownPos_ && squaredDistance(*mouseDownPos_, event.location) > 25) {
            cancelPendingTriggerDelivery();
            activeGestureToken_ = tokenFactory_();
            report({*activeGestureToken_, SelectionGesturePhase::began, std::nullopt});
        }
        return;
    }
    if (event.type == EventType::leftMouseDown) {
        endKeyboardGesture(SelectionGesturePhase::ended);
        if (activeGestureToken_) report({*activeGestureToken_, SelectionGesturePhase::cancelled, std::nullopt});
        if (clickState < 2) recentMultiClickGesture_.reset();
        mouseDownPos_ = event.location;
        activeGestureToken_.reset();
        return;
    }
    // Mouse up.
    SelectionTrigger trigger = SelectionTrigger::click;
    if (clickState >= 3)
        trigger = SelectionTrigger::tripleClick;
    else if (clickState == 2)
        trigger = SelectionTrigger::doubleClick;
    else if (mouseDownPos_ && squaredDistance(*mouseDownPos_, event.location) > 25)
        trigger = SelectionTrigger::drag;
    std::optional<SelectionGestureToken> gesture = activeGestureToken_;
    bool hadGesture = gesture.has_value();
    if (spatial && !gesture && trigger != SelectionTrigger::click) {
        if (clickState == 3 && recentMultiClickGesture_) {
            gesture = recentMultiClickGesture_; // the triple click goes on with the double click's gesture
        } else {
            cancelPendingTriggerDelivery();
            gesture = tokenFactory_();
            report({*gesture, SelectionGesturePhase::began, std::nullopt});
            hadGesture = true;
            if (trigger == SelectionTrigger::doubleClick) recentMultiClickGesture_ = gesture;
        }
    }
    activeGestureToken_.reset();
    mouseDownPos_.reset();
    if (gesture && hadGesture) report({*gesture, SelectionGesturePhase::ended, appKitMouseLocation(event)});
    scheduleTrigger(trigger, gesture);
}

void SelectionEventObserver::handleKeyboard(const InputEvent& event) {
    const bool command = event.flags & EventFlag::command;
    const bool shift = event.flags & EventFlag::shift;
    const bool commandA = command && event.keyCode == kKeyA;
    const bool shiftArrow = shift && isArrow(event.keyCode);
    if (!spatialOn()) {
        if (event.type == EventType::keyDown && (commandA || shiftArrow)) reportKeyboardSelection(std::nullopt);
        return;
    }
    if (event.type == EventType::flagsChanged) {
        if (shift) return;
        if (activeKeyboardGesture_ && std::holds_alternative<ShiftGesture>(*activeKeyboardGesture_))
            endKeyboardGesture(SelectionGesturePhase::ended);
        return;
    }
    if (event.type == EventType::keyUp) {
        if (event.keyCode == kKeyA && activeKeyboardGesture_ &&
            std::holds_alternative<CommandAGesture>(*activeKeyboardGesture_))
            endKeyboardGesture(SelectionGesturePhase::ended);
        return;
    }
    if (event.type != EventType::keyDown) return;
    if (event.keyCode == kEscape) {
        systemScreenshotMouseGestureArmed_ = false;
        return;
    }
    if (command && shift && (event.keyCode == kKey4 || event.keyCode == kKey5)) {
        endKeyboardGesture(SelectionGesturePhase::ended);
        systemScreenshotMouseGestureArmed_ = true;
        return;
    }
    if (commandA) {
        if (event.isAutorepeat) return;
        endKeyboardGesture(SelectionGesturePhase::ended);
        const SelectionGestureToken token = tokenFactory_();
        activeKeyboardGesture_ = CommandAGesture{token};
        report({token, SelectionGesturePhase::began, std::nullopt});
        reportKeyboardSelection(token);
        return;
    }
    if (shiftArrow) {
        SelectionGestureToken token;
        if (activeKeyboardGesture_ && std::holds_alternative<ShiftGesture>(*activeKeyboardGesture_)) {
            token = tokenOf(*activeKeyboardGesture_);
        } else {
            endKeyboardGesture(SelectionGesturePhase::ended);
            token = tokenFactory_();
            activeKeyboardGesture_ = ShiftGesture{token};
            report({token, SelectionGesturePhase::began, std::nullopt});
        }
        reportKeyboardSelection(token);
    }
}

void SelectionEventObserver::report(const SelectionGestureEvent& event) {
    QPointer<SelectionEventObserver> self(this);
    if (auto main = Executor::main())
        main->post([self, event] {
            if (self && self->delegate) self->delegate->selectionEventObserverDidObserve(event);
        });
}

void SelectionEventObserver::reportKeyboardSelection(const std::optional<SelectionGestureToken>& token) {
    QPointer<SelectionEventObserver> self(this);
    if (auto main = Executor::main())
        main->post([self, token] {
            if (self && self->delegate)
                self->delegate->selectionEventObserverDidObserveSelectionIntent(
                    SelectionIntentSource::keyboardSelection, token);
        });
}

void SelectionEventObserver::scheduleTrigger(SelectionTrigger trigger,
                                             const std::optional<SelectionGestureToken>& token) {
    const QUuid id = QUuid::createUuid();
    QPointer<SelectionEventObserver> self(this);
    PendingTriggerDelivery pending{id, trigger, token, {}};
    pending.workItem = Clock::shared().after(triggerDelay, this, [self, id] {
        if (self) self->deliverTrigger(id);
    });
    pendingTriggerDeliveries_.insert(id, pending);
    pendingTriggerDeliveryOrder_.append(id);
}

void SelectionEventObserver::deliverTrigger(const QUuid& id) {
    const auto it = pendingTriggerDeliveries_.find(id);
    if (it == pendingTriggerDeliveries_.end()) return;
    const PendingTriggerDelivery pending = *it;
    pendingTriggerDeliveries_.erase(it);
    pendingTriggerDeliveryOrder_.removeAll(id);
    if (delegate) delegate->selectionEventObserverDidDetect(pending.trigger, pending.token);
}

void SelectionEventObserver::cancelPendingTriggerDelivery() {
    QList<PendingTriggerDelivery> due;
    for (const QUuid& id : std::as_const(pendingTriggerDeliveryOrder_)) {
        const auto it = pendingTriggerDeliveries_.constFind(id);
        if (it != pendingTriggerDeliveries_.cend()) due.append(*it);
    }
    pendingTriggerDeliveries_.clear();
    pendingTriggerDeliveryOrder_.clear();
    for (const PendingTriggerDelivery& pending : due) {
        pending.workItem.cancel();
        if (delegate) delegate->selectionEventObserverDidDetect(pending.trigger, pending.token);
    }
}

void SelectionEventObserver::endKeyboardGesture(SelectionGesturePhase phase) {
    if (!activeKeyboardGesture_) return;
    const SelectionGestureToken token = tokenOf(*activeKeyboardGesture_);
    activeKeyboardGesture_.reset();
    report({token, phase, std::nullopt});
}

void SelectionEventObserver::cancelGesture(const SelectionGestureToken& token) {
    if (recentMultiClickGesture_ == token) recentMultiClickGesture_.reset();
    report({token, SelectionGesturePhase::cancelled, std::nullopt});
}

void SelectionEventObserver::cancelKeyboardGesture(const SelectionGestureToken& token) {
    if (activeKeyboardGesture_ && tokenOf(*activeKeyboardGesture_) == token) activeKeyboardGesture_.reset();
}

} // namespace ostrel
