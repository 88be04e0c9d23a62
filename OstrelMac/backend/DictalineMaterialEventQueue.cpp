#include "backend/DictalineMaterialEventQueue.h"

#include "backend/BackendManager.h"
#include "foundation/UserDefaultsFlag.h"
#include "runtime/ContextGuard.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <limits>

namespace ostrel {

namespace {

constexpr std::chrono::nanoseconds kIdlePollInterval{10'000'000};
constexpr qint64 kSessionEventLimit = 30;

const QString kStableScopePrefix = QStringLiteral("stable|");

std::chrono::nanoseconds nanoseconds(quint64 ns) {
    // Durations beyond the signed range mean "forever" in practice.
    return std::chrono::nanoseconds(qint64(std::min<quint64>(ns, quint64(std::numeric_limits<qint64>::max()))));
}

// The window an event came from: window key, else title, else bundle identifier.
std::optional<QString> sourceText(const DictalineMaterialEventRequest& event) {
    if (!event.source) return std::nullopt;
    if (event.source->windowKey) return event.source->windowKey;
    if (event.source->windowTitle) return event.source->windowTitle;
    return event.source->bundleID;
}

template <class T>
void removeKeysWithPrefix(QHash<QString, T>& table, const QString& prefix) {
    table.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
}

void removeWithPrefix(QSet<QString>& set, const QString& prefix) {
    set.removeIf([&](const QString& item) { return item.startsWith(prefix); });
}

} // namespace

DictalineMaterialEventUploadPolicy DictalineMaterialEventUploadPolicy::current() {
    return {userDefaultsFlag(enabledKey), kSessionEventLimit};
}

DictalineMaterialEventUploadPolicy DictalineMaterialEventUploadPolicy::current(const UserDefaults& defaults) {
    return {userDefaultsFlag(enabledKey, defaults), kSessionEventLimit};
}

QString collapsedWhitespace(const std::optional<QString>& text) {
    if (!text) return {};
    QStringList pieces;
    QString piece;
    const QString& s = *text;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(s[i].unicode()) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            width = 2;
        }
        if (isWhitespaceOrNewline(cp)) {
            if (!piece.isEmpty()) pieces.append(std::exchange(piece, QString()));
        } else {
            piece += QStringView(s).sliced(i, width);
        }
        i += width - 1;
    }
    if (!piece.isEmpty()) pieces.append(piece);
    return pieces.join(QLatin1Char(' '));
}

DictalineMaterialEventQueue::DictalineMaterialEventQueue(std::shared_ptr<DictalineMaterialEventSending> client,
                                                         quint64 debounceNanoseconds,
                                                         DictalineMaterialEventUploadPolicy policy, Clock* clock)
    : client_(std::move(client)), debounceNanoseconds_(debounceNanoseconds), policy_(policy),
      clock_(clock ? clock : &Clock::shared()) {}

DictalineMaterialEventQueue::~DictalineMaterialEventQueue() {
    alive_.reset();
    for (const PendingEvent& pending : std::as_const(pendingByScope_))
        if (pending.task) pending.task->cancel();
}

DictalineMaterialEventQueue& DictalineMaterialEventQueue::shared() {
    return ServiceRegistry::instance().resolve<DictalineMaterialEventQueue>([] {
        // The backend client lives in the registry as long as the queue does; not owned here.
        std::shared_ptr<DictalineMaterialEventSending> client(std::shared_ptr<void>(), &BackendManager::shared());
        return std::make_shared<DictalineMaterialEventQueue>(std::move(client), sharedDebounceNanoseconds,
                                                             DictalineMaterialEventUploadPolicy::current());
    });
}

QString DictalineMaterialEventQueue::materialKey(const DictalineMaterialEventRequest& event) {
    return event.sessionID + QLatin1Char('|') + event.materialID;
}

QString DictalineMaterialEventQueue::legacyScopeKey(const DictalineMaterialEventRequest& event) {
    const QString source = sourceText(event).value_or(QStringLiteral("material:") + event.materialID);
    return QStringList{event.sessionID, toString(event.type), source}.join(QLatin1Char('|'));
}

QString DictalineMaterialEventQueue::fingerprint(const DictalineMaterialEventRequest& event,
                                                 const DictalineMaterialEventCoalescing& coalescing) {
    QStringList pieces{
        event.sessionID, toString(event.type), sourceText(event).value_or(QStringLiteral("unknown")),
        collapsedWhitespace(event.selectedText ? std::optional<QString>(event.selectedText->text) : std::nullopt)};
    if (coalescing.isStableMaterial()) {
        pieces.append(event.materialID);
        pieces.append(QStringLiteral("revision:") + QString::number(coalescing.revision));
    }
    return pieces.join(QLatin1Char('|'));
}

