// The organize step of a live turn's memory: the organizer's output goes into the packet, which
// is stored again and embedded.

#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/MemoryEmbeddingBackfill.h"
#include "history/MemoryLink.h"
#include "history/MemoryOrganizer.h"
#include "history/MemoryWriteQueue.h"
#include "history/RecentMemoryStore.h"

#include "runtime/ContextGuard.h"
#include "runtime/FailureLog.h"

#include <exception>

namespace ostrel {

QCoro::Task<void> HistoryStore::organizeMemoryPacket(MemoryPacket packet) {
    const ContextGuard alive(this);
    const Namespace ns = namespace_;
    // Output that arrives after an account switch belongs to no current memory, and embedding it
    // would send the old account's text under the new account's session.
    if (!isCurrentNamespace(ns)) co_return;
    auto reading = MemoryOrganizer::windowImageBase64(packet, *this);
    std::optional<QString> image = co_await alive(reading);
    if (!isCurrentNamespace(ns)) co_return;
    bool organized = false;
    try {
        auto call = MemoryBackend::shared().organizeMemory(packet, std::move(image));
        packet.organizer = co_await alive(call);
        organized = true;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    if (!isCurrentNamespace(ns)) co_return;
    packet.organizerStatus = organized ? MemoryPacket::OrganizerStatus::done : MemoryPacket::OrganizerStatus::failed;
    if (!organized) packet.organizer.reset();
    if (MemoryLink::isEnabled() && memoryWriter_) {
        // Held here: the store may end while the write runs.
        const std::shared_ptr<MemoryWriteQueue> writer = memoryWriter_;
        try {
            auto write = writer->run([state = writeState_, clock = writeQueueClock(), ns, packet] {
                RecentMemoryStore(ns, AppPaths::shared(), clock).upsert(packet);
            });
            co_await std::move(write);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            logFailure("memory write");
        }
    }
    if (!organized) co_return;
    auto embed = embedMemoryPacket(packet, ns);
    co_await embed;
}

} // namespace ostrel
