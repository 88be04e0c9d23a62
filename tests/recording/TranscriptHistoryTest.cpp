// What a dictation turn leaves in the history: copies of its screenshots and image files, the
// item of a successful turn or of a retried one, and the recovery item of a failed turn.

#include "TranscriptTurnTestSupport.h"

#include "history/DictalineContextEnvelope.h"
#include "runtime/Text.h"
#include "support/runtime/FullDisk.h"
#include "transport/BackendError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>

namespace ostrel {
namespace {

using Kind = DLMaterialType::Kind;

class TranscriptHistoryTest : public test::TranscriptTurnFixture {
protected:
    QString file(const QString& name, const QByteArray& bytes = "bytes") {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    static DLMaterial material(DLMaterialType type, double at = 1.0) {
        return DLMaterial{QUuid::createUuid(), at, std::nullopt, std::move(type)};
    }
    QString itemFile(const QUuid& id, const QString& name) const { return itemFileIn(*store, id, name); }
    static QString itemFileIn(const HistoryStore& in, const QUuid& id, const QString& name) {
        return QDir(in.itemFolder(id)).filePath(name);
    }
    static BackendResult failure(UserFacingError::Kind kind) {
        return BackendResult::failure(MappedUserFacingError(UserFacingError(kind)), ErrorSurface::dictaline);
    }
};

TEST_F(TranscriptHistoryTest, CopiesScreenshotsAndImageFilesByTheirPositionInTheTurn) {
    const QList<DLMaterial> materials = {
        material(DLMaterialType::selectedText(QStringLiteral("picked"), QStringLiteral("Notes"))),
        material(DLMaterialType::screenshot(file(QStringLiteral("capture.png"), "shot"))),
        material(DLMaterialType::ocrText(QStringLiteral("read"), QStringLiteral("X"))),
        material(DLMaterialType::imageFile(file(QStringLiteral("Photo.JPG"), "photo"))),
    };
    const QUuid id = QUuid::createUuid();
    const auto copies = manager->copyMaterialsIntoHistory(materials, id, *store);

    EXPECT_EQ(copies.screenshotNames, QList<QString>{QStringLiteral("screenshot_1.png")});
    EXPECT_EQ(copies.imageFilePaths, QList<QString>{itemFile(id, QStringLiteral("image_file_3.jpg"))});
    ASSERT_EQ(copies.materials.size(), 4);
    EXPECT_EQ(copies.materials[1].type.filePath, itemFile(id, QStringLiteral("screenshot_1.png")));
    EXPECT_EQ(copies.materials[1].id, materials[1].id);
    EXPECT_EQ(copies.materials[0], materials[0]);
    store->flushIndex();
    QFile shot(itemFile(id, QStringLiteral("screenshot_1.png")));
    ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
    EXPECT_EQ(shot.readAll(), QByteArray("shot"));

    const auto serialized = RecordingStateManager::serializedMaterials(copies.materials);
    ASSERT_EQ(serialized.size(), 3); // no record for the OCR text
    EXPECT_EQ(serialized[1].filePath, QStringLiteral("screenshot_1.png"));
    EXPECT_EQ(serialized[2].filePath, itemFile(id, QStringLiteral("image_file_3.jpg")));
}

TEST_F(TranscriptHistoryTest, ImageCopyExtensionsAreCleanedAndDefaultToPng) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"noextension", "image_file_0.png"},
                 {"archive.tar.gz", "image_file_0.gz"},
                 {"odd.$$", "image_file_0.png"},
                 {"Mixed.Jp-G", "image_file_0.jpg"}};
    for (const auto& c : cases) {
        const QUuid id = QUuid::createUuid();
        const auto copies =
            manager->copyMaterialsIntoHistory({material(DLMaterialType::imageFile(file(c.name)))}, id, *store);
        EXPECT_EQ(copies.imageFilePaths, QList<QString>{itemFile(id, c.expected)}) << c.name;
    }
}

