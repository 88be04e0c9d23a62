#include "platform/sim/SimDesktop.h"

#include "runtime/Bundle.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace ostrel {

namespace {
constexpr quint16 kVKeyV = 9;

// The flags a held modifier key adds: its device-independent bit and its side's bit.
quint64 modifierFlags(quint16 keyCode) {
    using namespace EventFlag;
    switch (keyCode) {
    case 54:
        return command | rightCommand;
    case 55:
        return command | leftCommand;
    case 56:
        return shift | leftShift;
    case 60:
        return shift | rightShift;
    case 58:
        return alternate | leftAlternate;
    case 61:
        return alternate | rightAlternate;
    case 59:
        return control | leftControl;
    case 62:
        return control | rightControl;
    case 57:
        return alphaShift;
    case 63:
        return secondaryFn;
    default:
        return 0;
    }
}
// What the record of posted events knows an event by.
PostedEventLedger::Event postedEventOf(const InputEvent& event) {
    using Kind = PostedEventLedger::Kind;
    switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp:
        return {Kind::key, event.keyCode, event.type == EventType::keyDown};
    case EventType::flagsChanged:
        return {Kind::key, event.keyCode, (event.flags & modifierFlags(event.keyCode)) != 0};
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
        return {Kind::button, 1, event.type == EventType::leftMouseDown};
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
        return {Kind::button, 3, event.type == EventType::rightMouseDown};
    default:
        return {Kind::motion, 0, true};
    }
}

} // namespace

// A tap's thread is a serial queue named like the real tap thread; events reach the callback
// there, one at a time, stamped with the clock's uptime.
class SimKeyEventTap final : public KeyEventTap, public std::enable_shared_from_this<SimKeyEventTap> {
public:
    SimKeyEventTap(SimDesktop& desktop, KeyTapCallback callback)
        : desktop_(desktop), callback_(std::move(callback)), posted_(desktop.posted_->addReader()),
          queue_(std::make_unique<SerialQueue>(InputEvents::hotkeyTapThreadName)) {}

    ~SimKeyEventTap() override {
        stop();
        // A queue cannot be destroyed from its own thread: hand it to the GUI thread then.
        // Until then it stays listed, so a program that ends first has not lost it.
        if (queue_ && queue_->isCurrent()) {
            static auto* const handedOver = new std::pair<std::mutex, std::set<SerialQueue*>>();
            SerialQueue* queue = queue_.release();
            {
                const std::lock_guard lock(handedOver->first);
                handedOver->second.insert(queue);
            }
            if (auto main = Executor::main())
                main->post([queue] {
                    {
                        const std::lock_guard lock(handedOver->first);
                        handedOver->second.erase(queue);
                    }
                    delete queue;
                });
        }
    }

    void run(std::function<void()> onStarted, std::function<void()> onExited) override {
        if (started_.exchange(true)) return;
        onExited_ = std::move(onExited);
        running_ = true;
        queue_->async([onStarted = std::move(onStarted)] {
            if (onStarted) onStarted();
        });
    }

    void stop() override {
        if (!running_.exchange(false)) return;
        auto onExited = std::move(onExited_);
        queue_->async([onExited = std::move(onExited)] {
            if (onExited) onExited();
        });
    }

    void setEnabled(bool enabled) override {
        if (valid_) enabled_ = enabled;
    }
    bool isEnabled() const override { return valid_ && enabled_; }
    bool isValid() const override { return valid_; }
    void invalidate() override {
        valid_ = false;
        enabled_ = false;
    }

