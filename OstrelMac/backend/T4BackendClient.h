#pragma once
// The prompt builder's backend client: the same conventions as BackendManager, on a session of
// its own with longer time-outs (120 s per request whatever the path, 180 s in all), failing
// with T4Error. Never reports upload progress.

#include "backend/T4CaptureBundle.h"
#include "backend/T4RefineResponseData.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "transport/BackendRequest.h"
#include "transport/BackendSessionProvider.h"
#include "transport/T4Error.h"
#include "transport/URLSession.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace ostrel {

class T4BackendClient {
public:
    static constexpr std::chrono::seconds kRequestTimeout{120};

    // Request 120 s, resource 180 s.
    static URLSession::Configuration defaultSessionConfiguration();

    explicit T4BackendClient(std::shared_ptr<BackendSessionProvider> provider = nullptr, Clock* clock = nullptr,
                             URLSession::Configuration configuration = defaultSessionConfiguration());

    static T4BackendClient& shared();

    URLSession session;

    // POSTs `body` to base URL + `path` and returns the reply envelope's data. Throws T4Error
    // (invalidURL, invalidResponse, server), BackendNotConfiguredError, the encoder's or
    // decoder's error, or URLError. A 401 posts "com.ostrel.sessionExpired" first.
    template <class Reply, class Request>
    QCoro::Task<Reply> post(QString path, Request body, CancellationToken token = {}) {
        BackendRequestSpec spec;
        spec.client = BackendClientKind::promptBuilder;
        spec.path = path;
        spec.timeout = kRequestTimeout;
        spec.encodeBody = [body = std::move(body)] { return encodeBackendBody(body); };
        spec.token = std::move(token);
        return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
            return performBackendRequest<Reply>(session, std::move(provider), std::move(spec));
        });
    }

    // Sends the capture to "/api/v1/prompt/refine".
    QCoro::Task<T4RefineResult> refine(T4CaptureBundle bundle, CancellationToken token = {});

private:
    std::shared_ptr<BackendSessionProvider> provider_;
};

} // namespace ostrel
