#include "ui/memory/MemoryOrganizeQueue.h"

#include "foundation/AppLogger.h"
#include "foundation/Sha256.h"
#include "foundation/UserFacingError.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/MemoryLink.h"
#include "history/MemoryOrganizer.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Error.h"
#include "runtime/GlobalQueues.h"

#include <QPointer>
#include <exception>

namespace ostrel {

namespace {

using namespace Qt::StringLiterals;

void logQueue(AppLogger::Level level, const AppLogger::Fields& fields) {
    AppLogger::shared().log(level, AppLogger::Event::memoryOrganizeQueue, fields);
}

// Writes the packet while the memory switch is on; a failure is left for a later run.
void storeIfLinked(const Namespace& ns, const MemoryPacket& packet, bool linked) {
    if (!linked) return;
    try {
        RecentMemoryStore(ns).upsert(packet);
    } catch (const std::exception&) {
    }
}

// The memory as stored now (hidden ones included); none once it is deleted, expired or unreadable.
std::optional<MemoryPacket> storedPacket(const Namespace& ns, const QString& memoryID) {
    try {
        const QList<MemoryPacket> found = RecentMemoryStore(ns).fetch({memoryID}, true);
        if (!found.isEmpty()) return found.first();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QList<MemoryPacket> pendingPackets(const Namespace& ns, bool& ok) {
    ok = false;
    QList<MemoryPacket> fetched;
    try {
        fetched = RecentMemoryStore(ns).fetchAll(MemoryOrganizeQueue::fetchLimit, 0, false);
    } catch (const std::exception&) {
        return {};
    }
    ok = true;
    QList<MemoryPacket> pending;
    for (const MemoryPacket& packet : fetched)
        if (packet.organizerStatus != MemoryPacket::OrganizerStatus::done) pending.append(packet);
    return pending;
}

// Off the GUI thread (the reads open the database, the write waits for its commit): the memory
// as stored now with `change` applied, written; none once it is gone.
QCoro::Task<std::optional<MemoryPacket>> updateStored(Namespace ns, QString memoryID,
                                                      std::function<void(MemoryPacket&)> change) {
    const bool linked = MemoryLink::isEnabled();
    auto updating = GlobalQueues::userInitiated().run(
        [ns = std::move(ns), memoryID = std::move(memoryID), change = std::move(change), linked] {
            std::optional<MemoryPacket> fresh = storedPacket(ns, memoryID);
            if (fresh) {
                change(*fresh);
                storeIfLinked(ns, *fresh, linked);
            }
            return fresh;
        });
    co_return co_await updating;
}

} // namespace

QCoro::Task<void> MemoryOrganizeQueue::run(HistoryStore* history, MemoryBackend& backend, Parameters parameters,
                                           Clock& clock, AfterOrganize afterOrganize, Progress onProgress) {
    if (!MemoryLink::isEnabled() || !history) {
        onProgress(0, 0);
        co_return;
    }
    const QPointer<HistoryStore> store(history);
    const Namespace ns = history->ns();
    auto reading = GlobalQueues::userInitiated().run([ns] {
        bool ok = false;
        QList<MemoryPacket> pending = pendingPackets(ns, ok);
        return std::pair(ok, std::move(pending));
    });
    const auto [opened, work] = co_await reading;
    const int total = int(work.size());
    onProgress(0, total);
    if (!opened || total == 0) co_return;
    logQueue(AppLogger::Level::info, {{u"action"_s, u"start"_s}, {u"pending"_s, total}});

    const int limit = std::max(1, parameters.maxConsecutiveFailures);
    int processed = 0;
    int done = 0;
    int failed = 0;
    int consecutiveFailures = 0;
    bool circuitOpen = false;
    for (int position = 0; position < total; ++position) {
        if (position > 0 && !parameters.skipPause) {
            try {
                auto pause = clock.sleep(parameters.pauseBetweenItems);
                co_await pause;
            } catch (...) {
            }
        }
        MemoryPacket packet = work[position];
        std::exception_ptr failure;
        std::optional<OrganizerOutput> output;
        for (int attempt = 0;; ++attempt) {
            std::optional<QString> picture;
            if (store) {
                auto reading = MemoryOrganizer::windowImageBase64(packet, *store);
                picture = co_await std::move(reading);
            }
            failure = nullptr;
            try {
                auto call = backend.organizeMemory(packet, std::move(picture));
                output = co_await call;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) break;
            if (MappedUserFacingError::isQuotaExhausted(failure) || attempt >= parameters.retryDelays.size()) break;
            try {
                auto wait = clock.sleep(parameters.retryDelays[attempt]);
                co_await wait;
            } catch (...) {
            }
        }
        if (output) {
            // Written onto the memory as it is now: one the user hid meanwhile stays hidden, one
            // deleted meanwhile is left alone.
            auto updating = updateStored(ns, packet.memoryID, [result = std::move(*output)](MemoryPacket& fresh) {
                fresh.organizer = result;
                fresh.organizerStatus = MemoryPacket::OrganizerStatus::done;
            });
            std::optional<MemoryPacket> fresh = co_await updating;
            if (fresh) {
                if (afterOrganize) {
                    auto after = afterOrganize(*fresh, ns);
                    co_await after;
                }
            }
            ++done;
            ++processed;
            consecutiveFailures = 0;
            onProgress(processed, total);
            continue;
        }
        if (MappedUserFacingError::isQuotaExhausted(failure)) {
            logQueue(AppLogger::Level::info, {{u"action"_s, u"quota_paused"_s},
                                              {u"pending"_s, total},
                                              {u"processed"_s, processed},
                                              {u"memory_id_hash"_s, sha256Hex(packet.memoryID)}});
            break;
        }
        auto marking = updateStored(ns, packet.memoryID, [](MemoryPacket& fresh) {
            fresh.organizerStatus = MemoryPacket::OrganizerStatus::failed;
        });
        co_await marking;
        logQueue(AppLogger::Level::warn, {{u"action"_s, u"item_failed"_s},
                                          {u"attempts"_s, int(parameters.retryDelays.size()) + 1},
                                          {u"memory_id_hash"_s, sha256Hex(packet.memoryID)},
                                          {u"error"_s, describe(failure)}});
        ++failed;
        ++consecutiveFailures;
        ++processed;
        onProgress(processed, total);
        if (consecutiveFailures >= limit) {
            logQueue(AppLogger::Level::warn, {{u"action"_s, u"circuit_open"_s},
                                              {u"pending"_s, total},
                                              {u"done"_s, done},
                                              {u"failed"_s, failed},
                                              {u"processed"_s, processed},
                                              {u"consecutive_failures"_s, consecutiveFailures}});
            circuitOpen = true;
            break;
        }
    }
    logQueue(AppLogger::Level::info, {{u"action"_s, u"finish"_s},
                                      {u"pending"_s, total},
                                      {u"done"_s, done},
                                      {u"failed"_s, failed},
                                      {u"processed"_s, processed},
                                      {u"circuit_open"_s, circuitOpen}});
}

} // namespace ostrel
