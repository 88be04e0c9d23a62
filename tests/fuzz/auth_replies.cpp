// Any body from the sign-in service, read as its token reply, its user reply and an error reply,
// and any text as a bearer token: each gives its record, a decoding error or nothing, and a
// session read from a token reply is stored and read back the same.
#include "FuzzInput.h"
#include "account/AuthModels.h"
#include "account/Pkce.h"
#include "foundation/HTTPResponse.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonDocument>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::view(data, size).toByteArray();
    const qint64 now = 1'800'000'000;

    HTTPResponse response;
    response.statusCode = size > 0 ? 400 + data[0] % 200 : 401;
    const AuthError error = AuthError::api(response, body);
    fuzz::check(error.kind() == AuthError::Kind::api && error.status() == response.statusCode,
                "an error reply lost its status");
    fuzz::check(!error.description().isEmpty(), "an error reply has no description");

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        try {
            const AuthSession session = AuthSession::fromTokenReply(object, now);
            fuzz::check(AuthSession::fromJson(session.toJson()) == session, "a stored session reads back otherwise");
        } catch (const DecodingError&) {
        } catch (const EncodingError&) {
        }
        try {
            const AuthUser user = AuthUser::fromJson(object);
            fuzz::check(!user.id.isNull() && user.raw == object, "a user read without its id or record");
        } catch (const DecodingError&) {
        }
    }

    // The token text as a callback or a stored session hands it over.
    const QString token = QString::fromUtf8(body);
    if (const std::optional<qint64> expiry = jwtExpiry(token)) {
        fuzz::check(token.count(QLatin1Char('.')) == 2, "an expiry read from a text that is no JWT");
        (void)(*expiry - now); // the sign-in compares it with the clock
    }
    return 0;
}
