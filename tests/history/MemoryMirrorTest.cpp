// Finished turns mirrored into memory packets: the link switch and notices, the two packet
// builders, the dictation evidence and its files, privacy exclusion and the backfills.

#include "history/MemoryMirror.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "history/MemoryPrivacyRule.h"
#include "history/MemoryWriteQueue.h"

#include "account/StateFileWriter.h"
#include "history/MemoryEmbeddingTestSupport.h"
#include "runtime/Environment.h"
#include "runtime/FailureLog.h"
#include "runtime/UserDefaults.h"
#include "support/history/HeldSyncVfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace ostrel::test {
namespace {

using Item = MemoryPacket::Evidence::Item;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MemoryMirrorTest : public MemoryPipelineTest {
protected:
    void SetUp() override {
        MemoryPipelineTest::SetUp();
        history = std::make_unique<HistoryStore>(ns, nullptr, &writer, &clock());
    }
    void TearDown() override {
        history.reset();
        drainMain();
    }

    HistoryItem addItem(HistoryItem::ItemType type, const QString& text) {
        HistoryItem item = HistoryItem::make(type, text, clock().now());
        history->addItem(item);
        return item;
    }
    std::optional<MemoryPacket> stored(const HistoryItem& item) const {
        MemoryWriteQueue::forFile(store.dbURL())->drain();
        if (!QFileInfo::exists(store.dbURL())) return std::nullopt;
        SQLiteDatabase db = rawDatabase(store.dbURL());
        SQLiteStatement st = db.prepare("SELECT packet_json FROM recent_memory WHERE history_item_id = ?;");
        st.bind(1, uuidUpper(item.id));
        if (!st.step()) return std::nullopt;
        return MemoryPacket::fromJson(QJsonDocument::fromJson(st.columnText(0).toUtf8()).object());
    }
    QStringList folderFiles(const HistoryItem& item) const {
        return QDir(history->itemFolder(item.id)).entryList(QDir::Files, QDir::Name);
    }
    static void setRules(const QList<MemoryPrivacyRule>& rules) {
        UserDefaults::standard().setData(MemoryPrivacyRule::settingsKey, MemoryPrivacyRule::encodeList(rules));
    }
    static DictalineFrame frame(std::optional<QString> title, std::optional<QString> document = std::nullopt,
                                std::optional<QString> shot = std::nullopt) {
        DictalineFrame f;
        f.id = QStringLiteral("F");
        f.windowTitle = std::move(title);
        f.documentURL = std::move(document);
        f.screenshotBase64 = std::move(shot);
        return f;
    }

    DiskStateFileWriter writer;
    std::unique_ptr<HistoryStore> history;
};

TEST(MemoryLinkSwitch, EnvironmentForcesOnOnlyWithExactlyOne) {
    UserDefaults& defaults = UserDefaults::standard();
    struct Case {
        std::optional<QString> variable;
        std::optional<bool> setting;
        bool expected;
    } cases[] = {
        {QStringLiteral("1"), false, true},        {QStringLiteral("true"), false, false},
        {QStringLiteral("0"), false, false},       {QString(), false, false},
        {std::nullopt, std::nullopt, true},        {std::nullopt, true, true},
        {QStringLiteral("0"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> variables;
        if (c.variable) variables.insert(MemoryLink::environmentVariable, *c.variable);
        if (c.setting)
            defaults.setBool(MemoryLink::enabledKey, *c.setting);
        else
            defaults.removeObject(MemoryLink::enabledKey);
        EXPECT_EQ(MemoryLink::isEnabled(Environment(variables), defaults), c.expected)
            << c.variable.value_or(QStringLiteral("<unset>")).toStdString();
    }
}

TEST(MemoryLinkSwitch, AwarenessNoticeIsClaimedOnce) {
    EXPECT_TRUE(MemoryLink::claimAwarenessNotice());
    EXPECT_FALSE(MemoryLink::claimAwarenessNotice());
    EXPECT_FALSE(MemoryLink::claimAwarenessNotice());
    EXPECT_TRUE(MemoryLink::updatedNoticeEnabled());
    UserDefaults::standard().setBool(MemoryLink::updatedNoticeKey, false);
    EXPECT_FALSE(MemoryLink::updatedNoticeEnabled());
}

TEST_F(MemoryMirrorTest, QuickAnswerPacket) {
    const HistoryItem item = addItem(HistoryItem::ItemType::qa, QString());
    QuickAnswerContextEnvelope envelope;
    envelope.rawQuestion = QString();
    envelope.refinedQuestion = QStringLiteral("  refined  ");
    QuickAnswerEvidenceItem first;
    first.id = QStringLiteral("E1");
    first.textPreview = QStringLiteral("  quoted  ");
    first.sourceTitle = QStringLiteral("Heron page");
    QuickAnswerEvidenceItem second;
    second.id = QStringLiteral("E2");
    second.kind = QStringLiteral("gaze_frame");
    second.imageFilename = QStringLiteral(" gaze.png ");
    second.sourceURL = QStringLiteral("https://Birds.example/heron");
    envelope.evidenceItems = QList<QuickAnswerEvidenceItem>{first, second};
    envelope.gazePointAtQuestion = QAPointCodable{3, 4};

    ASSERT_TRUE(history->mirrorQuickAnswerToMemory(item, QStringLiteral("   "), QString(2401, QLatin1Char('a')),
                                                   envelope, false));
    const std::optional<MemoryPacket> p = stored(item);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->memoryID, QStringLiteral("mem_qa_") + uuidLower(item.id));
    EXPECT_EQ(p->historyItemID, uuidUpper(item.id));
    EXPECT_EQ(p->content.userQuestion, QStringLiteral("Quick Answer"));
    EXPECT_EQ(p->content.refinedQuestion, QStringLiteral("refined"));
    EXPECT_EQ(p->content.answerSummary, QString(2400, QLatin1Char('a')));
    EXPECT_EQ(p->content.evidenceText, QStringLiteral("quoted"));
    EXPECT_EQ(p->expiresAt, p->createdAt.addSecs(86400));
    EXPECT_EQ(p->source.url, QStringLiteral("https://Birds.example/heron"));
    EXPECT_EQ(p->source.title, QStringLiteral("Heron page"));
    ASSERT_TRUE(p->source.domain);
    EXPECT_EQ(p->source.domain->toLower(), QStringLiteral("birds.example"));
    EXPECT_EQ(p->systemTags, (QList<QString>{QStringLiteral("source:quick_answer"), QStringLiteral("memory_layer:now"),
                                             QStringLiteral("domain:") + *p->source.domain}));
    EXPECT_TRUE(p->evidence.usedMaterialIDs.isEmpty());
    EXPECT_EQ(p->organizerStatus, MemoryPacket::OrganizerStatus::pending);
    ASSERT_EQ(p->evidence.items.size(), 2);
    EXPECT_EQ(p->evidence.items[0].kind, Item::Kind::selectedText);
    EXPECT_EQ(p->evidence.items[0].provenance, Item::Provenance::selectedText);
    EXPECT_EQ(p->evidence.items[1].kind, Item::Kind::gazeFrame);
    EXPECT_EQ(p->evidence.items[1].provenance, Item::Provenance::frameNotPersisted);
    EXPECT_EQ(p->evidence.items[1].imageRef, QStringLiteral("gaze.png"));
    EXPECT_EQ(p->evidence.items[1].gazePoint, (Item::GazePoint{3, 4}));
    EXPECT_FALSE(p->evidence.items[1].isUsed);

    ASSERT_TRUE(history->mirrorQuickAnswerToMemory(item, QStringLiteral("q"), QString(2400, QLatin1Char('b')), envelope,
                                                   false));
    EXPECT_EQ(stored(item)->content.answerSummary, QString(2400, QLatin1Char('b')));
    EXPECT_FALSE(history->mirrorQuickAnswerToMemory(item, QStringLiteral("q"), QStringLiteral("   "), envelope, false));
    EXPECT_FALSE(
        history->mirrorQuickAnswerToMemory(HistoryItem::make(HistoryItem::ItemType::qa, QString(), clock().now()),
                                           QStringLiteral("q"), QStringLiteral("a"), envelope, false))
        << "an item the history does not hold";
}

TEST_F(MemoryMirrorTest, DictationPacketTakesTheFirstDescribedFrame) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("stored"), clock().now());
    item.url = QStringLiteral("https://item.example/");
    history->addItem(item);
    DictalineContext context;
    context.appName = QStringLiteral("Context app");
    context.url = QStringLiteral("https://context.example/page");
    DictalineFrame bare = frame(std::nullopt);
    bare.appName = QStringLiteral("Ignored");
    const QList<DictalineFrame> frames{bare, frame(QStringLiteral("Notes")),
                                       frame(QString(), QStringLiteral("https://doc.example/"))};
    const QList<DLMaterial> materials{
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::selectedText(QStringLiteral("   "))},
        {QUuid::createUuid(), 1, std::nullopt, DLMaterialType::fileReference(QStringLiteral("/docs/plan.txt"))}};

    ASSERT_TRUE(history->mirrorDictationToMemory(item, QStringLiteral("  hello  "), std::nullopt, context, frames,
                                                 materials, false));
    const std::optional<MemoryPacket> p = stored(item);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->memoryID, QStringLiteral("mem_dl_") + uuidLower(item.id));
    EXPECT_EQ(p->content.userQuestion, QStringLiteral("hello"));
    EXPECT_EQ(p->content.answerSummary, QStringLiteral("hello"));
    EXPECT_FALSE(p->expiresAt);
    EXPECT_FALSE(p->content.refinedQuestion);
    EXPECT_EQ(p->source.title, QStringLiteral("Notes"));
    EXPECT_EQ(p->source.url, QStringLiteral("https://context.example/page")) << "the frame has no address";
    EXPECT_EQ(p->source.app, QStringLiteral("Context app"));
    EXPECT_EQ(p->source.domain, QStringLiteral("context.example"));
    EXPECT_EQ(p->systemTags.first(), QStringLiteral("source:dicta_line"));
    EXPECT_EQ(p->evidence.usedMaterialIDs, (QList<QString>{uuidUpper(materials[0].id), uuidUpper(materials[1].id)}));
    ASSERT_EQ(p->evidence.items.size(), 4) << "three frames and the file reference";
    EXPECT_EQ(p->evidence.items[3].text, QStringLiteral("File referenced: plan.txt"));
    EXPECT_EQ(p->evidence.items[3].sourceURL, QStringLiteral("file:///docs/plan.txt"));

    // A file address names the document and gives no domain.
    ASSERT_TRUE(history->mirrorDictationToMemory(item, QStringLiteral("again"), QStringLiteral("delivered"), context,
                                                 {frame(QString(), QStringLiteral("file:///Users/me/Report.pdf"))}, {},
                                                 false));
    EXPECT_EQ(stored(item)->source.title, QStringLiteral("Report.pdf"));
    EXPECT_FALSE(stored(item)->source.domain);
    EXPECT_EQ(stored(item)->systemTags.size(), 2);
    EXPECT_EQ(stored(item)->content.answerSummary, QStringLiteral("delivered"));
}

