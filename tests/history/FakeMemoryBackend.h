#pragma once
// A scripted stand-in for the memory pipeline's backend calls, installed as the shared one.
// Embedding answers "text-embed-1" vectors unless a step is queued; a delay makes every call
// wait on the clock first, so a test can act while a call is in flight.

#include "foundation/BackendFailureContext.h"
#include "history/MemoryBackend.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "transport/BackendError.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel::test {

class FakeMemoryBackend final : public MemoryBackend {
public:
    using EmbedStep = std::function<MemoryEmbedResponse(const QList<QString>& texts)>;

    static std::shared_ptr<FakeMemoryBackend> install() {
        auto fake = std::make_shared<FakeMemoryBackend>();
        ServiceRegistry::instance().install<MemoryBackend>(fake);
        return fake;
    }

    static BackendError serverError(qint64 status) {
        BackendFailureContext context;
        context.endpoint = QStringLiteral("/api/memory/embed");
        context.httpStatus = status;
        return BackendError::server(context);
    }
    static EmbedStep failing(qint64 status) {
        return [status](const QList<QString>&) -> MemoryEmbedResponse { throw serverError(status); };
    }
    // One 4-dimension vector per text, all alike.
    static EmbedStep replying(QString model, qsizetype dropLast = 0) {
        return [model, dropLast](const QList<QString>& texts) {
            MemoryEmbedResponse r;
            r.model = model;
            r.dimensions = 4;
            for (qsizetype i = 0; i < texts.size() - dropLast; ++i) r.embeddings << std::vector<float>{1, 2, 3, 4};
            return r;
        };
    }

    QCoro::Task<MemoryEmbedResponse> embed(QList<QString> texts, CancellationToken token) override {
        embedCalls << texts;
        embedTimes << Clock::shared().uptime();
        if (delay) {
            auto wait = Clock::shared().sleep(*delay, token);
            co_await wait;
        }
        EmbedStep step = replying(defaultModel);
        if (!embedSteps.empty()) {
            step = std::move(embedSteps.front());
            embedSteps.pop_front();
        }
        co_return step(texts);
    }

    QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket packet, std::optional<QString> image) override {
        organizeCalls.append({packet, image});
        if (delay) {
            auto wait = Clock::shared().sleep(*delay);
            co_await wait;
        }
        if (organizeError) std::rethrow_exception(organizeError);
        co_return organizerOutput;
    }

    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest request, CancellationToken token) override {
        digestCalls << request;
        if (delay) {
            auto wait = Clock::shared().sleep(*delay, token);
            co_await wait;
        }
        if (digestReply) co_return digestReply(request);
        throw serverError(503);
    }

    QString defaultModel = QStringLiteral("text-embed-1");
    std::deque<EmbedStep> embedSteps;
    QList<QList<QString>> embedCalls;
    QList<Clock::Duration> embedTimes; // on the clock

    OrganizerOutput organizerOutput;
    std::exception_ptr organizeError;
    QList<std::pair<MemoryPacket, std::optional<QString>>> organizeCalls;

    std::function<ProfileDigestData(const ProfileDigestRequest&)> digestReply;
    QList<ProfileDigestRequest> digestCalls;

    std::optional<Clock::Duration> delay;
};

} // namespace ostrel::test
