#include "history/DictalineContextEnvelope.h"
#include "history/HistoryItem.h"

#include "runtime/Text.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

} // namespace

TEST(DictalineContextEnvelope, DefaultsAndRoundTrip) {
    const auto bare = DictalineContextEnvelope::fromJson(parse(R"({"source": "live_transcript"})"));
    EXPECT_EQ(bare.schemaVersion, 1);
    EXPECT_FALSE(bare.createdAt);
    const QJsonObject written = bare.toJson();
    EXPECT_EQ(written.value("schemaVersion"), QJsonValue(1));
    EXPECT_EQ(written.value("activeMaterialIDs"), QJsonValue(QJsonArray()));
    EXPECT_EQ(written.value("materialDescriptors"), QJsonValue(QJsonArray()));
    for (const char* absent :
         {"sessionID", "createdAt", "capturedAt", "context", "recentSpeechContext", "usesMaterialAwareDictaline"})
        EXPECT_FALSE(written.contains(QLatin1String(absent))) << absent;

    for (const char* source : {"retry_replay", "history_memory"}) {
        QJsonObject object{{"source", source}, {"schemaVersion", 7}};
        EXPECT_EQ(DictalineContextEnvelope::fromJson(object).toJson().value("source").toString(),
                  QLatin1String(source));
    }
    const auto withDescriptor = DictalineContextEnvelope::fromJson(parse(
        R"({"source": "live_transcript", "materialDescriptors": [{"materialID": "A", "kind": "document_file", "capturedAtOffsetSec": 1.5}]})"));
    EXPECT_EQ(withDescriptor.toJson().value("materialDescriptors").toArray().size(), 1);
}

TEST(DictalineContextEnvelope, UnreadableEnvelopeLeavesTheItemReadable) {
    const char* bad[] = {
        R"({})",
        R"({"source": "liveTranscript"})",
        R"({"source": "live_transcript", "materialDescriptors": [{"materialID": "A", "kind": "hologram", "capturedAtOffsetSec": 0}]})",
    };
    for (const char* envelope : bad) {
        SCOPED_TRACE(envelope);
        EXPECT_THROW(DictalineContextEnvelope::fromJson(parse(envelope)), DecodingError);
        QJsonObject item = parse(
            R"({"id": "7d1e0000-0000-4000-8000-00000000abcd", "type": "transcript", "text": "hi", "timestamp": 0})");
        item.insert("dictalineContextEnvelope", parse(envelope));
        const HistoryItem read = HistoryItem::fromJson(item);
        EXPECT_EQ(read.text, QStringLiteral("hi"));
        EXPECT_FALSE(read.dictalineContextEnvelope);
    }
}

TEST(DictalineContextEnvelope, SnapshotIdsAreTrimmedAndUnique) {
    const auto snapshot =
        DictalineReplaySnapshot::fromJson(parse(R"({"activeMaterialIDs": [" A", "A", "", "B\n", "b"]})"));
    EXPECT_EQ(snapshot.toJson().value("activeMaterialIDs"), QJsonValue(QJsonArray{"A", "B", "b"}));
    const auto envelope =
        DictalineContextEnvelope::fromJson(parse(R"({"source": "live_transcript", "activeMaterialIDs": [" A", "A"]})"));
    EXPECT_EQ(envelope.toJson().value("activeMaterialIDs"), QJsonValue(QJsonArray{" A", "A"}));
}

