#pragma once
// Keyboard and mouse input of the whole desktop: the key event tap that sees (and may swallow)
// every key event on its own thread, monitors of other applications' and this application's
// events, and synthetic events. Keys are macOS virtual key codes; flags carry the
// device-independent modifier bits and the device-side (left/right) bits below them, because
// stored hotkeys depend on both.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include "runtime/Geometry.h"

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

namespace EventFlag {
// Device-independent.
inline constexpr quint64 alphaShift = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 alternate = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 numericPad = 0x200000;
inline constexpr quint64 help = 0x400000;
inline constexpr quint64 secondaryFn = 0x800000;
// Device-side: which of the two keys is held.
inline constexpr quint64 leftControl = 0x1;
inline constexpr quint64 leftShift = 0x2;
inline constexpr quint64 rightShift = 0x4;
inline constexpr quint64 leftCommand = 0x8;
inline constexpr quint64 rightCommand = 0x10;
inline constexpr quint64 leftAlternate = 0x20;
inline constexpr quint64 rightAlternate = 0x40;
inline constexpr quint64 rightControl = 0x2000;
} // namespace EventFlag

// Event types with the platform's numbers; masks are 1 << type.
enum class EventType : quint32 {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

constexpr quint64 eventMask(EventType t) { return quint64(1) << static_cast<quint32>(t); }

struct InputEvent {
    EventType type = EventType::keyDown;
    quint16 keyCode = 0;
    quint64 flags = 0;
    bool isAutorepeat = false;
    QString characters;
    CGPoint location;     // mouse events
    int clickCount = 0;   // mouse events
    double timestamp = 0; // uptime seconds when the event was made
    // A key press whose taking away (X11's grab) also caught keys this program posted: it came
    // while the program's own input went in and cut it, however late it is reported.
    bool caughtProgramKeys = false;
    // The newest of InputEvents::markInput() the key tap had come past when it reported this
    // event: one made later came after the event, however late the tap reports it. 0 where
    // there are no marks.
    quint64 inputMark = 0;
};

enum class TapAnswer { pass, swallow };

// The callback of a key event tap, on the tap's thread. It must answer quickly: the platform
// disables a tap that keeps events waiting (and then delivers a tap-disabled event).
using KeyTapCallback = std::function<TapAnswer(const InputEvent&)>;

// A key with the device-independent modifier flags held for it (shift, control, option,
// command), as a hotkey names it.
struct TapHotkey {
    quint16 keyCode = 0;
    quint64 flags = 0;
    friend bool operator==(const TapHotkey&, const TapHotkey&) = default;
};

// One installed key event tap (key down, key up, flags changed, at the head of the HID level).
class KeyEventTap {
public:
    virtual ~KeyEventTap() = default;
    // Starts the tap's thread (named InputEvents::hotkeyTapThreadName). `onStarted` runs on it
    // before any event; `onExited` on it after stop(). Call once.
    virtual void run(std::function<void()> onStarted, std::function<void()> onExited) = 0;
    // Ends the thread's loop; from any thread, idempotent.
    virtual void stop() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // False once invalidated; a disabled but valid tap can be enabled again.
    virtual bool isValid() const = 0;
    virtual void invalidate() = 0;

    // ---- Desktops that can take only chosen keys away from the other programs ----
    // The hotkeys the callback may answer "swallow" for, replacing those given before; where
    // any key can be swallowed this is only noted. From any thread.
    virtual void setSwallowableKeys(const QList<TapHotkey>& keys) { Q_UNUSED(keys); }
    // Keys taken away with whatever modifiers are held, while listed, replacing those given
    // before: they reach no other program, whatever the callback answers, and the callback still
    // sees them. Where any key can be swallowed this is only noted. From any thread.
    virtual void setKeysTakenInAnyState(const QList<quint16>& keyCodes) { Q_UNUSED(keyCodes); }
    // Told on the tap's thread of each event the callback asked to swallow that still reached
    // its program. Set before run().
    virtual void setUnswallowedHandler(std::function<void(const InputEvent&)> handler) { Q_UNUSED(handler); }
};

// Where a synthetic event goes: one process, or the HID level as if typed or clicked.
struct EventDestination {
    std::optional<qint64> processIdentifier; // nullopt: the HID event tap
    static EventDestination hid() { return {}; }
    static EventDestination process(qint64 pid) { return {pid}; }
};

// The state an event source takes its modifiers and buttons from.
enum class EventSourceState { combinedSession, hidSystem, privateState };

struct SyntheticKeyEvent {
    quint16 keyCode = 0;
    bool keyDown = true;
    quint64 flags = 0;
    QString unicode; // replaces what the key would type (UTF-16 units, at most 20 per event)
};

struct SyntheticMouseEvent {
    EventType type = EventType::mouseMoved; // mouseMoved, left/right mouse down/up
    CGPoint location;
    int clickState = 1;
};

using MonitorToken = quint64; // 0: no monitor was installed

class InputEvents : public QObject {
    Q_OBJECT
public:
    static inline const QString hotkeyTapThreadName = QStringLiteral("com.ostrel.hotkeyEventTap");

    using QObject::QObject;
    ~InputEvents() override = default;

    // Null when the tap cannot be made (no permission, or none on this desktop).
    virtual std::shared_ptr<KeyEventTap> createKeyEventTap(KeyTapCallback callback) = 0;
    // Whether createKeyEventTap would give a tap now; asked by the permission poll, so a desktop
    // that can tell from what it already holds does not make one.
    virtual bool canCreateKeyEventTap() {
        // Made and dropped at once: never run, so it sees no key.
        const std::shared_ptr<KeyEventTap> tap = createKeyEventTap([](const InputEvent&) { return TapAnswer::pass; });
        if (!tap) return false;
        tap->invalidate();
        return true;
    }

    // Events of other applications, on the main thread; they cannot be swallowed.
    virtual MonitorToken addGlobalMonitor(quint64 mask, std::function<void(const InputEvent&)> handler) = 0;
    // Events bound for this application, on the main thread; a handler answering true
    // consumes the event.
    virtual MonitorToken addLocalMonitor(quint64 mask, std::function<bool(const InputEvent&)> handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;

    // False when no event source of that state can be made.
    virtual bool canCreateEventSource(EventSourceState state) const = 0;
    // False when the event could not be made or posted.
    virtual bool postKeyEvent(const SyntheticKeyEvent& event, EventSourceState source,
                              EventDestination destination) = 0;
    virtual bool postMouseEvent(const SyntheticMouseEvent& event, EventSourceState source,
                                EventDestination destination) = 0;

    // ---- Desktops where taking a key away can catch keys posted meanwhile ----
    // How many of the key events this program posted were caught on their way by its own tap's
    // taking of a key (X11 gives the keyboard to a grab at the taken key's press) and so reached
    // no window. Never grows where that cannot happen.
    virtual quint64 postedKeysCaught() const { return 0; }
    // Ends once every key event posted so far has come past whatever could catch it, so that the
    // count above holds them (true); after a short bound it ends all the same (false: some may
    // still be held, and the count may not have them yet). At once where nothing can catch them.
    virtual QCoro::Task<bool> postedKeysSettled() { co_return true; }

    // ---- Desktops whose key tap may report keys late ----
    // Marks this moment in the input the key tap hears and answers the mark (growing; 0 where
    // there are none): a key the tap reports with an InputEvent::inputMark below it was pressed
    // before now.
    virtual quint64 markInput() { return 0; }
};

} // namespace ostrel
