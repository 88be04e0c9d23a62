#include "transport/BackendCoding.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "transport/APIResponse.h"

#include "WireTestSupport.h"

#include <QTimeZone>
#include <limits>

using namespace ostrel;
using namespace ostrel::test;

TEST(BackendKeys, SnakeCaseConversionTable) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"bundleID", "bundle_id"},
        {u"sourceSessionID", "source_session_id"},
        {u"screenOcrText", "screen_ocr_text"},
        {u"windowTitle", "window_title"},
        {u"ageSec", "age_sec"},
        {u"url", "url"},
        {u"URLString", "url_string"},
        {u"browserURL", "browser_url"},
        {u"xMin", "x_min"},
        {u"imageBase64", "image_base64"},
        {u"active_material_ids", "active_material_ids"},
        {u"activeMaterialIDs", "active_material_i_ds"}, // why such records declare their keys
        {u"sessionId", "session_id"},
        {u"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(convertToSnakeCase(in), QString::fromLatin1(out)) << out;
}

TEST(BackendKeys, CamelCaseConversionTable) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"delivery_text", "deliveryText"},
        {u"session_id", "sessionId"},
        {u"batch_id", "batchId"},
        {u"deliveryText", "deliveryText"}, // no inner underscore: unchanged
        {u"sessionID", "sessionID"},
        {u"Status", "Status"},
        {u"SESSION_ID", "sessionId"},
        {u"_private_key_", "_privateKey_"},
        {u"__x", "__x"},
        {u"a__b", "aB"},
        {u"mention_start_ms", "mentionStartMs"},
        {u"___", "___"},
        {u"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(convertFromSnakeCase(in), QString::fromLatin1(out)) << out;
}

TEST(BackendKeys, RepliesMatchConvertedKeysOnly) {
    // "delivery_text" and "deliveryText" both fill deliveryText.
    EXPECT_EQ(TranscriptionData::fromJson(obj(R"({"text":"a","delivery_text":"b"})")).deliveryText, "b");
    EXPECT_EQ(TranscriptionData::fromJson(obj(R"({"text":"a","deliveryText":"b"})")).deliveryText, "b");
    // "sessionID" stays "sessionID", which is not the key name "sessionId" ...
    EXPECT_EQ(
        decodingFailurePath([] {
            DictalineDeixisFinalCandidate::fromJson(obj(
                R"({"candidateID":"c","revision":1,"phrase":"p","mention_start_ms":1,"mention_end_ms":2,"head_class":"h","confidence":0.5})"));
        }),
        "candidate_id");
    // ... and the stored form, read without conversion, matches key names directly.
    EXPECT_EQ(
        DictalineScenePrefetchResponse::fromJson(obj(R"({"scenePrefetchId":"p","status":"ok"})"), KeyCoding::plain)
            .scenePrefetchID,
        "p");
    EXPECT_EQ(decodingFailurePath([] {
                  DictalineScenePrefetchResponse::fromJson(obj(R"({"scene_prefetch_id":"p","status":"ok"})"),
                                                           KeyCoding::plain);
              }),
              "scenePrefetchId");
}

TEST(BackendKeys, ErrorPathsNameTheNestedValue) {
    const char* reply = R"({"text":"t","words":[{"word":"a","start":0,"end":1},{"word":"b","start":1}]})";
    EXPECT_EQ(decodingFailurePath([&] { TranscriptionData::fromJson(obj(reply)); }), "words.1.end");

    TranscribeRequest request;
    request.recentSpeechContext = QList<DictalineRecentSpeechContext>{
        {QStringLiteral("s"), std::nullopt, std::numeric_limits<double>::quiet_NaN()}};
    request.recentSpeechContext->front().text = QStringLiteral("x");
    EXPECT_EQ(encodingFailurePath([&] { request.toJson(); }), "recent_speech_context.0.age_sec");
}

TEST(APIResponse, EnvelopeDecodingAndSuccess) {
    struct Case {
        const char* body;
        bool decodes;
        bool success;
    };
    const Case cases[] = {
        {R"({"code":200,"message":"ok","data":{"scene_prefetch_id":"p","status":"queued"}})", true, true},
        {R"({"code":200,"message":"ok"})", true, false},             // no data: a failure
        {R"({"code":200,"message":"ok","data":null})", true, false}, // null data: absent
        {R"({"code":500,"message":"x","data":{"scene_prefetch_id":"p","status":"s"}})", true, false},
        {R"({"code":429,"message":"quota","data":{"status":7}})", true, false},          // a failure's data is not read
        {R"({"code":200,"data":{"scene_prefetch_id":"p","status":"s"}})", false, false}, // no message
        {R"({"code":"200","message":"ok"})", false, false},
        {R"({"code":200.5,"message":"ok"})", false, false},
        {R"({"code":200,"message":"ok","data":{"status":"s"}})", false, false}, // bad data fails the read
        {R"({"code":200,"message":"ok","extra":{"deep":[1]},"data":{"scene_prefetch_id":"p","status":"s","more":1}})",
         true, true},
        {R"([1])", false, false},
        {R"({"code":200,)", false, false},
    };
    for (const auto& c : cases) {
        try {
            const auto r = APIResponse<DictalineScenePrefetchResponse>::fromBody(QByteArray(c.body));
            EXPECT_TRUE(c.decodes) << c.body;
            EXPECT_EQ(r.isSuccess(), c.success) << c.body;
            if (r.isSuccess()) {
                EXPECT_EQ(r.data->scenePrefetchID, "p");
            }
        } catch (const DecodingError&) {
            EXPECT_FALSE(c.decodes) << c.body;
        }
    }
}

TEST(BackendDates, InternetDateTimeFormsAreUtc) {
    const QDateTime t(QDate(2024, 5, 1), QTime(10, 30, 5, 250), QTimeZone(7200));
    EXPECT_EQ(iso8601InternetDateTime(t), "2024-05-01T08:30:05Z");
    EXPECT_EQ(iso8601WithFractionalSeconds(t), "2024-05-01T08:30:05.250Z");
    EXPECT_EQ(iso8601InternetDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc())),
              "0001-01-01T00:00:00Z");

    // Dates a four-digit year cannot hold fail rather than travel as "Z" or "12000-...".
    const QDateTime unusable[] = {QDateTime(), QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                  QDateTime(QDate(-1, 12, 31), QTime(12, 0), QTimeZone::utc())};
    for (const QDateTime& date : unusable) {
        EXPECT_THROW(iso8601InternetDateTime(date), EncodingError) << date.toString().toStdString();
        try {
            iso8601WithFractionalSeconds(date, QStringLiteral("created_at"));
            ADD_FAILURE() << "no error";
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.path(), "created_at");
        }
    }
}
