#include "backend/QuickAnswerAttentionEvidence.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "backend/QuickAnswerStreamRecords.h"

#include "WireTestSupport.h"

#include <limits>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QuickAnswerGazeSample sample(double t, const char* status = "tracking") {
    return {t, {0.5, 0.25}, std::nullopt, std::nullopt, QString::fromLatin1(status)};
}

QuickAnswerAttentionMaterial material(const char* id, double at, std::optional<QString> frame = std::nullopt) {
    QuickAnswerAttentionMaterial m;
    m.id = QString::fromLatin1(id);
    m.kind = QuickAnswerAttentionMaterialKind::manualScreenshot;
    m.label = QStringLiteral("Screenshot 1");
    m.frameId = std::move(frame);
    m.capturedAtSec = at;
    return m;
}

} // namespace

TEST(AttentionEvidence, MinimalRecordsWriteOnlyRequiredKeys) {
    EXPECT_EQ(material("mat_1", 1.5).toJson(),
              obj(R"({"id":"mat_1","kind":"manual_screenshot","label":"Screenshot 1","captured_at_sec":1.5})"));
    EXPECT_EQ(VisualFrameContext{}.toJson(), obj(R"({"capture_method":""})"));
    EXPECT_EQ(sample(0.5).toJson(), obj(R"({"t":0.5,"screen_norm":{"x":0.5,"y":0.25},"status":"tracking"})"));

    VisualFrameContext context;
    context.bundleId = QStringLiteral("com.x");
    context.browserUrl = QStringLiteral("https://example.org/a");
    context.windowBounds = QARectCodable{0, 25, 800, 600};
    context.captureMethod = QStringLiteral("window_image");
    QuickAnswerAttentionMaterial gaze = material("gaze_frm_A", 2, QStringLiteral("frm_A"));
    gaze.kind = QuickAnswerAttentionMaterialKind::gazeFrame;
    gaze.context = context;
    gaze.gazeHint = GazeHint{{0.25, 0.75},
                             QAPointCodable{0.3, 0.6},
                             std::nullopt,
                             QACoordinateSpace::window,
                             QStringLiteral("current visual focus"),
                             1.75};
    EXPECT_EQ(gaze.toJson(), obj(R"({"id":"gaze_frm_A","kind":"gaze_frame","label":"Screenshot 1","frame_id":"frm_A",
        "captured_at_sec":2,
        "context":{"bundle_id":"com.x","browser_url":"https://example.org/a","capture_method":"window_image",
                   "window_bounds":{"x":0,"y":25,"width":800,"height":600}},
        "gaze_hint":{"center_norm":{"x":0.25,"y":0.75},"center_screen_norm":{"x":0.3,"y":0.6},
                     "coordinate_space":"window","anchor_phrase":"current visual focus","sample_time_sec":1.75}})"));
    EXPECT_EQ(QuickAnswerAttentionMaterial::fromJson(gaze.toJson()), gaze);

    QJsonObject badKind = gaze.toJson();
    badKind.insert(QStringLiteral("kind"), QStringLiteral("video"));
    EXPECT_EQ(decodingFailurePath([&] { QuickAnswerAttentionMaterial::fromJson(badKind); }), "kind");
    QJsonObject badSpace = gaze.toJson();
    QJsonObject hint = badSpace.value(QStringLiteral("gaze_hint")).toObject();
    hint.insert(QStringLiteral("coordinate_space"), QStringLiteral("Screen"));
    badSpace.insert(QStringLiteral("gaze_hint"), hint);
    EXPECT_EQ(decodingFailurePath([&] { QuickAnswerAttentionMaterial::fromJson(badSpace); }),
              "gaze_hint.coordinate_space");
}

