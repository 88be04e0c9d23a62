#pragma once
// The key event tap on X11: XInput2 raw key events of every keyboard, on a thread of its own
// with its own connection, turned into macOS key codes and modifier flags. X11 cannot take an
// event away from the focused program, so an answer of "swallow" is not honoured: the first one
// is logged and the key still reaches its program.

#include "platform/InputEvents.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace ostrel {

class X11KeyTap final : public KeyEventTap, public std::enable_shared_from_this<X11KeyTap> {
public:
    // Null when the display cannot be reached or has no XInput 2.
    static std::shared_ptr<X11KeyTap> make(const QString& display, KeyTapCallback callback);
    ~X11KeyTap() override;

    void run(std::function<void()> onStarted, std::function<void()> onExited) override;
    void stop() override;
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isValid() const override { return valid_; }
    void invalidate() override {
        valid_ = false;
        enabled_ = false;
    }

    // The macOS modifier flags after `macKeyCode` went down or up, from `flags` before.
    static quint64 flagsAfter(quint64 flags, quint16 macKeyCode, bool down);

private:
    X11KeyTap() = default;
    void loop(std::function<void()> onStarted, std::function<void()> onExited);

    QString display_;
    KeyTapCallback callback_;
    std::atomic<bool> enabled_ = true;
    std::atomic<bool> valid_ = true;
    std::atomic<bool> stopping_ = false;
    int wakeFd_ = -1; // an eventfd that ends the loop's wait
    std::thread thread_;
};

} // namespace ostrel
