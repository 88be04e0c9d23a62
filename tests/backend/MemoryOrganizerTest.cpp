// The organize request built from a packet, the organizer's output, and the organize call.

#include "backend/BackendManager.h"
#include "backend/MemoryOrganizerRequest.h"
#include "backend/MemoryPacket.h"
#include "backend/OrganizerOutput.h"

#include "WireTestSupport.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using Item = MemoryPacket::Evidence::Item;

MemoryPacket packetWithLocalFiles() {
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = QStringLiteral("mem_dl_7c9e6679-7425-40de-944b-e07fc1f90ae7");
    p.historyItemID = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(21, 34, 44, 123), QTimeZone::utc());
    p.source = {MemoryPacket::Source::Kind::dictaline, QStringLiteral("Preview"), std::nullopt,
                QStringLiteral("report.pdf"), QStringLiteral("file:///Users/me/report.pdf")};
    p.content = {QStringLiteral("summarise this"), QStringLiteral("summarise the report"), QStringLiteral("It says X."),
                 QStringLiteral("local evidence")};
    Item shot;
    shot.id = QStringLiteral("M-2");
    shot.kind = Item::Kind::manualScreenshot;
    shot.text = QStringLiteral("page 1");
    shot.imageRef = QStringLiteral("shot.png");
    shot.gazePoint = Item::GazePoint{10, 20};
    shot.provenance = Item::Provenance::manualScreenshot;
    shot.sourceTitle = QStringLiteral("report.pdf");
    shot.sourceURL = QStringLiteral("file:///Users/me/report.pdf");
    shot.isUsed = true;
    Item web;
    web.kind = Item::Kind::reference;
    web.sourceURL = QStringLiteral("File:///left/out/in/any/case");
    p.evidence = {{QStringLiteral("M-2")}, {shot, web}};
    p.systemTags = {QStringLiteral("memory_layer:now")};
    p.backendMemoryID = QStringLiteral("b-1");
    return p;
}

const char* const kOutputJson = R"({"title":"Report","summary":"A report on X.","semanticTags":["work","x"],
    "entities":[{"name":"X","type":"topic","confidence":0.75}],"intent":"summarise","sensitivity":"sensitive",
    "importance":"high","shouldPromoteToLongTerm":false,"recallPhrases":["the X report"],"visualText":"Page 1"})";

OrganizerOutput expectedOutput() {
    return {QStringLiteral("Report"),
            QStringLiteral("A report on X."),
            {QStringLiteral("work"), QStringLiteral("x")},
            {{QStringLiteral("X"), QStringLiteral("topic"), 0.75}},
            QStringLiteral("summarise"),
            OrganizerOutput::Sensitivity::sensitive,
            OrganizerOutput::Importance::high,
            false,
            {QStringLiteral("the X report")},
            QStringLiteral("Page 1")};
}

} // namespace

TEST(MemoryOrganizerRequest, GoldenBodyLeavesLocalFilesAndLocalOnlyFieldsOut) {
    const MemoryOrganizerRequest request(packetWithLocalFiles(), QStringLiteral("de_CH"), QStringLiteral("iVBORw0K"));
    EXPECT_EQ(request.toJson(), obj(R"({"event":{
        "schema_version": 1,
        "history_item_id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "created_at": "2026-12-16T21:34:44.123Z",
        "locale": "de_CH",
        "source": {"type": "dicta_line", "app": "Preview", "title": "report.pdf"},
        "content": {
          "user_question": "summarise this",
          "refined_question": "summarise the report",
          "answer": "It says X.",
          "evidence": {"used_material_ids": ["M-2"], "items": [
            {"id": "M-2", "kind": "manual_screenshot", "text": "page 1", "image_ref": "shot.png",
             "gaze_point": {"x": 10, "y": 20}, "provenance": "manual_screenshot", "source_title": "report.pdf",
             "is_used": true},
            {"kind": "reference", "is_used": false}
          ]}
        },
        "window_image_base64": "iVBORw0K"
    }})"));
}

TEST(MemoryOrganizerRequest, OptionalPartsStayOutAndWebAddressesStay) {
    MemoryPacket packet = packetWithLocalFiles();
    packet.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    packet.source.url = QStringLiteral("https://example.org/a");
    packet.content.refinedQuestion.reset();
    packet.evidence.items.clear();
    const QJsonObject event =
        MemoryOrganizerRequest(packet, QStringLiteral("en_US"), std::nullopt).toJson()["event"].toObject();
    EXPECT_EQ(event["created_at"], QJsonValue("2026-01-02T03:04:05.000Z"));
    EXPECT_EQ(event["source"]["url"], QJsonValue("https://example.org/a"));
    EXPECT_EQ(sortedKeys(event),
              (QStringList{"content", "created_at", "history_item_id", "locale", "schema_version", "source"}));
    EXPECT_EQ(
        event["content"].toObject(),
        obj(R"({"user_question":"summarise this","answer":"It says X.","evidence":{"used_material_ids":["M-2"],"items":[]}})"));
}

TEST(OrganizerOutput, StoredFormIsCamelCaseAndVisualTextOptional) {
    EXPECT_EQ(OrganizerOutput::fromJson(obj(kOutputJson)), expectedOutput());
    EXPECT_EQ(expectedOutput().toJson(), obj(kOutputJson));

    OrganizerOutput noVisual = expectedOutput();
    noVisual.visualText.reset();
    noVisual.entities.clear();
    QJsonObject json = obj(kOutputJson);
    json.remove("visualText");
    json["entities"] = QJsonArray();
    EXPECT_EQ(OrganizerOutput::fromJson(json), noVisual);
    EXPECT_EQ(noVisual.toJson(), json);
    json["visualText"] = QJsonValue::Null;
    EXPECT_EQ(OrganizerOutput::fromJson(json), noVisual);
}