TEST_F(MemoryMirrorTest, DictationEvidenceItemsAndTheirFiles) {
    const HistoryItem item = addItem(HistoryItem::ItemType::transcript, QStringLiteral("t"));
    const QString folder = history->itemFolder(item.id);
    const QString shot = QString::fromLatin1(QByteArray("jpeg bytes").toBase64());
    DictalineFrame appOnly = frame(std::nullopt);
    appOnly.appName = QStringLiteral("  Slack ");
    const QList<DictalineFrame> frames{frame(QStringLiteral("A"), std::nullopt, shot), appOnly,
                                       frame(QStringLiteral("C"), std::nullopt, shot)};
    writeFile(folder + QStringLiteral("/screenshot_3.png"), "saved");
    writeFile(folder + QStringLiteral("/own.png"), "own");
    const QString source = testRoot() + QStringLiteral("/Photo.JPEG");
    writeFile(source, "photo");
    writeFile(testRoot() + QStringLiteral("/plain"), "plain");
    const QList<DLMaterial> materials{
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::imageFile(source)},
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::imageFile(testRoot() + QStringLiteral("/plain"))},
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(QStringLiteral("/tmp/own.png"))},
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(QStringLiteral("/tmp/x.png"))},
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::screenshot(QStringLiteral("/tmp/missing.png"))},
        {QUuid::createUuid(), 0, std::nullopt, DLMaterialType::ocrText(QStringLiteral(" read "), QString())},
    };
    const QList<Item> items = history->dictationEvidenceItems(item, frames, materials);
    ASSERT_EQ(items.size(), 9);
    EXPECT_EQ(items[0].id, QStringLiteral("dl_frame_0_F"));
    EXPECT_EQ(items[0].imageRef, QStringLiteral("dl_frame_0.jpg"));
    EXPECT_FALSE(items[1].imageRef);
    EXPECT_EQ(items[1].provenance, Item::Provenance::windowFrame);
    EXPECT_EQ(items[1].label, QStringLiteral("Slack"));
    EXPECT_EQ(items[2].imageRef, QStringLiteral("dl_frame_2.jpg"));
    EXPECT_EQ(items[3].imageRef, QStringLiteral("image_file_0.jpeg"));
    EXPECT_EQ(items[3].label, QStringLiteral("Photo.JPEG"));
    EXPECT_EQ(items[4].imageRef, QStringLiteral("image_file_1.png"));
    EXPECT_EQ(items[5].imageRef, QStringLiteral("own.png")) << "no screenshot_2.png: its own name";
    EXPECT_EQ(items[6].imageRef, QStringLiteral("screenshot_3.png"));
    EXPECT_FALSE(items[7].imageRef);
    EXPECT_EQ(items[8].label, QStringLiteral("OCR Text"));
    EXPECT_EQ(items[8].text, QStringLiteral("read"));
    for (const Item& e : items) EXPECT_TRUE(e.isUsed);

    QFile copy(folder + QStringLiteral("/image_file_0.jpeg"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("photo"));
    EXPECT_EQ(folderFiles(item), (QStringList{"dl_frame_0.jpg", "dl_frame_2.jpg", "image_file_0.jpeg",
                                              "image_file_1.png", "own.png", "screenshot_3.png"}));
}

