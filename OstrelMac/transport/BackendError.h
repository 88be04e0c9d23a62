#pragma once
// The backend client's error. Header-only: the user-facing error model, one layer below the
// client, recognises it without linking against the client's library.

#include "foundation/BackendFailureContext.h"
#include "runtime/Error.h"

#include <QString>
#include <optional>

namespace ostrel {

// "[" + code + "]: " + message, shared with T4Error's description.
inline QString describeServerFailure(const BackendFailureContext& context) {
    return QStringLiteral("[%1]: %2")
        .arg(QString::number(context.responseCode.value_or(context.httpStatus)),
             context.responseMessage.value_or(QStringLiteral("Unknown error")));
}

class BackendError : public Error {
public:
    enum class Kind { invalidURL, server, audioEncodingFailed, invalidResponse };

    static BackendError invalidURL(QString text) { return BackendError(Kind::invalidURL, std::move(text), {}); }
    static BackendError server(BackendFailureContext context) {
        return BackendError(Kind::server, {}, std::move(context));
    }
    static BackendError audioEncodingFailed() { return BackendError(Kind::audioEncodingFailed, {}, {}); }
    static BackendError invalidResponse() { return BackendError(Kind::invalidResponse, {}, {}); }

    Kind kind() const { return kind_; }
    // The text that failed to form a request URL (invalidURL).
    const QString& urlText() const { return urlText_; }
    // The failed reply (server).
    const std::optional<BackendFailureContext>& context() const { return context_; }

private:
    BackendError(Kind kind, QString urlText, std::optional<BackendFailureContext> context)
        : kind_(kind), urlText_(std::move(urlText)), context_(std::move(context)) {
        switch (kind_) {
        case Kind::invalidURL:
            setDescription(QStringLiteral("Invalid URL for endpoint: ") + urlText_);
            break;
        case Kind::server:
            setDescription(QStringLiteral("Server error ") + describeServerFailure(*context_));
            break;
        case Kind::audioEncodingFailed:
            setDescription(QStringLiteral("Failed to encode audio to WAV format"));
            break;
        case Kind::invalidResponse:
            setDescription(QStringLiteral("Invalid HTTP response from server"));
            break;
        }
    }

    Kind kind_;
    QString urlText_;
    std::optional<BackendFailureContext> context_;
};

// A build that names no backend URL for its channel ("OstrelBackendURL", or "OstrelBetaBackendURL"
// for a beta build, empty): calls fail with this before anything is sent.
class BackendNotConfiguredError : public Error {
public:
    explicit BackendNotConfiguredError(QString path)
        : Error(QStringLiteral("Backend is not configured (no backend URL in this build); cannot call ") + path),
          path_(std::move(path)) {}
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace ostrel