TEST(OrganizerOutput, BackendRepliesMaySpellKeysInSnakeCase) {
    const QJsonObject snake = obj(R"({"title":"Report","summary":"A report on X.","semantic_tags":["work","x"],
        "entities":[{"name":"X","type":"topic","confidence":0.75}],"intent":"summarise","sensitivity":"sensitive",
        "importance":"high","should_promote_to_long_term":false,"recall_phrases":["the X report"],"visual_text":"Page 1"})");
    EXPECT_EQ(OrganizerOutput::fromJson(snake, KeyCoding::backend), expectedOutput());
    EXPECT_EQ(OrganizerOutput::fromJson(obj(kOutputJson), KeyCoding::backend), expectedOutput());
    // A stored packet is read without conversion: there the keys are fixed.
    EXPECT_THROW(OrganizerOutput::fromJson(snake, KeyCoding::plain), DecodingError);
}

TEST(OrganizerOutput, AnyBadRequiredValueFailsTheWholeOutput) {
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject o = obj(kOutputJson);
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o[QLatin1String(key)] = value;
        return o;
    };
    const std::pair<QJsonObject, const char*> cases[] = {
        {with("recallPhrases", QJsonValue::Undefined), "recallPhrases"},
        {with("title", QJsonValue::Null), "title"},
        {with("importance", "urgent"), "importance"},
        {with("sensitivity", "Private"), "sensitivity"},
        {with("shouldPromoteToLongTerm", "yes"), "shouldPromoteToLongTerm"},
        {with("semanticTags", QJsonArray{"a", 1}), "semanticTags.1"},
        {with("entities", QJsonArray{QJsonObject{{"name", "X"}, {"type", "topic"}}}), "entities.0.confidence"},
        {with("visualText", 3), "visualText"},
    };
    for (const auto& [object, path] : cases)
        EXPECT_EQ(decodingFailurePath([&] { OrganizerOutput::fromJson(object); }), path) << path;

    OrganizerOutput output = expectedOutput();
    output.entities[0].confidence = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodingFailurePath([&] { output.toJson(); }), "entities.0.confidence");
}

TEST(OrganizerOutput, EnumerationRawValuesAreExact) {
    using I = OrganizerOutput::Importance;
    using S = OrganizerOutput::Sensitivity;
    for (const auto& [value, text] :
         {std::pair{I::low, "low"}, std::pair{I::medium, "medium"}, std::pair{I::high, "high"}}) {
        EXPECT_EQ(toString(value), QString::fromLatin1(text));
        EXPECT_EQ(fromString<I>(QString::fromLatin1(text)), value);
    }
    for (const auto& [value, text] :
         {std::pair{S::normal, "normal"}, std::pair{S::private_, "private"}, std::pair{S::sensitive, "sensitive"}}) {
        EXPECT_EQ(toString(value), QString::fromLatin1(text));
        EXPECT_EQ(fromString<S>(QString::fromLatin1(text)), value);
    }
    EXPECT_FALSE(fromString<I>(u"High"));
    EXPECT_FALSE(fromString<S>(u"private_"));
}

class OrganizeMemoryCall : public ::testing::Test {
protected:
    FakeBackend backend;
    ManualClock clock;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-7"));
    BackendManager manager{provider, &clock};
};

TEST_F(OrganizeMemoryCall, PostsTheRequestWithTheCurrentLocaleAndReturnsTheOutput) {
    QJsonObject reply = obj(kOutputJson);
    reply.remove("recallPhrases");
    reply.insert("recall_phrases", QJsonArray{"the X report"}); // either spelling comes back
    backend.enqueue("/api/memory/organize", FakeBackend::Reply::envelope(200, "ok", reply));

    auto run = startTask([&] {
        // The packet is a temporary: the call must not need it after it returns its task.
        return manager.organizeMemory(packetWithLocalFiles(), QStringLiteral("R0lGOD"));
    });
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(*run->value, expectedOutput());

    ASSERT_EQ(backend.requests().size(), 1);
    const FakeBackend::Request& sent = backend.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/memory/organize");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-7");
    const QString locale = QLocale::system().name();
    EXPECT_FALSE(locale.contains(QLatin1Char('-'))) << locale.toStdString();
    EXPECT_EQ(sent.json(), MemoryOrganizerRequest(packetWithLocalFiles(), locale, QStringLiteral("R0lGOD")).toJson());
}

TEST_F(OrganizeMemoryCall, ErrorsPassThrough) {
    backend.enqueue("/api/memory/organize",
                    FakeBackend::Reply::json(500, R"({"code":500,"message":"organizer down"})"));
    auto failed = startTask([&] { return manager.organizeMemory(packetWithLocalFiles(), std::nullopt); });
    ASSERT_TRUE(failed->waitFinished());
    const BackendError* server = failed->errorAs<BackendError>();
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->description().contains(QLatin1String("organizer down"))) << server->description().toStdString();
    EXPECT_FALSE(backend.requests()[0].json()["event"].toObject().contains("window_image_base64"));

    // An output the organizer got wrong fails with the decoder's error, not with a made-up value.
    QJsonObject bad = obj(kOutputJson);
    bad["importance"] = "urgent";
    backend.enqueue("/api/memory/organize", FakeBackend::Reply::envelope(200, "ok", bad));
    auto undecodable = startTask([&] { return manager.organizeMemory(packetWithLocalFiles(), std::nullopt); });
    ASSERT_TRUE(undecodable->waitFinished());
    const DecodingError* decoding = undecodable->errorAs<DecodingError>();
    ASSERT_TRUE(decoding);
    EXPECT_EQ(decoding->path(), "data.importance");
}
