#pragma once
// One Quick Answer turn through the paper lane: the question is transcribed, the turn runner
// finds and fetches the places of the paper it refers to and asks the agent, and its events
// become the turn's presentation. The first non-empty answer text divides the turn: before it
// every failure hands the transcribed question back to the ordinary road (unless the
// conversation's own answerer owns the failure), after it the lane shows its own failure.

#include "backend/QAContext.h"
#include "backend/TranscriptionData.h"
#include "quickanswer/QAZoteroLaneAnswerer.h"
#include "quickanswer/QAZoteroLanePresentation.h"
#include "quickanswer/ZoteroLaneTurnRunner.h"
#include "runtime/Error.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;
class ZoteroLaneClient;

struct QAZoteroLaneExecutionContext {
    QUuid generation;
    ZoteroContextResponse snapshot;
    // None: the single-material path of the press snapshot's fresh target.
    std::optional<ZoteroLaneTurnWindow> window;
    QByteArray wavData;
    QList<AgentHistoryEntry> recentHistory; // at most 12, oldest first
    // Without a store nothing is shown or recorded.
    std::shared_ptr<HistoryStore> historyStore;
    bool shouldPresent = false;
    QString sessionID;
    QString conversationGroupID;
    QString turnID;
    std::optional<QAContext> qaContext;
    std::optional<QByteArray> audioWAVForHistory;
    std::optional<double> duration;
    // The conversation's own answerer, in place of the one-shot agent.
    std::optional<QAZoteroLaneAnswerer> answerer;
    QAZoteroLaneSurfaces surfaces;
};

struct QAZoteroLaneExecutionOutcome {
    enum class Kind {
        fallback,
        failedBeforeTranscription,
        completed,
        failedAfterFirstDelta,
        answererFailed,
        cancelled
    };
    Kind kind = Kind::completed;
    TranscriptionData transcription; // fallback
    QString stage;                   // fallback
    std::exception_ptr error;        // failedBeforeTranscription
};

// The lane's event stream ended without the agent's end.
class ZoteroLaneRoutingError : public Error {
public:
    enum class Kind { missingAgentTerminal };
    explicit ZoteroLaneRoutingError(Kind kind = Kind::missingAgentTerminal) : kind(kind) {}
    const Kind kind;
};

// The name of an error's case, for logs: never text the error carries from outside.
QString zoteroLaneErrorCaseName(const std::exception_ptr& error);
// The lane stage an error names; `otherwise` for errors that are not the lane's.
QString zoteroLaneStageName(const std::exception_ptr& error, const QString& otherwise);

struct QAZoteroLaneExecutor {
    QAZoteroLaneExecutionContext context;
    // The plug-in client and the one-shot agent; the shared ones when unset.
    ZoteroLaneClient* client = nullptr;
    std::function<AgentEventStream(AgentTurn)> defaultAgent;

    using Transcribe = std::function<QCoro::Task<TranscriptionData>(QByteArray audioWAV)>;
    // Main thread; asked before each event is handled.
    using IsCancelled = std::function<bool()>;

    // Never throws. Runs on the main thread; cancelling `token` ends the turn as cancelled.
    QCoro::Task<QAZoteroLaneExecutionOutcome> run(Transcribe transcribe, IsCancelled isCancelled,
                                                  std::function<void()> beforePresentation,
                                                  CancellationToken token = {}) const;
};

} // namespace ostrel