// Links put in place of the evidence files are replaced by the files themselves: what they name
// is neither written over nor created.
TEST_F(MemoryMirrorTest, DictationEvidenceFilesNeverWriteThroughALinkInTheirPlace) {
    const HistoryItem item = addItem(HistoryItem::ItemType::transcript, QStringLiteral("t"));
    const QString folder = history->itemFolder(item.id);
    const QString outside = testRoot() + QStringLiteral("/outside.jpg");
    const QString missing = testRoot() + QStringLiteral("/missing.png");
    const QString source = testRoot() + QStringLiteral("/photo.png");
    writeFile(outside, "outside");
    writeFile(source, "photo");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/dl_frame_0.jpg")));
    ASSERT_TRUE(QFile::link(missing, folder + QStringLiteral("/image_file_0.png")));

    const QString shot = QString::fromLatin1(QByteArray("jpeg bytes").toBase64());
    const QList<Item> items =
        history->dictationEvidenceItems(item, {frame(QStringLiteral("A"), std::nullopt, shot)},
                                        {{QUuid::createUuid(), 0, std::nullopt, DLMaterialType::imageFile(source)}});
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].imageRef, QStringLiteral("dl_frame_0.jpg"));
    EXPECT_EQ(items[1].imageRef, QStringLiteral("image_file_0.png"));
    for (const auto& [name, bytes] :
         {std::pair{"dl_frame_0.jpg", QByteArray("jpeg bytes")}, std::pair{"image_file_0.png", QByteArray("photo")}}) {
        const QString path = folder + u'/' + QString::fromLatin1(name);
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << name;
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(written.readAll(), bytes) << name;
    }
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(MemoryMirrorTest, DictationEvidenceText) {
    DictalineFrame first = frame(std::nullopt, QStringLiteral("file:///Users/me/Report.pdf"));
    first.appName = QStringLiteral("Preview");
    first.selectedText = QStringLiteral(" chosen ");
    const QList<DLMaterial> materials{
        {QUuid(), 0, std::nullopt, DLMaterialType::screenshot(QStringLiteral("/a.png"))},
        {QUuid(), 0, std::nullopt, DLMaterialType::selectedText(QStringLiteral(" x "), QStringLiteral("Mail"))},
        {QUuid(), 0, std::nullopt, DLMaterialType::selectedText(QStringLiteral("  "))},
        {QUuid(), 0, std::nullopt, DLMaterialType::ocrText(QStringLiteral("y"), QStringLiteral("IMG"))},
        {QUuid(), 0, std::nullopt, DLMaterialType::imageFile(QStringLiteral("/p/q.jpg"))},
    };
    EXPECT_EQ(dictationEvidenceText({first, frame(std::nullopt)}, materials),
              QStringLiteral("Window: Preview\nSource: Report.pdf\nSelected text: chosen\n\n"
                             "Manual screenshot attached\n\nSelected text (Mail): x\n\nOCR text (IMG): y\n\n"
                             "Image file attached: q.jpg"));
    EXPECT_FALSE(dictationEvidenceText({frame(std::nullopt)}, {}));
    const QList<DLMaterial> long_{
        {QUuid(), 0, std::nullopt, DLMaterialType::selectedText(QString(5000, QLatin1Char('z')))}};
    EXPECT_EQ(dictationEvidenceText({}, long_)->size(), 4000);
}

