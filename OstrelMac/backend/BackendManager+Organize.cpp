// The memory organize call.

#include "backend/BackendManager.h"
#include "backend/MemoryOrganizerRequest.h"
#include "backend/MemoryPacket.h"
#include "backend/OrganizerOutput.h"

#include <QLocale>
#include <utility>

namespace ostrel {

QCoro::Task<OrganizerOutput> BackendManager::organizeMemory(const MemoryPacket& packet,
                                                            std::optional<QString> windowImageBase64) {
    // Not a coroutine: the request is built here, before the caller's packet can go away.
    // QLocale writes the identifier as the platform does, "en_US".
    MemoryOrganizerRequest request(packet, QLocale::system().name(), std::move(windowImageBase64));
    return performRequest<OrganizerOutput>(QStringLiteral("/api/memory/organize"), std::move(request));
}

} // namespace ostrel