    // Every key can be swallowed here; the hotkeys and keys given are kept for the tests to read.
    void setSwallowableKeys(const QList<TapHotkey>& keys) override {
        std::lock_guard lock(desktop_.mutex_);
        swallowableKeys_ = keys;
    }
    QList<TapHotkey> swallowableKeys() const { return swallowableKeys_; } // under the desktop's lock
    void setKeysTakenInAnyState(const QList<quint16>& keyCodes) override {
        std::lock_guard lock(desktop_.mutex_);
        if (keyCodes != keysTakenInAnyState_) keysTakenChanges_.append(keyCodes);
        keysTakenInAnyState_ = keyCodes;
    }
    QList<quint16> keysTakenInAnyState() const { return keysTakenInAnyState_; }  // under the desktop's lock
    QList<QList<quint16>> keysTakenChanges() const { return keysTakenChanges_; } // under the desktop's lock
    void setUnswallowedHandler(std::function<void(const InputEvent&)> handler) override {
        unswallowed_ = std::move(handler);
    }

    // Where only grabbed keys can be taken away: whether the server's passive grabs take `event`
    // from the focused program (a grabbed key down takes the keyboard until its release), decided
    // before the tap hears of it, as the server does. Tap thread.
    bool grabbed(const InputEvent& event) {
        constexpr quint64 hotkeyFlags =
            EventFlag::shift | EventFlag::control | EventFlag::alternate | EventFlag::command;
        const bool down = event.type == EventType::keyDown, up = event.type == EventType::keyUp;
        bool covered = grabHeld_.has_value();
        if (down && !grabHeld_) {
            std::lock_guard lock(desktop_.mutex_);
            covered = swallowableKeys_.contains(TapHotkey{event.keyCode, event.flags & hotkeyFlags}) ||
                      keysTakenInAnyState_.contains(event.keyCode);
            if (covered) grabHeld_ = event.keyCode;
        }
        if (up && grabHeld_ == event.keyCode) grabHeld_.reset();
        return covered;
    }

    // Whether the tap takes events now (enabled, valid, its thread running).
    bool isLive() const { return running_ && isEnabled(); }
    bool isRunning() const { return running_; }

    // What became of an event offered to the tap: swallowed by it, taken by a grab while the
    // callback let it through (it still reaches the monitors, as raw events do), or passed on.
    enum class Fate { swallowed, taken, passed };

    // Runs the callback on the tap thread and waits for its answer.
    Fate offer(const InputEvent& event, bool onlyGrabbed = false) {
        auto answer = [this, event, onlyGrabbed] {
            const bool covered = onlyGrabbed && grabbed(event);
            // The program's own event is no key of the user's: the callback never hears it.
            if (posted_->takeIfPosted(postedEventOf(event))) return Fate::passed;
            const TapAnswer a = callback_ ? callback_(event) : TapAnswer::pass;
            if (!onlyGrabbed) return a == TapAnswer::swallow ? Fate::swallowed : Fate::passed;
            if (a == TapAnswer::swallow && !covered && unswallowed_) unswallowed_(event);
            return !covered ? Fate::passed : a == TapAnswer::swallow ? Fate::swallowed : Fate::taken;
        };
        if (queue_->isCurrent()) return answer();
        return queue_->sync(answer);
    }

    // The platform disabled the tap; the callback hears of it (its answer does not matter).
    void disabled(EventType reason, double uptime) {
        enabled_ = false;
        InputEvent event;
        event.type = reason;
        event.timestamp = uptime;
        if (running_)
            queue_->async([self = shared_from_this(), event] {
                if (self->callback_) self->callback_(event);
            });
    }

private:
    SimDesktop& desktop_;
    KeyTapCallback callback_;
    std::shared_ptr<PostedEventLedger::Reader> posted_;
    std::unique_ptr<SerialQueue> queue_;
    std::function<void()> onExited_;
    std::atomic<bool> started_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> valid_{true};
    QList<TapHotkey> swallowableKeys_;
    QList<quint16> keysTakenInAnyState_;
    QList<QList<quint16>> keysTakenChanges_;
    std::function<void(const InputEvent&)> unswallowed_;
    std::optional<quint16> grabHeld_;
};

