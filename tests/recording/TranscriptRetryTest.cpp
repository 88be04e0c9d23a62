// The error hint's retry of a failed dictation against the fake backend: the retry context, the
// body it posts, the rate-limit schedule on the manual clock, a retry without a recording, a
// cancel while it waits, and the refusal once another account is signed in.

#include "TranscriptTurnTestSupport.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"

#include <QJsonArray>

namespace ostrel::test {
namespace {

class TranscriptRetryTest : public TranscriptBackendFixture {
protected:
    // The context of a failed turn as the result handler hands it to the hint, belonging to the
    // account signed in now.
    TranscriptRequestContext failedTurn(QList<DLMaterial> materials = {}) {
        TranscriptRequestContext context;
        context.sessionID = newUuidUpper();
        context.focusSnapshot = target();
        context.materials = std::move(materials);
        context.audioWAV = QByteArray("RIFF") + QByteArray(64040, '\0');
        context.startedAt = clock->now().addSecs(-60);
        context.resultAttribution = manager->makeResultAttribution();
        DictalineMaterialEventRequest event;
        event.sessionID = context.sessionID;
        context.materialEvents = {event};
        return context;
    }
    bool retryEnded() const { return !manager->transcriptDelivery.transcriptRequestTask; }
    QList<QJsonObject> transcribeBodies() const {
        QList<QJsonObject> bodies;
        for (const auto& r : backend.requests())
            if (r.path() == QStringLiteral("/api/transcribe")) bodies << r.json();
        return bodies;
    }
};

TEST_F(TranscriptRetryTest, TheRetryContextIsANewSessionOfTheSameRecordingAndAccount) {
    const DLMaterial text{QUuid::createUuid(), 1.0, std::nullopt, DLMaterialType::selectedText(QStringLiteral("a"))};
    const DLMaterial ocr{QUuid::createUuid(), 2.0, std::nullopt,
                         DLMaterialType::ocrText(QStringLiteral("b"), uuidUpper(text.id))};
    const TranscriptRequestContext failed = failedTurn({text, ocr});
    advance(2.0);
    const TranscriptRequestContext retry = manager->makeRetryRequestContext(failed);
    EXPECT_NE(retry.sessionID, failed.sessionID);
    ASSERT_EQ(retry.materialEvents.size(), 1);
    EXPECT_EQ(retry.materialEvents.first().sessionID, retry.sessionID);
    EXPECT_EQ(retry.activeMaterialIDs, QList<QString>{uuidUpper(text.id)});
    EXPECT_EQ(retry.startedAt, clock->now());
    EXPECT_EQ(retry.audioWAV, failed.audioWAV);
    ASSERT_TRUE(retry.resultAttribution);
    EXPECT_EQ(retry.resultAttribution->historyStore, failed.resultAttribution->historyStore);
    EXPECT_EQ(retry.resultAttribution->contextGeneration, failed.resultAttribution->contextGeneration);
    EXPECT_FALSE(retry.turnGeneration);
    EXPECT_TRUE(retry.frozenUsesMaterialAwareDictaline);
}

TEST_F(TranscriptRetryTest, RateLimitsAreRetriedOnTheClockAndTheThirdIsShownOnTheRetrySurface) {
    const DLMaterial text{QUuid::createUuid(), 1.0, std::nullopt, DLMaterialType::selectedText(QStringLiteral("a"))};
    script.append({FakeBackend::Reply::json(200, "{}"), FakeBackend::Reply::rateLimited(30),
                   FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited()});
    manager->retryFailedTranscript(failedTurn({text}));
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    const QString session = *manager->activeTranscriptSessionID;
    EXPECT_TRUE(manager->activeTranscriptSessionIsRetry);
    EXPECT_TRUE(manager->isProcessing.get());
    EXPECT_EQ(manager->activeTranscriptSessionStartedAt, clock->now());
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), session);
    EXPECT_EQ(activity->snapshot.get().phase, DictalineActivitySession::Phase::processing);
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));

    // The material event goes first, then three posts 5 s and 15 s apart.
    ASSERT_EQ(arrivals.size(), 4);
    EXPECT_EQ(backend.requests().first().path(), QStringLiteral("/api/dictaline/materials"));
    EXPECT_EQ(backend.requests().first().json().value("session_id"), session);
    EXPECT_GE(arrivals[2] - arrivals[1], 5.0);
    EXPECT_LT(arrivals[2] - arrivals[1], 7.0);
    EXPECT_GE(arrivals[3] - arrivals[2], 15.0);
    EXPECT_LT(arrivals[3] - arrivals[2], 17.0);
    const QJsonObject body = transcribeBodies().last();
    EXPECT_EQ(body.value("session_id"), session);
    EXPECT_EQ(body.value("active_material_ids").toArray(), QJsonArray{uuidUpper(text.id)});
    EXPECT_EQ(body.value("client_capabilities").toArray(), QJsonArray{"dictaline.materials_only.v1"});
    for (const char* key :
         {"polish_mode", "target_bundle_id", "target_app_name", "scene_prefetch_id", "require_word_timestamps"})
        EXPECT_FALSE(body.contains(QLatin1String(key))) << key;

    historyWritten();
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::rateLimited);
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::transcriptRetry);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTaskSessionID);
}

TEST_F(TranscriptRetryTest, ARetryWithoutItsRecordingShowsTheMicrophoneHintAndSendsNothing) {
    TranscriptRequestContext failed = failedTurn();
    failed.audioWAV.reset();
    manager->retryFailedTranscript(failed);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::micUnavailable);
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::transcriptRetry);
    EXPECT_FALSE(widgets.errorHint()->primaryAction);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask);
    drainMain();
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(TranscriptRetryTest, CancellingProcessingWhileTheRetryWaitsEndsItSilently) {
    script.append({FakeBackend::Reply::json(200, "{}"), FakeBackend::Reply::rateLimited()});
    manager->retryFailedTranscript(failedTurn());
    ASSERT_TRUE(runUntil([&] { return arrivals.size() == 2; }, 1));
    ASSERT_TRUE(test::waitForTransfers()); // the refusal has come back
    ASSERT_TRUE(manager->cancelProcessing());
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTaskSessionID);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_EQ(transcribeBodies().size(), 1);
}

TEST_F(TranscriptRetryTest, ARecordingOfAnotherAccountIsNotRetried) {
    const struct {
        const char* name;
        std::function<void(TranscriptRequestContext&)> change;
    } cases[] = {
        {"another account signed in since",
         [&](TranscriptRequestContext&) { manager->testContextGenerationOverride = 8; }},
        {"made while signed out, an account signed in since",
         [](TranscriptRequestContext& c) { c.resultAttribution.reset(); }},
    };
    for (const auto& c : cases) {
        manager->testContextGenerationOverride = 7;
        TranscriptRequestContext failed = failedTurn();
        c.change(failed);
        manager->retryFailedTranscript(failed);
        EXPECT_EQ(widgets.hintText(), Loc::shared().t(QStringLiteral("hint.retryOtherAccount"))) << c.name;
        EXPECT_FALSE(manager->isProcessing.get()) << c.name;
        EXPECT_FALSE(manager->activeTranscriptSessionID) << c.name;
        EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask) << c.name;
    }
    drainMain();
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_TRUE(store->items.get().isEmpty());
}

} // namespace
} // namespace ostrel::test
