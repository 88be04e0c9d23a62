#pragma once
// Records of the hosted sign-in service as our client reads and keeps them.

#include "foundation/HTTPResponse.h"
#include "runtime/Error.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

// The service's user record. `raw` is the whole record as the service sent it, for readers of
// fields this type does not name.
struct AuthUser {
    QUuid id;
    std::optional<QString> email;
    QJsonObject userMetadata;
    QJsonObject appMetadata;
    QJsonObject raw;

    // Needs "id" as UUID text; "email", "user_metadata" and "app_metadata" are optional.
    static AuthUser fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    QJsonObject toJson(KeyCoding = KeyCoding::plain) const { return raw; }

    bool operator==(const AuthUser&) const = default;
};

// A signed-in session: the bearer token, the token that renews it, and when it expires.
struct AuthSession {
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // seconds since 1970-01-01 UTC
    QString refreshToken;
    AuthUser user;

    // The service's token reply ("access_token", "refresh_token", "user" required; "expires_at"
    // or else "expires_in" counted from `nowSeconds`). Times before 1970 or after the year 9999,
    // and negative lifetimes, are refused (DecodingError).
    static AuthSession fromTokenReply(const QJsonObject& object, qint64 nowSeconds);
    // The form this client stores.
    static AuthSession fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;

    bool operator==(const AuthSession&) const = default;
};

// Identity providers offered for the browser sign-in.
enum class OAuthProvider { apple, google };
constexpr auto enumText(OAuthProvider) {
    using enum OAuthProvider;
    return std::to_array<EnumCase<OAuthProvider>>({{apple, "apple"}, {google, "google"}});
}

// Which sessions a sign-out ends: all of the user's, this one only, or the others.
enum class SignOutScope { global, local, others };
constexpr auto enumText(SignOutScope) {
    using enum SignOutScope;
    return std::to_array<EnumCase<SignOutScope>>({{global, "global"}, {local, "local"}, {others, "others"}});
}

// Failures of the sign-in client other than transport errors (those are URLError).
class AuthError : public Error {
public:
    enum class Kind {
        sessionMissing,      // no session is stored
        pkceVerifierMissing, // a code arrived but no sign-in of ours is waiting for one
        invalidToken,        // a token that is not a JWT with an expiry
        invalidResponse,     // the service's reply could not be read
        storageFailed,       // the secret store refused to keep what a sign-in needs
        api,                 // the service answered with an error status
    };

    static AuthError sessionMissing();
    static AuthError pkceVerifierMissing();
    static AuthError invalidToken();
    static AuthError invalidResponse(const QString& detail);
    static AuthError storageFailed();
    // From an error reply: status, the service's error code and message.
    static AuthError api(const HTTPResponse& response, const QByteArray& body);

    Kind kind() const { return kind_; }
    // For `api`: the HTTP status, the service's error code ("session_not_found") and the reply.
    qint64 status() const { return response_.statusCode; }
    const std::optional<QString>& errorCode() const { return errorCode_; }
    const HTTPResponse& response() const { return response_; }

private:
    AuthError(Kind kind, QString description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    std::optional<QString> errorCode_;
    HTTPResponse response_;
};

} // namespace ostrel