TEST(AttentionEvidence, TimelineIsStableByTimeThenType) {
    QuickAnswerAttentionMaterial withContext = material("mat_B", 1.0, QStringLiteral("frm_B"));
    withContext.context = VisualFrameContext{QStringLiteral("win-7")};
    const QList<QuickAnswerAttentionMaterial> materials{material("mat_A", 2.0), withContext, material("mat_C", 1.0)};
    QuickAnswerGazeSample windowed = sample(1.0, "tracking");
    windowed.windowKey = QStringLiteral("win-7");
    const QList<QuickAnswerGazeSample> samples{sample(0.5, "lost"), windowed, sample(1.0, "blink")};

    const auto events = QuickAnswerTimelineEvent::build(materials, samples);
    QStringList order;
    for (const auto& e : events) order << e.materialId.value_or(e.label.value_or(QString()));
    EXPECT_EQ(order, (QStringList{"lost", "tracking", "blink", "mat_B", "mat_C", "mat_A"}));

    EXPECT_EQ(events[1].toJson(), obj(R"({"t":1,"type":"gaze_sample","window_key":"win-7","label":"tracking"})"));
    EXPECT_EQ(
        events[3].toJson(),
        obj(R"({"t":1,"type":"material_captured","material_id":"mat_B","frame_id":"frm_B","window_key":"win-7","label":"Screenshot 1"})"));
}

TEST(AttentionTurnRequest, GazeThinningKeepsEveryKthAndTheLast) {
    struct Case {
        int n;
        qsizetype kept;
        QList<int> head; // first indices kept
        int last;
    };
    const Case cases[] = {
        {0, 0, {}, -1},
        {180, 180, {0, 1, 2}, 179},
        {181, 91, {0, 2, 4}, 180},
        {360, 181, {0, 2, 4}, 359},
        {361, 121, {0, 3, 6}, 360},
        {1000, 168, {0, 6, 12}, 999},
    };
    for (const auto& c : cases) {
        QList<QuickAnswerGazeSample> samples;
        for (int i = 0; i < c.n; ++i) samples.push_back(sample(i));
        const auto kept = QuickAnswerAttentionCapturePayload::thinnedGazeSamples(samples);
        ASSERT_EQ(kept.size(), c.kept) << c.n;
        for (qsizetype i = 0; i < c.head.size(); ++i) EXPECT_EQ(kept[i].t, c.head[i]) << c.n;
        if (c.last >= 0) {
            EXPECT_EQ(kept.back().t, c.last) << c.n;
        }
        if (c.n == 360) {
            EXPECT_EQ(kept[179].t, 358);
        }
    }
}

TEST(AttentionTurnRequest, FirstQuestionGolden) {
    QuickAnswerAttentionTurnRequest request;
    request.sessionId = QStringLiteral("qa-1");
    request.turnId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    request.audio.base64 = QStringLiteral("UklGRg==");
    request.audio.durationSec = 2.5;
    request.answerModelTier = QStringLiteral("balanced");
    EXPECT_EQ(request.toJson(), obj(R"({
        "schema_version":"quickanswer.turn_capture.v3","session_id":"qa-1","turn_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "audio":{"format":"wav","base64":"UklGRg==","duration_sec":2.5,"turn_start_offset_sec":0},
        "history":[],
        "capture":{"time_origin":"ptt_start","gaze_samples":[],"timeline":[],"frames":{},"materials":[],
                   "active_material_ids":[],"missing_current_frame":false,"stale_current_frame":false},
        "dictaline_material":{},
        "answer_model_tier":"balanced"})"));
}