QString DictalineMaterialEventQueue::sessionGenerationKey(const QString& sessionID, quint64 queueGeneration,
                                                          quint64 sessionGeneration) {
    return sessionID + QStringLiteral("|queue:") + QString::number(queueGeneration) + QStringLiteral("|session:") +
           QString::number(sessionGeneration);
}

void DictalineMaterialEventQueue::activateSession(const QString& sessionID) {
    assertMainThread();
    if (!sessionGenerations_.contains(sessionID)) sessionGenerations_.insert(sessionID, 0);
    if (discardedSessions_.remove(sessionID)) removeWithPrefix(discardedMaterialKeys_, sessionID + QLatin1Char('|'));
}

void DictalineMaterialEventQueue::withdraw(const PendingEvent& pending) {
    if (pending.task) pending.task->cancel();
    pendingFingerprints_.remove(pending.fingerprint);
    if (auto set = fingerprintsByMaterialID_.find(pending.event.materialID); set != fingerprintsByMaterialID_.end()) {
        set->remove(pending.fingerprint);
        if (set->isEmpty()) fingerprintsByMaterialID_.erase(set);
    }
}

void DictalineMaterialEventQueue::enqueue(DictalineMaterialEventRequest event,
                                          DictalineMaterialEventCoalescing coalescing, OnProcessed onProcessed) {
    assertMainThread();
    if (!policy_.realtimeSelectedTextUploadEnabled) return;
    if (discardedSessions_.contains(event.sessionID)) return;
    const quint64 generation = sessionGeneration(event.sessionID);
    const QString print = fingerprint(event, coalescing);
    if (pendingFingerprints_.contains(print) || submittedFingerprints_.contains(print)) return;

    const QString key = materialKey(event);
    QString scopeKey;
    quint64 revision = 0;
    if (coalescing.isStableMaterial()) {
        revision = coalescing.revision;
        if (auto latest = latestRevisionByMaterialKey_.constFind(key);
            latest != latestRevisionByMaterialKey_.cend() && *latest >= revision)
            return; // only a strictly newer revision is taken
        latestRevisionByMaterialKey_.insert(key, revision);
        scopeKey = kStableScopePrefix + key;
        for (auto it = pendingByScope_.begin(); it != pendingByScope_.end();) {
            if (it->materialKey == key && it->coalescing.isStableMaterial()) {
                withdraw(*it);
                it = pendingByScope_.erase(it);
            } else {
                ++it;
            }
        }
    } else {
        scopeKey = legacyScopeKey(event);
    }
    if (auto it = pendingByScope_.find(scopeKey); it != pendingByScope_.end()) {
        withdraw(*it);
        pendingByScope_.erase(it);
    }

    pendingFingerprints_.insert(print);
    fingerprintsByMaterialID_[event.materialID].insert(print);
    PendingEvent pending{event,      print,        key,         revision, generation, queueGeneration_,
                         coalescing, std::nullopt, onProcessed, false};
    pending.task = startDebounce(scopeKey, print, revision, std::move(event), std::move(onProcessed));
    pendingByScope_.insert(scopeKey, std::move(pending));
}

TaskHandle<void> DictalineMaterialEventQueue::startDebounce(QString scopeKey, QString print, quint64 revision,
                                                            DictalineMaterialEventRequest event,
                                                            OnProcessed onProcessed) {
    std::weak_ptr<int> alive = alive_;
    Clock* clock = clock_;
    const quint64 debounce = debounceNanoseconds_;
    return spawn([this, alive, clock, debounce, scopeKey = std::move(scopeKey), print = std::move(print), revision,
                  event = std::move(event),
                  onProcessed = std::move(onProcessed)](CancellationToken token) -> QCoro::Task<void> {
        const ContextGuard queueAlive(alive);
        if (debounce != 0) {
            try {
                auto pause = clock->sleep(nanoseconds(debounce), token);
                co_await queueAlive(pause);
            } catch (const CancellationError&) {
                co_return; // withdrawn, replaced or flushed, or the queue is gone
            }
        }
        if (token.isCancelled() || !queueAlive.isAlive()) co_return;
        co_await submit(scopeKey, print, revision, event, onProcessed);
    });
}