std::shared_ptr<KeyEventTap> SimInputEvents::createKeyEventTap(KeyTapCallback callback) {
    std::lock_guard lock(desktop_.mutex_);
    if (!desktop_.tapCreationAllowed_ || !desktop_.trusted_) {
        desktop_.log(QStringLiteral("tap refused"));
        return nullptr;
    }
    auto tap = std::make_shared<SimKeyEventTap>(desktop_, std::move(callback));
    std::erase_if(desktop_.taps_, [](const auto& w) { return w.expired(); });
    desktop_.taps_.insert(desktop_.taps_.begin(), tap); // head insertion: the newest sees events first
    desktop_.log(QStringLiteral("tap created"));
    return tap;
}

MonitorToken SimInputEvents::addGlobalMonitor(quint64 mask, std::function<void(const InputEvent&)> handler) {
    std::lock_guard lock(desktop_.mutex_);
    const MonitorToken token = desktop_.nextMonitor_++;
    desktop_.monitors_[token] = SimDesktop::Monitor{false, mask, std::move(handler), {}};
    return token;
}

MonitorToken SimInputEvents::addLocalMonitor(quint64 mask, std::function<bool(const InputEvent&)> handler) {
    std::lock_guard lock(desktop_.mutex_);
    const MonitorToken token = desktop_.nextMonitor_++;
    desktop_.monitors_[token] = SimDesktop::Monitor{true, mask, {}, std::move(handler)};
    return token;
}

void SimInputEvents::removeMonitor(MonitorToken token) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.monitors_.erase(token);
}

bool SimInputEvents::canCreateEventSource(EventSourceState) const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.eventSourcesAvailable_;
}

bool SimInputEvents::postKeyEvent(const SyntheticKeyEvent& event, EventSourceState, EventDestination destination) {
    {
        std::lock_guard lock(desktop_.mutex_);
        if (!desktop_.eventSourcesAvailable_) return false;
        if (desktop_.postedKeysToCatch_ > 0) {
            --desktop_.postedKeysToCatch_;
            ++desktop_.postedKeysCaught_;
            desktop_.caughtKeysUnreported_ = true;
            desktop_.log(QStringLiteral("key %1 %2 caught%3")
                             .arg(event.keyCode)
                             .arg(event.keyDown ? QLatin1String("down") : QLatin1String("up"))
                             .arg(event.unicode.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(event.unicode)));
            return true;
        }
        if (destination.processIdentifier)
            if (auto it = desktop_.keyPostsBeforeFailure_.find(*destination.processIdentifier);
                it != desktop_.keyPostsBeforeFailure_.end()) {
                if (it->second <= 0) {
                    desktop_.log(QStringLiteral("key post refused %1").arg(*destination.processIdentifier));
                    return false;
                }
                --it->second;
            }
    }
    if (!destination.processIdentifier) {
        InputEvent heard;
        heard.keyCode = event.keyCode;
        heard.flags = event.flags | desktop_.heldModifierFlags();
        const quint64 modifier = modifierFlags(event.keyCode);
        heard.type = modifier ? EventType::flagsChanged : event.keyDown ? EventType::keyDown : EventType::keyUp;
        if (modifier && !event.keyDown) heard.flags &= ~modifier;
        if (modifier && event.keyDown) heard.flags |= modifier;
        heard.characters = event.unicode;
        heard.timestamp = Clock::shared().uptimeSeconds();
        desktop_.hearPosted(heard);
    }
    desktop_.handleSyntheticKey(event, destination);
    desktop_.deliverPending();
    return true;
}

bool SimInputEvents::postMouseEvent(const SyntheticMouseEvent& event, EventSourceState, EventDestination destination) {
    {
        std::lock_guard lock(desktop_.mutex_);
        if (!desktop_.eventSourcesAvailable_) return false;
        if (!desktop_.mousePostOutcomes_.isEmpty() && !desktop_.mousePostOutcomes_.takeFirst()) {
            desktop_.log(QStringLiteral("mouse post refused"));
            return false;
        }
    }
    if (!destination.processIdentifier) {
        InputEvent heard;
        heard.type = event.type;
        heard.location = event.location;
        heard.clickCount = event.clickState;
        heard.timestamp = Clock::shared().uptimeSeconds();
        desktop_.hearPosted(heard);
    }
    desktop_.handleSyntheticMouse(event, destination);
    desktop_.deliverPending();
    return true;
}