TEST_F(MemoryMirrorTest, StoredMaterialsFallBackToTheOlderFields) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("t"), clock().now());
    SerializedDLMaterial empty;
    empty.kind = SerializedDLMaterial::Kind::selectedText;
    empty.text = QStringLiteral("  ");
    item.serializedMaterials = QList<SerializedDLMaterial>{empty};
    item.screenshotPaths = QList<QString>{QStringLiteral("s0.png"), QStringLiteral("s1.png")};
    item.imageFilePaths = QList<QString>{QStringLiteral("/pics/a.png")};
    item.selectedText = QStringLiteral(" sel ");
    item.windowTitle = QStringLiteral("Win");
    const QList<DLMaterial> materials = history->dictationMaterials(item);
    ASSERT_EQ(materials.size(), 4);
    EXPECT_EQ(materials[1].type, DLMaterialType::screenshot(history->itemFolder(item.id) + QStringLiteral("/s1.png")));
    EXPECT_EQ(materials[1].capturedAt, 1);
    EXPECT_EQ(materials[2].type, DLMaterialType::imageFile(QStringLiteral("/pics/a.png")));
    EXPECT_EQ(materials[3].type, DLMaterialType::selectedText(QStringLiteral("sel"), QStringLiteral("Win")));

    SerializedDLMaterial shot;
    shot.materialID = QStringLiteral("9F0C1D2E-0000-4000-8000-000000000001");
    shot.kind = SerializedDLMaterial::Kind::screenshot;
    shot.filePath = QStringLiteral(" screenshot_0.png ");
    shot.capturedAt = 2.5;
    item.serializedMaterials = QList<SerializedDLMaterial>{shot};
    const QList<DLMaterial> serialized = history->dictationMaterials(item);
    ASSERT_EQ(serialized.size(), 1);
    EXPECT_EQ(uuidUpper(serialized[0].id), *shot.materialID);
    EXPECT_EQ(serialized[0].capturedAt, 2.5);

    // A stored screenshot path that leads out of the item's folder is left out.
    SerializedDLMaterial escaping = shot;
    escaping.filePath = QStringLiteral("../../elsewhere.png");
    item.serializedMaterials = QList<SerializedDLMaterial>{escaping, shot};
    const QList<DLMaterial> inside = history->dictationMaterials(item);
    ASSERT_EQ(inside.size(), 1);
    EXPECT_EQ(inside[0].type,
              DLMaterialType::screenshot(history->itemFolder(item.id) + QStringLiteral("/screenshot_0.png")));
    item.serializedMaterials.reset();
    item.screenshotPaths = QList<QString>{QStringLiteral("../s.png"), QStringLiteral("s0.png")};
    item.imageFilePaths.reset();
    item.selectedText.reset();
    const QList<DLMaterial> older = history->dictationMaterials(item);
    ASSERT_EQ(older.size(), 1);
    EXPECT_EQ(older[0].type, DLMaterialType::screenshot(history->itemFolder(item.id) + QStringLiteral("/s0.png")));
}

