#include "delivery/DeliveryFocusHold.h"

#include "runtime/MainActor.h"

namespace ostrel {

DeliveryFocusHold& DeliveryFocusHold::shared() {
    // Never destroyed: tokens of objects torn down late still find it.
    static DeliveryFocusHold& hold = *new DeliveryFocusHold;
    return hold;
}

DeliveryFocusHold::Token DeliveryFocusHold::hold() {
    assertMainThread();
    ++count_;
    return Token(this);
}

DeliveryFocusHold::Token& DeliveryFocusHold::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        release();
        hold_ = std::exchange(other.hold_, nullptr);
    }
    return *this;
}

void DeliveryFocusHold::Token::release() {
    DeliveryFocusHold* hold = std::exchange(hold_, nullptr);
    if (!hold) return;
    assertMainThread();
    if (--hold->count_ == 0) emit hold->released();
}

} // namespace ostrel
