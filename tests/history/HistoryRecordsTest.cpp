#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

const char* const kMinimalQA =
    R"({"id": "7d1e0000-0000-4000-8000-00000000abcd", "type": "qa", "text": "", "timestamp": 0})";

QJsonObject withKey(QJsonObject o, const QString& key, const QJsonValue& value) {
    o.insert(key, value);
    return o;
}

TEST(HistoryItemCoding, MinimalItemRoundTripsWithExactlyItsRequiredKeys) {
    const HistoryItem item = HistoryItem::fromJson(parse(kMinimalQA));
    EXPECT_EQ(item.type, HistoryItem::ItemType::qa);
    EXPECT_EQ(item.timestamp, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(item.duration || item.answer || item.quickAnswerStatus || item.serializedMaterials);
    const QJsonObject out = item.toJson();
    EXPECT_EQ(out.keys(), (QStringList{"id", "text", "timestamp", "type"}));
    EXPECT_EQ(out.value("id").toString(), QStringLiteral("7D1E0000-0000-4000-8000-00000000ABCD"));
}

TEST(HistoryItemCoding, UnknownKeysSurviveAndKnownOnesAreRewritten) {
    QJsonObject stored = parse(kMinimalQA);
    stored.insert("laterField", QJsonArray{1, 2});
    stored.insert("selected_text", "snake case is not a field");
    stored.insert("duration", QJsonValue::Null);
    HistoryItem item = HistoryItem::fromJson(stored);
    EXPECT_FALSE(item.selectedText);
    EXPECT_FALSE(item.duration);
    item.answer = "because";
    const QJsonObject out = item.toJson();
    EXPECT_EQ(out.value("laterField"), QJsonValue(QJsonArray{1, 2}));
    EXPECT_EQ(out.value("selected_text").toString(), QStringLiteral("snake case is not a field"));
    EXPECT_FALSE(out.contains("duration")); // null reads as absent and is not written back
    EXPECT_EQ(out.value("answer").toString(), QStringLiteral("because"));
}

TEST(HistoryItemCoding, StatusWordsFallBackButWrongTypesFail) {
    struct Case {
        const char* key;
        QJsonValue value;
        std::optional<QString> expected; // the re-encoded word; nullopt: decoding fails
    };
    const Case cases[] = {
        {"quickAnswerStatus", "someday", "interrupted"},
        {"quickAnswerStatus", "cancelled", "cancelled"},
        {"quickAnswerStatus", QJsonValue::Null, QString()},
        {"quickAnswerStatus", 3, std::nullopt},
        {"transcriptStatus", "failed", "failed"},
        {"transcriptStatus", "", "completed"},
        {"transcriptStatus", "Failed", "completed"},
        {"transcriptStatus", true, std::nullopt},
        {"transcriptImageSettlement", "confirmed", "confirmed"},
        {"transcriptImageSettlement", "lost", "none"},
        {"transcriptImageSettlement", 1, std::nullopt},
        {"type", "note", std::nullopt},
        {"timestamp", QJsonValue::Null, std::nullopt},
        {"text", QJsonValue::Null, std::nullopt},
        {"id", "not-a-uuid", std::nullopt},
        {"duration", "12", std::nullopt},
        {"screenshotPaths", QJsonArray{"a.png", 3}, std::nullopt},
        {"serializedMaterials", QJsonArray{QJsonObject{{"capturedAt", 0}, {"kind", "ocrText"}}}, std::nullopt},
        {"quickAnswerContextEnvelope", QJsonObject{{"evidenceItems", QJsonArray{QJsonObject{{"label", "x"}}}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " +
                     QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
        const QJsonObject object = withKey(parse(kMinimalQA), c.key, c.value);
        if (!c.expected) {
            EXPECT_THROW(HistoryItem::fromJson(object), DecodingError);
            continue;
        }
        const QJsonObject out = HistoryItem::fromJson(object).toJson();
        if (c.expected->isEmpty())
            EXPECT_FALSE(out.contains(c.key));
        else
            EXPECT_EQ(out.value(c.key).toString(), *c.expected);
    }
}

TEST(HistoryItemCoding, MissingRequiredKeyFailsTheItem) {
    for (const char* key : {"id", "type", "text", "timestamp"}) {
        QJsonObject object = parse(kMinimalQA);
        object.remove(key);
        EXPECT_THROW(HistoryItem::fromJson(object), DecodingError) << key;
    }
}

TEST(TurnFailureRecords, OptionalFieldsAndNullsReadAsAbsent) {
    const auto transcript = TranscriptFailureRecord::fromJson(
        parse(R"({"reason": "no_speech", "occurredAt": 10.5, "httpStatus": null, "supportId": "ignored"})"));
    EXPECT_FALSE(transcript.httpStatus || transcript.supportID || transcript.title);
    EXPECT_EQ(transcript.toJson().keys(), (QStringList{"occurredAt", "reason"}));
    EXPECT_THROW(TranscriptFailureRecord::fromJson(parse(R"({"reason": "no_speech"})")), DecodingError);

    const auto qa = QuickAnswerFailureRecord::fromJson(QJsonObject());
    EXPECT_EQ(qa, QuickAnswerFailureRecord());
    EXPECT_EQ(qa.toJson(), QJsonObject());
    EXPECT_THROW(QuickAnswerFailureRecord::fromJson(parse(R"({"httpStatus": "500"})")), DecodingError);
    QuickAnswerFailureRecord withOperation = qa;
    withOperation.operation = "turn/start";
    EXPECT_NE(qa, withOperation);
}

TEST(TurnFailureRecords, TranscriptFailureTakesTheMappedErrorsTexts) {
    const MappedUserFacingError mapped(UserFacingError(UserFacingError::Kind::serverUnavailable), QString("req-1"), 503,
                                       QString("/api/transcribe"));
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const auto record = TranscriptFailureRecord::make(mapped, now, Loc::shared());
    EXPECT_EQ(record.reason, QStringLiteral("server_unavailable"));
    EXPECT_EQ(record.title, Loc::shared().t(mapped.error.titleKey()));
    EXPECT_EQ(record.message, mapped.error.messageText(mapped.supportID, Loc::shared()));
    EXPECT_EQ(record.httpStatus, 503);
    EXPECT_EQ(record.supportID, QStringLiteral("req-1"));
    EXPECT_EQ(record.endpoint, QStringLiteral("/api/transcribe"));
    EXPECT_EQ(TranscriptFailureRecord::fromJson(record.toJson()), record);
}

TEST(TurnFailureRecords, CancellationKeepsOnlyTheDescription) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const auto record = QuickAnswerFailureRecord::make(std::make_exception_ptr(CancellationError()), std::nullopt, now);
    EXPECT_EQ(record.message, QStringLiteral("CancellationError"));
    EXPECT_EQ(record.technicalMessage, QStringLiteral("CancellationError"));
    EXPECT_FALSE(record.endpoint || record.httpStatus || record.supportID || record.operation);
    EXPECT_EQ(record.occurredAt, now);
    const auto shown =
        QuickAnswerFailureRecord::make(std::make_exception_ptr(CancellationError()), QString("Stopped"), now);
    EXPECT_EQ(shown.message, QStringLiteral("Stopped"));
}

TEST(QuickAnswerContextEnvelopeCoding, EmptyAndPartialEnvelopesRoundTrip) {
    EXPECT_EQ(QuickAnswerContextEnvelope::fromJson(QJsonObject()).toJson(), QJsonObject());
    const QJsonObject versioned = parse(R"({"schemaVersion": 7})");
    EXPECT_EQ(QuickAnswerContextEnvelope::fromJson(versioned).toJson(), versioned);

    const auto envelope = QuickAnswerContextEnvelope::fromJson(parse(R"({
        "evidenceItems": [{"id": "e1", "isUsed": null}],
        "zoteroProvenance": {"bbox": [1.5, 2]},
        "referencePreviewFilenames": {"b": "2.png", "a": "1.png"},
        "gazePointAtQuestion": {"x": 0.25, "y": 0.75}})"));
    ASSERT_TRUE(envelope.evidenceItems);
    EXPECT_EQ(envelope.evidenceItems->first().id, QStringLiteral("e1"));
    EXPECT_FALSE(envelope.evidenceItems->first().isUsed);
    EXPECT_EQ(envelope.zoteroProvenance->bbox, (QList<double>{1.5, 2}));
    EXPECT_EQ(envelope.toJson().value("zoteroProvenance").toObject().value("bbox").toArray().size(), 2);
    EXPECT_EQ(envelope, QuickAnswerContextEnvelope::fromJson(envelope.toJson()));

    const auto reordered = QuickAnswerContextEnvelope::fromJson(parse(R"({"usedMaterialIds": ["a", "b"]})"));
    const auto swapped = QuickAnswerContextEnvelope::fromJson(parse(R"({"usedMaterialIds": ["b", "a"]})"));
    EXPECT_NE(reordered, swapped);

    EXPECT_THROW(QuickAnswerContextEnvelope::fromJson(parse(R"({"gazePointAtQuestion": {"x": 1}})")), DecodingError);
    EXPECT_THROW(QuickAnswerContextEnvelope::fromJson(parse(R"({"rendering": [{"type": "zoom"}]})")), DecodingError);
}

TEST(QuickAnswerContextEnvelopeCoding, EvidenceTextPreviewsAreTrimmedAndCutByKind) {
    const QString big = QString(9000, QChar(u'x'));
    // "é" as e + combining acute: two code units, one character.
    const QString accented = QString(5000, QChar(u'e')).replace(QLatin1String("e"), QStringLiteral("e\u0301"));
    struct Case {
        std::optional<QString> text;
        std::optional<QString> kind;
        std::optional<QString> preview;
    };
    const Case cases[] = {
        {std::nullopt, QString("selected_text"), std::nullopt},
        {QString(" \n\t "), QString("selected_text"), std::nullopt},
        {QString("  quarterly numbers\n"), QString("selected_text"), QString("quarterly numbers")},
        {big, QString("selected_text"), big.left(8000)},
        {big, QString("gaze_frame"), big.left(4000)},
        {big, std::nullopt, big.left(4000)},
        {QString("\n") + big, QString("active_window_frame"), big.left(4000)},
        {accented, QString("manual_screenshot"), accented.left(8000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.value_or("none").toStdString() + " " + std::to_string(c.text ? c.text->size() : -1));
        EXPECT_EQ(QuickAnswerEvidenceItem::textPreviewOf(c.text, c.kind), c.preview);
    }
}

TEST(SerializedDLMaterialCoding, DecodesStrictlyAndSerializesLiveMaterials) {
    const QJsonObject minimal = parse(R"({"capturedAt": 0, "kind": "selectedText", "availableAt": null})");
    const auto material = SerializedDLMaterial::fromJson(minimal);
    EXPECT_FALSE(material.availableAt || material.materialID || material.filePath);
    EXPECT_EQ(material.toJson().keys(), (QStringList{"capturedAt", "kind"}));
    for (const char* kind : {"ocrText", "Screenshot"})
        EXPECT_THROW(SerializedDLMaterial::fromJson(QJsonObject{{"capturedAt", 0}, {"kind", kind}}), DecodingError)
            << kind;
    EXPECT_THROW(SerializedDLMaterial::fromJson(parse(R"({"kind": "imageFile"})")), DecodingError);

    const QList<DLMaterial> live{
        DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::of(DLMaterialType::Kind::ocrText)},
        DLMaterial{QUuid::createUuid(), 1.0, 1.5, DLMaterialType::of(DLMaterialType::Kind::screenshot)},
        DLMaterial{QUuid::createUuid(), 2.0, std::nullopt, DLMaterialType::of(DLMaterialType::Kind::screenshot)},
        DLMaterial{QUuid::createUuid(), 3.0, std::nullopt,
                   DLMaterialType::file(DLMaterialType::Kind::imageFile, "/home/u/a.png")},
        DLMaterial{QUuid::createUuid(), 4.0, std::nullopt, DLMaterialType::selectedText("hello", QString("Mail"))},
    };
    const QList<SerializedDLMaterial> stored = SerializedDLMaterial::make(live);
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored[0].filePath, QStringLiteral("screenshot_1.png"));
    EXPECT_EQ(stored[0].availableAt, 1.5);
    EXPECT_EQ(stored[1].filePath, QStringLiteral("screenshot_2.png"));
    EXPECT_EQ(stored[2].filePath, QStringLiteral("/home/u/a.png"));
    EXPECT_EQ(stored[3].text, QStringLiteral("hello"));
    EXPECT_EQ(stored[3].source, QStringLiteral("Mail"));
    EXPECT_FALSE(stored[3].filePath);
    EXPECT_EQ(stored[1].materialID, uuidUpper(live[2].id));
}

HistoryItem qaItem(const QString& text, const std::optional<QString>& answer = std::nullopt) {
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, text, QDateTime::currentDateTimeUtc());
    item.answer = answer;
    return item;
}

TEST(HistoryItemDerived, LegacyFailedAnswerText) {
    struct Case {
        HistoryItem::ItemType type;
        std::optional<QuickAnswerHistoryStatus> status;
        QString answer;
        bool failed;
    };
    const QString timedOut = QStringLiteral("Request timed out\r\n\r\nThe server took too long to answer.");
    const Case cases[] = {
        {HistoryItem::ItemType::qa, std::nullopt, QStringLiteral("\n   ") + timedOut, true},
        {HistoryItem::ItemType::qa, QuickAnswerHistoryStatus::completed, timedOut, false},
        {HistoryItem::ItemType::qa, std::nullopt, QStringLiteral("request timed out\n\nThe server took too long"),
         false},
        {HistoryItem::ItemType::qa, std::nullopt, QStringLiteral("请求超时\n\n服务器响应时间过长，请稍后"), true},
        {HistoryItem::ItemType::qa, std::nullopt, QStringLiteral("QuickAnswer failed. Please try again.\u0301"), false},
        {HistoryItem::ItemType::qa, std::nullopt, QStringLiteral("   "), false},
        {HistoryItem::ItemType::transcript, std::nullopt, timedOut, false},
    };
    for (const Case& c : cases) {
        HistoryItem item = qaItem("q", c.answer);
        item.type = c.type;
        item.quickAnswerStatus = c.status;
        EXPECT_EQ(item.isFailedQuickAnswer(), c.failed) << c.answer.toStdString();
    }
    HistoryItem transcript = qaItem("q");
    transcript.type = HistoryItem::ItemType::transcript;
    transcript.quickAnswerStatus = QuickAnswerHistoryStatus::failed;
    EXPECT_FALSE(transcript.isFailedQuickAnswer());
    HistoryItem failed = qaItem("q");
    failed.quickAnswerStatus = QuickAnswerHistoryStatus::failed;
    EXPECT_TRUE(failed.isFailedQuickAnswer());
}

TEST(HistoryItemDerived, DisplayQuestionAndSearchText) {
    auto envelope = [](std::optional<QString> raw, std::optional<QString> refined) {
        QuickAnswerContextEnvelope e;
        e.rawQuestion = std::move(raw);
        e.refinedQuestion = std::move(refined);
        return e;
    };
    HistoryItem item = qaItem(" What is X? ");
    item.quickAnswerContextEnvelope = envelope(QString("what is x?"), QString("Define X"));
    EXPECT_EQ(item.displayQuestion(), QStringLiteral("What is X?")); // text and raw differ in case
    item.quickAnswerContextEnvelope = envelope(QString("What is X?"), QString(" Define X "));
    EXPECT_EQ(item.displayQuestion(), QStringLiteral("Define X"));
    EXPECT_EQ(item.questionSearchText(), QStringLiteral("Define X\nWhat is X?\nWhat is X?"));
    item.text = " \n";
    item.quickAnswerContextEnvelope.reset();
    EXPECT_EQ(item.displayQuestion(Loc::shared()), Loc::shared().t("qa.delivery.voiceQuestion"));
    EXPECT_EQ(item.questionSearchText(), QString());
    item.type = HistoryItem::ItemType::transcript;
    EXPECT_EQ(item.displayQuestion(), QStringLiteral(" \n"));
}

TEST(HistoryItemDerived, MaterialsSummaryAndRetry) {
    auto material = [](SerializedDLMaterial::Kind kind) {
        SerializedDLMaterial m;
        m.kind = kind;
        return m;
    };
    using K = SerializedDLMaterial::Kind;
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, "t", QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(item.materialsSummary());
    item.serializedMaterials = QList<SerializedDLMaterial>{material(K::screenshot), material(K::imageFile)};
    EXPECT_EQ(item.materialsSummary(), QStringLiteral("2 images"));
    item.serializedMaterials = QList<SerializedDLMaterial>{material(K::screenshot), material(K::screenshot),
                                                           material(K::selectedText), material(K::fileReference)};
    EXPECT_EQ(item.materialsSummary(), QStringLiteral("2 images, 1 text, 1 file"));
    EXPECT_TRUE(item.hasDictationMaterials());

    EXPECT_FALSE(item.canRetryTranscript());
    item.transcriptStatus = TranscriptHistoryStatus::failed;
    item.audioFilePath = QString();
    EXPECT_TRUE(item.canRetryTranscript());
}

TEST(HistoryItemDerived, RelativeDateLabelCountsCalendarDays) {
    // 2026-03-29 has 23 hours in Berlin.
    const Calendar berlin(QTimeZone("Europe/Berlin"), QLocale(QLocale::English, QLocale::UnitedStates));
    const auto local = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("Europe/Berlin")).toUTC();
    };
    const QDateTime now = local(2026, 3, 30, 0, 30);
    struct Case {
        QDateTime timestamp;
        QString label;
    };
    const Case cases[] = {
        {now.addMSecs(-59900), "just now"},
        {now.addSecs(-60), "1m ago"},
        {now.addSecs(-1799), "29m ago"},
        {now.addSecs(300), "just now"},
        {local(2026, 3, 29, 23, 50), "Yesterday"},
        {local(2026, 3, 28, 23, 59), "2 days ago"},
        {local(2026, 3, 24, 1, 0), "6 days ago"},
        {local(2026, 3, 23, 12, 0), "Mar 23"},
        {local(2025, 12, 31, 12, 0), "Dec 31, 2025"},
    };
    for (const Case& c : cases) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, "t", c.timestamp);
        EXPECT_EQ(item.relativeDateLabel(now, berlin), c.label) << c.timestamp.toString(Qt::ISODate).toStdString();
    }
    const QDateTime afternoon = local(2026, 6, 1, 15, 0);
    HistoryItem morning = HistoryItem::make(HistoryItem::ItemType::transcript, "t", local(2026, 6, 1, 11, 59, 59));
    EXPECT_EQ(morning.relativeDateLabel(afternoon, berlin), QStringLiteral("3h ago"));
    HistoryItem lastYear = HistoryItem::make(HistoryItem::ItemType::transcript, "t", local(2025, 12, 30, 12, 0));
    EXPECT_EQ(lastYear.relativeDateLabel(local(2026, 1, 1, 9, 0), berlin), QStringLiteral("2 days ago"));
}

