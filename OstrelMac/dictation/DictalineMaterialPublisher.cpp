#include "dictation/DictalineMaterialPublisher.h"

#include "backend/BackendManager.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

DictalineMaterialPublisher::DictalineMaterialPublisher(DictalineMaterialEventQueue* queue,
                                                       std::shared_ptr<DictalineMaterialEventSending> client)
    : queue_(queue), client_(std::move(client)) {}

DictalineMaterialPublisher& DictalineMaterialPublisher::shared() {
    return ServiceRegistry::instance().resolve<DictalineMaterialPublisher>();
}

DictalineMaterialEventQueue& DictalineMaterialPublisher::queue() const {
    return queue_ ? *queue_ : DictalineMaterialEventQueue::shared();
}

DictalineMaterialEventSending& DictalineMaterialPublisher::client() const {
    return client_ ? *client_ : BackendManager::shared();
}

DictalineMaterialEventRequest DictalineMaterialPublisher::readdressed(const DictalineMaterialEventRequest& event,
                                                                      const QString& sessionID) {
    if (event.sessionID == sessionID) return event;
    DictalineMaterialEventRequest copy = event;
    copy.sessionID = sessionID;
    copy.payload.reset();
    if (event.selectedText)
        copy.payload = DictalineMaterialEventPayload{event.selectedText->text, event.selectedText->metadata};
    return copy;
}

QCoro::Task<QHash<QString, DictalineMaterialRenderDescriptor>>
DictalineMaterialPublisher::publishReplay(QList<DictalineMaterialEventRequest> events, QString sessionID,
                                          CancellationToken token) {
    QHash<QString, DictalineMaterialRenderDescriptor> descriptors;
    sortInReplayOrder(events);
    for (const DictalineMaterialEventRequest& event : std::as_const(events)) {
        if (token.isCancelled()) break;
        std::optional<DictalineMaterialEventResponse> response;
        try {
            auto sent = client().sendMaterialEvent(readdressed(event, sessionID));
            response = co_await std::move(sent);
        } catch (const CancellationError&) {
            break;
        } catch (...) {
            continue; // this material simply has no analysis
        }
        if (!response) continue;
        if (auto descriptor = DictalineMaterialRenderDescriptor::from(*response, event.materialID))
            descriptors.insert(descriptor->materialID, *descriptor);
    }
    co_return descriptors;
}

} // namespace ostrel