TEST_F(TranscriptHistoryTest, FilesThatCannotBeReadStayWhereTheyWereAndNothingIsCreatedForNoMaterials) {
    const DLMaterial goneShot = material(DLMaterialType::screenshot(dir.filePath("deleted.png")));
    const DLMaterial goneImage = material(DLMaterialType::imageFile(dir.filePath("missing.jpeg")));
    const QUuid id = QUuid::createUuid();
    const auto copies = manager->copyMaterialsIntoHistory({goneShot, goneImage}, id, *store);
    EXPECT_TRUE(copies.screenshotNames.isEmpty());
    EXPECT_EQ(copies.imageFilePaths, QList<QString>{goneImage.type.filePath});
    EXPECT_EQ(copies.materials, (QList<DLMaterial>{goneShot, goneImage}));
    // The record keeps the name the copy would have had.
    EXPECT_EQ(RecordingStateManager::serializedMaterials(copies.materials)[0].filePath,
              QStringLiteral("screenshot_0.png"));

    const QUuid empty = QUuid::createUuid();
    const auto none = manager->copyMaterialsIntoHistory({}, empty, *store);
    EXPECT_TRUE(none.materials.isEmpty() && none.screenshotNames.isEmpty() && none.imageFilePaths.isEmpty());
    EXPECT_FALSE(QDir(store->itemFolder(empty)).exists());
}

TEST_F(TranscriptHistoryTest, SuccessfulTurnBecomesTheNewestItemWithItsAudioAndReplaySnapshot) {
    TranscriptRequestContext context = beginTurn({screenshotFile(QStringLiteral("s.png"))});
    context.activeMaterialIDs = {QStringLiteral(" A "), QStringLiteral("A"), QStringLiteral(""), QStringLiteral("B")};
    ASSERT_TRUE(
        manager->handleTranscriptResult(context, transcript(QStringLiteral("hi"), QStringLiteral("hi\n\n[1]"))));

    ASSERT_FALSE(store->items.get().isEmpty());
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.text, QStringLiteral("hi"));
    EXPECT_EQ(item.deliveryText, QStringLiteral("hi\n\n[1]"));
    EXPECT_EQ(item.transcriptStatus, TranscriptHistoryStatus::completed);
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_EQ(item.duration, 3.0);
    EXPECT_EQ(item.releaseTargetBundleID, QStringLiteral("com.target.editor"));
    EXPECT_EQ(item.screenshotPaths, QList<QString>{QStringLiteral("screenshot_0.png")});
    store->flushIndex();
    QFile audio(itemFile(item.id, QStringLiteral("audio.wav")));
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), *context.audioWAV);
    // Trimmed and de-duplicated in the snapshot only.
    EXPECT_EQ(item.dictalineActiveMaterialIDs, context.activeMaterialIDs);
    ASSERT_TRUE(item.dictalineReplaySnapshot);
    EXPECT_EQ(item.dictalineReplaySnapshot->toJson().value("activeMaterialIDs").toArray(), QJsonArray({"A", "B"}));
    EXPECT_EQ(item.dictalineReplaySnapshot->toJson().value("usesMaterialAwareDictaline"), true);
    // The envelope is the request's own: its session, start and one descriptor per material.
    ASSERT_TRUE(item.dictalineContextEnvelope);
    const DictalineContextEnvelope& envelope = *item.dictalineContextEnvelope;
    EXPECT_EQ(envelope.sessionID, context.sessionID);
    EXPECT_EQ(envelope.capturedAt, context.startedAt);
    EXPECT_EQ(envelope.toJson().value("activeMaterialIDs").toArray().size(), 4);
    ASSERT_EQ(envelope.materialDescriptors().size(), 1);
    EXPECT_EQ(envelope.materialDescriptors().first().materialID, uuidUpper(context.materials.first().id));
    EXPECT_EQ(envelope.materialDescriptors().first().kind, DictalineMaterialDescriptor::Kind::screenshot);
}