QCoro::Task<void> DictalineMaterialEventQueue::submit(QString scopeKey, QString print, quint64 revision,
                                                      DictalineMaterialEventRequest event, OnProcessed onProcessed) {
    auto it = pendingByScope_.find(scopeKey);
    if (it == pendingByScope_.end()) co_return;
    // A newer event took the slot: this call belongs to a stale task.
    if (it->fingerprint != print || it->revision != revision) co_return;

    const QString sessionID = event.sessionID;
    const auto dropPending = [&] {
        pendingByScope_.erase(it);
        pendingFingerprints_.remove(print);
    };
    if (discardedSessions_.contains(sessionID)) {
        dropPending();
        co_return;
    }
    if (sessionGeneration(sessionID) != it->sessionGeneration || queueGeneration_ != it->queueGeneration) {
        dropPending();
        co_return;
    }
    it->isReady = true;

    const bool stable = it->coalescing.isStableMaterial();
    const QString key = it->materialKey;
    const SubmissionEpoch epoch = it->epoch();
    if (stable) {
        const auto latest = latestRevisionByMaterialKey_.constFind(key);
        if (latest == latestRevisionByMaterialKey_.cend() || *latest != revision) {
            dropPending();
            co_return;
        }
    }
    if (discardedMaterialKeys_.contains(key)) {
        dropPending();
        co_return;
    }
    // Sent when the material's upload in flight finishes.
    if (stable) {
        const auto inFlight = inFlightMaterialEpochs_.constFind(key);
        if (inFlight != inFlightMaterialEpochs_.cend() && *inFlight == epoch) co_return;
    }
    dropPending();

    if (submittedFingerprints_.contains(print)) co_return;
    if (submittedCountsBySession_.value(sessionID, 0) >= policy_.maxSelectedTextEventsPerSession) co_return;
    submittedFingerprints_.insert(print);
    submittedCountsBySession_[sessionID] += 1;
    if (stable) inFlightMaterialEpochs_.insert(key, epoch);
    const QString generationKey = sessionGenerationKey(sessionID, epoch.queueGeneration, epoch.sessionGeneration);
    inFlightCountsBySessionGeneration_[generationKey] += 1;
    const quint64 discardsEverywhere = materialDiscardsEverywhere_.value(event.materialID, 0);

    const ContextGuard alive(alive_);
    const auto client = client_;
    std::optional<DictalineMaterialEventResponse> response;
    try {
        response = co_await client->sendMaterialEvent(event);
    } catch (...) {
        // Best effort: the fingerprint and the session's count are not given back.
        logFailure("material event upload");
    }
    auto back = mainActor();
    co_await alive(back);

    const bool current =
        response && !discardedSessions_.contains(sessionID) && !discardedMaterialKeys_.contains(key) &&
        sessionGeneration(sessionID) == epoch.sessionGeneration && queueGeneration_ == epoch.queueGeneration &&
        materialDiscardsEverywhere_.value(event.materialID, 0) == discardsEverywhere &&
        (!stable ||
         (latestRevisionByMaterialKey_.contains(key) && latestRevisionByMaterialKey_.value(key) == revision));
    if (current && onProcessed) {
        try {
            co_await onProcessed(event, *response);
        } catch (...) {
            logFailure("material event reply handler");
        }
        auto backAgain = mainActor();
        co_await alive(backAgain);
    }

    if (stable) {
        if (auto inFlight = inFlightMaterialEpochs_.find(key);
            inFlight != inFlightMaterialEpochs_.end() && *inFlight == epoch)
            inFlightMaterialEpochs_.erase(inFlight);
    }
    const qint64 remaining = inFlightCountsBySessionGeneration_.value(generationKey, 0) - 1;
    if (remaining < 1)
        inFlightCountsBySessionGeneration_.remove(generationKey);
    else
        inFlightCountsBySessionGeneration_.insert(generationKey, remaining);

    if (stable) co_await submitNextReadyEvent(key, epoch);
}

QCoro::Task<void> DictalineMaterialEventQueue::submitNextReadyEvent(QString key, SubmissionEpoch epoch) {
    if (queueGeneration_ != epoch.queueGeneration) co_return;
    for (auto it = pendingByScope_.cbegin(); it != pendingByScope_.cend(); ++it) {
        if (it->materialKey != key || it->epoch() != epoch || !it->isReady || !it->coalescing.isStableMaterial())
            continue;
        const PendingEvent next = *it;
        co_await submit(it.key(), next.fingerprint, next.revision, next.event, next.onProcessed);
        co_return;
    }
}

