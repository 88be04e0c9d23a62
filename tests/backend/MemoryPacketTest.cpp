// The memory packet's stored JSON form.

#include "backend/MemoryPacket.h"

#include "WireTestSupport.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using Item = MemoryPacket::Evidence::Item;

QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

MemoryPacket fullPacket() {
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = QStringLiteral("mem_qa_0f8fad5b-d9cb-469f-a165-70867728950e");
    p.historyItemID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    p.createdAt = utc("2026-12-16T21:34:44Z");
    p.expiresAt = utc("2026-12-17T21:34:44Z");
    p.memoryLayer = MemoryPacket::MemoryLayer::candidateLongTerm;
    p.source = {MemoryPacket::Source::Kind::quickAnswer, QStringLiteral("Browser"), QStringLiteral("example.org"),
                QStringLiteral("Herons"), QStringLiteral("https://example.org/herons")};
    p.content = {QStringLiteral("what is this bird"), QStringLiteral("which heron is this"),
                 QStringLiteral("A grey heron."), QStringLiteral("[selected] grey heron")};
    Item selected;
    selected.id = QStringLiteral("M-1");
    selected.kind = Item::Kind::selectedText;
    selected.label = QStringLiteral("Selection");
    selected.text = QStringLiteral("grey heron");
    selected.provenance = Item::Provenance::selectedText;
    selected.sourceTitle = QStringLiteral("Herons");
    selected.sourceURL = QStringLiteral("https://example.org/herons");
    selected.isUsed = true;
    Item frame;
    frame.kind = Item::Kind::gazeFrame;
    frame.imageRef = QStringLiteral("gaze_1.jpg");
    frame.gazePoint = Item::GazePoint{0.25, 612.5};
    frame.provenance = Item::Provenance::frameNotPersisted;
    p.evidence = {{QStringLiteral("M-1")}, {selected, frame}};
    OrganizerOutput organizer;
    organizer.title = QStringLiteral("Grey heron");
    organizer.summary = QStringLiteral("Identified a grey heron.");
    organizer.semanticTags = {QStringLiteral("birds")};
    organizer.entities = {{QStringLiteral("Grey heron"), QStringLiteral("species"), 0.9}};
    organizer.intent = QStringLiteral("identify");
    organizer.sensitivity = OrganizerOutput::Sensitivity::private_;
    organizer.importance = OrganizerOutput::Importance::medium;
    organizer.shouldPromoteToLongTerm = true;
    organizer.recallPhrases = {QStringLiteral("that heron")};
    organizer.visualText = QStringLiteral("Ardea cinerea");
    p.organizer = organizer;
    p.systemTags = {QStringLiteral("memory_layer:now")};
    p.backendMemoryID = QStringLiteral("b-77");
    p.organizerStatus = MemoryPacket::OrganizerStatus::done;
    p.mcpVisibility = MemoryPacket::MCPVisibility::hidden;
    p.status = MemoryPacket::Status::deleted;
    return p;
}

const char* const kFullPacketJson = R"({
  "schema_version": 1,
  "memory_id": "mem_qa_0f8fad5b-d9cb-469f-a165-70867728950e",
  "history_item_id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
  "created_at": "2026-12-16T21:34:44Z",
  "expires_at": "2026-12-17T21:34:44Z",
  "memory_layer": "candidate_long_term",
  "source": {"type": "quick_answer", "app": "Browser", "domain": "example.org", "title": "Herons",
             "url": "https://example.org/herons"},
  "content": {"user_question": "what is this bird", "refined_question": "which heron is this",
              "answer_summary": "A grey heron.", "evidence_text": "[selected] grey heron"},
  "evidence": {
    "used_material_ids": ["M-1"],
    "items": [
      {"id": "M-1", "kind": "selected_text", "label": "Selection", "text": "grey heron", "provenance": "selected_text",
       "source_title": "Herons", "source_url": "https://example.org/herons", "is_used": true},
      {"kind": "gaze_frame", "image_ref": "gaze_1.jpg", "gaze_point": {"x": 0.25, "y": 612.5},
       "provenance": "frame_not_persisted", "is_used": false}
    ]
  },
  "organizer": {"title": "Grey heron", "summary": "Identified a grey heron.", "semanticTags": ["birds"],
                "entities": [{"name": "Grey heron", "type": "species", "confidence": 0.9}], "intent": "identify",
                "sensitivity": "private", "importance": "medium", "shouldPromoteToLongTerm": true,
                "recallPhrases": ["that heron"], "visualText": "Ardea cinerea"},
  "system_tags": ["memory_layer:now"],
  "backend_memory_id": "b-77",
  "organizer_status": "done",
  "mcp_visibility": "hidden",
  "status": "deleted"
})";

