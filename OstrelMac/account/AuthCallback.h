#pragma once
// What the sign-in callback URL ("ostrel://auth/callback") carries: a code to exchange, and
// whether it names any token. Read from the URL's text as received.

#include <QString>
#include <optional>

namespace ostrel {

struct AuthCallback {
    // The query's first "code" with a value that decodes.
    std::optional<QString> code;
    // Whether the query or the fragment names a token (access, refresh, provider or id), encoded
    // or not. Such a callback is never taken: tokens prove nothing about who asked for them.
    bool carriesTokens = false;

    bool operator==(const AuthCallback&) const = default;

    // Nullopt for any URL but our callback (another scheme, host or path, a port, user info).
    static std::optional<AuthCallback> parse(const QString& callback);
};

} // namespace ostrel