void SimDesktop::hearPosted(const InputEvent& event) {
    posted_->expect(postedEventOf(event));
    offerToListeners(event, QStringLiteral("posted"));
    // Each listener has heard it by now.
    const PostedEventLedger::Closed closed = posted_->endBatch();
    for (const auto& reader : closed.readers) reader->batchEnded(closed.batch);
}

// Command+V pastes the pasteboard's text (or, into an element that takes images, reads the
// image); a key-down with a Unicode string types it at the selection. A process destination
// reaches that process's focused element; the HID level reaches the system's focus.
void SimDesktop::handleSyntheticKey(const SyntheticKeyEvent& event, EventDestination destination) {
    std::optional<SimElementId> target;
    bool paste = false;
    bool acceptsImages = false;
    {
        std::lock_guard lock(mutex_);
        if (destination.processIdentifier) {
            auto it = apps_.find(*destination.processIdentifier);
            if (it != apps_.end()) target = it->second.focused;
        } else {
            target = focusedLocked();
        }
        const QString where =
            destination.processIdentifier ? QString::number(*destination.processIdentifier) : QStringLiteral("hid");
        log(QStringLiteral("key %1 %2 %3 %4%5")
                .arg(event.keyCode)
                .arg(event.keyDown ? QLatin1String("down") : QLatin1String("up"))
                .arg(QString::number(event.flags, 16))
                .arg(where)
                .arg(event.unicode.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(event.unicode)));
        if (!event.keyDown || !target) return;
        Node* n = node(*target);
        if (!n || n->ignoresEvents) return;
        const bool command = (event.flags & EventFlag::command) != 0;
        if (event.keyCode == kVKeyV && command && event.unicode.isEmpty()) {
            if (n->ignoresPastes || (n->pastesOnlyWithShift && !(event.flags & EventFlag::shift))) {
                log(QStringLiteral("paste %1 ignored").arg(*target));
                return;
            }
            if (pastesWithheld_) {
                log(QStringLiteral("paste %1 withheld").arg(*target));
                return;
            }
            paste = true;
            acceptsImages = n->acceptsImages;
        } else if (!event.unicode.isEmpty() && !command) {
            // Each event's string stands alone: half of a surrogate pair arrives as U+FFFD.
            const QList<uint> ucs4 = event.unicode.toUcs4();
            const QString typed = QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), ucs4.size());
            insertTextLocked(*target, typed);
            log(QStringLiteral("type %1 %2").arg(*target).arg(typed));
            return;
        }
    }
    if (!paste) return;
    // Read the pasteboard as the application would, outside the lock: promised data runs its
    // provider now.
    if (acceptsImages) {
        const auto types = pasteboard_->types().value_or(QStringList());
        for (const QString& type : {PasteboardType::png, PasteboardType::tiff}) {
            if (!types.contains(type)) continue;
            const auto items = pasteboard_->itemTypes().value_or(QList<QStringList>());
            for (int i = 0; i < items.size(); ++i)
                if (items[i].contains(type) && pasteboard_->data(i, type)) {
                    std::lock_guard lock(mutex_);
                    ++pasteboardFetches_;
                    log(QStringLiteral("paste image %1 %2").arg(*target).arg(type));
                    return;
                }
        }
    }
    const auto text = pasteboard_->string(PasteboardType::string);
    std::lock_guard lock(mutex_);
    if (!text) {
        log(QStringLiteral("paste %1 nothing").arg(*target));
        return;
    }
    ++pasteboardFetches_;
    insertTextLocked(*target, *text);
    log(QStringLiteral("paste %1 %2").arg(*target).arg(*text));
}

