#include "backend/T4BackendClient.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

URLSession::Configuration T4BackendClient::defaultSessionConfiguration() {
    URLSession::Configuration configuration;
    configuration.timeoutIntervalForRequest = std::chrono::seconds(120);
    configuration.timeoutIntervalForResource = std::chrono::seconds(180);
    return configuration;
}

T4BackendClient::T4BackendClient(std::shared_ptr<BackendSessionProvider> provider, Clock* clock,
                                 URLSession::Configuration configuration)
    : session(configuration, clock), provider_(std::move(provider)) {}

T4BackendClient& T4BackendClient::shared() { return ServiceRegistry::instance().resolve<T4BackendClient>(); }

QCoro::Task<T4RefineResult> T4BackendClient::refine(T4CaptureBundle bundle, CancellationToken token) {
    auto posting = post<T4RefineResponseData>(QStringLiteral("/api/v1/prompt/refine"), bundle.makeRefineRequest(),
                                              std::move(token));
    const T4RefineResponseData data = co_await std::move(posting);
    co_return T4RefineResult::from(data);
}

} // namespace ostrel
