#include "backend/DictalineContext.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"

#include "WireTestSupport.h"

using namespace ostrel;
using namespace ostrel::test;

TEST(TranscribeRequest, MaterialsOnlyAndLiveDictationGoldens) {
    TranscribeRequest materialsOnly;
    materialsOnly.polish = false;
    materialsOnly.sessionID = QStringLiteral("S1");
    materialsOnly.activeMaterialIDs = QList<QString>{QStringLiteral("m1")};
    materialsOnly.context = DictalineContext{QStringLiteral("Notes"), QStringLiteral("com.x.notes")};
    materialsOnly.inputMode = DictalineTranscribeInputMode::materialsOnly;
    materialsOnly.clientCapabilities = QList{DictalineClientCapability::materialsOnlyV1};
    materialsOnly.recentSpeechContext = QList<DictalineRecentSpeechContext>{}; // never sent empty
    EXPECT_EQ(materialsOnly.toJson(), obj(R"({
        "polish": false, "session_id": "S1", "active_material_ids": ["m1"],
        "context": {"app_name": "Notes", "bundle_id": "com.x.notes"},
        "input_mode": "materials_only", "client_capabilities": ["dictaline.materials_only.v1"]})"));

    UserProfileSnapshot profile{QStringLiteral("Writes about birds"), {}, std::nullopt};
    TranscribeRequest live;
    live.audioData = QStringLiteral("UklGRg==");
    live.polish = true;
    live.sessionID = QStringLiteral("S2");
    live.inputMode = DictalineTranscribeInputMode::audio;
    live.clientCapabilities =
        QList{DictalineClientCapability::materialsOnlyV1, DictalineClientCapability::deixisBatchV1};
    live.requireWordTimestamps = true;
    live.userProfile = profile;
    live.polishMode = QString(); // present but empty travels as ""
    live.recentSpeechContext = QList{DictalineRecentSpeechContext{
        QStringLiteral("S0"), QStringLiteral("2024-05-01T08:30:05.250Z"), 12.5, std::nullopt, QStringLiteral("com.x"),
        std::nullopt, std::nullopt, QStringLiteral("earlier"), std::nullopt, std::nullopt,
        QList<QString>{QStringLiteral("same_bundle")}}};
    EXPECT_EQ(live.toJson(), obj(R"({
        "audio_data": "UklGRg==", "polish": true, "session_id": "S2", "input_mode": "audio",
        "client_capabilities": ["dictaline.materials_only.v1", "dictaline.deixis.batch.v1"],
        "require_word_timestamps": true, "polish_mode": "",
        "user_profile": {"profile_summary": "Writes about birds", "key_terms": []},
        "recent_speech_context": [{"source_session_id": "S0", "captured_at": "2024-05-01T08:30:05.250Z",
            "age_sec": 12.5, "bundle_id": "com.x", "text": "earlier", "continuity_hints": ["same_bundle"]}]})"));
    EXPECT_TRUE(TranscribeRequest{}.toJson().isEmpty());
}

TEST(DictalineContext, SceneInputsAreTrimmedCutByCharactersAndLeftOutWhenBlank) {
    const DictalineContext collected{QStringLiteral("Safari")};
    // Without scene inputs the collected context goes unchanged.
    EXPECT_EQ(collected.withSceneInputs(QStringLiteral(" \n"), std::nullopt, {}), collected);

    // 2,001 family emoji: 2,001 characters, 22,011 UTF-16 units.
    const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
    const QString screen = QStringLiteral("  ") + family.repeated(2001);
    const QString selected = QStringLiteral("\u3000") + QString(500, QLatin1Char('s')) + QStringLiteral("\n");
    const DictalineContext c = collected.withSceneInputs(screen, selected, {QStringLiteral("Ostrel")});
    EXPECT_EQ(c.screenOcrText, family.repeated(2000));
    EXPECT_EQ(c.selectedText, QString(500, QLatin1Char('s'))); // exactly 500 travels whole
    EXPECT_EQ(c.dictionaryTerms, QList<QString>{QStringLiteral("Ostrel")});
    EXPECT_EQ(c.appName, "Safari");

    const DictalineContext blankSelection =
        collected.withSceneInputs(QStringLiteral("text"), QStringLiteral("\u00A0 "), {});
    EXPECT_EQ(blankSelection.selectedText, std::nullopt);
    EXPECT_EQ(blankSelection.dictionaryTerms, std::nullopt);
    EXPECT_FALSE(blankSelection.toJson().contains(QStringLiteral("selected_text")));
}

