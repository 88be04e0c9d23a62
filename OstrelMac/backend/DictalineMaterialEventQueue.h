#pragma once
// The one sender of dictation material events. Events wait a short debounce, a newer event
// replaces an older one covering the same thing, the same content is never sent twice, a
// session sends at most a fixed number of events, one material has at most one upload in
// flight, and whatever a caller discards (a material, a session, everything) is forgotten,
// answers that arrive later included. Failed uploads vanish: no retry, no report.
//
//   auto& queue = DictalineMaterialEventQueue::shared();
//   queue.activateSession(sessionID);
//   queue.enqueue(event, DictalineMaterialEventCoalescing::stableMaterial(revision), onProcessed);
//   co_await queue.flush(sessionID, 250'000'000);
//
// Main-thread confined; every operation but flush is synchronous.

#include "backend/DictalineMaterialEvent.h"
#include "backend/DictalineMaterialEventSending.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class UserDefaults;

struct DictalineMaterialEventUploadPolicy {
    static inline const QString enabledKey =
        QStringLiteral("dictaline.materialEvents.selectedTextRealtimeUploadEnabled");

    // When false no event of any type is accepted.
    bool realtimeSelectedTextUploadEnabled = true;
    // The most events sent for one session ID (per discard cycle of that session).
    qint64 maxSelectedTextEventsPerSession = 30;

    // The switch from the standard user defaults (on when the key holds no value); limit 30.
    static DictalineMaterialEventUploadPolicy current();
    static DictalineMaterialEventUploadPolicy current(const UserDefaults& defaults);

    friend bool operator==(const DictalineMaterialEventUploadPolicy&,
                           const DictalineMaterialEventUploadPolicy&) = default;
};

// How an event replaces earlier ones.
struct DictalineMaterialEventCoalescing {
    enum class Kind {
        stableMaterial, // one revision of one material; a newer revision replaces an older one
        legacyScope,    // replaces an earlier event of the same session, type and window
    };
    Kind kind = Kind::legacyScope;
    quint64 revision = 0; // stableMaterial only

    static DictalineMaterialEventCoalescing stableMaterial(quint64 revision) {
        return {Kind::stableMaterial, revision};
    }
    static DictalineMaterialEventCoalescing legacyScope() { return {Kind::legacyScope, 0}; }
    bool isStableMaterial() const { return kind == Kind::stableMaterial; }

    friend bool operator==(const DictalineMaterialEventCoalescing&, const DictalineMaterialEventCoalescing&) = default;
};

// Collapses every run of white space and line breaks to one space, without leading or trailing
// space; absent text gives "".
QString collapsedWhitespace(const std::optional<QString>& text);

class DictalineMaterialEventQueue {
public:
    // Receives the accepted event and the backend's answer, on the main thread; the upload
    // counts as finished (for flush) only when it has returned. What it throws is logged and dropped.
    using OnProcessed = std::function<QCoro::Task<void>(DictalineMaterialEventRequest, DictalineMaterialEventResponse)>;

    struct SubmissionEpoch {
        quint64 sessionGeneration = 0;
        quint64 queueGeneration = 0;
        friend bool operator==(const SubmissionEpoch&, const SubmissionEpoch&) = default;
    };

    struct PendingEvent {
        DictalineMaterialEventRequest event;
        QString fingerprint;
        QString materialKey;
        quint64 revision = 0;
        quint64 sessionGeneration = 0;
        quint64 queueGeneration = 0;
        DictalineMaterialEventCoalescing coalescing;
        std::optional<TaskHandle<void>> task;
        OnProcessed onProcessed;
        bool isReady = false; // debounce over, waiting for the material's upload in flight

        SubmissionEpoch epoch() const { return {sessionGeneration, queueGeneration}; }
    };

    static constexpr quint64 sharedDebounceNanoseconds = 350'000'000;

    // Without a clock, the process clock.
    DictalineMaterialEventQueue(std::shared_ptr<DictalineMaterialEventSending> client, quint64 debounceNanoseconds,
                                DictalineMaterialEventUploadPolicy policy, Clock* clock = nullptr);
    ~DictalineMaterialEventQueue();
    DictalineMaterialEventQueue(const DictalineMaterialEventQueue&) = delete;
    DictalineMaterialEventQueue& operator=(const DictalineMaterialEventQueue&) = delete;