// At the HID level a mouse event moves the shared pointer and changes the button state; posted
// to one process it reaches only that process's windows and leaves both alone.
void SimDesktop::handleSyntheticMouse(const SyntheticMouseEvent& event, EventDestination destination) {
    std::lock_guard lock(mutex_);
    const bool shared = !destination.processIdentifier;
    const QString where = shared ? QStringLiteral("hid") : QString::number(*destination.processIdentifier);
    const QString at = QStringLiteral("%1,%2").arg(event.location.x).arg(event.location.y);
    if (shared) pointer_ = event.location;
    auto button = [&](MouseButton b, bool down) {
        if (!shared) return;
        if (down)
            buttonsDown_.insert(b);
        else
            buttonsDown_.erase(b);
    };
    switch (event.type) {
    case EventType::mouseMoved:
        log(QStringLiteral("mouse move %1 %2").arg(at, where));
        return;
    case EventType::leftMouseDown: {
        button(MouseButton::left, true);
        log(QStringLiteral("mouse down %1 %2 click %3").arg(at, where).arg(event.clickState));
        // The click lands on the front window under the point, and its element takes the focus.
        for (const Window& w : windows_) {
            if (!w.bounds.contains(event.location)) continue;
            if (!shared && w.pid != *destination.processIdentifier) continue;
            const auto hit = elementAtLocked(w.element, event.location);
            const Node* n = hit ? node(*hit) : nullptr;
            if (n && !n->ignoresEvents && n->settable.count(AXNames::focused)) {
                focusLocked(*hit, QStringLiteral("focus by click"));
            } else {
                raiseWindowLocked(w.number);
                activateAndNotifyLocked(w.pid);
            }
            break;
        }
        return;
    }
    case EventType::leftMouseUp:
        button(MouseButton::left, false);
        log(QStringLiteral("mouse up %1 %2").arg(at, where));
        return;
    case EventType::rightMouseDown:
        button(MouseButton::right, true);
        return;
    case EventType::rightMouseUp:
        button(MouseButton::right, false);
        return;
    default:
        return;
    }
}

// Local monitors see events while this application is frontmost, global ones otherwise; both
// run on the GUI thread.
void SimDesktop::dispatchToMonitors(const InputEvent& event, bool later) {
    if (monitorsPosted_->takeIfPosted(postedEventOf(event))) return; // the program's own
    std::vector<Monitor> monitors;
    bool ownFront = false;
    {
        std::lock_guard lock(mutex_);
        ownFront = frontmost_ && apps_.at(*frontmost_).bundleIdentifier == Bundle::main().bundleIdentifier();
        for (const auto& [token, m] : monitors_)
            if ((m.mask & eventMask(event.type)) && m.local == ownFront) monitors.push_back(m);
    }
    auto run = [monitors, event] {
        for (const Monitor& m : monitors) {
            if (m.local) {
                if (m.localHandler && m.localHandler(event)) return; // consumed
            } else if (m.global) {
                m.global(event);
            }
        }
    };
    if (isMainThread() && !later)
        run();
    else if (auto main = Executor::main())
        main->post(run);
}

quint64 SimDesktop::heldModifierFlags() const {
    std::lock_guard lock(mutex_);
    quint64 flags = 0;
    for (quint16 key : heldModifiers_) flags |= modifierFlags(key);
    return flags;
}

bool SimDesktop::userModifier(quint16 keyCode, bool down) {
    {
        std::lock_guard lock(mutex_);
        if (down)
            heldModifiers_.insert(keyCode);
        else
            heldModifiers_.erase(keyCode);
    }
    return userKey(EventType::flagsChanged, keyCode);
}

