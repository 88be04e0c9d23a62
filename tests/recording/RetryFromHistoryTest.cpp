// A dictation's saved recording retried from its history item against the fake backend: what is
// posted, the rate-limit schedule, the item's update, the transcript widget, the preserved-
// recording hint, and an account change while it runs.

#include "TranscriptTurnTestSupport.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetPanel.h"

#include <QJsonArray>

namespace ostrel::test {
namespace {

using Activity = DictalineActivitySession;

// A history with one dictation item whose recording is in its folder.
class RetryFromHistoryTest : public TranscriptBackendFixture {
protected:
    void SetUp() override {
        TranscriptBackendFixture::SetUp();
        item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("hello"), clock->now());
        item.audioFilePath = QStringLiteral("audio.wav");
        item.transcriptStatus = TranscriptHistoryStatus::failed;
        writeFile(QStringLiteral("audio.wav"), wav);
        store->items.set({item});
    }
    QString folder() const { return store->itemFolder(item.id); }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(folder());
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void storeAudioName(const QString& name) {
        item.audioFilePath = name;
        store->items.set({item});
    }
    HistoryItem stored() const { return store->items.get().first(); }
    bool retryEnded() const { return !manager->transcriptDelivery.transcriptRequestTask; }
    QString widgetKey() const { return QStringLiteral("transcript-history:") + uuidUpper(item.id); }
    const TranscriptWidgetView* widget() const {
        WidgetPanel* panel = widgets.resultWindow(widgetKey());
        return panel ? panel->findChild<TranscriptWidgetView*>() : nullptr;
    }

    HistoryItem item;
    QByteArray wav = QByteArray("RIFF") + QByteArray(32040, '\0');
};

TEST_F(RetryFromHistoryTest, AStoredRecordingIsSentAgainAsARetrySession) {
    item.dictalineActiveMaterialIDs = QList<QString>();
    item.dictalineContext = DictalineContext{};
    item.dictalineContext->appName = QStringLiteral("Editor");
    store->items.set({item});
    script.append(FakeBackend::Reply::transcription(QStringLiteral("again")));
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    const QString session = *manager->activeTranscriptSessionID;
    EXPECT_TRUE(manager->activeTranscriptSessionIsRetry);
    EXPECT_TRUE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::transcript);
    EXPECT_EQ(manager->recordingStartTime, item.timestamp);
    EXPECT_EQ(manager->transcriptDelivery.transcriptRequestTaskSessionID, std::optional(session));
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::processing);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), session);
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));

    ASSERT_EQ(backend.requests().size(), 1);
    const QJsonObject body = backend.requests().first().json();
    EXPECT_EQ(body.value("audio_data"), QString::fromLatin1(wav.toBase64()));
    EXPECT_EQ(body.value("session_id"), session);
    EXPECT_EQ(body.value("polish"), true);
    EXPECT_EQ(body.value("input_mode"), "audio");
    EXPECT_EQ(body.value("client_capabilities").toArray(), QJsonArray{"dictaline.materials_only.v1"});
    // The item's own empty list is sent as it is.
    EXPECT_EQ(body.value("active_material_ids").toArray(), QJsonArray());
    EXPECT_EQ(body.value("context").toObject().value("app_name"), "Editor");
    for (const char* key :
         {"polish_mode", "target_bundle_id", "target_app_name", "scene_prefetch_id", "require_word_timestamps"})
        EXPECT_FALSE(body.contains(QLatin1String(key))) << key;
    EXPECT_EQ(stored().text, QStringLiteral("again"));
}