// Links put in place of the item's audio and screenshot copy are replaced by the files
// themselves: what they name is neither written over nor created.
TEST_F(TranscriptHistoryTest, TheItemsFilesNeverWriteThroughALinkInTheirPlace) {
    TranscriptRequestContext context = beginTurn({screenshotFile(QStringLiteral("s.png"))});
    const QUuid id = QUuid::createUuid();
    context.historyItemID = id;
    const QString outside = file(QStringLiteral("outside.wav"), "outside");
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    ASSERT_TRUE(QDir().mkpath(store->itemFolder(id)));
    ASSERT_TRUE(QFile::link(outside, itemFile(id, QStringLiteral("audio.wav"))));
    ASSERT_TRUE(QFile::link(missing, itemFile(id, QStringLiteral("screenshot_0.png"))));

    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("hi"))));
    ASSERT_FALSE(store->items.get().isEmpty());
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_EQ(item.screenshotPaths, QList<QString>{QStringLiteral("screenshot_0.png")});
    store->flushIndex();
    for (const QString& name : {QStringLiteral("audio.wav"), QStringLiteral("screenshot_0.png")})
        EXPECT_FALSE(QFileInfo(itemFile(id, name)).isSymLink()) << name.toStdString();
    QFile audio(itemFile(id, QStringLiteral("audio.wav")));
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), *context.audioWAV);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(TranscriptHistoryTest, PlainTurnKeepsNoMaterialsAndASnapshotOnlyWithAContext) {
    TranscriptRequestContext context = beginTurn({screenshotFile(QStringLiteral("s.png"))});
    context.frozenUsesMaterialAwareDictaline = false;
    context.activeMaterialIDs = {QStringLiteral("A")};
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("plain"), QStringLiteral("x"))));
    const HistoryItem item = store->items.get().first();
    EXPECT_FALSE(item.screenshotPaths || item.imageFilePaths || item.serializedMaterials || item.deliveryText ||
                 item.dictalineMaterialEvents || item.dictalineActiveMaterialIDs || item.dictalineRecentSpeechContext);
    EXPECT_FALSE(item.dictalineReplaySnapshot);
    EXPECT_FALSE(item.dictalineContextEnvelope);
    // The plain road delivers the transcript as it is.
    EXPECT_EQ(manager->lastTranscriptSessionLog.get()->deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
    EXPECT_TRUE(injector->calls.contains(QStringLiteral("text plain")));
}

TEST_F(TranscriptHistoryTest, RetriedTurnCompletesItsItemOrTakesItsIdWhenTheItemIsGone) {
    HistoryItem failed = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("saved"), clock->now());
    failed.audioFilePath = QStringLiteral("audio.wav");
    failed.transcriptStatus = TranscriptHistoryStatus::failed;
    failed.transcriptFailure = TranscriptFailureRecord{QStringLiteral("request_timeout")};
    store->addItem(failed);

    TranscriptRequestContext retry = beginTurn();
    retry.historyItemID = failed.id;
    ASSERT_TRUE(manager->handleTranscriptResult(retry, transcript(QStringLiteral("again"), QStringLiteral("d"))));
    ASSERT_EQ(store->items.get().size(), 1);
    const HistoryItem done = store->items.get().first();
    EXPECT_EQ(done.text, QStringLiteral("again"));
    EXPECT_EQ(done.deliveryText, QStringLiteral("d"));
    EXPECT_EQ(done.transcriptStatus, TranscriptHistoryStatus::completed);
    EXPECT_FALSE(done.transcriptFailure);
    EXPECT_EQ(done.audioFilePath, QStringLiteral("audio.wav"));
    settle();

    const QUuid gone = QUuid::createUuid();
    TranscriptRequestContext orphan = beginTurn();
    orphan.historyItemID = gone;
    ASSERT_TRUE(manager->handleTranscriptResult(orphan, transcript(QStringLiteral("new"))));
    ASSERT_EQ(store->items.get().size(), 2);
    EXPECT_EQ(store->items.get().first().id, gone);
}

TEST_F(TranscriptHistoryTest, FailedTurnWithAudioIsKeptForARetryAndTheHintSaysSo) {
    TranscriptRequestContext context = beginTurn({screenshotFile(QStringLiteral("s.png"))});
    ASSERT_TRUE(manager->handleTranscriptResult(context, failure(UserFacingError::Kind::requestTimeout)));
    // The item and the hint wait for the recording's write.
    EXPECT_TRUE(store->items.get().isEmpty());
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_FALSE(manager->activeTranscriptSessionID); // the turn is over all the same
    historyWritten();

    ASSERT_EQ(store->items.get().size(), 1);
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.text, QStringLiteral("Recording saved — retry available"));
    EXPECT_EQ(item.transcriptStatus, TranscriptHistoryStatus::failed);
    ASSERT_TRUE(item.transcriptFailure);
    EXPECT_EQ(item.transcriptFailure->reason, QStringLiteral("request_timeout"));
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_EQ(item.screenshotPaths, QList<QString>{QStringLiteral("screenshot_0.png")});
    store->flushIndex();
    EXPECT_TRUE(QFile::exists(itemFile(item.id, QStringLiteral("audio.wav"))));

    const auto hint = widgets.errorHint();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->additionalMessage, QStringLiteral("Your recording is saved in History."));
    ASSERT_TRUE(hint->primaryAction);
    EXPECT_EQ(hint->surface, ErrorSurface::dictaline);
    bool logged = false;
    for (const QJsonObject& r : logs->records())
        if (r.value("event") == "dictaline_activity" && r.value("state") == "recovery_saved" &&
            r.value("reason") == "request_timeout" && r.value("has_materials") == true)
            logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(TranscriptHistoryTest, NothingIsKeptWithoutAudioOrWithTheSwitchOffButARetriedItemIsMarkedFailed) {
    TranscriptRequestContext silent = beginTurn();
    silent.audioWAV.reset();
    ASSERT_TRUE(manager->handleTranscriptResult(silent, failure(UserFacingError::Kind::serverUnavailable)));
    EXPECT_TRUE(store->items.get().isEmpty());
    EXPECT_FALSE(widgets.errorHint()->additionalMessage);

    setProgressUI(false);
    TranscriptRequestContext off = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(off, failure(UserFacingError::Kind::serverUnavailable)));
    EXPECT_TRUE(store->items.get().isEmpty());

    setProgressUI(true);
    HistoryItem saved = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("saved"), clock->now());
    saved.transcriptStatus = TranscriptHistoryStatus::completed;
    store->addItem(saved);
    TranscriptRequestContext retried = beginTurn();
    retried.audioWAV.reset();
    retried.historyItemID = saved.id;
    ASSERT_TRUE(manager->handleTranscriptResult(retried, failure(UserFacingError::Kind::networkUnreachable)));
    ASSERT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(store->items.get().first().transcriptStatus, TranscriptHistoryStatus::failed);
    EXPECT_EQ(store->items.get().first().transcriptFailure->reason, QStringLiteral("network_unreachable"));
    EXPECT_EQ(widgets.errorHint()->additionalMessage, QStringLiteral("Your recording is saved in History."));
}