bool SimDesktop::userKey(EventType type, quint16 keyCode, quint64 flags, bool isAutorepeat) {
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags | heldModifierFlags();
    event.isAutorepeat = isAutorepeat;
    event.timestamp = Clock::shared().uptimeSeconds();
    {
        std::lock_guard lock(mutex_);
        if (type == EventType::keyDown) event.caughtProgramKeys = std::exchange(caughtKeysUnreported_, false);
        event.inputMark = inputMarks_;
        if (keyTapsHeld_) {
            keysForHeldTaps_.push_back(event);
            return false;
        }
    }
    return offerToListeners(event, QStringLiteral("user"));
}

void SimDesktop::holdKeyTaps(bool held) {
    std::vector<InputEvent> waiting;
    {
        std::lock_guard lock(mutex_);
        keyTapsHeld_ = held;
        if (held) return;
        waiting.swap(keysForHeldTaps_);
    }
    for (const InputEvent& event : waiting) offerToListeners(event, QStringLiteral("user"));
}

bool SimDesktop::offerToListeners(const InputEvent& event, const QString& who) {
    const bool isKey =
        event.type == EventType::keyDown || event.type == EventType::keyUp || event.type == EventType::flagsChanged;
    std::vector<std::shared_ptr<SimKeyEventTap>> taps;
    bool onlyGrabbed = false;
    bool raw = false;
    if (isKey) {
        std::lock_guard lock(mutex_);
        for (const auto& weak : taps_)
            if (auto t = weak.lock(); t && t->isLive()) taps.push_back(t);
        onlyGrabbed = tapsSwallowOnlyGrabbedKeys_;
        raw = monitorsReadRawKeys_;
    }
    if (raw) dispatchToMonitors(event, true);
    bool taken = false;
    for (const auto& tap : taps) {
        const auto fate = tap->offer(event, onlyGrabbed);
        if (fate == SimKeyEventTap::Fate::swallowed) {
            std::lock_guard lock(mutex_);
            log(QStringLiteral("%1 key %2 %3 swallowed").arg(who).arg(event.keyCode).arg(int(event.type)));
            return true;
        }
        taken = taken || fate == SimKeyEventTap::Fate::taken;
    }
    if (isKey && who == QLatin1String("user")) {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("user key %1 %2 %3")
                .arg(event.keyCode)
                .arg(int(event.type))
                .arg(taken ? QLatin1String("taken") : QLatin1String("passed")));
    }
    if (!raw) dispatchToMonitors(event);
    return false;
}

void SimDesktop::userClicks(CGPoint location, MouseButton button) {
    const bool left = button == MouseButton::left;
    InputEvent down;
    down.type = left                           ? EventType::leftMouseDown
                : button == MouseButton::right ? EventType::rightMouseDown
                                               : EventType::otherMouseDown;
    down.location = location;
    down.clickCount = 1;
    down.timestamp = Clock::shared().uptimeSeconds();
    InputEvent up = down;
    up.type = left                           ? EventType::leftMouseUp
              : button == MouseButton::right ? EventType::rightMouseUp
                                             : EventType::otherMouseUp;
    dispatchToMonitors(down);
    if (left) handleSyntheticMouse(SyntheticMouseEvent{EventType::leftMouseDown, location, 1});
    dispatchToMonitors(up);
    if (left) handleSyntheticMouse(SyntheticMouseEvent{EventType::leftMouseUp, location, 1});
    deliverPending();
}

void SimDesktop::userDrags(CGPoint from, CGPoint to, const std::function<void()>& whileHeld) {
    InputEvent event;
    event.type = EventType::leftMouseDown;
    event.location = from;
    event.clickCount = 1;
    event.timestamp = Clock::shared().uptimeSeconds();
    dispatchToMonitors(event);
    handleSyntheticMouse(SyntheticMouseEvent{EventType::leftMouseDown, from, 1});
    deliverPending();
    if (whileHeld) whileHeld();
    event.type = EventType::leftMouseDragged;
    event.location = to;
    event.timestamp = Clock::shared().uptimeSeconds();
    dispatchToMonitors(event);
    handleSyntheticMouse(SyntheticMouseEvent{EventType::mouseMoved, to, 1});
    event.type = EventType::leftMouseUp;
    dispatchToMonitors(event);
    handleSyntheticMouse(SyntheticMouseEvent{EventType::leftMouseUp, to, 1});
    deliverPending();
}

