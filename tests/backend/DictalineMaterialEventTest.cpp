#include "backend/DictalineMaterialEvent.h"

#include "WireTestSupport.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {
DictalineMaterialEventRequest requiredOnly() {
    DictalineMaterialEventRequest e;
    e.sessionID = QStringLiteral("S");
    e.materialID = QStringLiteral("M");
    e.type = DictalineMaterialEventType::clipboardText;
    e.capturedAt = QStringLiteral("2024-05-01T08:30:05.250Z");
    return e;
}
} // namespace

TEST(TextStatistics, CountsCharactersLinesAndNonBlankLines) {
    struct Case {
        const char* text;
        qint64 characters, lines, nonEmpty;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"a\n\n b ", 6, 3, 2},
        {"x\r\ny", 3, 3, 2}, // CR LF is one character but two separators
        {"one", 3, 1, 1},
        {"\n", 1, 2, 0},
        {"a\u2028b\u0085c\u2029", 6, 4, 3},
        {"👍🏽 \t\n\u3000", 5, 2, 1},
        {"e\u0301\u000Bz\u000Cq", 5, 3, 3},
    };
    for (const auto& c : cases) {
        const auto m = DictalineSelectedTextPayloadMetadata::statistics(QString::fromUtf8(c.text));
        EXPECT_EQ(m, (DictalineSelectedTextPayloadMetadata{c.characters, c.lines, c.nonEmpty})) << c.text;
    }
}

TEST(MaterialEventRequest, WireGoldens) {
    EXPECT_EQ(
        requiredOnly().toJson(),
        obj(R"({"session_id":"S","material_id":"M","material_type":"clipboard_text","captured_at":"2024-05-01T08:30:05.250Z"})"));

    DictalineMaterialEventRequest ocr = requiredOnly();
    ocr.type = DictalineMaterialEventType::ocrText;
    ocr.source = DictalineMaterialEventSource{QStringLiteral("Preview"), QStringLiteral("com.x.preview"), std::nullopt,
                                              QStringLiteral("w1"), QStringLiteral("apple_vision_ocr")};
    ocr.sourceImageMaterialID = QStringLiteral("IMG");
    ocr.ocrStartedAtOffsetSec = 1.25;
    ocr.ocrCompletedAtOffsetSec = 2;
    const QString text = QStringLiteral("Total: 42");
    ocr.selectedText = DictalineSelectedTextPayload{text, DictalineSelectedTextPayloadMetadata::statistics(text)};
    ocr.payload = DictalineMaterialEventPayload{text, DictalineSelectedTextPayloadMetadata::statistics(text)};
    EXPECT_EQ(ocr.toJson(), obj(R"({"session_id":"S","material_id":"M","material_type":"ocr_text",
        "captured_at":"2024-05-01T08:30:05.250Z",
        "source":{"app_name":"Preview","bundle_id":"com.x.preview","window_key":"w1","capture_method":"apple_vision_ocr"},
        "source_image_material_id":"IMG","ocr_started_at_offset_sec":1.25,"ocr_completed_at_offset_sec":2,
        "payload":{"text":"Total: 42","metadata":{"character_count":9,"line_count":1,"non_empty_line_count":1}}})"));

    DictalineMaterialEventRequest bad = requiredOnly();
    bad.availableAtOffsetSec = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodingFailurePath([&] { bad.toJson(); }), "available_at_offset_sec");
}

