// A released dictation's request against the fake backend: the body it posts, the rate-limit
// retries on the injected clock, failures, cancellation, and the materials-only request.

#include "TranscriptTurnTestSupport.h"

#include "backend/BackendManager.h"
#include "dictation/DictalineRecentSpeechContextStore.h"
#include "history/MemoryLink.h"
#include "support/backend/FakeBackend.h"
#include "transport/BackendSessionProvider.h"

#include "runtime/AsyncChannel.h"
#include "runtime/Text.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace ostrel {
namespace {

using test::FakeBackend;

class TranscriptUploadTest : public test::TranscriptBackendFixture {
protected:
    // A turn released with speech (or, with no audio, with materials only).
    void release(std::optional<QByteArray> wav = QByteArray("RIFFwav")) {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        manager->focusSnapshot = target();
        manager->lastAudioWAV = wav;
        session = *manager->activeTranscriptSessionID;
    }
    bool requestEnded() { return !manager->transcriptDelivery.transcriptRequestTask; }
    // An OCR job of the turn's session that runs for a minute.
    TaskHandle<void> runningOCR() {
        auto ocr = spawn([this](CancellationToken token) -> QCoro::Task<void> {
            auto nap = clock->sleep(std::chrono::seconds(60), token);
            co_await std::move(nap);
        });
        manager->materialSession.dictalineOCRTasks.insert(QStringLiteral("m"), {QUuid::createUuid(), session, ocr});
        return ocr;
    }

    QString session;
};

TEST_F(TranscriptUploadTest, RateLimitedRequestsAreRetriedAfterFiveAndFifteenSecondsThenDelivered) {
    script.append({FakeBackend::Reply::rateLimited(1), FakeBackend::Reply::rateLimited(120),
                   FakeBackend::Reply::transcription(QStringLiteral("hello"))});
    release();
    manager->scenePrefetch.dictalineScenePrefetchSessionID = session;
    manager->scenePrefetch.dictalineScenePrefetchID = QStringLiteral("scene-1");
    manager->scenePrefetch.dictalineScenePrefetchInputs = DictalineSceneCapture::SceneInputs{}; // read, but empty
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));

    ASSERT_EQ(arrivals.size(), 3);
    // The server's Retry-After is not what decides the wait.
    EXPECT_GE(arrivals[1] - arrivals[0], 5.0);
    EXPECT_LT(arrivals[1] - arrivals[0], 7.0);
    EXPECT_GE(arrivals[2] - arrivals[1], 15.0);
    EXPECT_LT(arrivals[2] - arrivals[1], 17.0);

    const QJsonObject body = backend.requests().last().json();
    EXPECT_EQ(backend.requests().last().path(), QStringLiteral("/api/transcribe"));
    EXPECT_EQ(body.value("audio_data"), QString::fromLatin1(QByteArray("RIFFwav").toBase64()));
    EXPECT_EQ(body.value("polish"), true);
    EXPECT_EQ(body.value("session_id"), session);
    EXPECT_EQ(body.value("input_mode"), "audio");
    EXPECT_EQ(body.value("client_capabilities").toArray(), QJsonArray{"dictaline.materials_only.v1"});
    EXPECT_FALSE(body.contains("require_word_timestamps"));
    EXPECT_FALSE(body.contains("scene_prefetch_id")); // the scene has no text
    EXPECT_FALSE(body.contains("active_material_ids"));
    EXPECT_EQ(body.value("target_bundle_id"), "com.target.editor");
    EXPECT_EQ(body.value("target_app_name"), "Editor");

    ASSERT_TRUE(manager->lastTranscriptSessionLog.get());
    EXPECT_EQ(manager->lastTranscriptSessionLog.get()->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_TRUE(injector->calls.contains(QStringLiteral("text hello")));
    EXPECT_EQ(store->items.get().first().text, QStringLiteral("hello"));
}