// A synced write can take seconds on a busy disk: the turn's end leaves the item's files to the
// store's write queue, here held up by a copy that waits on a pipe, and goes on at once.
TEST_F(TranscriptHistoryTest, TheTurnsEndGoesOnWhileItsFilesAreStillBeingWritten) {
    const QString pipe = dir.filePath(QStringLiteral("held"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    store->writeItemFiles(QUuid::createUuid(), {{QStringLiteral("held.bin"), {}, pipe}});

    TranscriptRequestContext context = beginTurn({screenshotFile(QStringLiteral("s.png"))});
    ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("hi"))));
    ASSERT_FALSE(store->items.get().isEmpty());
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_EQ(item.screenshotPaths, QList<QString>{QStringLiteral("screenshot_0.png")});
    EXPECT_FALSE(QFile::exists(itemFile(item.id, QStringLiteral("audio.wav"))));
    EXPECT_TRUE(injector->calls.isEmpty()) << "the screenshot goes out from its copy, not yet written";

    QFile writer(pipe);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.close();
    store->flushIndex();
    for (const QString& name : {QStringLiteral("audio.wav"), QStringLiteral("screenshot_0.png")})
        EXPECT_TRUE(QFile::exists(itemFile(item.id, name))) << name.toStdString();
    test::drainMain();
    EXPECT_FALSE(injector->calls.isEmpty());
}

// A file that could not be written is no file of the item: the success keeps its text without a
// recording, and an image file points at its own file again.
TEST_F(TranscriptHistoryTest, FilesThatCouldNotBeWrittenAreNotReferencedByTheirItem) {
    const QString photo = file(QStringLiteral("photo.jpg"), "photo");
    TranscriptRequestContext success = beginTurn({material(DLMaterialType::imageFile(photo))});
    const QUuid id = QUuid::createUuid();
    success.historyItemID = id;
    // A folder in each file's place refuses the write.
    for (const char* name : {"audio.wav", "image_file_0.jpg"}) ASSERT_TRUE(QDir().mkpath(itemFile(id, name)));
    ASSERT_TRUE(manager->handleTranscriptResult(success, transcript(QStringLiteral("kept"))));
    store->flushIndex();
    test::drainMain();
    ASSERT_FALSE(store->items.get().isEmpty());
    HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.text, QStringLiteral("kept"));
    EXPECT_FALSE(item.audioFilePath);
    EXPECT_EQ(item.imageFilePaths, QList<QString>{photo});
    ASSERT_TRUE(item.serializedMaterials);
    EXPECT_EQ(item.serializedMaterials->first().filePath, photo);
    bool logged = false;
    for (const QJsonObject& r : logs->records())
        if (r.value("event") == "state_file_write_failed" && r.value("name") == "audio.wav") logged = true;
    EXPECT_TRUE(logged);
}

