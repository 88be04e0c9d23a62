#pragma once
// The one retry rule of the turn's backend requests: only a rate-limited answer is asked again,
// after 5 s and then 15 s on the injected clock (three attempts in all); the server's Retry-After
// is not used. Every other failure, a third rate limit and a cancellation are thrown.

#include "recording/TurnErrorKinds.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <exception>
#include <functional>

namespace ostrel {

inline constexpr double rateLimitRetryDelays[2] = {5.0, 15.0};

// `attempt` gets the attempt number (0 for the first request) and builds its request afresh.
template <class T>
QCoro::Task<T> withRateLimitRetries(Clock& clock, CancellationToken token,
                                    std::function<QCoro::Task<T>(int attempt)> attempt) {
    for (int n = 0;; ++n) {
        std::exception_ptr failure;
        try {
            auto request = attempt(n);
            T value = co_await std::move(request);
            co_return value;
        } catch (...) {
            failure = std::current_exception();
        }
        if (n >= 2 || isCancellationError(failure) || !isRateLimitedError(failure)) std::rethrow_exception(failure);
        token.checkCancelled();
        auto wait = clock.sleep(Clock::fromSeconds(rateLimitRetryDelays[n]), token);
        co_await std::move(wait);
    }
}

} // namespace ostrel