// The smallest valid packet; `extra` is spliced in before the closing brace.
QByteArray minimalPacketJson(const char* extra = "") {
    return QByteArray(R"({"schema_version":1,"memory_id":"m","history_item_id":"h","created_at":"2026-01-02T03:04:05Z",
        "memory_layer":"now","source":{"type":"dicta_line"},"content":{"user_question":"q","answer_summary":"a"},
        "evidence":{"used_material_ids":[],"items":[{"kind":"reference","is_used":false}]},"system_tags":[],
        "organizer_status":"pending","mcp_visibility":"visible","status":"active")") +
           extra + "}";
}

QJsonObject packetObject(const QByteArray& text) { return obj(text.constData()); }

} // namespace

TEST(MemoryPacket, FullPacketGoldenJsonBothWays) {
    const MemoryPacket packet = fullPacket();
    EXPECT_EQ(packet.toJson(), obj(kFullPacketJson));
    EXPECT_EQ(MemoryPacket::fromJson(obj(kFullPacketJson)), packet);
    EXPECT_EQ(packet.id(), packet.memoryID);

    // Through text, as the database stores it.
    const QByteArray stored = QJsonDocument(packet.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(MemoryPacket::fromJson(QJsonDocument::fromJson(stored).object()), packet);
}

TEST(MemoryPacket, AbsentValuesAreLeftOutAndReadBackAbsent) {
    const MemoryPacket packet = MemoryPacket::fromJson(packetObject(minimalPacketJson()));
    EXPECT_EQ(packet.source, MemoryPacket::Source{MemoryPacket::Source::Kind::dictaline});
    EXPECT_FALSE(packet.expiresAt);
    EXPECT_FALSE(packet.organizer);
    EXPECT_FALSE(packet.backendMemoryID);
    ASSERT_EQ(packet.evidence.items.size(), 1);
    EXPECT_EQ(packet.evidence.items[0], (Item{std::nullopt, Item::Kind::reference}));

    const QJsonObject written = packet.toJson();
    EXPECT_EQ(written, packetObject(minimalPacketJson()));
    EXPECT_EQ(sortedKeys(written["evidence"]["items"][0].toObject()), (QStringList{"is_used", "kind"}));
    EXPECT_EQ(MemoryPacket::fromJson(written), packet);

    // A null reads like a missing key; unknown keys anywhere are ignored and not written back.
    const MemoryPacket withNulls = MemoryPacket::fromJson(packetObject(
        minimalPacketJson(R"(,"expires_at":null,"organizer":null,"backend_memory_id":null,"future":{"a":1})")));
    EXPECT_EQ(withNulls, packet);
    QJsonObject extras = packetObject(minimalPacketJson(R"(,"future":2)"));
    QJsonObject source = extras["source"].toObject();
    source.insert("window_id", 7);
    extras["source"] = source;
    const MemoryPacket read = MemoryPacket::fromJson(extras);
    EXPECT_EQ(read, packet);
    EXPECT_EQ(read.toJson(), written);
}

TEST(MemoryPacket, ABadValueFailsTheWholePacket) {
    QJsonObject base = packetObject(minimalPacketJson());
    const auto without = [&](const QString& key) {
        QJsonObject o = base;
        o.remove(key);
        return o;
    };
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = base;
        o[key] = value;
        return o;
    };
    const auto withItem = [&](const char* itemJson) {
        return with("evidence",
                    obj((QByteArray(R"({"used_material_ids":[],"items":[)") + itemJson + "]}").constData()));
    };
    const std::pair<QJsonObject, const char*> cases[] = {
        {without("system_tags"), "system_tags"},
        {without("created_at"), "created_at"},
        {with("status", QJsonValue::Null), "status"},
        {withItem(R"({"kind":"reference"})"), "evidence.items.0.is_used"},
        {withItem(R"({"is_used":true})"), "evidence.items.0.kind"},
        {withItem(R"({"kind":"reference","is_used":"true"})"), "evidence.items.0.is_used"},
        {withItem(R"({"kind":"gaze_frame","is_used":true,"gaze_point":{"x":1}})"), "evidence.items.0.gaze_point.y"},
        {withItem(R"({"kind":"reference","is_used":true,"provenance":"window"})"), "evidence.items.0.provenance"},
        {with("memory_layer", "candidateLongTerm"), "memory_layer"},
        {with("memory_layer", "Now"), "memory_layer"},
        {with("memory_id", 5), "memory_id"},
        {with("schema_version", 1.5), "schema_version"},
        {with("source", QJsonObject{{"type", "dictaline"}}), "source.type"},
        {with("organizer", QJsonObject{{"title", "t"}}), "organizer.summary"},
        // Packet dates are whole seconds with a zone.
        {with("created_at", "2026-01-02T03:04:05.250Z"), "created_at"},
        {with("created_at", "2026-01-02T03:04:05"), "created_at"},
        {with("created_at", "2026-02-30T03:04:05Z"), "created_at"},
        {with("expires_at", 1767323045), "expires_at"},
    };
    for (const auto& [object, path] : cases)
        EXPECT_EQ(decodingFailurePath([&] { MemoryPacket::fromJson(object); }), path)
            << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

TEST(MemoryPacket, DatesKeepOnlyWholeSeconds) {
    MemoryPacket packet = MemoryPacket::fromJson(packetObject(minimalPacketJson()));
    packet.createdAt = utc("2026-12-16T21:34:44.999Z");
    const QJsonObject written = packet.toJson();
    EXPECT_EQ(written["created_at"], "2026-12-16T21:34:44Z"); // cut, not rounded up
    const MemoryPacket read = MemoryPacket::fromJson(written);
    EXPECT_EQ(read.createdAt, utc("2026-12-16T21:34:44Z"));
    EXPECT_NE(read, packet);

    // Any zone reads as the same instant and is written back in UTC.
    EXPECT_EQ(parseMemoryPacketDate(u"2026-12-16T23:34:44+02:00"), utc("2026-12-16T21:34:44Z"));
    EXPECT_EQ(parseMemoryPacketDate(u"2026-12-16T21:04:44-0030"), utc("2026-12-16T21:34:44Z"));
    packet.createdAt = QDateTime(QDate(2026, 12, 16), QTime(23, 34, 44), QTimeZone(7200));
    EXPECT_EQ(packet.toJson()["created_at"], "2026-12-16T21:34:44Z");

    packet.createdAt = QDateTime();
    EXPECT_EQ(encodingFailurePath([&] { packet.toJson(); }), "created_at");
}

TEST(MemoryPacket, NonFiniteGazePointRefusesToEncode) {
    MemoryPacket packet = fullPacket();
    packet.evidence.items[1].gazePoint->y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(encodingFailurePath([&] { packet.toJson(); }), "evidence.items.1.gaze_point.y");
    packet.evidence.items[1].gazePoint->y = INFINITY;
    EXPECT_EQ(encodingFailurePath([&] { packet.toJson(); }), "evidence.items.1.gaze_point.y");
}

TEST(MemoryPacket, EnumerationRawValuesAreExact) {
    const auto check = [](auto... cases) {
        for (const auto& [value, text] : {cases...}) {
            using E = std::decay_t<decltype(value)>;
            EXPECT_EQ(toString(value), QString::fromLatin1(text));
            EXPECT_EQ(fromString<E>(QString::fromLatin1(text)), value) << text;
            EXPECT_FALSE(fromString<E>(QString::fromLatin1(text).toUpper())) << text;
        }
    };
    using P = std::pair<MemoryPacket::MemoryLayer, const char*>;
    check(P{MemoryPacket::MemoryLayer::now, "now"},
          P{MemoryPacket::MemoryLayer::candidateLongTerm, "candidate_long_term"},
          P{MemoryPacket::MemoryLayer::longTerm, "long_term"});
    using K = std::pair<MemoryPacket::Source::Kind, const char*>;
    check(K{MemoryPacket::Source::Kind::quickAnswer, "quick_answer"},
          K{MemoryPacket::Source::Kind::dictaline, "dicta_line"});
    using I = std::pair<Item::Kind, const char*>;
    check(I{Item::Kind::selectedText, "selected_text"}, I{Item::Kind::manualScreenshot, "manual_screenshot"},
          I{Item::Kind::gazeFrame, "gaze_frame"}, I{Item::Kind::activeWindowFrame, "active_window_frame"},
          I{Item::Kind::reference, "reference"});
    using V = std::pair<Item::Provenance, const char*>;
    check(V{Item::Provenance::selectedText, "selected_text"},
          V{Item::Provenance::manualScreenshot, "manual_screenshot"}, V{Item::Provenance::windowFrame, "window_frame"},
          V{Item::Provenance::frameNotPersisted, "frame_not_persisted"});
    using O = std::pair<MemoryPacket::OrganizerStatus, const char*>;
    check(O{MemoryPacket::OrganizerStatus::pending, "pending"}, O{MemoryPacket::OrganizerStatus::done, "done"},
          O{MemoryPacket::OrganizerStatus::failed, "failed"});
    using M = std::pair<MemoryPacket::MCPVisibility, const char*>;
    check(M{MemoryPacket::MCPVisibility::visible, "visible"}, M{MemoryPacket::MCPVisibility::hidden, "hidden"});
    using S = std::pair<MemoryPacket::Status, const char*>;
    check(S{MemoryPacket::Status::active, "active"}, S{MemoryPacket::Status::deleted, "deleted"});
}
