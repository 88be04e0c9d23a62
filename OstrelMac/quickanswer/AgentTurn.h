#pragma once
// One paper-lane question for an agent, and the events of its answer: the agent's session, the
// answer text in pieces, progress and approval requests of a provider, and the result. The
// answer arrives as an AgentEventStream; a reader that stops early stops the run.

#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ZoteroMaterialAssembler.h"
#include "runtime/AsyncChannel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>

namespace ostrel {

struct AgentTurn {
    QUuid generation;
    QString question;
    QList<ZoteroMaterialPackage> materials;
    QList<DocumentCandidate> documentCandidates;
    std::optional<ZoteroLaneIdentity> primaryDocumentIdentity;
    QList<AgentHistoryEntry> recentHistory;
};

struct AgentResult {
    QString text;
    std::optional<QString> sessionID;
    std::optional<qint64> durationMS;
    std::optional<double> totalCostUSD;

    // "text" always; the others only when present. Throws EncodingError for a non-finite cost.
    QJsonObject toJson() const;
    static AgentResult fromJson(const QJsonObject& object); // throws DecodingError

    friend bool operator==(const AgentResult&, const AgentResult&) = default;
};

struct AgentEvent {
    enum class Kind { sessionStarted, delta, providerProgress, providerApproval, done };
    Kind kind = Kind::delta;
    QString text;                                       // sessionStarted: the id; delta: the text
    QuickAnswerProgressEvent progress;                  // providerProgress
    std::optional<QuickAnswerApprovalRequest> approval; // providerApproval
    AgentResult result;                                 // done

    static AgentEvent sessionStarted(QString id) { return {Kind::sessionStarted, std::move(id), {}, {}, {}}; }
    static AgentEvent delta(QString text) { return {Kind::delta, std::move(text), {}, {}, {}}; }
    static AgentEvent providerProgress(QuickAnswerProgressEvent event) {
        return {Kind::providerProgress, {}, std::move(event), {}, {}};
    }
    static AgentEvent providerApproval(QuickAnswerApprovalRequest request) {
        return {Kind::providerApproval, {}, {}, std::move(request), {}};
    }
    static AgentEvent done(AgentResult result) { return {Kind::done, {}, {}, {}, std::move(result)}; }

    // One key, the case name, holding the payload: {"sessionStarted": {"id"}}, {"delta": {"_0"}},
    // {"providerProgress": {"_0"}}, {"providerApproval": {"_0"}}, {"done": {"_0"}}.
    QJsonObject toJson() const;
    // Throws DecodingError; an object naming not exactly one case fails with "Invalid number of
    // keys found, expected one.".
    static AgentEvent fromJson(const QJsonObject& object);

    friend bool operator==(const AgentEvent& a, const AgentEvent& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::sessionStarted:
        case Kind::delta:
            return a.text == b.text;
        case Kind::providerProgress:
            return a.progress == b.progress;
        case Kind::providerApproval:
            return a.approval == b.approval;
        case Kind::done:
            return a.result == b.result;
        }
        return false;
    }
};

// The events of one agent run, read by one consumer on any thread. Copies share the stream; when
// the consumer cancels it, or the last copy goes while the run has not ended, the run is
// cancelled.
class AgentEventStream {
public:
    // A stream its producer fills; `onStop` runs once when the consumer stops before the end.
    AgentEventStream(AsyncChannel<AgentEvent> channel, std::function<void()> onStop);
    // A stream that ends at once with `error`.
    static AgentEventStream failing(std::exception_ptr error);

    // The next event; nullopt after a normal end. Rethrows the run's error.
    AsyncChannel<AgentEvent>::NextAwaiter next() const { return channel_.next(); }
    // The consumer stops reading: the run is cancelled.
    void cancel() const;

private:
    struct Stopper {
        AsyncChannel<AgentEvent> channel;
        std::function<void()> onStop;
        std::atomic<bool> stopped{false};
        void stop();
        ~Stopper() { stop(); }
    };
    AsyncChannel<AgentEvent> channel_;
    std::shared_ptr<Stopper> stopper_;
};

} // namespace ostrel
