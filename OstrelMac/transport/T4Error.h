#pragma once
// The prompt-builder client's error. Header-only for the same reason as BackendError.

#include "transport/BackendError.h"

namespace ostrel {

class T4Error : public Error {
public:
    enum class Kind { invalidURL, server, invalidResponse };

    static T4Error invalidURL(QString text) { return T4Error(Kind::invalidURL, std::move(text), {}); }
    static T4Error server(BackendFailureContext context) { return T4Error(Kind::server, {}, std::move(context)); }
    static T4Error invalidResponse() { return T4Error(Kind::invalidResponse, {}, {}); }

    Kind kind() const { return kind_; }
    const QString& urlText() const { return urlText_; }
    const std::optional<BackendFailureContext>& context() const { return context_; }

private:
    T4Error(Kind kind, QString urlText, std::optional<BackendFailureContext> context)
        : kind_(kind), urlText_(std::move(urlText)), context_(std::move(context)) {
        switch (kind_) {
        case Kind::invalidURL:
            setDescription(QStringLiteral("T4: Invalid URL for ") + urlText_);
            break;
        case Kind::server:
            setDescription(QStringLiteral("T4: Server error ") + describeServerFailure(*context_));
            break;
        case Kind::invalidResponse:
            setDescription(QStringLiteral("T4: Invalid response from server"));
            break;
        }
    }

    Kind kind_;
    QString urlText_;
    std::optional<BackendFailureContext> context_;
};

} // namespace ostrel
