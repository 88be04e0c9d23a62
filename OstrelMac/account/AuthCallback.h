#pragma once
// What the sign-in callback URL ("ostrel://auth/callback") carries: a code to exchange, or a
// token pair in the fragment or the query. Read from the URL's text as received.

#include <QString>
#include <optional>

namespace ostrel {

struct AuthCallback {
    struct Tokens {
        QString accessToken;
        QString refreshToken;
        bool operator==(const Tokens&) const = default;
    };

    // The query's first "code" with a value that decodes.
    std::optional<QString> code;
    // From the fragment when the text has one (the query is then not read for tokens), else the
    // query's first "access_token" and "refresh_token". Values that do not decode are dropped.
    std::optional<Tokens> tokens;

    bool operator==(const AuthCallback&) const = default;

    // Nullopt for any URL but our callback (another scheme, host or path, a port, user info).
    static std::optional<AuthCallback> parse(const QString& callback);
};

} // namespace ostrel
