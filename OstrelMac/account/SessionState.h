#pragma once
// The outcome of a session check: signed in (with the user), a passing failure that kept the
// check from an answer (with the error), or no usable session.

#include "account/AuthModels.h"

#include <exception>
#include <optional>

namespace ostrel {

struct SessionState {
    enum class Kind { authenticated, networkError, missing };

    Kind kind = Kind::missing;
    std::optional<AuthUser> user; // authenticated
    std::exception_ptr error;     // networkError

    static SessionState authenticated(AuthUser user) { return {Kind::authenticated, std::move(user), nullptr}; }
    static SessionState networkError(std::exception_ptr error) {
        return {Kind::networkError, std::nullopt, std::move(error)};
    }
    static SessionState missing() { return {}; }
};

} // namespace ostrel
