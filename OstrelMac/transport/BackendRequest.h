#pragma once
// The request routine both backend clients share: base URL + path, "Content-Type" and the
// bearer token, the body with snake_case keys, the upload progress, and the checks of the HTTP
// status and the reply envelope. BackendManager and T4BackendClient differ only in their
// session, their time-outs and the error type they throw (BackendError or T4Error).

#include "foundation/BackendFailureContext.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Task.h"
#include "runtime/json/OrderedJsonWriter.h"
#include "runtime/json/RecordCoding.h"
#include "transport/APIResponse.h"
#include "transport/BackendSessionProvider.h"
#include "transport/URLSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// Called with 0.0 before an upload, the fraction sent as it goes, and 1.0 once the reply is in
// (not after a transport failure). Called wherever the transfer runs; a handler that changes the
// user interface hops to the main actor itself.
using BackendProgressHandler = std::function<void(double fraction)>;

// Whose errors a failure becomes.
enum class BackendClientKind { backend, promptBuilder };

struct BackendRequestSpec {
    BackendClientKind client = BackendClientKind::backend;
    QString path;
    Clock::Duration timeout = std::chrono::seconds(60);
    std::function<QByteArray()> encodeBody; // throws the encoder's error
    BackendProgressHandler onProgress;      // empty: no progress reports
    CancellationToken token;
};

// base URL + path as a URL that can be requested: it must parse strictly and be absolute.
std::optional<QUrl> backendURL(const QString& baseURL, const QString& path);

// The provider's base URL + path + query. Throws BackendNotConfiguredError (no base URL) or the
// client's invalidURL naming the path.
QUrl requireBackendURL(const BackendSessionProvider& provider, BackendClientKind client, const QString& path,
                       const QString& query = {});

// A JSON POST to `url` with its own time-out; the token and the body come later.
URLSession::Request backendPostRequest(QUrl url, Clock::Duration timeout);
// "Authorization: Bearer <token>" when there is a token.
void addBearerToken(URLSession::Request& request, const std::optional<QString>& token);

// A record's JSON body, keys converted to snake_case.
template <json::EncodableRecord Record>
QByteArray encodeBackendBody(const Record& record) {
    // Not QJsonDocument: its writer takes milliseconds over the megabytes of base64 a turn carries.
    OrderedJsonWriter writer;
    writer.value(record.toJson(KeyCoding::backend));
    return writer.take();
}

// Everything up to the status check: returns a 200 reply, or throws BackendNotConfiguredError,
// the client's invalidURL / invalidResponse / server error (a 401 posts the session expiry
// first), the encoder's error or URLError. A null provider means the installed one.
QCoro::Task<URLResponse> sendBackendRequest(URLSession& session, std::shared_ptr<BackendSessionProvider> provider,
                                            BackendRequestSpec spec);

// The failure of a 200 reply whose envelope is not a success.
BackendFailureContext envelopeFailureContext(const QString& path, const HTTPResponse& response, qint64 code,
                                             const QString& message);

[[noreturn]] void throwServerFailure(BackendClientKind client, BackendFailureContext context);

// The envelope's data of a 200 reply. A body that does not decode throws the decoder's error;
// a code other than 200, or no data, throws the client's server error.
template <class Reply>
Reply decodeBackendReply(BackendClientKind client, const QString& path, const URLResponse& reply) {
    APIResponse<Reply> envelope = APIResponse<Reply>::fromBody(reply.body);
    if (envelope.isSuccess()) return std::move(*envelope.data);
    throwServerFailure(client, envelopeFailureContext(path, reply.response, envelope.code, envelope.message));
}

// One whole call: send, then decode the envelope. The routine works on the main thread: clients
// start it there with onMain(), which hands the outcome back to the caller's thread.
template <class Reply>
QCoro::Task<Reply> performBackendRequest(URLSession& session, std::shared_ptr<BackendSessionProvider> provider,
                                         BackendRequestSpec spec) {
    const BackendClientKind client = spec.client;
    const QString path = spec.path;
    const URLResponse reply = co_await sendBackendRequest(session, std::move(provider), std::move(spec));
    co_return decodeBackendReply<Reply>(client, path, reply);
}

} // namespace ostrel