TEST_F(RetryFromHistoryTest, AnItemThatKeptOnlyItsReplaySnapshotSendsTheSnapshotsMaterials) {
    DictalineMaterialEventRequest event;
    event.sessionID = QStringLiteral("OLD");
    event.materialID = QStringLiteral("M1");
    event.type = DictalineMaterialEventType::selectedText;
    event.capturedAt = QStringLiteral("2024-05-01T10:00:00.000Z");
    event.capturedAtOffsetSec = 1.0;
    const QString text = QStringLiteral("quarterly figures");
    event.selectedText = DictalineSelectedTextPayload{text, DictalineSelectedTextPayloadMetadata::statistics(text)};
    event.payload = DictalineMaterialEventPayload{text, event.selectedText->metadata};
    item.dictalineReplaySnapshot =
        DictalineReplaySnapshot::fromJson(QJsonObject{{"materialEvents", QJsonArray{event.toJson(KeyCoding::plain)}},
                                                      {"activeMaterialIDs", QJsonArray{QStringLiteral(" M1")}}});
    store->items.set({item});
    script.append({FakeBackend::Reply::json(200, "{}"), FakeBackend::Reply::transcription(QStringLiteral("again"))});
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    const QString session = *manager->activeTranscriptSessionID;
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));

    ASSERT_EQ(backend.requests().size(), 2);
    EXPECT_EQ(backend.requests().first().path(), QStringLiteral("/api/dictaline/materials"));
    const QJsonObject sent = backend.requests().first().json();
    EXPECT_EQ(sent.value("session_id"), session);
    EXPECT_EQ(sent.value("material_id"), "M1");
    EXPECT_EQ(backend.requests().last().json().value("active_material_ids").toArray(), QJsonArray{"M1"});
}

// A recording that cannot be read is gone for the user: the hint says so, where there was one to
// read.
TEST_F(RetryFromHistoryTest, NothingHappensWithoutAUsableRecording) {
    const HistoryItem original = item;
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool gone;
    } cases[] = {
        {"unknown item", [&] { item.id = QUuid::createUuid(); }, false},
        {"not a dictation",
         [&] {
             HistoryItem qa = item;
             qa.type = HistoryItem::ItemType::qa;
             store->items.set({qa});
         },
         false},
        {"no audio",
         [&] {
             item.audioFilePath.reset();
             store->items.set({item});
         },
         false},
        {"empty audio name", [&] { storeAudioName(QString()); }, true},
        {"file deleted", [&] { QFile::remove(QDir(folder()).filePath(QStringLiteral("audio.wav"))); }, true},
        {"name leaves the folder",
         [&] {
             writeFile(QStringLiteral("../outside.wav"), wav);
             storeAudioName(QStringLiteral("../outside.wav"));
         },
         true},
        {"dot name", [&] { storeAudioName(QStringLiteral("..")); }, true},
    };
    const QString gone = Loc::shared().t(QStringLiteral("history.recordingGone"));
    for (const auto& c : cases) {
        item = original;
        store->items.set({item});
        writeFile(QStringLiteral("audio.wav"), wav);
        c.arrange();
        advance(3.1); // the last hint has gone
        ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id))) << c.name;
        drainMain();
        EXPECT_FALSE(manager->isProcessing.get()) << c.name;
        EXPECT_FALSE(manager->activeTranscriptSessionID) << c.name;
        EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask) << c.name;
        EXPECT_FALSE(widgets.processingWindowOwnerSessionID()) << c.name;
        EXPECT_EQ(widgets.hintText() == gone, c.gone) << c.name;
    }
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(RetryFromHistoryTest, ALiveTurnIsNeverReplacedByARetry) {
    manager->startRecording(RecordingMode::transcript);
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    const QString session = *manager->activeTranscriptSessionID;
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(QStringLiteral("note"))},
        session);
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    EXPECT_EQ(manager->activeTranscriptSessionID, std::optional(session));
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.materials().size(), 1);

    manager->cancelRecording();
    manager->isProcessing.set(true);
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    drainMain();
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTask);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(RetryFromHistoryTest, ASuccessStoresTheTextWithItsMaterialsAndOpensTheWidgetForTheItem) {
    SerializedDLMaterial note;
    note.materialID = QStringLiteral("not-a-uuid");
    note.capturedAt = 1.0;
    note.kind = SerializedDLMaterial::Kind::selectedText;
    note.text = QStringLiteral("quoted words");
    SerializedDLMaterial shot;
    shot.materialID = newUuidUpper();
    shot.kind = SerializedDLMaterial::Kind::screenshot;
    shot.filePath = QStringLiteral("screenshot_1.png");
    item.serializedMaterials = QList<SerializedDLMaterial>{note, shot};
    item.transcriptFailure = TranscriptFailureRecord{QStringLiteral("network_unreachable")};
    store->items.set({item});

    // The stored selection is replayed as a material event before the recording is sent.
    script.append(
        {FakeBackend::Reply::json(200, "{}"), FakeBackend::Reply::transcription(QStringLiteral(" the transcript "))});
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    const QString session = *manager->activeTranscriptSessionID;
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }, 0.2));
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->recordingMode.get());
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::resultReady);
    // The selected text under a new id is summarised; the screenshot cannot be restored.
    const HistoryItem done = stored();
    EXPECT_EQ(done.text, QStringLiteral(" the transcript "));
    ASSERT_TRUE(done.deliveryText);
    EXPECT_TRUE(done.deliveryText->startsWith(QStringLiteral("the transcript\n\n")))
        << done.deliveryText->toStdString();
    EXPECT_TRUE(done.deliveryText->contains(QStringLiteral("quoted words")));
    EXPECT_EQ(done.transcriptStatus, TranscriptHistoryStatus::completed);
    EXPECT_FALSE(done.transcriptFailure);

    EXPECT_FALSE(widget()); // 0.35 s later
    advance(0.4);
    ASSERT_TRUE(widget());
    EXPECT_EQ(widget()->content().original, *done.deliveryText);
    EXPECT_EQ(widget()->content().itemId, std::optional(item.id));
    EXPECT_EQ(widget()->content().materials, *item.serializedMaterials);
    EXPECT_EQ(widgets.resultWindow(widgetKey())->level(), WidgetPanel::normalLevel);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::idle);
    EXPECT_NE(widgets.processingWindowOwnerSessionID(), std::optional(session));

    // Retrying from the widget raises the same window.
    const WidgetPanel* first = widgets.resultWindow(widgetKey());
    script.append({FakeBackend::Reply::json(200, "{}"), FakeBackend::Reply::transcription(QStringLiteral("third"))});
    const_cast<TranscriptWidgetView*>(widget())->retry();
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() == 4 && retryEnded(); }, 0.2));
    advance(0.4);
    EXPECT_EQ(widgets.resultWindow(widgetKey()), first);
    EXPECT_EQ(stored().text, QStringLiteral("third"));
}

