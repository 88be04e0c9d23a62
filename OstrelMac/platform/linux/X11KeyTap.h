#pragma once
// The key event tap on X11: XInput2 raw key events of every keyboard, on a thread of its own
// with its own connection, turned into macOS key codes and modifier flags. X11 lets a program
// take away only keys it grabbed beforehand: the swallowable hotkeys are grabbed on the root
// window (with every state of Caps Lock and Num Lock), so their presses never reach the focused
// program. The keyboard a grabbed press takes is given back at once: keys pressed while a hotkey
// is held reach their windows, and so does its release. An event the callback asks to swallow
// that no grab took (as the grab's own copy of the press says, matched by its server time)
// reaches its program and is reported to the unswallowed handler. A grabbed press reported after
// its grab caught keys this program posted says so (InputEvent::caughtProgramKeys), and every key
// says which input mark it came behind (InputEvent::inputMark), read in order with it. Lone modifiers
// are never grabbed: that would take the modifier from every program. Keys taken in any state
// (Escape while a turn acts on it) are grabbed with every modifier combination for as long as
// asked.
// The events this program posted through the ledger given never reach the callback: they are
// the program's own, not the user's.

#include "platform/InputEvents.h"
#include "platform/PostedEventLedger.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {

class X11KeyTap final : public KeyEventTap, public std::enable_shared_from_this<X11KeyTap> {
public:
    // Null when the display cannot be reached or has no XInput 2.
    static std::shared_ptr<X11KeyTap> make(const QString& display, KeyTapCallback callback,
                                           std::shared_ptr<PostedEventLedger> posted = nullptr);
    ~X11KeyTap() override;

    void run(std::function<void()> onStarted, std::function<void()> onExited) override;
    void stop() override;
    void setEnabled(bool enabled) override { state_->enabled_ = enabled; }
    bool isEnabled() const override { return state_->enabled_; }
    bool isValid() const override { return state_->valid_; }
    void invalidate() override {
        state_->valid_ = false;
        state_->enabled_ = false;
    }
    void setSwallowableKeys(const QList<TapHotkey>& keys) override;
    void setUnswallowedHandler(std::function<void(const InputEvent&)> handler) override {
        state_->unswallowed_ = std::move(handler);
    }
    void setKeysTakenInAnyState(const QList<quint16>& keyCodes) override;
    // The hotkeys grabbed now (the server may refuse one another program holds).
    QList<TapHotkey> grabbedKeys() const;
    // The keys grabbed in every modifier state now.
    QList<quint16> keysTakenInAnyState() const;
    // The keys asked to be taken in any state that are grabbed in at least one state now.
    QList<quint16> keysTakenInSomeStates() const;

    // The macOS modifier flags after `macKeyCode` went down or up, from `flags` before.
    static quint64 flagsAfter(quint64 flags, quint16 macKeyCode, bool down);

private:
    // Everything the tap's thread uses. The thread holds it too: the last owner of the tap may
    // let go of it inside a callback, on that very thread, and the loop must outlive that.
    struct State {
        ~State();
        void loop(std::function<void()> onStarted, std::function<void()> onExited);
        void wake();

        QString display_;
        KeyTapCallback callback_;
        std::shared_ptr<PostedEventLedger> posted_;
        std::atomic<bool> enabled_ = true;
        std::atomic<bool> valid_ = true;
        std::atomic<bool> stopping_ = false;
        int wakeFd_ = -1; // an eventfd that ends the loop's wait
        std::function<void(const InputEvent&)> unswallowed_;
        mutable std::mutex keysMutex_; // guards the five lists and keysChanged_
        QList<TapHotkey> wantedKeys_;
        QList<TapHotkey> grabbedKeys_;
        QList<quint16> wantedAnyState_;
        QList<quint16> grabbedAnyState_;
        QList<quint16> grabbedSomeStates_;
        bool keysChanged_ = true;
    };

    X11KeyTap() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

} // namespace ostrel
