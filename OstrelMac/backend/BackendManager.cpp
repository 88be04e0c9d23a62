#include "backend/BackendManager.h"

#include "foundation/UserFacingError.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel {

namespace {

const QString kTranscribePath = QStringLiteral("/api/transcribe");
const QString kMaterialsPath = QStringLiteral("/api/dictaline/materials");
const QString kSessionEndPath = QStringLiteral("/api/dictaline/session/end");

// Only the mapped error; a cancellation maps to nothing and leaves the result empty.
BackendResult failedResult(const std::exception_ptr& error) {
    BackendResult result;
    result.mappedError = MappedUserFacingError::fromError(error);
    return result;
}

} // namespace

URLSession::Configuration BackendManager::defaultSessionConfiguration() {
    URLSession::Configuration configuration;
    configuration.timeoutIntervalForRequest = std::chrono::seconds(60);
    configuration.timeoutIntervalForResource = std::chrono::seconds(240);
    return configuration;
}

BackendManager::BackendManager(std::shared_ptr<BackendSessionProvider> provider, Clock* clock,
                               URLSession::Configuration configuration)
    : session(configuration, clock), provider_(std::move(provider)) {}

BackendManager::~BackendManager() = default;

BackendManager& BackendManager::shared() {
    return ServiceRegistry::instance().resolve<BackendManager>([] {
        auto manager = std::make_shared<BackendManager>();
        // Its published state belongs to the main thread, whoever asked first.
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    });
}

Clock::Duration BackendManager::requestTimeout(const QString& path) {
    using std::chrono::seconds;
    if (path == QLatin1String("/api/transcribe") || path == QLatin1String("/api/v1/prompt/refine")) return seconds(120);
    if (path == QLatin1String("/api/quickanswer/attention/turn/stream") ||
        path == QLatin1String("/api/quickanswer/attention/answer"))
        return seconds(180);
    return seconds(60);
}

QCoro::Task<void> BackendManager::endDictalineSession(QString sessionID) {
    return onMain([this, sessionID = std::move(sessionID)]() mutable { return sendSessionEnd(std::move(sessionID)); });
}

QCoro::Task<DictalineScenePrefetchResponse>
BackendManager::prefetchDictalineScene(DictalineScenePrefetchRequest request, CancellationToken token) {
    return performRequest<DictalineScenePrefetchResponse>(QStringLiteral("/api/dictaline/scene/prefetch"),
                                                          std::move(request), {}, std::move(token));
}

QCoro::Task<void> BackendManager::sendSessionEnd(QString sessionID) {
    try {
        const std::shared_ptr<BackendSessionProvider> provider =
            provider_ ? provider_ : BackendSessionProvider::current();
        const std::optional<QUrl> url = backendURL(provider->backendBaseURL(), kSessionEndPath);
        if (!url) co_return;

        URLSession::Request request = backendPostRequest(*url, std::chrono::seconds(60));

        const std::optional<QString> token = co_await provider->currentAccessToken();
        addBearerToken(request, token);
        request.body =
            QJsonDocument(QJsonObject{{QStringLiteral("session_id"), sessionID}}).toJson(QJsonDocument::Compact);

        // The status is of no interest: the backend closes the session on its own in the end.
        (void)co_await session.data(std::move(request));
    } catch (...) {
        logFailure("dictation session end");
    }
}

QCoro::Task<TranscriptionData> BackendManager::transcribeMaterialsOnly(QString sessionID,
                                                                       QList<QString> activeMaterialIDs,
                                                                       std::optional<DictalineContext> context) {
    TranscribeRequest request;
    request.polish = false;
    request.sessionID = std::move(sessionID);
    if (!activeMaterialIDs.isEmpty()) request.activeMaterialIDs = std::move(activeMaterialIDs);
    request.context = std::move(context);
    request.inputMode = DictalineTranscribeInputMode::materialsOnly;
    request.clientCapabilities = QList<DictalineClientCapability>{DictalineClientCapability::materialsOnlyV1};
    co_return co_await performRequest<TranscriptionData>(kTranscribePath, std::move(request));
}

QCoro::Task<void> BackendManager::transcribe(QByteArray audioData, bool audioEncodingFailed,
                                             std::function<void(BackendResult)> completion) {
    if (audioEncodingFailed) {
        completion(failedResult(std::make_exception_ptr(BackendError::audioEncodingFailed())));
        co_return;
    }

    TranscribeRequest request;
    request.audioData = QString::fromLatin1(audioData.toBase64());
    request.polish = true;
    request.context = DictalineContext::make(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    request.inputMode = DictalineTranscribeInputMode::audio;
    request.clientCapabilities = QList<DictalineClientCapability>{DictalineClientCapability::materialsOnlyV1};

    BackendResult result;
    try {
        const TranscriptionData data = co_await performRequest<TranscriptionData>(kTranscribePath, std::move(request));
        result.transcript = data.text;
    } catch (...) {
        result = failedResult(std::current_exception());
    }
    completion(std::move(result));
}

QCoro::Task<std::optional<DictalineMaterialEventResponse>>
BackendManager::sendMaterialEvent(DictalineMaterialEventRequest event) {
    co_return co_await performRequest<DictalineMaterialEventResponse>(kMaterialsPath, std::move(event));
}

} // namespace ostrel
