#include "backend/DictalineDeixisRecords.h"
#include "backend/MemoryEmbedRecords.h"

#include "WireTestSupport.h"

using namespace ostrel;
using namespace ostrel::test;

TEST(MemoryEmbed, RequestAndStrictVectors) {
    EXPECT_EQ(MemoryEmbedRequest{}.toJson(), obj(R"({"texts":[]})"));
    const auto empty = MemoryEmbedResponse::fromJson(obj(R"({"model":"any","dimensions":0,"embeddings":[]})"));
    EXPECT_EQ(empty, (MemoryEmbedResponse{QStringLiteral("any"), 0, {}}));

    const auto r = MemoryEmbedResponse::fromJson(
        obj(R"({"model":"m","dimensions":2,"embeddings":[[0.1,-2],[3.4028234e38,1e-50]]})"));
    ASSERT_EQ(r.embeddings.size(), 2);
    EXPECT_EQ(r.embeddings[0], (std::vector<float>{0.1f, -2.0f})); // nearest single-precision values
    EXPECT_EQ(r.embeddings[1][1], 0.0f);

    const std::pair<const char*, const char*> failures[] = {
        {R"({"dimensions":1,"embeddings":[]})", "model"},
        {R"({"model":"m","embeddings":[]})", "dimensions"},
        {R"({"model":"m","dimensions":1})", "embeddings"},
        {R"({"model":"m","dimensions":1,"embeddings":[[0.5],[0.5,"x"]]})", "embeddings.1.1"},
        {R"({"model":"m","dimensions":1,"embeddings":[[1e39]]})", "embeddings.0.0"}, // beyond float range
    };
    for (const auto& [json, path] : failures)
        EXPECT_EQ(decodingFailurePath([&] { MemoryEmbedResponse::fromJson(obj(json)); }), path) << json;
}

TEST(ProfileDigest, RequestKeysAsDeclared) {
    ProfileDigestRequest request;
    request.batchID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    request.until = QStringLiteral("2024-05-01T08:30:05Z");
    ProfileDigestItem item;
    item.polishedText = QStringLiteral("Dear team");
    item.appName = QStringLiteral("Mail");
    item.windowTitle = QStringLiteral("Draft");
    item.capturedAt = QStringLiteral("2024-04-30T20:00:00Z");
    item.ocrText = QStringLiteral("line 1\nline 2");
    request.items = {item};
    EXPECT_EQ(request.toJson(),
              obj(R"({"batch_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","until":"2024-05-01T08:30:05Z",
        "items":[{"polished_text":"Dear team","app_name":"Mail","window_title":"Draft",
                  "captured_at":"2024-04-30T20:00:00Z","ocr_text":"line 1\nline 2"}]})"));

    request.priorProfile = UserProfileSnapshot{QStringLiteral("s"), {QStringLiteral("k")}, std::nullopt};
    EXPECT_EQ(request.toJson()["prior_profile"].toObject(), obj(R"({"profile_summary":"s","key_terms":["k"]})"));
}

TEST(ProfileDigest, ReplyAcceptance) {
    const QString sent = QStringLiteral("B1");
    struct Case {
        const char* reply;
        const char* rejection; // "" when accepted
    };
    const Case cases[] = {
        {R"({"batch_id":"B1","profile_summary":"  Birder \n","key_terms":["heron"],"primary_language":"en","summary_chars":6})",
         ""},
        {R"({"batchId":"B1","profile_summary":"Birder"})", ""},
        {R"({"batchID":"B1","profile_summary":"Birder"})", "batch_id mismatch or absent"},
        {R"({"batch_id":"B2","profile_summary":"Birder"})", "batch_id mismatch or absent"},
        {R"({})", "batch_id mismatch or absent"},
        {R"({"batch_id":"B1","profile_summary":" \u3000\n"})", "missing profile_summary"},
        {R"({"batch_id":"B1"})", "missing profile_summary"},
    };
    for (const auto& c : cases) {
        const auto acceptance = ProfileDigestData::fromJson(obj(c.reply)).accept(sent);
        EXPECT_EQ(acceptance.rejectionReason, QString::fromLatin1(c.rejection)) << c.reply;
        EXPECT_EQ(acceptance.profile.has_value(), *c.rejection == 0) << c.reply;
    }
    const auto first = ProfileDigestData::fromJson(obj(cases[0].reply)).accept(sent);
    EXPECT_EQ(first.profile,
              (UserProfileSnapshot{QStringLiteral("Birder"), {QStringLiteral("heron")}, QStringLiteral("en")}));
    EXPECT_EQ(ProfileDigestData::fromJson(obj(cases[1].reply)).accept(sent).profile->keyTerms, QList<QString>{});
    EXPECT_EQ(decodingFailurePath([] { ProfileDigestData::fromJson(obj(R"({"summary_chars":"6"})")); }),
              "summary_chars");
}

