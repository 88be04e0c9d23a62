#pragma once
// One paper-lane turn, from the recorded question to the agent's answer: the transcription (given
// out before anything else can fail, so the question is never lost), then either the planned path
// (a fresh context beside the transcription, the attention timeline, every paper's labels, the
// referent plan and the materials within the lane's budget) or, without a turn window, the one
// fresh target of the press snapshot; the conversation's document claim; and the agent run, whose
// events are passed on unchanged. Every outside effect is an injected action.

#include "backend/TranscriptionData.h"
#include "quickanswer/AgentTurn.h"
#include "quickanswer/ZoteroMaterialAssembler.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct ZoteroLaneTurnWindow {
    qint64 turnBeginEpochMs = 0;
    qint64 turnEndEpochMs = 0;

    QJsonObject toJson() const;
    static ZoteroLaneTurnWindow fromJson(const QJsonObject& object); // throws DecodingError
    friend bool operator==(const ZoteroLaneTurnWindow&, const ZoteroLaneTurnWindow&) = default;
};

struct ZoteroLaneTurnInput {
    QUuid generation;
    QByteArray audioWAV;
    ZoteroContextResponse snapshot;
    std::optional<ZoteroLaneTurnWindow> window; // none: the single-material path
    QList<AgentHistoryEntry> recentHistory;
};

struct ZoteroLaneTurnEvent {
    enum class Kind { transcribed, bundleReady, packageReady, agent };
    Kind kind = Kind::transcribed;
    TranscriptionData transcription; // transcribed
    ZoteroMaterialBundle bundle;     // bundleReady
    ZoteroMaterialPackage package;   // packageReady
    AgentEvent agentEvent;           // agent
};

// The events of one run for one consumer. When the consumer cancels, or the last copy goes while
// the run still works, the run is cancelled (and with it the agent run).
class ZoteroLaneTurnRun {
public:
    ZoteroLaneTurnRun(AsyncChannel<ZoteroLaneTurnEvent> channel, TaskHandle<void> task);

    // The next event; nullopt after a normal end. Rethrows the run's error.
    AsyncChannel<ZoteroLaneTurnEvent>::NextAwaiter next() const { return channel_.next(); }
    void cancel() const;

private:
    struct Stopper {
        AsyncChannel<ZoteroLaneTurnEvent> channel;
        std::optional<TaskHandle<void>> task;
        void stop() const;
        ~Stopper() { stop(); }
    };
    AsyncChannel<ZoteroLaneTurnEvent> channel_;
    std::shared_ptr<Stopper> stopper_;
};

struct ZoteroLaneTurnRunner {
    static constexpr qint64 freshTargetMaxAgeMs = 8000;
    static ZoteroMaterialBudget laneBudget() { return {6, 4, 3 * 1024 * 1024, 3, 2.5}; }

    std::function<QCoro::Task<TranscriptionData>(QByteArray audioWAV, CancellationToken)> transcribe;
    std::function<QCoro::Task<ZoteroResolveResponse>(ZoteroLaneIdentity, ZoteroLaneTarget, CancellationToken)> resolve;
    std::function<QCoro::Task<ZoteroCropResponse>(ZoteroLaneIdentity, ZoteroCropRequest, CancellationToken)> crop;
    // The planned path's four; a window without one of them is a broken contract.
    std::function<QCoro::Task<ZoteroContextResponse>(qint64 beginEpochMs, qint64 endEpochMs, CancellationToken)>
        fetchContext;
    std::function<QCoro::Task<ZoteroLabelsResponse>(ZoteroLaneIdentity, CancellationToken)> fetchLabels;
    std::function<QCoro::Task<ZoteroCropResponse>(DocumentCandidate, qint64 pageIndex, CancellationToken)> page;
    std::function<QCoro::Task<ZoteroStructureResponse>(DocumentCandidate, CancellationToken)> structure;
    // The conversation's document: the one it is bound to, else the first of the two offered.
    std::function<QCoro::Task<std::optional<ZoteroLaneIdentity>>(std::optional<ZoteroLaneIdentity> snapshot,
                                                                 std::optional<ZoteroLaneIdentity> candidate)>
        claimPrimaryDocumentIdentity;
    std::function<AgentEventStream(AgentTurn)> streamAgent;
    Clock* clock = nullptr; // the assembler's; the process clock when null

    // Starts the run on the main loop and returns its events at once.
    ZoteroLaneTurnRun run(ZoteroLaneTurnInput input) const;

private:
    QCoro::Task<void> runTurn(ZoteroLaneTurnInput input, AsyncChannel<ZoteroLaneTurnEvent> out,
                              CancellationToken token) const;
    QCoro::Task<void> plannedPath(ZoteroLaneTurnInput input, AsyncChannel<ZoteroLaneTurnEvent> out,
                                  CancellationToken token) const;
    QCoro::Task<void> singleMaterialPath(ZoteroLaneTurnInput input, AsyncChannel<ZoteroLaneTurnEvent> out,
                                         CancellationToken token) const;
    QCoro::Task<void> runAgent(AgentTurn turn, AsyncChannel<ZoteroLaneTurnEvent> out, CancellationToken token) const;
};

} // namespace ostrel
