#pragma once
// The backend client: one shared object whose session carries every backend call. The generic
// JSON POST lives here (performRequest), with the ready-made calls built on it: the end of a
// dictation session, the two transcription calls, and the material event sender.
//
//   auto data = co_await BackendManager::shared().performRequest<TranscriptionData>(
//       QStringLiteral("/api/transcribe"), request, [](double f) { ... });
//
// Calls may be made from any thread with an executor and may overlap; the caller resumes on
// its own thread. Cancelling the token aborts the exchange with URLError "cancelled".

#include "backend/BackendResult.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEventSending.h"
#include "backend/QAContext.h"
#include "backend/QAStreamReceiving.h"
#include "backend/QATurnEnvelopeBox.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "backend/QuickAnswerStreamRecords.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "transport/BackendError.h"
#include "transport/BackendRequest.h"
#include "transport/BackendSessionProvider.h"
#include "transport/URLSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct MemoryPacket;       // backend/MemoryPacket.h
struct OrganizerOutput;    // backend/OrganizerOutput.h
class PreparedRequestBody; // transport/PreparedRequestBody.h

class BackendManager : public ObservableObject, public DictalineMaterialEventSending {
public:
    // Request 60 s, resource 240 s.
    static URLSession::Configuration defaultSessionConfiguration();

    // Without a provider the installed one is asked at each call; without a clock, the
    // process clock.
    explicit BackendManager(std::shared_ptr<BackendSessionProvider> provider = nullptr, Clock* clock = nullptr,
                            URLSession::Configuration configuration = defaultSessionConfiguration());
    ~BackendManager() override;

    // Made on first use, on the main thread's side; kept for the life of the process.
    static BackendManager& shared();

    // Set false by the termination handler; nothing else reads it.
    Published<bool> isConnected{this, false};
    URLSession session;

    // The request time-out of a path, compared exactly: 120 s for the transcription and prompt
    // refine, 180 s for the attention turn stream and answer, 60 s for everything else.
    static Clock::Duration requestTimeout(const QString& path);

    // POSTs `body` to base URL + `path` and returns the reply envelope's data. Throws
    // BackendError (invalidURL, invalidResponse, server), BackendNotConfiguredError, the
    // encoder's or decoder's error, or URLError. A 401 posts "com.ostrel.sessionExpired" first.
    template <class Reply, class Request>
    QCoro::Task<Reply> performRequest(QString path, Request body, BackendProgressHandler onProgress = {},
                                      CancellationToken token = {}) {
        BackendRequestSpec spec;
        spec.client = BackendClientKind::backend;
        spec.path = path;
        spec.timeout = requestTimeout(path);
        spec.encodeBody = [body = std::move(body)] { return encodeBackendBody(body); };
        spec.onProgress = std::move(onProgress);
        spec.token = std::move(token);
        return onMain([this, provider = provider_, spec = std::move(spec)]() mutable {
            return performBackendRequest<Reply>(session, std::move(provider), std::move(spec));
        });
    }

    // Tells the backend a dictation session is over. Best effort: never fails, never retries,
    // posts nothing (not even on 401).
    QCoro::Task<void> endDictalineSession(QString sessionID);

    // Sends a dictation's scene ahead of its transcription, under the prefetch's id.
    QCoro::Task<DictalineScenePrefetchResponse> prefetchDictalineScene(DictalineScenePrefetchRequest request,
                                                                       CancellationToken token = {});

    // Transcribes the active materials of a session without audio.
    QCoro::Task<TranscriptionData> transcribeMaterialsOnly(QString sessionID, QList<QString> activeMaterialIDs,
                                                           std::optional<DictalineContext> context);

    // Transcribes a WAV recording. `completion` is called exactly once, with the transcript or
    // the mapped error, on the thread that ran the request (not necessarily the main thread).
    QCoro::Task<void> transcribe(QByteArray audioData, bool audioEncodingFailed,
                                 std::function<void(BackendResult)> completion);

    QCoro::Task<std::optional<DictalineMaterialEventResponse>>
    sendMaterialEvent(DictalineMaterialEventRequest event) override;

    // Organizes one memory through "/api/memory/organize" with the user's current locale.
    // Defined by the history library, which owns the records; throws as performRequest.
    QCoro::Task<OrganizerOutput> organizeMemory(const MemoryPacket& packet, std::optional<QString> windowImageBase64);

    // The Quick Answer streams (server-sent events). Each drives `streamVM` and the handlers on
    // the main thread, one event at a time in stream order, and returns once the stream ended
    // (the view model was told); it throws BackendError, BackendNotConfiguredError, the
    // encoder's error or URLError (a cancelled token ends the transfer with "cancelled"). A 401
    // posts "com.ostrel.sessionExpired" first. The caller keeps what it passes; a view model
    // destroyed meanwhile is left alone. Null handlers and envelope are allowed.
    using TranscriptHandler = std::function<void(const QString& transcript)>;
    using MetaHandler = std::function<void(const QuickAnswerAttentionMeta& meta)>;

    QCoro::Task<void> streamQuickAnswerAttentionTurn(QuickAnswerAttentionTurnRequest request,
                                                     QAStreamReceiving* streamVM, TranscriptHandler onTranscript,
                                                     MetaHandler onMeta, std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                     CancellationToken token = {});
    // `preparedBody`, when given, is the bundle's body already being encoded.
    QCoro::Task<void> streamQuickAnswerAttention(QuickAnswerAttentionBundle bundle, QAStreamReceiving* streamVM,
                                                 MetaHandler onMeta, QString answerModelTier,
                                                 std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                 CancellationToken token = {},
                                                 std::shared_ptr<PreparedRequestBody> preparedBody = {});
    QCoro::Task<void> streamQuickAnswer(QString question, std::optional<QAContext> context, QAStreamReceiving* streamVM,
                                        CancellationToken token = {});
    // Answers a stored question again from its evidence.
    QCoro::Task<void> streamQuickAnswerReanswer(QuickAnswerReanswerRequest request, QAStreamReceiving* streamVM,
                                                CancellationToken token = {});

    // The body of "/api/qa/stream" for a question and its context.
    static QAHTTPRequest makeQAHTTPRequest(const QString& question, const std::optional<QAContext>& context);

    // The lines of a failed streaming reply joined with "\n" (no newline at the end), as
    // UTF-8. `lines` is any source whose next() is awaited for a std::optional<QString> until
    // it is exhausted (an AsyncChannel<QString>); its error propagates.
    template <class LineSource>
    static QCoro::Task<QByteArray> collectBody(LineSource lines) {
        QString text;
        while (std::optional<QString> line = co_await lines.next()) {
            if (!text.isEmpty()) text += QLatin1Char('\n');
            text += *line;
        }
        co_return text.toUtf8();
    }

private:
    QCoro::Task<void> sendSessionEnd(QString sessionID);

    std::shared_ptr<BackendSessionProvider> provider_;
};

} // namespace ostrel
