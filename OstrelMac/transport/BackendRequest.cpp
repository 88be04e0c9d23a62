#include "transport/BackendRequest.h"

#include "foundation/BackendErrorParsing.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "transport/BackendError.h"
#include "transport/BackendUploadProgressDelegate.h"
#include "transport/T4Error.h"

namespace ostrel {

namespace {

[[noreturn]] void throwInvalidURL(BackendClientKind client, const QString& path) {
    if (client == BackendClientKind::promptBuilder) throw T4Error::invalidURL(path);
    throw BackendError::invalidURL(path);
}

[[noreturn]] void throwInvalidResponse(BackendClientKind client) {
    if (client == BackendClientKind::promptBuilder) throw T4Error::invalidResponse();
    throw BackendError::invalidResponse();
}

} // namespace

std::optional<QUrl> backendURL(const QString& baseURL, const QString& path) {
    QUrl url(baseURL + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

QUrl requireBackendURL(const BackendSessionProvider& provider, BackendClientKind client, const QString& path,
                       const QString& query) {
    const QString baseURL = provider.backendBaseURL();
    if (baseURL.isEmpty()) throw BackendNotConfiguredError(path);
    const std::optional<QUrl> url = backendURL(baseURL, path + query);
    if (!url) throwInvalidURL(client, path);
    return *url;
}

URLSession::Request backendPostRequest(QUrl url, Clock::Duration timeout) {
    URLSession::Request request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.timeoutInterval = timeout;
    return request;
}

void addBearerToken(URLSession::Request& request, const std::optional<QString>& token) {
    if (token) request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()});
}

void throwServerFailure(BackendClientKind client, BackendFailureContext context) {
    if (client == BackendClientKind::promptBuilder) throw T4Error::server(std::move(context));
    throw BackendError::server(std::move(context));
}

BackendFailureContext envelopeFailureContext(const QString& path, const HTTPResponse& response, qint64 code,
                                             const QString& message) {
    BackendFailureContext context;
    context.endpoint = path;
    context.httpStatus = response.statusCode;
    context.responseCode = code;
    context.responseMessage = message;
    context.requestID = BackendErrorParsing::headerValue(QStringLiteral("X-Request-ID"), response);
    if (!context.requestID) context.requestID = BackendErrorParsing::supportID(message);
    context.retryAfter = BackendErrorParsing::retryAfter(response);
    return context;
}

QCoro::Task<URLResponse> sendBackendRequest(URLSession& session, std::shared_ptr<BackendSessionProvider> provider,
                                            BackendRequestSpec spec) {
    if (!provider) provider = BackendSessionProvider::current();
    URLSession::Request request =
        backendPostRequest(requireBackendURL(*provider, spec.client, spec.path), spec.timeout);

    co_await mainActor();
    const std::optional<QString> token = co_await provider->currentAccessToken();
    addBearerToken(request, token);

    // An audio upload makes a body of megabytes: encode it off the main thread.
    request.body = co_await GlobalQueues::userInitiated().run(std::move(spec.encodeBody));

    URLSession::UploadProgress uploadProgress;
    if (spec.onProgress) {
        spec.onProgress(0.0);
        auto delegate = std::make_shared<BackendUploadProgressDelegate>(spec.onProgress);
        uploadProgress = [delegate](qint64 sent, qint64 expected) { delegate->didSendBodyData(sent, expected); };
    }
    URLResponse reply = co_await session.data(std::move(request), std::move(uploadProgress), spec.token);
    if (spec.onProgress) spec.onProgress(1.0);

    const qint64 status = reply.response.statusCode;
    if (status == 0) throwInvalidResponse(spec.client);
    if (status == 401) {
        co_await mainActor();
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kSessionExpiredNotification));
    }
    if (status != 200)
        throwServerFailure(spec.client, BackendErrorParsing::failureContext(spec.path, reply.response, reply.body));
    co_return reply;
}

} // namespace ostrel