TEST(DictalineContextEnvelope, ASnapshotWithoutItsFixedKeysReadsAndWritesTheirDefaults) {
    struct Case {
        const char* stored;
        QJsonObject written;
    };
    const QJsonObject defaults{
        {"schemaVersion", 1}, {"materialEvents", QJsonArray()}, {"activeMaterialIDs", QJsonArray()}};
    QJsonObject withContext = defaults;
    withContext.insert("usesMaterialAwareDictaline", false);
    QJsonObject versioned = defaults;
    versioned.insert("schemaVersion", 4);
    const Case cases[] = {
        {"{}", defaults},
        {R"({"schemaVersion": null, "materialEvents": null, "activeMaterialIDs": null})", defaults},
        {R"({"usesMaterialAwareDictaline": false})", withContext},
        {R"({"schemaVersion": 4})", versioned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto snapshot = DictalineReplaySnapshot::fromJson(parse(c.stored));
        EXPECT_EQ(snapshot.toJson(), c.written);
        EXPECT_EQ(DictalineReplaySnapshot::fromJson(snapshot.toJson()), snapshot);
        EXPECT_TRUE(snapshot.materialEvents().isEmpty());
        EXPECT_TRUE(snapshot.activeMaterialIDs().isEmpty());
    }
}

TEST(DictalineContextEnvelope, FromRequest) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const DictalineRecentSpeechContext speech{QStringLiteral("OLD"), std::nullopt,        3,
                                              std::nullopt,          std::nullopt,        std::nullopt,
                                              std::nullopt,          QStringLiteral("hi")};
    struct Case {
        const char* name;
        DictalineEnvelopeRequest request;
        bool made;
    };
    const std::vector<Case> cases = {
        {"nothing at all",
         {QStringLiteral("S"), std::nullopt, std::nullopt, {}, {}, QList<DictalineRecentSpeechContext>{}, true},
         false},
        {"one recent speech", {QStringLiteral("S"), std::nullopt, std::nullopt, {}, {}, QList{speech}, true}, true},
        {"active ids only",
         {QStringLiteral("S"), std::nullopt, std::nullopt, {QStringLiteral("A")}, {}, std::nullopt, true},
         true},
        {"a context only", {QStringLiteral("S"), std::nullopt, DictalineContext{}, {}, {}, std::nullopt, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto envelope = DictalineContextEnvelope::fromRequest(c.request, now);
        ASSERT_EQ(envelope.has_value(), c.made);
        if (!envelope) continue;
        const QJsonObject json = envelope->toJson();
        EXPECT_EQ(json.value("source"), "live_transcript");
        EXPECT_EQ(json.value("sessionID"), "S");
        EXPECT_EQ(json.value("materialDescriptors"), QJsonValue(QJsonArray()));
        EXPECT_FALSE(json.contains("capturedAt"));
        EXPECT_EQ(envelope->createdAt, now);
        EXPECT_EQ(DictalineContextEnvelope::fromJson(json), *envelope);
    }

    // Descriptors in material order; the text is not carried; the frozen flag is kept as given.
    const QUuid shotID = QUuid::createUuid();
    const QList<DLMaterial> materials = {
        {shotID, 0.5, std::nullopt, DLMaterialType::screenshot(QStringLiteral("/tmp/s.png"))},
        {QUuid::createUuid(), 1, 2.5,
         DLMaterialType::ocrText(QStringLiteral("read"), uuidUpper(shotID), QStringLiteral("Mail"))},
        {QUuid::createUuid(), 2, std::nullopt,
         DLMaterialType::selectedText(QStringLiteral("secret"), QStringLiteral("Notes"))},
        {QUuid::createUuid(), 3, std::nullopt, DLMaterialType::imageFile(QStringLiteral("/tmp/p.jpg"))},
        {QUuid::createUuid(), 4, std::nullopt, DLMaterialType::fileReference(QStringLiteral("/tmp/r.pdf"))},
    };
    const DictalineEnvelopeRequest request{QStringLiteral("S"), now.addSecs(-3), std::nullopt, {},
                                           materials,           std::nullopt,    false};
    const auto envelope = DictalineContextEnvelope::fromRequest(request, now);
    ASSERT_TRUE(envelope);
    using K = DictalineMaterialDescriptor::Kind;
    const QList<DictalineMaterialDescriptor> expected = {
        {uuidUpper(shotID), K::screenshot, 0.5, std::nullopt, std::nullopt, std::nullopt},
        {uuidUpper(materials[1].id), K::ocrText, 1, 2.5, uuidUpper(shotID), QStringLiteral("Mail")},
        {uuidUpper(materials[2].id), K::selectedText, 2, std::nullopt, std::nullopt, QStringLiteral("Notes")},
        {uuidUpper(materials[3].id), K::imageFile, 3, std::nullopt, std::nullopt, std::nullopt},
        {uuidUpper(materials[4].id), K::documentFile, 4, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(envelope->materialDescriptors(), expected);
    EXPECT_EQ(envelope->capturedAt, now.addSecs(-3));
    const QJsonObject json = envelope->toJson();
    EXPECT_EQ(json.value("usesMaterialAwareDictaline"), false);
    EXPECT_FALSE(QJsonDocument(json).toJson().contains("secret"));
    EXPECT_EQ(DictalineContextEnvelope::fromJson(json), *envelope);
}

#include "history/MemoryLink.h"
#include "runtime/UserDefaults.h"

#include <QTemporaryDir>

namespace ostrel {
namespace {

TEST(MemoryLink, TheAwarenessNoticeIsClaimedOnlyOnce) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    EXPECT_TRUE(MemoryLink::claimAwarenessNotice(defaults));
    EXPECT_FALSE(MemoryLink::claimAwarenessNotice(defaults));
    EXPECT_TRUE(defaults.boolForKey(MemoryLink::hasShownAwarenessNoticeKey));
}

} // namespace
} // namespace ostrel