TEST_F(MemoryMirrorTest, NothingIsMirroredOrWrittenWhenExcludedOrOff) {
    const HistoryItem item = addItem(HistoryItem::ItemType::transcript, QStringLiteral("my bank pin"));
    const QList<DictalineFrame> frames{
        frame(QStringLiteral("Bank"), std::nullopt, QString::fromLatin1(QByteArray("jpeg").toBase64()))};
    setRules({MemoryPrivacyRule{QUuid::createUuid(), MemoryPrivacyRule::Field::content, QStringLiteral("BANK PIN"),
                                MemoryPrivacyRule::MatchType::contains, true}});
    EXPECT_FALSE(history->mirrorDictationToMemory(item, item.text, std::nullopt, std::nullopt, frames, {}, true));
    EXPECT_FALSE(stored(item));
    EXPECT_TRUE(folderFiles(item).isEmpty()) << "an excluded turn leaves no frame images";
    EXPECT_TRUE(history->organizeTasks().isEmpty());

    setRules({});
    UserDefaults::standard().setBool(MemoryLink::enabledKey, false);
    EXPECT_FALSE(history->mirrorDictationToMemory(item, item.text, std::nullopt, std::nullopt, frames, {}, false));
    EXPECT_FALSE(stored(item));
    EXPECT_EQ(await(history->backfillMemories()), 0);
}

