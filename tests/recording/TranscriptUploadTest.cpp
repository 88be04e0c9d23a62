// A released dictation's request against the fake backend: the body it posts, the rate-limit
// retries on the injected clock, failures, cancellation, and the materials-only request.

#include "TranscriptTurnTestSupport.h"

#include "backend/BackendManager.h"
#include "backend/LeadingTextReader.h"
#include "backend/RecognizedBandCache.h"
#include "dictation/DictalineRecentSpeechContextStore.h"
#include "history/MemoryLink.h"
#include "support/backend/FakeBackend.h"
#include "transport/BackendSessionProvider.h"

#include "runtime/AsyncChannel.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPainter>
#include <QSet>

#include <condition_variable>
#include <mutex>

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

// Reads a window of bars, one band each, in bands on three workers, keeping what it read in a
// cache of its own, as the engine's banded reading does. Bar i reads as "line i"; the bands in
// `held` are answered only once `release()` is called (or the reading stops them).
class HeldBandRecognizer final : public DictalineOCRRecognizing {
public:
    static constexpr int kBars = 6;

    static QImage window() {
        QImage image(320, 40 * kBars + 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < kBars; ++i) painter.fillRect(20, 20 + 40 * i, 200, 12, QColor(i * 20, i * 20, i * 20));
        return image;
    }
    static QString lines(int count) {
        QStringList out;
        for (int i = 0; i < count; ++i) out << QStringLiteral("line %1").arg(i);
        return out.join(u'\n');
    }

    QCoro::Task<QString> recognizeText(QString) override { co_return QString(); }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return QString(); }
    QCoro::Task<QString> recognizeLeadingImage(QImage image, qsizetype characters, CancellationToken token,
                                               CancellationToken finish) override {
        LeadingTextReader::Options options;
        options.characters = characters;
        options.workers = 3;
        options.token = std::move(token);
        options.finish = std::move(finish);
        options.cache = cache;
        // A held band wakes when the reading is stopped, as the engine checks between words.
        stopWakers.push_back(options.token.onCancel([this] {
            const std::lock_guard lock(mutex);
            changed.notify_all();
        }));
        auto reading = LeadingTextReader::read(image.convertToFormat(QImage::Format_RGB888), maker(), options);
        QString text = co_await std::move(reading);
        co_return text;
    }

    void hold(QSet<int> bands) {
        const std::lock_guard lock(mutex);
        held = std::move(bands);
        holding.clear();
        released = false;
    }
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Counted under the lock: a copy of the set would share its data with the readers' writes.
    qsizetype bandsBeingHeld() {
        const std::lock_guard lock(mutex);
        return holding.size();
    }
    int bandsStopped() {
        const std::lock_guard lock(mutex);
        return stoppedBands;
    }

    std::shared_ptr<RecognizedBandCache> cache = std::make_shared<RecognizedBandCache>();

private:
    LeadingTextReader::MakeBandReader maker() {
        return [this] {
            return [this](const QImage& band, const std::function<bool()>& stopped) -> std::optional<QString> {
                const int bar = qGray(band.pixel(100, band.height() / 2)) / 20;
                std::unique_lock lock(mutex);
                if (held.contains(bar)) {
                    holding << bar;
                    changed.wait(lock, [&] { return released || stopped(); });
                    if (stopped()) {
                        ++stoppedBands;
                        changed.notify_all();
                        return std::nullopt; // as the engine ends a band cut short
                    }
                }
                return QStringLiteral("line %1").arg(bar);
            };
        };
    }

    std::mutex mutex;
    std::condition_variable changed;
    QSet<int> held;
    QSet<int> holding;
    bool released = false;
    int stoppedBands = 0;
    std::vector<CancellationToken::Registration> stopWakers; // on the GUI thread only
};

// Dictations with speech into a window of bars, read by the held recogniser.
class SceneReadingAtTheRelease : public TranscriptUploadTest {
protected:
    void SetUp() override {
        TranscriptUploadTest::SetUp();
        RecordingStateManager::Dependencies deps = dependencies();
        deps.containsSpeech = [](const std::vector<RecordingStateManager::AudioChunk>&, float) { return true; };
        deps.sceneRecognizer = recognizer;
        manager = std::make_unique<RecordingStateManager>(deps);
        manager->testHistoryStoreOverride = store;
        manager->testContextGenerationOverride = 7;
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    }
    void TearDown() override {
        recognizer->release(); // whatever failed, no band stays held
        TranscriptUploadTest::TearDown();
    }
    // The terminal, in front unless told otherwise.
    qint64 openTerminal(bool inFront = true) {
        const qint64 pid =
            desktop().launch(QStringLiteral("com.example.terminal"), QStringLiteral("Terminal"), inFront);
        desktop().setWindowImage(desktop().addWindow(pid, CGRect(0, 0, 320, 260), QStringLiteral("shell")),
                                 HeldBandRecognizer::window());
        return pid;
    }
    // A turn: the press, `whileSpeaking`, the release; the request's body, or none when the
    // release waited for the reading of the screen.
    std::optional<QJsonObject> turn(const std::function<void()>& whileSpeaking) {
        const qsizetype before = backend.requests().size();
        manager->startRecording(RecordingMode::transcript);
        feed(constant(0.2f, 4800));
        whileSpeaking();
        manager->stopRecording();
        // Nothing of the reading is let go before the request is there.
        if (!runUntil([&] { return backend.requests().size() > before; })) return std::nullopt;
        const QJsonObject body = backend.requests().last().json();
        EXPECT_TRUE(
            runUntil([&] { return requestEnded() && !manager->transcriptDelivery.transcriptSubmissionHandoffTask; }));
        settle();
        return body;
    }
    static QString screenText(const std::optional<QJsonObject>& body) {
        return body ? body->value("context").toObject().value("screen_ocr_text").toString() : "(no request)";
    }
    void waitUntilHeld(qsizetype bands) {
        EXPECT_TRUE(test::waitUntil([&] {
            test::drainMain();
            return recognizer->bandsBeingHeld() == bands;
        }));
    }