TEST_F(TranscriptUploadTest, AThirdRateLimitIsShownAndOtherFailuresAreShownAtOnce) {
    script.append(
        {FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited()});
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    historyWritten(); // the hint tells of the kept recording once it is written
    EXPECT_EQ(arrivals.size(), 3);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::rateLimited);
    // The recording is kept for a retry.
    EXPECT_EQ(store->items.get().first().transcriptStatus, TranscriptHistoryStatus::failed);

    arrivals.clear();
    script.append({FakeBackend::Reply::envelope(500, "boom", QJsonValue::Undefined, 500)});
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    historyWritten();
    EXPECT_EQ(arrivals.size(), 1);
    EXPECT_NE(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::rateLimited);
}

TEST_F(TranscriptUploadTest, ADroppedConnectionIsAFailureAndCancellingDuringTheWaitEndsSilently) {
    script.append({FakeBackend::Reply::drop(), FakeBackend::Reply::drop()});
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    historyWritten();
    ASSERT_TRUE(widgets.errorHint());
    widgets.hideErrorHint();

    script.append({FakeBackend::Reply::rateLimited()});
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() >= 3; }, 1));
    ASSERT_TRUE(test::waitUntil([&] { return manager->transcriptDelivery.transcriptRequestTask.has_value(); }));
    ASSERT_TRUE(test::waitForTransfers()); // the refusal has come back
    manager->transcriptDelivery.transcriptRequestTask->cancel();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTaskSessionID);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_EQ(backend.requests().size(), 3);
}

TEST_F(TranscriptUploadTest, MaterialsOnlyTurnAsksWithoutAudioOrEndsAsNoSpeech) {
    release(std::nullopt);
    manager->submitMaterialsOnlyTranscript();
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::noSpeech);
    EXPECT_TRUE(backend.requests().isEmpty());
    widgets.hideErrorHint();

    script.append({FakeBackend::Reply::rateLimited(), FakeBackend::Reply::transcription(QStringLiteral("  word \n"))});
    release(std::nullopt);
    const DLMaterial picked{QUuid::createUuid(), 0.5, std::nullopt,
                            DLMaterialType::selectedText(QStringLiteral("the picked passage"))};
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(picked, session);
    manager->submitMaterialsOnlyTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));

    ASSERT_EQ(arrivals.size(), 2);
    EXPECT_GE(arrivals[1] - arrivals[0], 5.0);
    const QJsonObject body = backend.requests().last().json();
    EXPECT_EQ(body.value("input_mode"), "materials_only");
    EXPECT_EQ(body.value("polish"), false);
    EXPECT_EQ(body.value("active_material_ids").toArray(), QJsonArray{uuidUpper(picked.id)});
    EXPECT_FALSE(body.contains("target_bundle_id"));

    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.text, QStringLiteral("  word \n"));
    ASSERT_TRUE(item.deliveryText);
    EXPECT_TRUE(item.deliveryText->startsWith(QStringLiteral("word\n\n"))) << item.deliveryText->toStdString();
    EXPECT_TRUE(item.deliveryText->contains(QStringLiteral("the picked passage")));
    EXPECT_FALSE(item.audioFilePath);
    bool logged = false;
    for (const QJsonObject& r : logs->records())
        if (r.value("event") == "transcription_completed" && r.value("request_type") == "materials_only" &&
            r.value("active_material_count") == 1)
            logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(TranscriptUploadTest, DeliveryTextIsTheTranscriptAndTheActiveMaterialSummaries) {
    release();
    TranscriptRequestContext context;
    const DLMaterial first{QUuid::createUuid(), 2.0, std::nullopt, DLMaterialType::selectedText("second block")};
    const DLMaterial second{QUuid::createUuid(), 1.0, std::nullopt, DLMaterialType::selectedText("first block")};
    const DLMaterial ocr{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::ocrText("ocr words", "X")};
    context.materials = {first, second, ocr};

    EXPECT_EQ(manager->composeTranscriptDeliveryText(QStringLiteral(" as spoken "), TranscriptRequestContext{}),
              QStringLiteral(" as spoken ")); // nothing to add: unchanged
    const QString blocks = manager->composeTranscriptDeliveryText(QStringLiteral(" \n "), context);
    EXPECT_FALSE(blocks.startsWith(QLatin1Char(' ')));
    EXPECT_LT(blocks.indexOf("first block"), blocks.indexOf("second block")); // by capture time
    EXPECT_FALSE(blocks.contains("ocr words"));
    EXPECT_TRUE(blocks.contains("\n\n"));

    context.activeMaterialIDs = {uuidUpper(first.id), uuidUpper(ocr.id)};
    const QString active = manager->composeTranscriptDeliveryText(QStringLiteral("text"), context);
    EXPECT_TRUE(active.startsWith(QStringLiteral("text\n\n")));
    EXPECT_TRUE(active.contains("second block"));
    EXPECT_FALSE(active.contains("first block") || active.contains("ocr words"));
}

