#pragma once
// While the program delivers into another application's window, that window must keep the focus:
// a window of the program's own that came forward then (an alert) would take the paste. A turn
// holds it from its start to the end of its delivery; what would come forward waits for
// released(). GUI thread.

#include <QObject>

#include <utility>

namespace ostrel {

class DeliveryFocusHold : public QObject {
    Q_OBJECT
public:
    // Held while it lives; moved, the hold goes with it.
    class [[nodiscard]] Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept : hold_(std::exchange(other.hold_, nullptr)) {}
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { release(); }
        void release();
        bool holds() const { return hold_ != nullptr; }

    private:
        friend class DeliveryFocusHold;
        explicit Token(DeliveryFocusHold* hold) : hold_(hold) {}
        DeliveryFocusHold* hold_ = nullptr;
    };

    // Lives as long as the process.
    static DeliveryFocusHold& shared();

    Token hold();
    bool isHeld() const { return count_ > 0; }

signals:
    // The last token went.
    void released();

private:
    int count_ = 0;
};

} // namespace ostrel