// A write the database refuses, or whose disk fails its sync, is told as not stored and
// logged, a Quick Answer's as a dictation turn's; no organize step starts, the file never holds
// it, and the next write once the fault is gone is kept.
TEST_F(MemoryMirrorTest, AFailedWriteIsToldAndLoggedAndTheNextIsKept) {
    HeldSyncVfs disk; // before the writer's connection opens
    const HistoryItem qa = addItem(HistoryItem::ItemType::qa, QStringLiteral("q"));
    const HistoryItem dictation = addItem(HistoryItem::ItemType::transcript, QStringLiteral("spoken"));
    store.upsert(packet(1)); // the file exists
    std::mutex mutex;
    QStringList logged;
    setFailureSink([&](const char* where, const QString& description) {
        const std::lock_guard lock(mutex);
        if (qstrcmp(where, "memory write") == 0) logged << description;
    });
    const auto mirror = [&](std::function<void()> fault, std::function<void()> mend, const QString& kept) {
        fault();
        std::optional<bool> told;
        EXPECT_TRUE(history->mirrorQuickAnswerToMemory(qa, QStringLiteral("q"), QStringLiteral("a"), {}, true,
                                                       [&](bool stored) { told = stored; }));
        EXPECT_TRUE(waitUntil([&] { return told.has_value(); }));
        EXPECT_EQ(told, false);
        told.reset();
        EXPECT_TRUE(history->recordDictationItem(dictation.id, dictation.text, std::nullopt, std::nullopt, {}, {}, true,
                                                 [&](bool stored) { told = stored; }));
        EXPECT_TRUE(waitUntil([&] { return told.has_value(); }));
        EXPECT_EQ(told, false);
        EXPECT_TRUE(history->organizeTasks().isEmpty());
        mend();
        told.reset();
        history->mirrorQuickAnswerToMemory(qa, QStringLiteral("q"), kept, {}, false,
                                           [&](bool stored) { told = stored; });
        EXPECT_TRUE(waitUntil([&] { return told.has_value(); }));
        EXPECT_EQ(told, true);
        ASSERT_TRUE(stored(qa));
        EXPECT_EQ(stored(qa)->content.answerSummary, kept);
        // Nor does a later connection find the turn told as not stored.
        EXPECT_FALSE(stored(dictation)) << kept.toStdString();
    };
    mirror(
        [&] {
            rawDatabase(store.dbURL())
                .execute(
                    "CREATE TRIGGER refuse BEFORE INSERT ON recent_memory BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        },
        [&] { rawDatabase(store.dbURL()).execute("DROP TRIGGER refuse;"); }, QStringLiteral("kept after a refusal"));
    mirror([&] { disk.failSyncs(true); }, [&] { disk.failSyncs(false); }, QStringLiteral("kept after a failed sync"));
    setFailureSink(nullptr);
    EXPECT_EQ(logged, (QStringList{QStringLiteral("refused"), QStringLiteral("refused"),
                                   QStringLiteral("disk I/O error"), QStringLiteral("disk I/O error")}));
}

// With the disk held, a Quick Answer's and a dictation turn's memory work leaves the GUI thread
// at once: no sync runs there, nothing is told as stored before it is, and once released every
// record is on disk, in the order asked for, each after the files it names.
TEST_F(MemoryMirrorTest, TurnsEndWhileTheDiskIsHeldAndAreWrittenInOrderOnceReleased) {
    HeldSyncVfs disk;        // before the writer's connection opens
    store.upsert(packet(1)); // the file exists
    backend->organizerOutput = makeOrganizer();
    const HistoryItem qa = addItem(HistoryItem::ItemType::qa, QStringLiteral("q"));
    const HistoryItem dictation = addItem(HistoryItem::ItemType::transcript, QStringLiteral("spoken"));
    disk.hold(std::chrono::seconds(10));
    QStringList told;
    for (const char* answer : {"first", "second", "third"})
        ASSERT_TRUE(history->mirrorQuickAnswerToMemory(
            qa, QStringLiteral("q"), QString::fromLatin1(answer), {}, true, [&told, answer](bool stored) {
                told << QString::fromLatin1(answer) + QLatin1String(stored ? "" : " failed");
            }));
    const QList<DictalineFrame> frames{
        frame(QStringLiteral("Editor"), std::nullopt, QString::fromLatin1(QByteArray("jpeg").toBase64()))};
    ASSERT_TRUE(history->recordDictationItem(
        dictation.id, dictation.text, std::nullopt, std::nullopt, frames, {}, true,
        [&told](bool stored) { told << (stored ? QStringLiteral("dictation") : QStringLiteral("dictation failed")); }));
    ASSERT_TRUE(disk.waitForHeld(1, std::chrono::seconds(20))) << "the first write reaches the disk";
    for (int i = 0; i < 5; ++i) {
        drainMain();
        clock().advance(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(disk.timedOut()) << "the GUI thread waited for the disk";
    EXPECT_TRUE(told.isEmpty()) << told.join(u',').toStdString();
    EXPECT_EQ(disk.mainThreadSyncs(), 0);

    disk.release();
    EXPECT_TRUE(waitUntil([&] { return told.size() == 4; })) << told.join(u',').toStdString();
    EXPECT_EQ(told, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
                                 QStringLiteral("dictation")}));
    // The organize steps write again, off the GUI thread too.
    for (const TaskHandle<void>& task : history->organizeTasks())
        EXPECT_TRUE(waitUntil([&] {
            clock().advance(std::chrono::milliseconds(10));
            return task.isFinished();
        }));
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    const std::optional<MemoryPacket> answer = stored(qa);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content.answerSummary, QStringLiteral("third"));
    const std::optional<MemoryPacket> spoken = stored(dictation);
    ASSERT_TRUE(spoken);
    ASSERT_FALSE(spoken->evidence.items.isEmpty());
    ASSERT_TRUE(spoken->evidence.items[0].imageRef);
    EXPECT_TRUE(QFileInfo::exists(history->itemFolder(dictation.id) + u'/' + *spoken->evidence.items[0].imageRef));
}

// With the disk held the backfill leaves the GUI thread at once: the rows are read, an attached
// image copied and the memories written off it, after a turn's memory already on its way, which
// is then not mirrored again. It ends once all is written.
TEST_F(MemoryMirrorTest, TheBackfillWaitsOnItsQueuesNotTheDiskAndSkipsATurnOnItsWay) {
    HeldSyncVfs disk;        // before the writer's connection opens
    store.upsert(packet(1)); // the file exists
    const QString photo = testRoot() + QStringLiteral("/Photo.png");
    writeFile(photo, "photo");
    HistoryItem spoken = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("spoken"), clock().now());
    spoken.imageFilePaths = QList<QString>{photo};
    history->addItem(spoken);
    HistoryItem qa = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("q"), clock().now());
    qa.answer = QStringLiteral("stored answer");
    qa.quickAnswerContextEnvelope = QuickAnswerContextEnvelope{};
    history->addItem(qa);

    disk.hold(std::chrono::seconds(10));
    ASSERT_TRUE(history->mirrorQuickAnswerToMemory(qa, QStringLiteral("q"), QStringLiteral("live"), {}, false));
    std::optional<int> written;
    const auto backfill = [](HistoryStore& h, std::optional<int>& out) -> QCoro::Task<void> {
        out = co_await h.backfillMemories();
    };
    backfill(*history, written);
    ASSERT_TRUE(disk.waitForHeld(1, std::chrono::seconds(20))) << "the live write reaches the disk";
    drainMain();
    EXPECT_FALSE(disk.timedOut()) << "the GUI thread waited for the disk";
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    EXPECT_FALSE(written) << "ended before it was written";

    disk.release();
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
    EXPECT_EQ(*written, 1) << "the turn on its way was mirrored again";
    EXPECT_EQ(stored(qa)->content.answerSummary, QStringLiteral("live"));
    const std::optional<MemoryPacket> dictation = stored(spoken);
    ASSERT_TRUE(dictation);
    ASSERT_EQ(dictation->evidence.items.size(), 1);
    ASSERT_TRUE(dictation->evidence.items[0].imageRef);
    EXPECT_TRUE(QFileInfo::exists(history->itemFolder(spoken.id) + u'/' + *dictation->evidence.items[0].imageRef));
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
}