void SimDesktop::userScrolls(CGPoint location) {
    InputEvent event;
    event.type = EventType::scrollWheel;
    event.location = location;
    event.timestamp = Clock::shared().uptimeSeconds();
    dispatchToMonitors(event);
    deliverPending();
}

void SimDesktop::disableTaps(EventType reason) {
    std::vector<std::shared_ptr<SimKeyEventTap>> taps;
    {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("taps disabled %1")
                .arg(reason == EventType::tapDisabledByTimeout ? QLatin1String("timeout")
                                                               : QLatin1String("user input")));
        for (const auto& weak : taps_)
            if (auto t = weak.lock(); t && t->isValid()) taps.push_back(t);
    }
    const double now = Clock::shared().uptimeSeconds();
    for (const auto& t : taps) t->disabled(reason, now);
}

int SimDesktop::liveTapCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& weak : taps_)
        if (auto t = weak.lock(); t && t->isValid() && t->isRunning()) ++n;
    return n;
}

QList<TapHotkey> SimDesktop::tapSwallowableKeys() const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : taps_)
        if (auto t = weak.lock(); t && t->isValid() && t->isRunning()) return t->swallowableKeys();
    return {};
}

QList<quint16> SimDesktop::tapKeysTakenInAnyState() const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : taps_)
        if (auto t = weak.lock(); t && t->isValid() && t->isRunning()) return t->keysTakenInAnyState();
    return {};
}

QList<QList<quint16>> SimDesktop::tapKeysTakenChanges() const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : taps_)
        if (auto t = weak.lock(); t && t->isValid() && t->isRunning()) return t->keysTakenChanges();
    return {};
}

void SimDesktop::setTapsSwallowOnlyGrabbedKeys(bool only) {
    std::lock_guard lock(mutex_);
    tapsSwallowOnlyGrabbedKeys_ = only;
}

void SimDesktop::setMonitorsReadRawKeys(bool raw) {
    std::lock_guard lock(mutex_);
    monitorsReadRawKeys_ = raw;
}

void SimDesktop::setTapCreationAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    tapCreationAllowed_ = allowed;
}

void SimDesktop::setEventSourcesAvailable(bool available) {
    std::lock_guard lock(mutex_);
    eventSourcesAvailable_ = available;
}

void SimDesktop::failKeyPostsToProcess(qint64 processIdentifier, int succeeding) {
    std::lock_guard lock(mutex_);
    if (succeeding < 0)
        keyPostsBeforeFailure_.erase(processIdentifier);
    else
        keyPostsBeforeFailure_[processIdentifier] = succeeding;
}

quint64 SimInputEvents::postedKeysCaught() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.postedKeysCaught_;
}

quint64 SimInputEvents::markInput() {
    std::lock_guard lock(desktop_.mutex_);
    return ++desktop_.inputMarks_;
}

void SimDesktop::catchPostedKeys(int count) {
    std::lock_guard lock(mutex_);
    postedKeysToCatch_ = std::max(count, 0);
}

void SimDesktop::setMousePostOutcomes(QList<bool> outcomes) {
    std::lock_guard lock(mutex_);
    mousePostOutcomes_ = std::move(outcomes);
}

void SimDesktop::ignorePastes(SimElementId element, bool ignore) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->ignoresPastes = ignore;
}

void SimDesktop::pastesOnlyWithShift(SimElementId element, bool only) {
    std::lock_guard lock(mutex_);
    if (Node* n = node(element)) n->pastesOnlyWithShift = only;
}

} // namespace ostrel
