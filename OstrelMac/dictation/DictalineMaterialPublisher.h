#pragma once
// The process's one way to the material event queue, and the replay of a retried turn's events
// under its new session: sent one after another, each reply kept as the material's render
// descriptor. GUI thread.

#include "backend/DictalineMaterialEvent.h"
#include "backend/DictalineMaterialEventQueue.h"
#include "backend/DictalineMaterialEventSending.h"
#include "dictation/DictalineMaterialRenderDescriptor.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace ostrel {

class DictalineMaterialPublisher {
public:
    // Without a queue or client, the shared ones as they are at each use (tests replace them).
    explicit DictalineMaterialPublisher(DictalineMaterialEventQueue* queue = nullptr,
                                        std::shared_ptr<DictalineMaterialEventSending> client = nullptr);

    static DictalineMaterialPublisher& shared();

    DictalineMaterialEventQueue& queue() const;

    // Sends every event again, in replay order, under `sessionID`; an event of another session
    // goes as a copy whose payload is rebuilt from its selected text. Never fails: an upload that
    // fails, or a reply without a usable id, leaves its material without a descriptor. A cancelled
    // replay stops sending and returns what it has. Keyed by the descriptor's own material id.
    QCoro::Task<QHash<QString, DictalineMaterialRenderDescriptor>>
    publishReplay(QList<DictalineMaterialEventRequest> events, QString sessionID,
                  CancellationToken token = CancellationToken());

    // The event as a replay under `sessionID` sends it.
    static DictalineMaterialEventRequest readdressed(const DictalineMaterialEventRequest& event,
                                                     const QString& sessionID);

private:
    DictalineMaterialEventSending& client() const;

    DictalineMaterialEventQueue* queue_;
    std::shared_ptr<DictalineMaterialEventSending> client_;
};

} // namespace ostrel