    std::shared_ptr<HeldBandRecognizer> recognizer = std::make_shared<HeldBandRecognizer>();
};

// The release ends the reading of the screen: the request goes at once with the bands read
// while the user spoke, in order up to the first one still being read. Those being read go on,
// into the cache, and the next turn into the same window sends them.
TEST_F(SceneReadingAtTheRelease, TheRequestCarriesTheBandsReadSoFarAndTheNextTurnTheOnesThenBeingRead) {
    script.append({FakeBackend::Reply::transcription(QStringLiteral("one")),
                   FakeBackend::Reply::transcription(QStringLiteral("two"))});
    openTerminal();
    // Bands 3 and 4 are taken once 0 and 2 are read; 1 is still being read.
    recognizer->hold({1, 3, 4});
    const auto first = turn([&] { waitUntilHeld(3); });
    EXPECT_EQ(screenText(first), HeldBandRecognizer::lines(1));
    ASSERT_FALSE(postedPrefetches.isEmpty()); // what was read is also what was posted ahead
    EXPECT_EQ(postedPrefetches.last().context->screenOcrText, HeldBandRecognizer::lines(1));
    EXPECT_EQ(recognizer->cache->count(), 2);
    recognizer->release();
    ASSERT_TRUE(test::waitUntil([&] { return recognizer->cache->count() >= 5; }));
    EXPECT_EQ(recognizer->cache->count(), 5); // nothing new was taken after the release

    // The next turn finds five bands read and reads the last one while the user speaks.
    recognizer->hold({});
    const auto second = turn([&] {
        EXPECT_TRUE(test::waitUntil([&] {
            test::drainMain();
            return manager->scenePrefetch.dictalineScenePrefetchInputs.has_value();
        }));
    });
    EXPECT_EQ(screenText(second), HeldBandRecognizer::lines(HeldBandRecognizer::kBars));
}

// Escape while the user speaks stops the bands being read: a band cut short is not kept, and
// nothing is sent.
TEST_F(SceneReadingAtTheRelease, EscapeStopsTheBandsBeingReadAndKeepsNoneCutShort) {
    openTerminal();
    recognizer->hold({1, 3, 4});
    manager->startRecording(RecordingMode::transcript);
    feed(constant(0.2f, 4800));
    waitUntilHeld(3);
    manager->cancelRecording();
    EXPECT_TRUE(test::waitUntil([&] { return recognizer->bandsStopped() == 3; }));
    ASSERT_TRUE(GlobalQueues::waitForIdle(std::chrono::seconds(10)));
    EXPECT_EQ(recognizer->cache->count(), 2); // bands 0 and 2, read before the Escape
    settle();
    EXPECT_TRUE(backend.requests().isEmpty());
}

// Begun in this application's own window, the turn has no start frame and no prefetch: the
// window changed to is read from the change on, and the release ends that reading the same way.
// No prefetch id goes with it.
TEST_F(SceneReadingAtTheRelease, AWindowChangedToIsReadWhileTheUserSpeaks) {
    script.append(FakeBackend::Reply::transcription(QStringLiteral("one")));
    const qint64 own = desktop().launch(QStringLiteral("com.example.own"), QStringLiteral("Ostrel"));
    desktop().addWindow(own, CGRect(0, 0, 400, 300), QStringLiteral("Settings"));
    const qint64 terminal = openTerminal(false);
    recognizer->hold({1, 3, 4});
    const auto body = turn([&] {
        EXPECT_FALSE(manager->scenePrefetch.dictalineScenePrefetchTask);
        desktop().activate(terminal);
        RecordingStateManager::transcriptWindowIdentityQueue().sync([] {});
        waitUntilHeld(3);
    });
    EXPECT_EQ(screenText(body), HeldBandRecognizer::lines(1));
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->contains("scene_prefetch_id"));
    EXPECT_TRUE(postedPrefetches.isEmpty());
}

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
