#include "platform/Accessibility.h"

namespace ostrel {

Accessibility::~Accessibility() { trustPoll_.cancel(); }

void Accessibility::startTrustPolling(Clock::Duration interval) {
    trustPoll_.cancel();
    lastTrust_ = isProcessTrusted();
    trustPoll_ = Clock::shared().every(interval, this, [this] {
        const bool trusted = isProcessTrusted();
        if (lastTrust_ == trusted) return;
        lastTrust_ = trusted;
        emit trustChanged(trusted);
    });
}

void Accessibility::stopTrustPolling() {
    trustPoll_.cancel();
    trustPoll_ = {};
}

} // namespace ostrel