// On a disk with room for small files only, each of a turn's files in turn is too large to be
// written. The item names only what was written, the delivery hands out the captured file of a
// copy that failed, and a failed turn whose recording could not be kept is not told it was.
TEST_F(TranscriptHistoryTest, AFullDiskKeepsEachFileThatFailedOutOfTheItemAndTheDelivery) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
    const QByteArray large(200 * 1024, 'x');
    const QByteArray small("small");
    QList<QList<QUrl>> delivered;
    manager->testDictalineInjectionOverride = [&](const QString&, const QList<QUrl>& images, const FocusSnapshot&) {
        delivered << images;
        return DictalineInjectionDispatch{};
    };
    const struct {
        const char* failing;
        bool audio, shot, image;
    } cases[] = {{"audio", false, true, true}, {"screenshot", true, false, true}, {"image", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        for (const bool failedTurn : {false, true}) {
            SCOPED_TRACE(failedTurn ? "failed turn" : "successful turn");
            const QString ns = disk.path() + QStringLiteral("/") + QString::fromLatin1(c.failing) +
                               (failedTurn ? QStringLiteral("-failed") : QStringLiteral("-done"));
            auto full =
                std::make_shared<HistoryStore>(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(ns),
                                               nullptr, clock.get(), defaults.get());
            manager->testHistoryStoreOverride = full;
            widgets.closeAllResultWindows();
            delivered.clear();
            const qsizetype logged = logs->records().size();
            const QString shot = file(QStringLiteral("shot.png"), c.shot ? small : large);
            const QString image = file(QStringLiteral("photo.jpg"), c.image ? small : large);
            TranscriptRequestContext context =
                beginTurn({material(DLMaterialType::screenshot(shot)), material(DLMaterialType::imageFile(image))});
            context.audioWAV = c.audio ? small : large;
            disk.fill(64 * 1024);
            ASSERT_TRUE(manager->handleTranscriptResult(context, failedTurn
                                                                     ? failure(UserFacingError::Kind::requestTimeout)
                                                                     : transcript(QStringLiteral("hi"))));
            // The recording, then the index that names it.
            for (int round = 0; round < 2; ++round) {
                full->flushIndex();
                test::drainMain();
            }
            disk.release();

            const bool kept = !failedTurn || c.audio;
            ASSERT_EQ(full->items->size(), kept ? 1 : 0);
            bool saved = false;
            for (const QJsonObject& r : logs->records().mid(logged))
                if (r.value("event") == "dictaline_activity" && r.value("state") == "recovery_saved") saved = true;
            if (failedTurn) {
                const auto hint = widgets.errorHint();
                ASSERT_TRUE(hint);
                EXPECT_EQ(hint->additionalMessage.has_value(), kept);
                EXPECT_EQ(saved, kept);
            }
            if (kept) {
                // In memory and on disk alike.
                const HistoryItem item = full->items->first();
                const QJsonObject stored = QJsonDocument::fromJson([&] {
                                               QFile index(full->indexPath());
                                               return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
                                           }())
                                               .array()
                                               .at(0)
                                               .toObject();
                EXPECT_EQ(stored.value(QStringLiteral("id")).toString(), uuidUpper(item.id));
                EXPECT_EQ(item.audioFilePath.has_value(), c.audio);
                EXPECT_EQ(stored.contains(QStringLiteral("audioFilePath")), c.audio);
                EXPECT_EQ(item.screenshotPaths.has_value(), c.shot);
                EXPECT_EQ(stored.contains(QStringLiteral("screenshotPaths")), c.shot);
                const QString imageCopy = itemFileIn(*full, item.id, QStringLiteral("image_file_1.jpg"));
                EXPECT_EQ(item.imageFilePaths, QList<QString>{c.image ? imageCopy : image});
                EXPECT_EQ(item.materialsSummary(), c.shot ? QStringLiteral("2 images") : QStringLiteral("1 image"));
                const QJsonArray materials = stored.value(QStringLiteral("serializedMaterials")).toArray();
                ASSERT_EQ(materials.size(), c.shot ? 2 : 1);
                EXPECT_EQ(materials.last().toObject().value(QStringLiteral("filePath")).toString(),
                          c.image ? imageCopy : image);
            }
            if (!failedTurn) {
                const QList<QUrl> expected{
                    QUrl::fromLocalFile(c.shot ? itemFileIn(*full, full->items->first().id, "screenshot_0.png") : shot),
                    QUrl::fromLocalFile(c.image ? itemFileIn(*full, full->items->first().id, "image_file_1.jpg")
                                                : image)};
                ASSERT_EQ(delivered.size(), 1);
                EXPECT_EQ(delivered.first(), expected);
            }
            settle();
            manager->testHistoryStoreOverride = store;
        }
    }
}

} // namespace
} // namespace ostrel
