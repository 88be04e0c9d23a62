#pragma once
// How the turn roads tell a failed request apart: a cancellation ends quietly, a rate limit is
// retried, everything else fails the turn.

#include "foundation/URLError.h"
#include "foundation/UserFacingError.h"
#include "runtime/Error.h"

#include <exception>

namespace ostrel {

inline bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const URLError& e) {
        return e.isCancelled();
    } catch (...) {
        return false;
    }
}

inline bool isRateLimitedError(const std::exception_ptr& error) {
    const auto mapped = MappedUserFacingError::fromError(error);
    return mapped && mapped->error.kind() == UserFacingError::Kind::rateLimited;
}

} // namespace ostrel