TEST_F(TranscriptUploadTest, HandOffWaitsHalfASecondForOcrThenUploadsAndStopsWhenProcessingIsCancelled) {
    for (const bool spatial : {false, true}) {
        script.append(FakeBackend::Reply::transcription(QStringLiteral("spoken")));
        release();
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = spatial;
        auto ocr = runningOCR();
        const int before = int(backend.requests().size());
        manager->startTranscriptSubmissionHandoff(true);
        test::drainMain();
        advance(0.4);
        EXPECT_EQ(backend.requests().size(), before);
        ASSERT_TRUE(runUntil([&] { return backend.requests().size() > before; }, 2));
        ASSERT_TRUE(
            runUntil([&] { return requestEnded() && !manager->transcriptDelivery.transcriptSubmissionHandoffTask; }));
        // A spatial turn does not go on while OCR could still change its materials.
        EXPECT_EQ(ocr.isCancelled(), spatial);
        EXPECT_EQ(manager->materialSession.dictalineOCRTasks.contains(QStringLiteral("m")), !spatial);
        manager->materialSession.dictalineOCRTasks.clear();
        ocr.cancel();
        settle();
    }

    release();
    auto ocr = runningOCR();
    const int before = int(backend.requests().size());
    manager->startTranscriptSubmissionHandoff(true);
    test::drainMain();
    advance(0.2);
    manager->processingCancelled = true;
    advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return !manager->transcriptDelivery.transcriptSubmissionHandoffTask; }));
    EXPECT_EQ(backend.requests().size(), before);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask);
    manager->materialSession.dictalineOCRTasks.clear();
    ocr.cancel();
}

TEST_F(TranscriptUploadTest, SpatialHandOffWaitsForTheTurnsMaterialMutations) {
    script.append(FakeBackend::Reply::transcription(QStringLiteral("spoken")));
    release();
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
    manager->beginDictalineMaterialMutations(session);
    const auto gate = std::make_shared<AsyncChannel<bool>>();
    bool committed = false;
    manager->admitDictalineMaterialMutation(
        session,
        [gate, &committed](DictalineMaterialMutationTicket,
                           DictalineMaterialMutationBarrier::AdmissionCheck check) -> QCoro::Task<void> {
            auto wait = gate->next();
            co_await std::move(wait);
            auto admitted = check();
            committed = co_await std::move(admitted);
        });
    test::drainMain();
    const int before = int(backend.requests().size());
    manager->startTranscriptSubmissionHandoff(true);
    test::drainMain();
    advance(2.0);
    test::drainMain();
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask)
        << "the request waits for the mutation still running";
    EXPECT_TRUE(manager->transcriptDelivery.transcriptSubmissionHandoffTask);
    gate->send(true);
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() > before; }, 2));
    EXPECT_TRUE(committed);
    ASSERT_TRUE(
        runUntil([&] { return requestEnded() && !manager->transcriptDelivery.transcriptSubmissionHandoffTask; }));
    settle();
}

