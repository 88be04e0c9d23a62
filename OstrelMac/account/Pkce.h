#pragma once
// Proof key for the browser sign-in: a random verifier kept by us, its S256 challenge sent along.

#include <QString>
#include <optional>

namespace ostrel::pkce {

// 64 random bytes from the system's secure generator, base64url without padding (86 characters).
QString generateVerifier();
// base64url(SHA-256(verifier)) without padding.
QString challenge(const QString& verifier);

} // namespace ostrel::pkce

namespace ostrel {
// The "exp" claim (seconds since 1970) of a JWT; nullopt when the text is no JWT with one, or
// the claim is no time between 1970 and the end of the year 9999.
std::optional<qint64> jwtExpiry(const QString& token);
} // namespace ostrel