TEST(DeixisLocate, RequestGolden) {
    DictalineDeixisLocateRequest request{QStringLiteral("document"),
                                         QStringLiteral("T"),
                                         QStringLiteral("C"),
                                         3,
                                         QStringLiteral("this chart"),
                                         QStringLiteral("chart"),
                                         QStringLiteral("F"),
                                         QStringLiteral("/9j/"),
                                         640,
                                         480,
                                         {0.5, 0.25}};
    const QJsonObject json = request.toJson();
    EXPECT_EQ(json, obj(R"({"profile":"document","turn_id":"T","candidate_id":"C","revision":3,"phrase":"this chart",
        "head_class":"chart","frame_id":"F","locator_image_base64":"/9j/","locator_width":640,"locator_height":480,
        "gaze_point_norm":{"x":0.5,"y":0.25}})"));
    EXPECT_EQ(json.size(), 11);
    request.browserURL = QStringLiteral("https://x");
    request.bundleID = QStringLiteral("com.x");
    EXPECT_EQ(request.toJson()["browser_url"], QStringLiteral("https://x"));
    EXPECT_EQ(request.toJson()["bundle_id"], QStringLiteral("com.x"));
    request.gazePointNorm.y = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodingFailurePath([&] { request.toJson(); }), "gaze_point_norm.y");
}

TEST(DeixisLocate, ResponseDecoding) {
    const auto notFound = DictalineDeixisLocateResponse::fromJson(
        obj(R"({"turn_id":"t","candidate_id":"c","revision":2,"frame_id":"f","found":false})"));
    EXPECT_EQ(notFound,
              (DictalineDeixisLocateResponse{QStringLiteral("t"), QStringLiteral("c"), 2, QStringLiteral("f"), false}));
    EXPECT_TRUE(
        DictalineDeixisLocateResponse::fromJson(
            obj(R"({"turn_id":"t","candidate_id":"c","revision":2,"frame_id":"f","found":true,"targets":null})"))
            .targets.isEmpty());

    const auto found = DictalineDeixisLocateResponse::fromJson(obj(R"({"turn_id":"t","candidate_id":"c","revision":2,
        "frame_id":"f","found":true,"confidence":0.9,"bbox_norm":{"x_min":0.1,"y_min":0.2,"x_max":0.3,"y_max":0.4},
        "targets":[{"target_id":"a","bbox_norm":{"x_min":0,"y_min":0,"x_max":1,"y_max":1},"score":5}]})"));
    EXPECT_EQ(found.bboxNorm, (DictalineDeixisBBoxNorm{0.1, 0.2, 0.3, 0.4}));
    ASSERT_EQ(found.targets.size(), 1);
    EXPECT_EQ(found.targets[0], (DictalineDeixisLocateTarget{QStringLiteral("a"), {0, 0, 1, 1}}));

    const std::pair<const char*, const char*> failures[] = {
        {R"({"turn_id":"t","candidate_id":"c","revision":2,"frame_id":"f","found":"no"})", "found"},
        {R"({"turn_id":"t","candidate_id":"c","revision":2,"frame_id":"f"})", "found"},
        {R"({"turnID":"t","candidate_id":"c","revision":2,"frame_id":"f","found":true})", "turn_id"},
        {R"({"turn_id":"t","candidate_id":"c","revision":2,"frame_id":"f","found":true,
             "targets":[{"target_id":"a","bbox_norm":{"x_min":0,"y_min":0,"x_max":1}}]})",
         "targets.0.bbox_norm.y_max"},
    };
    for (const auto& [json, path] : failures)
        EXPECT_EQ(decodingFailurePath([&] { DictalineDeixisLocateResponse::fromJson(obj(json)); }), path) << json;
}

