#include "dictation/DictalineHistoryReplay.h"

#include "history/DictalineContextEnvelope.h"
#include "runtime/Text.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Event = DictalineMaterialEventRequest;
using Serialized = SerializedDLMaterial;

Event event(const QString& id, std::optional<double> captured, std::optional<double> available = std::nullopt,
            const QString& text = QStringLiteral("t"),
            DictalineMaterialEventType type = DictalineMaterialEventType::selectedText) {
    Event e;
    e.sessionID = QStringLiteral("OLD");
    e.materialID = id;
    e.type = type;
    e.capturedAt = QStringLiteral("2024-05-01T10:00:00.000Z");
    e.capturedAtOffsetSec = captured;
    e.availableAtOffsetSec = available;
    e.selectedText = DictalineSelectedTextPayload{text, DictalineSelectedTextPayloadMetadata::statistics(text)};
    e.payload = DictalineMaterialEventPayload{text, e.selectedText->metadata};
    return e;
}

DictalineReplaySnapshot snapshot(const QList<Event>& events, const QList<QString>& active,
                                 std::optional<bool> materialAware = std::nullopt) {
    QJsonArray list;
    for (const Event& e : events) list.append(e.toJson(KeyCoding::plain));
    QJsonObject json{{"materialEvents", list}, {"activeMaterialIDs", QJsonArray::fromStringList(active)}};
    if (materialAware) json.insert("usesMaterialAwareDictaline", *materialAware);
    return DictalineReplaySnapshot::fromJson(json);
}

Serialized serialized(Serialized::Kind kind, std::optional<QString> id, std::optional<QString> text = std::nullopt,
                      std::optional<QString> filePath = std::nullopt, double capturedAt = 1.0) {
    return {std::move(id), capturedAt, std::nullopt, kind, std::move(text), std::nullopt, std::move(filePath)};
}

HistoryItem item() {
    return HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("said"),
                             QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
}

QList<QString> materialIDs(const QList<Event>& events) {
    QList<QString> ids;
    for (const Event& e : events) ids << e.materialID;
    return ids;
}

} // namespace