    // Made on first use with the shared backend client, 350 ms and the policy read then (it
    // holds for the life of the process).
    static DictalineMaterialEventQueue& shared();

    // Registers a new session at generation 0, or makes a discarded one accept events again
    // (its older events and uploads stay stale).
    void activateSession(const QString& sessionID);

    // Accepts the event for upload after the debounce, or drops it silently (switched off,
    // discarded session, duplicate content, revision not newer than the latest).
    void enqueue(DictalineMaterialEventRequest event, DictalineMaterialEventCoalescing coalescing,
                 OnProcessed onProcessed = {});

    // Sends the session's pending events now and returns when its uploads and their callbacks
    // are done, or when the time limit has passed. Never fails.
    QCoro::Task<void> flush(QString sessionID, quint64 timeoutNanoseconds);

    // Forgets one material in one session, or with no session in every session; the same
    // content may be sent again later.
    void discardMaterial(const QString& materialID, const std::optional<QString>& sessionID);

    // Forgets one session (its generation is raised and it refuses events until activated
    // again), or with no session everything.
    void discardSession(const std::optional<QString>& sessionID);

    static QString materialKey(const DictalineMaterialEventRequest& event);
    static QString legacyScopeKey(const DictalineMaterialEventRequest& event);
    static QString fingerprint(const DictalineMaterialEventRequest& event,
                               const DictalineMaterialEventCoalescing& coalescing);
    static QString sessionGenerationKey(const QString& sessionID, quint64 queueGeneration, quint64 sessionGeneration);

    const DictalineMaterialEventUploadPolicy& policy() const { return policy_; }

private:
    QCoro::Task<void> submit(QString scopeKey, QString fingerprint, quint64 revision,
                             DictalineMaterialEventRequest event, OnProcessed onProcessed);
    QCoro::Task<void> submitNextReadyEvent(QString materialKey, SubmissionEpoch epoch);
    QCoro::Task<void> waitUntilIdle(QString sessionID, SubmissionEpoch epoch, quint64 timeoutNanoseconds);

    TaskHandle<void> startDebounce(QString scopeKey, QString fingerprint, quint64 revision,
                                   DictalineMaterialEventRequest event, OnProcessed onProcessed);
    // Cancels a pending event's task and forgets its fingerprint (pending and per material).
    void withdraw(const PendingEvent& pending);
    bool hasPending(const QString& sessionID, SubmissionEpoch epoch) const;
    quint64 sessionGeneration(const QString& sessionID) const { return sessionGenerations_.value(sessionID, 0); }

    std::shared_ptr<DictalineMaterialEventSending> client_;
    quint64 debounceNanoseconds_;
    DictalineMaterialEventUploadPolicy policy_;
    Clock* clock_;

    QMap<QString, PendingEvent> pendingByScope_;
    QSet<QString> pendingFingerprints_;
    QSet<QString> submittedFingerprints_;
    QHash<QString, qint64> inFlightCountsBySessionGeneration_;
    QHash<QString, qint64> submittedCountsBySession_;
    QSet<QString> discardedSessions_;
    QHash<QString, quint64> sessionGenerations_;
    quint64 queueGeneration_ = 0;
    QSet<QString> discardedMaterialKeys_;
    QHash<QString, QSet<QString>> fingerprintsByMaterialID_;
    QHash<QString, quint64> latestRevisionByMaterialKey_;
    QHash<QString, SubmissionEpoch> inFlightMaterialEpochs_;
    // How often each material ID was discarded in every session at once. An upload notes it when
    // it starts and delivers nothing when it has changed: a discard without a session records no
    // material key, so nothing else would stop a legacy-scope answer (or a stable one whose
    // revision was accepted again) from reaching the caller.
    QHash<QString, quint64> materialDiscardsEverywhere_;

    // Tasks and uploads hold this weakly and stop touching the queue once it is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace ostrel
