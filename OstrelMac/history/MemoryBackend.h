#pragma once
// The backend calls of the memory pipeline and the profile digest, behind one small interface so
// that the pipeline can be driven without a network: embedding ("/api/memory/embed"), the
// organizer ("/api/memory/organize") and the profile digest ("/api/profile/digest"). The shared
// instance forwards to BackendManager::shared(); tests install their own.

#include "backend/MemoryEmbedRecords.h"
#include "backend/MemoryPacket.h"
#include "backend/OrganizerOutput.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// Anything that embeds texts: one vector per text, in order. Throws the call's failure.
class MemoryEmbedding {
public:
    virtual ~MemoryEmbedding() = default;
    virtual QCoro::Task<MemoryEmbedResponse> embed(QList<QString> texts, CancellationToken token) = 0;
};

class MemoryBackend : public MemoryEmbedding {
public:
    static MemoryBackend& shared();

    virtual QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket packet,
                                                        std::optional<QString> windowImageBase64) = 0;
    // Cancelling the token aborts the call.
    virtual QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest request, CancellationToken token) = 0;
};

// The shared backend client's calls.
class BackendMemoryClient final : public MemoryBackend {
public:
    QCoro::Task<MemoryEmbedResponse> embed(QList<QString> texts, CancellationToken token) override;
    QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket packet, std::optional<QString> windowImageBase64) override;
    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest request, CancellationToken token) override;
};

} // namespace ostrel