TEST_F(RetryFromHistoryTest, RateLimitsAreRetriedAfterFiveAndFifteenSecondsThenTheFailureIsRecorded) {
    script.append(
        {FakeBackend::Reply::rateLimited(60), FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited()});
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));
    ASSERT_EQ(arrivals.size(), 3);
    EXPECT_GE(arrivals[1] - arrivals[0], 5.0);
    EXPECT_LT(arrivals[1] - arrivals[0], 7.0);
    EXPECT_GE(arrivals[2] - arrivals[1], 15.0);
    EXPECT_LT(arrivals[2] - arrivals[1], 17.0);

    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::rateLimited);
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::transcriptRetry);
    EXPECT_EQ(widgets.errorHint()->additionalMessage, Loc::shared().t(QStringLiteral("error.recordingPreserved")));
    EXPECT_FALSE(widgets.errorHint()->primaryAction);
    const HistoryItem failed = stored();
    EXPECT_EQ(failed.transcriptStatus, TranscriptHistoryStatus::failed);
    ASSERT_TRUE(failed.transcriptFailure);
    EXPECT_EQ(failed.transcriptFailure->reason, QStringLiteral("rate_limited"));
    EXPECT_EQ(failed.audioFilePath, item.audioFilePath);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->activeTranscriptSessionID);
}

TEST_F(RetryFromHistoryTest, AServerFailureOffersARetryOfTheSameItem) {
    script.append(FakeBackend::Reply::envelope(503, "busy", QJsonValue::Undefined, 503));
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));
    ASSERT_TRUE(widgets.errorHint() && widgets.errorHint()->primaryAction);
    EXPECT_EQ(widgets.errorHint()->primaryAction->kind.value(), ErrorActionKind::Case::retry);
    EXPECT_EQ(stored().transcriptFailure->httpStatus, 503);

    script.append(FakeBackend::Reply::transcription(QStringLiteral("recovered")));
    widgets.errorHint()->primaryAction->handler();
    EXPECT_FALSE(widgets.errorHint());
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() == 2 && retryEnded(); }));
    EXPECT_EQ(stored().text, QStringLiteral("recovered"));
    EXPECT_EQ(stored().transcriptStatus, TranscriptHistoryStatus::completed);
}