TEST(HistoryItemDerived, ImageAttachmentsStayInsideTheItemFolder) {
    QTemporaryDir dir;
    const QString historyDir = dir.path() + "/ns/history";
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, "t", QDateTime::currentDateTimeUtc());
    const QString folder = historyDir + "/" + uuidUpper(item.id);
    QDir().mkpath(folder);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder + "/screenshot_0.png"));
    ASSERT_TRUE(image.save(historyDir + "/outside.png"));
    ASSERT_TRUE(image.save(dir.path() + "/mine.png"));
    QFile notImage(folder + "/screenshot_1.png");
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("not an image");
    notImage.close();

    auto material = [](SerializedDLMaterial::Kind kind, QString path, std::optional<QString> id = std::nullopt) {
        SerializedDLMaterial m;
        m.kind = kind;
        m.filePath = std::move(path);
        m.materialID = std::move(id);
        return m;
    };
    using K = SerializedDLMaterial::Kind;
    item.serializedMaterials = QList<SerializedDLMaterial>{
        material(K::screenshot, "screenshot_0.png", QString("M0")),
        material(K::screenshot, "../outside.png"),
        material(K::screenshot, "screenshot_1.png"),
        material(K::imageFile, dir.path() + "/mine.png"),
        material(K::imageFile, "mine.png"), // relative: never read from the working folder
        material(K::fileReference, dir.path() + "/mine.png"),
    };
    auto access = std::make_shared<SandboxedFileAccess>(dir.path() + "/ns");
    UserDefaults defaults(dir.path() + "/defaults.json");
    ManualClock clock;
    HistoryStore store(Namespace::preLoginInstall(), access, nullptr, &clock, &defaults);

    const auto attachments = item.transcriptImageAttachments(&store);
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].id, QStringLiteral("M0"));
    EXPECT_EQ(attachments[0].fileName, QStringLiteral("screenshot_0.png"));
    EXPECT_EQ(attachments[1].id, QStringLiteral("imageFile-") + dir.path() + "/mine.png");
    EXPECT_EQ(attachments[1].fileName, QStringLiteral("mine.png"));
    EXPECT_EQ(item.transcriptImages(nullptr).size(), 1); // without a store only the user's file
}

} // namespace
} // namespace ostrel::test