TEST(MaterialEventRequest, StoredCopyUsesDeclaredKeysAndRebuildsSelectedText) {
    DictalineMaterialEventRequest e = requiredOnly();
    e.capturedAtOffsetSec = 0.5;
    e.sourceImageMaterialID = QStringLiteral("IMG");
    e.source = DictalineMaterialEventSource{};
    e.source->bundleID = QStringLiteral("com.x");
    e.payload = DictalineMaterialEventPayload{QStringLiteral("t"), DictalineSelectedTextPayloadMetadata{1, 1, 1}};
    const QJsonObject stored = e.toJson(KeyCoding::plain);
    EXPECT_EQ(stored, obj(R"({"sessionID":"S","materialID":"M","materialType":"clipboard_text",
        "capturedAt":"2024-05-01T08:30:05.250Z","capturedAtOffsetSec":0.5,"sourceImageMaterialID":"IMG",
        "source":{"bundleID":"com.x"},
        "payload":{"text":"t","metadata":{"characterCount":1,"lineCount":1,"nonEmptyLineCount":1}}})"));

    const auto back = DictalineMaterialEventRequest::fromJson(stored, KeyCoding::plain);
    e.selectedText = DictalineSelectedTextPayload{QStringLiteral("t"), {1, 1, 1}};
    EXPECT_EQ(back, e);

    // Statistics are computed when the stored payload has none; no text means no selectedText.
    const auto computed = DictalineMaterialEventRequest::fromJson(
        obj(R"({"sessionID":"S","materialID":"M","materialType":"selected_text","capturedAt":"c","payload":{"text":"a\n\n b "}})"),
        KeyCoding::plain);
    ASSERT_TRUE(computed.selectedText);
    EXPECT_EQ(computed.selectedText->metadata, (DictalineSelectedTextPayloadMetadata{6, 3, 2}));
    const auto noText = DictalineMaterialEventRequest::fromJson(
        obj(R"({"sessionID":"S","materialID":"M","materialType":"selected_text","capturedAt":"c",
                "payload":{"metadata":{"characterCount":1,"lineCount":1,"nonEmptyLineCount":1}}})"),
        KeyCoding::plain);
    EXPECT_EQ(noText.selectedText, std::nullopt);
    EXPECT_TRUE(noText.payload->metadata);
}

TEST(MaterialEventRequest, StrictDecoding) {
    const char* base = R"({"sessionID":"S","materialID":"M","capturedAt":"c",%1})";
    const std::pair<const char*, const char*> cases[] = {
        {R"("materialType":"image")", "materialType"},
        {R"("materialType":null)", "materialType"},
        {R"("materialType":"ocr_text","payload":{"metadata":{"characterCount":1.5,"lineCount":1,"nonEmptyLineCount":1}})",
         "payload.metadata.characterCount"},
        {R"("materialType":"ocr_text","context":{"appName":3})", "context.appName"},
    };
    for (const auto& [fields, path] : cases) {
        const QByteArray json = QString::fromLatin1(base).arg(QLatin1String(fields)).toUtf8();
        EXPECT_EQ(decodingFailurePath(
                      [&] { DictalineMaterialEventRequest::fromJson(obj(json.constData()), KeyCoding::plain); }),
                  path)
            << fields;
    }
}

TEST(MaterialEventResponse, OptionalFieldsAndAnyMaterialType) {
    const auto r = DictalineMaterialEventResponse::fromJson(
        obj(R"({"session_id":"S","material_id":"M","status":"processed","material_type":"image",
                "semantic":{"key_terms":[],"display_label":"Invoice","confidence":0.8}})"));
    EXPECT_EQ(r.sessionID, "S");
    EXPECT_EQ(r.materialID, "M");
    EXPECT_EQ(r.status, "processed");
    EXPECT_EQ(r.materialType, "image");
    ASSERT_TRUE(r.semantic);
    EXPECT_EQ(r.semantic->keyTerms, QList<QString>{});
    EXPECT_EQ(r.semantic->tags, std::nullopt);
    EXPECT_EQ(r.semantic->displayLabel, "Invoice");

    EXPECT_EQ(DictalineMaterialEventResponse::fromJson(obj("{}")), DictalineMaterialEventResponse{});
    EXPECT_EQ(DictalineMaterialEventResponse::fromJson(obj(R"({"sessionId":"S","status":"queued"})")).sessionID, "S");
    EXPECT_EQ(decodingFailurePath([] { DictalineMaterialEventResponse::fromJson(obj(R"({"summary":7})")); }),
              "summary");
}