TEST_F(TranscriptUploadTest, ASpokenDictationWithSpatialAnnotationsSendsItsSpeech) {
    script.append(FakeBackend::Reply::transcription(QStringLiteral("spoken")));
    defaults->setBool(QStringLiteral("dictaline.spatialAnnotations"), true);
    RecordingStateManager::Dependencies deps = dependencies();
    deps.containsSpeech = [](const std::vector<RecordingStateManager::AudioChunk>&, float) { return true; };
    manager = std::make_unique<RecordingStateManager>(deps);
    manager->testHistoryStoreOverride = store;
    manager->testContextGenerationOverride = 7;
    desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    manager->startRecording(RecordingMode::transcript);
    ASSERT_TRUE(manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn);
    feed(constant(0.2f, 4800));
    const QString sessionID = *manager->activeTranscriptSessionID;
    const int before = int(backend.requests().size());
    manager->stopRecording();
    ASSERT_TRUE(manager->lastAudioWAV);
    const QByteArray wav = *manager->lastAudioWAV;
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() > before; }));
    const QJsonObject body = backend.requests().last().json();
    EXPECT_EQ(backend.requests().last().path(), QStringLiteral("/api/transcribe"));
    EXPECT_EQ(body.value("audio_data"), QString::fromLatin1(wav.toBase64()));
    EXPECT_EQ(body.value("session_id"), sessionID);
    ASSERT_TRUE(
        runUntil([&] { return requestEnded() && !manager->transcriptDelivery.transcriptSubmissionHandoffTask; }));
    settle();
}

TEST_F(TranscriptUploadTest, RetryFromTheHintCompletesTheSavedRecording) {
    script.append(FakeBackend::Reply::envelope(503, "busy", QJsonValue::Undefined, 503));
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    historyWritten();
    ASSERT_TRUE(widgets.errorHint() && widgets.errorHint()->primaryAction);
    ASSERT_EQ(widgets.errorHint()->primaryAction->kind.value(), ErrorActionKind::Case::retry);
    ASSERT_EQ(store->items.get().size(), 1);
    const QUuid saved = store->items.get().first().id;

    script.append(FakeBackend::Reply::transcription(QStringLiteral("second try")));
    widgets.errorHint()->primaryAction->handler();
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() == 2 && requestEnded(); }));
    EXPECT_EQ(backend.requests().last().json().value("audio_data"),
              QString::fromLatin1(QByteArray("RIFFwav").toBase64()));
    ASSERT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(store->items.get().first().id, saved);
    EXPECT_EQ(store->items.get().first().text, QStringLiteral("second try"));
    EXPECT_EQ(store->items.get().first().transcriptStatus, TranscriptHistoryStatus::completed);
    EXPECT_TRUE(manager->lastTranscriptSessionLog.get()->isRetry);
}

TEST_F(TranscriptUploadTest, ATurnWithoutItsAudioShowsTheEncodingFailureInsteadOfUploading) {
    release(std::nullopt);
    manager->submitAudioTranscript();
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::dictaline);
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
}

TEST_F(TranscriptUploadTest, AnUtteranceIsRememberedForTheNextTurnOnlyWhileTheAccountStaysTheSame) {
    const auto remembered = [](const QString& id) {
        const auto& entries = DictalineRecentSpeechContextStore::shared().entries();
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.sourceSessionID == id; });
    };
    script.append(FakeBackend::Reply::transcription(QStringLiteral("kept for later")));
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    EXPECT_TRUE(remembered(session));

    script.append(
        FakeBackend::Reply::transcription(QStringLiteral("other account")).after(std::chrono::milliseconds(50)));
    release();
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return !arrivals.isEmpty() && arrivals.size() == 2; }, 1));
    manager->testContextGenerationOverride = 8; // signed into another account meanwhile
    ASSERT_TRUE(runUntil([&] { return requestEnded(); }));
    EXPECT_FALSE(remembered(session));
    EXPECT_EQ(store->items.get().first().text, QStringLiteral("other account")); // its own account's history
    EXPECT_FALSE(injector->calls.contains(QStringLiteral("text other account")));
}

} // namespace
} // namespace ostrel