TEST(DeixisStream, MessagesUseLiteralKeys) {
    const DictalineDeixisStartMessage start{
        1, QStringLiteral("start"),    QStringLiteral("T"), QStringLiteral("pcm_s16le"), 16000,
        1, QStringLiteral("ptt_start")};
    EXPECT_EQ(start.toJson(), obj(R"({"v":1,"type":"start","turn_id":"T","codec":"pcm_s16le","sample_rate_hz":16000,
        "channels":1,"time_origin":"ptt_start"})"));
    EXPECT_EQ(DictalineDeixisStartMessage::fromJson(start.toJson()), start);
    EXPECT_EQ(decodingFailurePath(
                  [] { DictalineDeixisStartMessage::fromJson(obj(R"({"v":1,"type":"start","turnID":"T"})")); }),
              "turn_id");

    DictalineDeixisEndMessage end;
    end.turnID = QStringLiteral("T");
    end.lastSeq = 4;
    EXPECT_EQ(end.toJson(), obj(R"({"v":1,"type":"end","turn_id":"T","last_seq":4})"));
    DictalineDeixisCancelMessage cancel;
    cancel.turnID = QStringLiteral("T");
    EXPECT_EQ(cancel.toJson(), obj(R"({"v":1,"type":"cancel","turn_id":"T"})"));
    EXPECT_EQ(DictalineDeixisCancelMessage::fromJson(cancel.toJson()), cancel);
}

TEST(DeixisStream, ChunkTimesTruncateAfterDoubleSteps) {
    const std::pair<qint64, qint64> cases[] = {{0, 0}, {3200, 200}, {6400, 400}, {1033600, 64599}, {15, 0}, {16, 1}};
    for (const auto& [samples, ms] : cases)
        EXPECT_EQ(DictalineDeixisAudioChunkMessage::milliseconds(samples), ms) << samples;

    DictalineDeixisAudioChunkMessage chunk;
    chunk.turnID = QStringLiteral("T");
    chunk.seq = 1;
    chunk.t0Ms = DictalineDeixisAudioChunkMessage::milliseconds(3200);
    chunk.t1Ms = DictalineDeixisAudioChunkMessage::milliseconds(6400);
    chunk.audioB64 = QStringLiteral("AAA=");
    EXPECT_EQ(chunk.toJson(),
              obj(R"({"v":1,"type":"audio_chunk","turn_id":"T","seq":1,"t0_ms":200,"t1_ms":400,"audio_b64":"AAA="})"));
    EXPECT_EQ(DictalineDeixisAudioChunkMessage::fromJson(chunk.toJson()), chunk);
}

TEST(DeixisStream, EnvelopeWrapsAnyPayload) {
    const DictalineDeixisLocateEnvelope<DictalineDeixisCancelMessage> envelope{
        QStringLiteral("cancelled"), {1, QStringLiteral("cancel"), QStringLiteral("T")}};
    EXPECT_EQ(envelope.toJson(), obj(R"({"kind":"cancelled","payload":{"v":1,"type":"cancel","turn_id":"T"}})"));
    EXPECT_EQ(decltype(envelope)::fromJson(envelope.toJson()), envelope);
    EXPECT_EQ(decodingFailurePath([] {
                  DictalineDeixisLocateEnvelope<DictalineDeixisCancelMessage>::fromJson(
                      obj(R"({"kind":"x","payload":{"v":1,"type":"cancel"}})"));
              }),
              "payload.turn_id");
}