TEST_F(RetryFromHistoryTest, CancellingWhileItWaitsEndsSilently) {
    script.append(FakeBackend::Reply::rateLimited());
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    ASSERT_TRUE(runUntil([&] { return arrivals.size() == 1; }, 1));
    ASSERT_TRUE(test::waitForTransfers()); // the refusal has come back
    ASSERT_TRUE(manager->cancelProcessing());
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));
    EXPECT_FALSE(manager->transcriptDelivery.transcriptRequestTaskSessionID);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(stored().transcriptStatus, TranscriptHistoryStatus::failed);
}

TEST_F(RetryFromHistoryTest, AnAnswerArrivingAfterAnAccountChangeStaysInItsOwnHistoryUnshown) {
    script.append(FakeBackend::Reply::transcription(QStringLiteral("late")).after(std::chrono::milliseconds(50)));
    ASSERT_TRUE(readDone(manager->retryTranscriptItem(item.id)));
    manager->testContextGenerationOverride = 8;
    ASSERT_TRUE(runUntil([&] { return retryEnded(); }));
    advance(0.4);
    EXPECT_EQ(stored().text, QStringLiteral("late"));
    EXPECT_FALSE(widget());
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->activeTranscriptSessionID);
}

TEST(SerializedDLMaterialRestore, OnlyTextsAndFileReferencesComeBack) {
    const QUuid id = QUuid::createUuid();
    const struct {
        const char* name;
        SerializedDLMaterial stored;
        std::optional<DLMaterialType> restored;
        bool keepsID;
    } cases[] = {
        {"text",
         {uuidUpper(id), 1.5, 2.0, SerializedDLMaterial::Kind::selectedText, QStringLiteral("t"), QStringLiteral("s")},
         DLMaterialType::selectedText(QStringLiteral("t"), QStringLiteral("s")),
         true},
        {"text with a bad id",
         {QStringLiteral("nope"), 0, std::nullopt, SerializedDLMaterial::Kind::selectedText, QStringLiteral("t")},
         DLMaterialType::selectedText(QStringLiteral("t")),
         false},
        {"text without text",
         {uuidUpper(id), 0, std::nullopt, SerializedDLMaterial::Kind::selectedText},
         std::nullopt,
         false},
        {"file reference",
         {uuidUpper(id), 0, std::nullopt, SerializedDLMaterial::Kind::fileReference, std::nullopt, std::nullopt,
          QStringLiteral(" /home/u/a.pdf\n")},
         DLMaterialType::fileReference(QStringLiteral("/home/u/a.pdf")),
         true},
        {"blank file reference",
         {uuidUpper(id), 0, std::nullopt, SerializedDLMaterial::Kind::fileReference, std::nullopt, std::nullopt,
          QStringLiteral("  ")},
         std::nullopt,
         false},
        {"screenshot",
         {uuidUpper(id), 0, std::nullopt, SerializedDLMaterial::Kind::screenshot, std::nullopt, std::nullopt,
          QStringLiteral("screenshot_0.png")},
         std::nullopt,
         false},
        {"image file",
         {uuidUpper(id), 0, std::nullopt, SerializedDLMaterial::Kind::imageFile, std::nullopt, std::nullopt,
          QStringLiteral("/a.png")},
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        const std::optional<DLMaterial> material = c.stored.restoredMaterial();
        ASSERT_EQ(material.has_value(), c.restored.has_value()) << c.name;
        if (!material) continue;
        EXPECT_EQ(material->type, *c.restored) << c.name;
        EXPECT_EQ(material->capturedAt, c.stored.capturedAt) << c.name;
        EXPECT_EQ(material->availableAt, c.stored.availableAt) << c.name;
        EXPECT_EQ(material->id == id, c.keepsID) << c.name;
        EXPECT_FALSE(material->id.isNull()) << c.name;
    }
}

} // namespace
} // namespace ostrel::test