TEST(DictalineHistoryReplay, FallbackOrder) {
    struct Case {
        const char* name;
        HistoryItem item;
        QList<QString> events; // their material ids, in replay order
        QList<QString> active;
        bool materialAware;
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), f = QStringLiteral("F");
    std::vector<Case> cases;

    HistoryItem both = item();
    both.dictalineReplaySnapshot = snapshot({event(b, 2.0), event(a, 1.0)}, {QStringLiteral(" A"), a});
    both.dictalineMaterialEvents = QList{event(f, 0.5)};
    both.dictalineActiveMaterialIDs = QList{f};
    cases.push_back({"snapshot before flat fields", both, {a, b}, {a}, true});

    HistoryItem flat = item();
    flat.dictalineReplaySnapshot = snapshot({}, {});
    flat.dictalineMaterialEvents = QList{event(f, 0.5)};
    flat.dictalineActiveMaterialIDs = QList{QStringLiteral("F\n"), f};
    cases.push_back({"flat fields when the snapshot has no events", flat, {f}, {f}, true});

    HistoryItem stored = item();
    stored.serializedMaterials = QList{
        serialized(Serialized::Kind::screenshot, QStringLiteral(" S1 "), std::nullopt,
                   QStringLiteral("screenshot_0.png")),
        serialized(Serialized::Kind::selectedText, QStringLiteral("T1"), QStringLiteral("  word \n")),
        serialized(Serialized::Kind::fileReference, QStringLiteral("R1"), std::nullopt, QStringLiteral("/tmp/r.pdf"))};
    cases.push_back({"serialized materials last",
                     stored,
                     {QStringLiteral("T1")},
                     {QStringLiteral("S1"), QStringLiteral("T1"), QStringLiteral("R1")},
                     true});

    HistoryItem ocr = item();
    ocr.dictalineMaterialEvents = QList{
        event(QStringLiteral("O1"), 1.0, std::nullopt, QStringLiteral("read"), DictalineMaterialEventType::ocrText),
        event(QStringLiteral("O2"), 2.0, std::nullopt, QStringLiteral("read"), DictalineMaterialEventType::ocrText)};
    ocr.dictalineMaterialEvents->first().sourceImageMaterialID = QStringLiteral("SHOT");
    cases.push_back({"recognised text counts through its image",
                     ocr,
                     {QStringLiteral("O1"), QStringLiteral("O2")},
                     {QStringLiteral("SHOT")},
                     true});

    cases.push_back({"nothing stored", item(), {}, {}, false});
    HistoryItem flagged = item();
    flagged.dictalineReplaySnapshot = snapshot({}, {}, true);
    cases.push_back({"nothing stored but the flag", flagged, {}, {}, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Event> events = dictalineReplayMaterialEvents(c.item, QStringLiteral("NEW"));
        EXPECT_EQ(materialIDs(events), c.events);
        for (const Event& e : events) EXPECT_EQ(e.sessionID, QStringLiteral("NEW"));
        EXPECT_EQ(dictalineReplayActiveMaterialIDs(c.item, events), c.active);
        EXPECT_EQ(dictalineUsesMaterialAware(c.item), c.materialAware);
    }
}

TEST(DictalineHistoryReplay, EventOfAStoredSelection) {
    HistoryItem stored = item();
    DictalineContext context;
    context.bundleID = QStringLiteral("com.example.mail");
    stored.dictalineContext = context;
    Serialized picked = serialized(Serialized::Kind::selectedText, QStringLiteral("T1"), QStringLiteral("  word \n"),
                                   std::nullopt, 1.25);
    picked.source = QStringLiteral("Mail — Inbox #3");
    picked.availableAt = 2.0;
    stored.serializedMaterials = QList{picked};
    const QList<Event> events = dictalineReplayMaterialEvents(stored, QStringLiteral("NEW"));
    ASSERT_EQ(events.size(), 1);
    const Event& e = events.first();
    EXPECT_EQ(e.type, DictalineMaterialEventType::selectedText);
    EXPECT_EQ(e.selectedText->text, QStringLiteral("word"));
    EXPECT_EQ(e.payload->text, QStringLiteral("word"));
    EXPECT_EQ(e.capturedAt, QStringLiteral("2024-05-01T10:00:01.250Z"));
    EXPECT_EQ(e.capturedAtOffsetSec, 1.25);
    EXPECT_EQ(e.availableAtOffsetSec, 2.0);
    EXPECT_EQ(e.context, context);
    const DictalineMaterialEventSource source{QStringLiteral("Mail"), QStringLiteral("com.example.mail"),
                                              QStringLiteral("Inbox"), QStringLiteral("Mail — Inbox #3"),
                                              QStringLiteral("history_replay")};
    EXPECT_EQ(e.source, source);

    const QString longText(15000, QLatin1Char('x'));
    const auto cut = replayMaterialEvent(serialized(Serialized::Kind::selectedText, std::nullopt, longText), stored,
                                         QStringLiteral("NEW"), std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->selectedText->text.size(), 12000);
    EXPECT_FALSE(QUuid::fromString(cut->materialID).isNull()) << "a stored selection without id gets a new one";
    EXPECT_FALSE(replayMaterialEvent(serialized(Serialized::Kind::selectedText, std::nullopt, QStringLiteral(" \n")),
                                     stored, QStringLiteral("NEW"), std::nullopt));
}

TEST(DictalineHistoryReplay, ReplayOrder) {
    QList<Event> events = {event(QStringLiteral("Z"), std::nullopt), event(QStringLiteral("C"), 2.0),
                           event(QStringLiteral("Y"), std::nullopt), event(QStringLiteral("B"), std::nullopt, 1.0),
                           event(QStringLiteral("A"), 2.0)};
    sortInReplayOrder(events);
    EXPECT_EQ(materialIDs(events), (QList<QString>{"B", "A", "C", "Y", "Z"}));
}

TEST(DictalineHistoryReplay, MaterialsOfAnItem) {
    const QUuid textID = QUuid::createUuid();
    HistoryItem fromEvents = item();
    Event withSource = event(uuidLower(textID), 3.0, 4.0, QStringLiteral("picked"));
    withSource.source = DictalineMaterialEventSource{QStringLiteral("Mail"), std::nullopt, QStringLiteral("Inbox"),
                                                     std::nullopt, std::nullopt};
    fromEvents.dictalineReplaySnapshot = snapshot(
        {withSource, event(QStringLiteral("not-a-uuid"), 1.0, std::nullopt, QStringLiteral("other")),
         event(QStringLiteral("O"), 1.0, std::nullopt, QStringLiteral("read"), DictalineMaterialEventType::ocrText),
         event(QStringLiteral("E"), 1.0, std::nullopt, QString())},
        {uuidLower(textID), QStringLiteral("UNKNOWN")});
    const DictalineHistoryMaterials rebuilt = dictalineMaterials(fromEvents);
    ASSERT_EQ(rebuilt.materials.size(), 2);
    EXPECT_EQ(rebuilt.materials[0],
              (DLMaterial{textID, 3.0, 4.0,
                          DLMaterialType::selectedText(QStringLiteral("picked"), QStringLiteral("Inbox"))}));
    EXPECT_EQ(rebuilt.activeMaterialIDs, QList<QString>{uuidUpper(textID)});

    // Stored active ids that name none of the rebuilt materials give way to the materials' own.
    fromEvents.dictalineReplaySnapshot = snapshot({event(QStringLiteral("not-a-uuid"), 1.0)}, {QStringLiteral("GONE")});
    const DictalineHistoryMaterials fallback = dictalineMaterials(fromEvents);
    ASSERT_EQ(fallback.materials.size(), 1);
    EXPECT_EQ(fallback.activeMaterialIDs, QList<QString>{uuidUpper(fallback.materials[0].id)});

    HistoryItem fromRecords = item();
    fromRecords.serializedMaterials = QList{
        serialized(Serialized::Kind::screenshot, uuidUpper(QUuid::createUuid()), std::nullopt,
                   QStringLiteral("screenshot_0.png")),
        serialized(Serialized::Kind::imageFile, uuidUpper(QUuid::createUuid()), std::nullopt,
                   QStringLiteral("/tmp/p.jpg")),
        serialized(Serialized::Kind::fileReference, uuidUpper(textID), std::nullopt, QStringLiteral(" /tmp/r.pdf ")),
        serialized(Serialized::Kind::fileReference, std::nullopt, std::nullopt, QStringLiteral("  "))};
    const DictalineHistoryMaterials records = dictalineMaterials(fromRecords);
    EXPECT_EQ(records.materials, (QList<DLMaterial>{{textID, 1.0, std::nullopt,
                                                     DLMaterialType::fileReference(QStringLiteral("/tmp/r.pdf"))}}));
    EXPECT_EQ(records.activeMaterialIDs, QList<QString>{uuidUpper(textID)});
}

TEST(DictalineHistoryReplay, DeliveryTextOfAnItem) {
    HistoryItem blank = item();
    blank.text = QStringLiteral("  \n");
    EXPECT_EQ(historyDeliveryText(blank), blank.text) << "no materials: the text unchanged, blanks included";

    blank.serializedMaterials = QList{
        serialized(Serialized::Kind::fileReference, std::nullopt, std::nullopt, QStringLiteral("/tmp/dir/report.pdf"))};
    const QString only = historyDeliveryText(blank);
    EXPECT_TRUE(only.contains(QStringLiteral("report.pdf")));
    EXPECT_FALSE(only.contains(QStringLiteral("/tmp/dir")));
    EXPECT_EQ(only, trimmedWhitespaceAndNewlines(only));

    // Only the active materials are written out, under the trimmed text.
    const QUuid kept = QUuid::createUuid();
    HistoryItem said = item();
    said.text = QStringLiteral(" said ");
    said.dictalineMaterialEvents =
        QList{event(uuidUpper(kept), 1.0, std::nullopt, QStringLiteral("kept text")),
              event(uuidUpper(QUuid::createUuid()), 2.0, std::nullopt, QStringLiteral("left out"))};
    said.dictalineActiveMaterialIDs = QList{uuidUpper(kept)};
    const QString text = historyDeliveryText(said);
    EXPECT_TRUE(text.startsWith(QStringLiteral("said\n\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("kept text")));
    EXPECT_FALSE(text.contains(QStringLiteral("left out")));
}
