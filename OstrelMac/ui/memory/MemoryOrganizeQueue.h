#pragma once
// The memory page's organize run: the current account's memories that are not yet organized go
// one at a time to the backend's organizer, each reply is written into the packet and the
// database and the packet is embedded again. A failed request is tried again after each retry
// wait; a quota error stops the run at once, and so do five failed memories in a row. Progress is
// reported as (processed, total). Never fails; its failures end in the log or the packets.

#include "account/Namespace.h"
#include "backend/MemoryPacket.h"
#include "runtime/Clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

namespace ostrel {

class HistoryStore;
class MemoryBackend;

struct MemoryOrganizeQueue {
    struct Parameters {
        Clock::Duration pauseBetweenItems = std::chrono::milliseconds(250);
        bool skipPause = false;
        QList<Clock::Duration> retryDelays{std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                           std::chrono::milliseconds(1000)};
        int maxConsecutiveFailures = 5; // below 1 counts as 1
    };
    static constexpr int fetchLimit = 1000;

    using AfterOrganize = std::function<QCoro::Task<void>(MemoryPacket, Namespace)>;
    using Progress = std::function<void(int processed, int total)>;

    // `history` may go away during the run (the page closed, the account switched): the run
    // goes on for its namespace, without window pictures.
    static QCoro::Task<void> run(HistoryStore* history, MemoryBackend& backend, Parameters parameters, Clock& clock,
                                 AfterOrganize afterOrganize, Progress onProgress);
};

} // namespace ostrel