TEST(AttentionTurnRequest, FramesMapKeysTravelAsTheyAreAndDecodingMirrorsEncoding) {
    const QString frameId = QStringLiteral("frm_0F8FAD5B-D9CB-469F-A165-70867728950E");
    QuickAnswerFrame frame{frameId, QStringLiteral("/9j/"), VisualFrameContext{}, 0.75};
    frame.context.captureMethod = QStringLiteral("screen_capture_kit");

    QuickAnswerAttentionTurnRequest request;
    request.sessionId = QStringLiteral("s");
    request.turnId = QStringLiteral("T");
    request.history = {{QStringLiteral("user"), QStringLiteral("What is this?")},
                       {QStringLiteral("assistant"), QStringLiteral("A heron.")}};
    request.capture.frames.insert(frameId, frame);
    request.capture.materials = {material("mat_1", 0.8, frameId), material("mat_2", 0.9, frameId)};
    request.capture.activeMaterialIds = {QStringLiteral("mat_1"), QStringLiteral("mat_2")};
    request.capture.gazeSamples = {sample(0.1)};
    request.capture.timeline = QuickAnswerTimelineEvent::build(request.capture.materials, request.capture.gazeSamples);
    request.dictalineMaterial.currentTurnIds = QList<QString>{};
    request.transcriptionContext = DictalineContext{QStringLiteral("Preview")};
    request.userProfile = UserProfileSnapshot{QStringLiteral("p"), {}, QStringLiteral("en")};

    const QJsonObject json = request.toJson();
    const QJsonObject frames = json["capture"].toObject()["frames"].toObject();
    EXPECT_EQ(frames.keys(), QStringList{frameId});
    EXPECT_EQ(frames[frameId].toObject()["frame_id"], frameId);
    EXPECT_EQ(json["dictaline_material"].toObject(), obj(R"({"current_turn_ids":[]})"));
    EXPECT_EQ(json["transcription_context"].toObject(), obj(R"({"app_name":"Preview"})"));

    EXPECT_EQ(QuickAnswerAttentionTurnRequest::fromJson(json), request);

    QJsonObject broken = json;
    QJsonObject capture = broken["capture"].toObject();
    QJsonArray materials = capture["materials"].toArray();
    QJsonObject second = materials[1].toObject();
    second.remove(QStringLiteral("label"));
    materials[1] = second;
    capture["materials"] = materials;
    broken["capture"] = capture;
    EXPECT_EQ(decodingFailurePath([&] { QuickAnswerAttentionTurnRequest::fromJson(broken); }),
              "capture.materials.1.label");

    request.capture.gazeSamples[0].screenNorm.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(encodingFailurePath([&] { request.toJson(); }), "capture.gaze_samples.0.screen_norm.x");
}

TEST(AttentionBundle, FlatCaptureFieldsAndTopLevelDictationLists) {
    QuickAnswerAttentionBundle bundle;
    bundle.sessionId = QStringLiteral("s");
    bundle.turnId = QStringLiteral("T");
    bundle.transcript = QStringLiteral("what is this");
    bundle.words = {{QStringLiteral("what"), 0.1, 0.3}};
    bundle.staleCurrentFrame = true;
    bundle.activeDictalineMaterialIds = QList<QString>{QStringLiteral("dm1")};
    const QJsonObject json = bundle.toJson();
    EXPECT_EQ(json, obj(R"({"schema_version":"quickanswer.turn.v2","session_id":"s","turn_id":"T",
        "transcript":"what is this","words":[{"word":"what","start":0.1,"end":0.3}],"history":[],
        "gaze_samples":[],"timeline":[],"active_material_ids":[],"frames":{},"materials":[],
        "missing_current_frame":false,"stale_current_frame":true,"active_dictaline_material_ids":["dm1"]})"));
    EXPECT_EQ(QuickAnswerAttentionBundle::fromJson(json), bundle);
}

TEST(AttentionMeta, OptionalListsStayAbsentAndOneBadElementFails) {
    const auto minimal = QuickAnswerAttentionMeta::fromJson(obj(R"({"used_material_ids":[]})"));
    EXPECT_EQ(minimal, QuickAnswerAttentionMeta{});
    const auto nullRendering =
        QuickAnswerAttentionMeta::fromJson(obj(R"({"used_material_ids":["m"],"rendering":null})"));
    EXPECT_EQ(nullRendering.rendering, std::nullopt);
    EXPECT_EQ(nullRendering.toJson(), obj(R"({"used_material_ids":["m"]})"));
    EXPECT_EQ(decodingFailurePath([] { QuickAnswerAttentionMeta::fromJson(obj(R"({"rendering":[]})")); }),
              "used_material_ids");

    const auto meta = QuickAnswerAttentionMeta::fromJson(obj(R"({"usedMaterialIds":["m"],"refined_question":"q",
        "rendering":[{"type":"circle","material_id":"m","center_norm":{"x":0.5,"y":0.5},"gaze_sample_time_sec":1.5,"novel":1}],
        "references":[{"reference_id":"r1","rendered_image_index":0},{"referenceId":"r2","confidence":0.4}]})"));
    ASSERT_TRUE(meta.rendering && meta.references);
    EXPECT_EQ(meta.rendering->front().centerNorm, (QAPointCodable{0.5, 0.5}));
    EXPECT_EQ((*meta.references)[0].renderedImageIndex, 0);
    EXPECT_EQ((*meta.references)[1].referenceId, "r2");
    EXPECT_EQ(QuickAnswerAttentionMeta::fromJson(meta.toJson()), meta);
    EXPECT_EQ(QuickAnswerAttentionMeta::fromJson(meta.toJson(KeyCoding::plain), KeyCoding::plain), meta);

    EXPECT_EQ(decodingFailurePath([] {
                  QuickAnswerAttentionMeta::fromJson(
                      obj(R"({"used_material_ids":[],"rendering":[{"type":"a","material_id":"m"},{"type":"b"}]})"));
              }),
              "rendering.1.material_id");
}