TEST_F(MemoryMirrorTest, BackfillsSkipItemsThatHaveARowHoweverMany) {
    HistoryItem qa = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("q"), clock().now());
    qa.answer = QStringLiteral(" answer ");
    HistoryItem qaWithoutEnvelope = qa;
    qaWithoutEnvelope.id = QUuid::createUuid();
    qa.quickAnswerContextEnvelope = QuickAnswerContextEnvelope{};
    history->addItem(qaWithoutEnvelope);
    history->addItem(qa);
    const HistoryItem kept = addItem(HistoryItem::ItemType::transcript, QStringLiteral("kept"));
    const HistoryItem deleted = addItem(HistoryItem::ItemType::transcript, QStringLiteral("deleted"));
    const HistoryItem fresh = addItem(HistoryItem::ItemType::transcript, QStringLiteral("fresh"));
    addItem(HistoryItem::ItemType::transcript, QStringLiteral("   "));

    // Ten thousand other rows before the kept item's own, in the table and in the history id's
    // index (a blank sorts before any UUID): a capped membership list misses it.
    store.upsert(packet(0));
    cloneMemoryRows(store.dbURL(), QStringLiteral("mem_qa_0"), 10000, QStringLiteral("mem_x_"),
                    QStringLiteral("status"), QStringLiteral(" "));
    ASSERT_TRUE(history->mirrorDictationToMemory(kept, kept.text, std::nullopt, std::nullopt, {}, {}, false));
    MemoryPacket organized = *stored(kept);
    organized.organizer = makeOrganizer();
    organized.organizerStatus = MemoryPacket::OrganizerStatus::done;
    store.upsert(organized);
    ASSERT_TRUE(history->mirrorDictationToMemory(deleted, deleted.text, std::nullopt, std::nullopt, {}, {}, false));
    store.markDeletedByHistoryItem(uuidUpper(deleted.id), clock().now());

    EXPECT_EQ(await(history->backfillMemories()), 2);
    EXPECT_TRUE(stored(fresh));
    EXPECT_EQ(stored(kept)->organizerStatus, MemoryPacket::OrganizerStatus::done) << "not mirrored again";
    EXPECT_EQ(store.fetchDeleted(10, 0).size(), 1);
    EXPECT_EQ(stored(qa)->content.answerSummary, QStringLiteral("answer"));
    EXPECT_FALSE(stored(qaWithoutEnvelope));
    EXPECT_EQ(await(history->backfillMemories()), 0);
    EXPECT_TRUE(backend->organizeCalls.isEmpty());
}

