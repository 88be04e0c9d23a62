#include "history/DictalineContextEnvelope.h"
#include "history/HistoryItem.h"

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