TEST(ReferencePreviews, DecodeWithOptionalIdentifiers) {
    const auto payload = QuickAnswerReferencePreviewsPayload::fromJson(obj(
        R"({"previews":[{"image_base64":"AAAA"},{"referenceId":"r","renderedImageIndex":2,"imageBase64":"BBBB"}]})"));
    ASSERT_EQ(payload.previews.size(), 2);
    EXPECT_EQ(payload.previews[0], (QuickAnswerReferencePreview{std::nullopt, std::nullopt, QStringLiteral("AAAA")}));
    EXPECT_EQ(payload.previews[1], (QuickAnswerReferencePreview{QStringLiteral("r"), 2, QStringLiteral("BBBB")}));
    EXPECT_EQ(decodingFailurePath(
                  [] { QuickAnswerReferencePreviewsPayload::fromJson(obj(R"({"previews":[{"reference_id":"r"}]})")); }),
              "previews.0.image_base64");
}

TEST(Reanswer, RequiredListsAlwaysTravel) {
    QuickAnswerReanswerRequest request;
    request.question = QStringLiteral("again?");
    EXPECT_EQ(request.toJson(), obj(R"({"question":"again?","text_evidence":[],"images":[],"references":[]})"));

    request.sessionId = QStringLiteral("s");
    request.answerModelTier = QStringLiteral("balanced");
    request.textEvidence = {{QStringLiteral("Doc"), QStringLiteral("body"), std::nullopt, QStringLiteral("https://x")}};
    request.references = {{QStringLiteral("this"), QStringLiteral("m"), std::nullopt},
                          {QStringLiteral("that"), std::nullopt, 0}};
    request.images = {QStringLiteral("AAAA")};
    const QJsonObject json = request.toJson();
    EXPECT_EQ(json, obj(R"({"session_id":"s","question":"again?","answer_model_tier":"balanced",
        "text_evidence":[{"label":"Doc","text":"body","source_url":"https://x"}],"images":["AAAA"],
        "references":[{"phrase":"this","material_id":"m"},{"phrase":"that","image_index":0}]})"));
    EXPECT_EQ(QuickAnswerReanswerRequest::fromJson(json), request);
}

TEST(LegacyQARequest, AtMostOneImageField) {
    using Parts = QAHTTPRequest::ContextParts;
    const QString q = QStringLiteral("q");
    struct Case {
        std::optional<Parts> context;
        const char* json;
    };
    const Case cases[] = {
        {std::nullopt, R"({"question":"q"})"},
        {Parts{QStringLiteral("u"), QStringLiteral("sel"), {}, QStringLiteral("WIN")},
         R"({"question":"q","url":"u","selected_text":"sel"})"},
        {Parts{std::nullopt, QString(), {}, QStringLiteral("WIN")},
         R"({"question":"q","selected_text":"","active_window_image":"WIN"})"},
        {Parts{std::nullopt, std::nullopt, {}, QStringLiteral("WIN")},
         R"({"question":"q","active_window_image":"WIN"})"},
        {Parts{
             std::nullopt, QStringLiteral("sel"), {QStringLiteral("S1"), QStringLiteral("S2")}, QStringLiteral("WIN")},
         R"({"question":"q","selected_text":"sel","images":["S1","S2"]})"},
        {Parts{}, R"({"question":"q"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(QAHTTPRequest::make(q, c.context).toJson(), obj(c.json)) << c.json;
}