bool DictalineMaterialEventQueue::hasPending(const QString& sessionID, SubmissionEpoch epoch) const {
    for (const PendingEvent& pending : pendingByScope_)
        if (pending.event.sessionID == sessionID && pending.epoch() == epoch) return true;
    return false;
}

QCoro::Task<void> DictalineMaterialEventQueue::flush(QString sessionID, quint64 timeoutNanoseconds) {
    assertMainThread();
    const SubmissionEpoch epoch{sessionGeneration(sessionID), queueGeneration_};
    const std::weak_ptr<int> alive = alive_;
    for (auto it = pendingByScope_.begin(); it != pendingByScope_.end(); ++it) {
        if (it->event.sessionID != sessionID || it->epoch() != epoch) continue;
        if (it->task) it->task->cancel();
        spawn([this, alive, scopeKey = it.key(), print = it->fingerprint, revision = it->revision, event = it->event,
               onProcessed = it->onProcessed]() -> QCoro::Task<void> {
            if (alive.expired()) co_return;
            co_await submit(scopeKey, print, revision, event, onProcessed);
        });
    }
    co_await waitUntilIdle(std::move(sessionID), epoch, timeoutNanoseconds);
}

QCoro::Task<void> DictalineMaterialEventQueue::waitUntilIdle(QString sessionID, SubmissionEpoch epoch,
                                                             quint64 timeoutNanoseconds) {
    Clock* clock = clock_;
    const ContextGuard alive(alive_);
    const auto deadline = clock->uptime() + nanoseconds(timeoutNanoseconds);
    const QString generationKey = sessionGenerationKey(sessionID, epoch.queueGeneration, epoch.sessionGeneration);
    // Only idleness, the deadline or the queue's end ends the wait: flush never fails.
    for (;;) {
        if (clock->uptime() >= deadline) co_return;
        if (!hasPending(sessionID, epoch) && inFlightCountsBySessionGeneration_.value(generationKey, 0) <= 0) co_return;
        try {
            auto pause = clock->sleep(kIdlePollInterval);
            co_await alive(pause);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

void DictalineMaterialEventQueue::discardMaterial(const QString& materialID, const std::optional<QString>& sessionID) {
    assertMainThread();
    for (auto it = pendingByScope_.begin(); it != pendingByScope_.end();) {
        if (it->event.materialID == materialID && (!sessionID || it->event.sessionID == *sessionID)) {
            if (it->task) it->task->cancel();
            pendingFingerprints_.remove(it->fingerprint);
            it = pendingByScope_.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& print : fingerprintsByMaterialID_.take(materialID)) {
        pendingFingerprints_.remove(print);
        submittedFingerprints_.remove(print);
    }
    if (!sessionID) {
        const QString suffix = QLatin1Char('|') + materialID;
        latestRevisionByMaterialKey_.removeIf([&](const auto& entry) { return entry.key().endsWith(suffix); });
        materialDiscardsEverywhere_[materialID] += 1;
    } else {
        const QString key = *sessionID + QLatin1Char('|') + materialID;
        discardedMaterialKeys_.insert(key);
        latestRevisionByMaterialKey_.remove(key);
    }
}

void DictalineMaterialEventQueue::discardSession(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (!sessionID) {
        for (const PendingEvent& pending : std::as_const(pendingByScope_))
            if (pending.task) pending.task->cancel();
        pendingByScope_.clear();
        pendingFingerprints_.clear();
        submittedFingerprints_.clear();
        inFlightCountsBySessionGeneration_.clear();
        submittedCountsBySession_.clear();
        discardedSessions_.clear();
        sessionGenerations_.clear();
        discardedMaterialKeys_.clear();
        fingerprintsByMaterialID_.clear();
        latestRevisionByMaterialKey_.clear();
        inFlightMaterialEpochs_.clear();
        materialDiscardsEverywhere_.clear();
        queueGeneration_ += 1; // uploads in flight now deliver nothing
        return;
    }

    const QString& id = *sessionID;
    for (auto it = pendingByScope_.begin(); it != pendingByScope_.end();) {
        if (it->event.sessionID == id) {
            withdraw(*it);
            it = pendingByScope_.erase(it);
        } else {
            ++it;
        }
    }
    const QString prefix = id + QLatin1Char('|');
    removeWithPrefix(submittedFingerprints_, prefix);
    submittedCountsBySession_.remove(id);
    sessionGenerations_[id] += 1;
    discardedSessions_.insert(id);
    removeWithPrefix(discardedMaterialKeys_, prefix);
    removeKeysWithPrefix(latestRevisionByMaterialKey_, prefix);
}

} // namespace ostrel
