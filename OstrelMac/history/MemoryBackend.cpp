#include "history/MemoryBackend.h"

#include "backend/BackendManager.h"
#include "runtime/ServiceRegistry.h"

#include <memory>
#include <utility>

namespace ostrel {

MemoryBackend& MemoryBackend::shared() {
    return ServiceRegistry::instance().resolve<MemoryBackend>([] { return std::make_shared<BackendMemoryClient>(); });
}

QCoro::Task<MemoryEmbedResponse> BackendMemoryClient::embed(QList<QString> texts, CancellationToken token) {
    return BackendManager::shared().performRequest<MemoryEmbedResponse>(
        QStringLiteral("/api/memory/embed"), MemoryEmbedRequest{std::move(texts)}, {}, std::move(token));
}

QCoro::Task<OrganizerOutput> BackendMemoryClient::organizeMemory(MemoryPacket packet,
                                                                 std::optional<QString> windowImageBase64) {
    return BackendManager::shared().organizeMemory(packet, std::move(windowImageBase64));
}

QCoro::Task<ProfileDigestData> BackendMemoryClient::profileDigest(ProfileDigestRequest request,
                                                                  CancellationToken token) {
    return BackendManager::shared().performRequest<ProfileDigestData>(QStringLiteral("/api/profile/digest"),
                                                                      std::move(request), {}, std::move(token));
}

} // namespace ostrel