TEST(DictalineContext, StoredCopiesUseFieldNamesAndRoundTrip) {
    DictalineContext c{QStringLiteral("Mail"), QStringLiteral("com.x.mail"), QStringLiteral("Inbox")};
    c.vocabulary = QList<QString>{};
    EXPECT_EQ(c.toJson(KeyCoding::plain),
              obj(R"({"appName":"Mail","bundleID":"com.x.mail","windowTitle":"Inbox","vocabulary":[]})"));
    EXPECT_EQ(DictalineContext::fromJson(c.toJson(KeyCoding::plain), KeyCoding::plain), c);

    DictalineRecentSpeechContext r{QStringLiteral("S"), std::nullopt, 3};
    r.text = QStringLiteral("hi");
    r.rawText = QStringLiteral("hi");
    EXPECT_EQ(DictalineRecentSpeechContext::fromJson(r.toJson(KeyCoding::plain), KeyCoding::plain), r);
    EXPECT_NE(DictalineRecentSpeechContext::fromJson(r.toJson(KeyCoding::plain), KeyCoding::plain),
              (DictalineRecentSpeechContext{QStringLiteral("S"), std::nullopt, 3}));

    // The profile snapshot is also read from the backend's keys.
    EXPECT_EQ(
        UserProfileSnapshot::fromJson(obj(R"({"profile_summary":"p","key_terms":["a"],"primary_language":null})")),
        (UserProfileSnapshot{QStringLiteral("p"), {QStringLiteral("a")}, std::nullopt}));
    EXPECT_EQ(decodingFailurePath([] { UserProfileSnapshot::fromJson(obj(R"({"profile_summary":"p"})")); }),
              "key_terms");
}

TEST(TranscriptionData, RepliesDecodeStrictly) {
    const TranscriptionData onlyText = TranscriptionData::fromJson(obj(R"({"text":"hello","raw_text":null})"));
    EXPECT_EQ(onlyText, (TranscriptionData{QStringLiteral("hello")}));

    const TranscriptionData full = TranscriptionData::fromJson(obj(R"({
        "text":"t","delivery_text":"d","raw_text":"r","language":"en","confidence":0.9,"start":0,"end":1.5,
        "words":[],"resolved_mode":"polish","unknown":{"x":1},
        "deixis_candidates":[{"candidate_id":"c1","revision":2,"phrase":"this","mention_start_ms":1200,
            "mention_end_ms":1500,"head_class":"object","confidence":0.75,"extra":true}]})"));
    EXPECT_EQ(full.words, QList<WordTimestamp>{}); // empty, not absent
    ASSERT_TRUE(full.deixisCandidates);
    EXPECT_EQ(full.deixisCandidates->front(),
              (DictalineDeixisFinalCandidate{QStringLiteral("c1"), 2, QStringLiteral("this"), 1200, 1500,
                                             QStringLiteral("object"), 0.75}));

    const char* candidate =
        R"({"candidate_id":"c","revision":1,"phrase":"p","mention_start_ms":%1,"mention_end_ms":2,"head_class":"h"%2})";
    struct Case {
        QString body;
        const char* path;
    };
    const Case failures[] = {
        {QStringLiteral(R"({"raw_text":"r"})"), "text"},
        {QStringLiteral(R"({"text":null})"), "text"},
        {QStringLiteral(R"({"text":5})"), "text"},
        {QStringLiteral(R"({"text":"t","words":[{"word":"w","start":0}]})"), "words.0.end"},
        {QStringLiteral(R"({"text":"t","deixis_candidates":[%1]})").arg(QString::fromLatin1(candidate).arg("1", "")),
         "deixis_candidates.0.confidence"},
        {QStringLiteral(R"({"text":"t","deixis_candidates":[%1]})")
             .arg(QString::fromLatin1(candidate).arg("1200.5", ",\"confidence\":1")),
         "deixis_candidates.0.mention_start_ms"},
        {QStringLiteral(R"({"text":"t","confidence":"high"})"), "confidence"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(decodingFailurePath([&] { TranscriptionData::fromJson(obj(f.body.toUtf8().constData())); }), f.path)
            << f.body.toStdString();
}

TEST(ScenePrefetch, RequestAndReply) {
    DictalineScenePrefetchRequest request{QStringLiteral("S"), QStringLiteral("P")};
    EXPECT_EQ(request.toJson(), obj(R"({"session_id":"S","scene_prefetch_id":"P"})"));
    request.context = DictalineContext{};
    request.context->screenOcrText = QStringLiteral("screen");
    EXPECT_EQ(request.toJson(),
              obj(R"({"session_id":"S","scene_prefetch_id":"P","context":{"screen_ocr_text":"screen"}})"));

    EXPECT_EQ(DictalineScenePrefetchResponse::fromJson(obj(R"({"scene_prefetch_id":"P","status":"queued"})")),
              (DictalineScenePrefetchResponse{QStringLiteral("P"), QStringLiteral("queued")}));
}