// A job that held the writer last (a turn's write outliving its store) ends it on its own thread:
// the queue cannot stop itself. What was queued behind that job still runs, and the program's
// end waits for it.
TEST(MemoryWriteQueueEnd, ALastReleaseOnTheQueueItselfStillRunsWhatWasQueuedBehindIt) {
    QTemporaryDir dir;
    std::shared_ptr<MemoryWriteQueue> queue = MemoryWriteQueue::forFile(dir.filePath("memory.sqlite"));
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> behind;
    std::future<void> ranBehind = behind.get_future();
    queue->async([opened] { opened.wait(); });
    // Held through one box, however often the job is copied on its way to the queue.
    auto box = std::make_shared<std::shared_ptr<MemoryWriteQueue>>(queue);
    queue->async([box] { box->reset(); });
    queue->async([&behind] { behind.set_value(); });
    queue.reset();
    gate.set_value();
    ASSERT_EQ(ranBehind.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    MemoryWriteQueue::drainAll();
}

// The program's end closes each writer's file on the writer's own thread: the close's checkpoint
// folds the log into the file there, not where the last holder lets go. A later write opens it
// again and keeps what was written.
TEST(MemoryWriteQueueEnd, TheEndClosesEachFileOnItsWriterAndALaterWriteOpensItAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memory.sqlite"));
    RecentMemoryStore store(path);
    store.upsert(makePacket(QStringLiteral("mem_1"), QStringLiteral("H-1")));
    const QString log = path + QStringLiteral("-wal");
    ASSERT_TRUE(QFileInfo::exists(log)) << "the writer keeps its connection, and with it the log";
    MemoryWriteQueue::closeAll();
    EXPECT_FALSE(QFileInfo::exists(log));
    store.upsert(makePacket(QStringLiteral("mem_2"), QStringLiteral("H-2")));
    EXPECT_EQ(store.fetchAll(10, 0).size(), 2);
}

} // namespace
} // namespace ostrel::test
