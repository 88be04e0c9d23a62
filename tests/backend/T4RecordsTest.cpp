// The prompt builder's vocabularies and the records of its two backend calls.

#include "backend/PromptResourceItem.h"
#include "backend/T4BuildRequest.h"
#include "backend/T4CaptureBundle.h"
#include "backend/T4RefineResponseData.h"
#include "backend/T4Strategy.h"
#include "runtime/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QJsonObject parse(const char* text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

QStringList keys(const QJsonObject& object) { return object.keys(); }

T4LocalArtifact artifact(QString id, T4ArtifactType type, QString label, std::optional<QString> text = std::nullopt) {
    T4LocalArtifact a;
    a.id = std::move(id);
    a.type = type;
    a.label = std::move(label);
    a.textContent = std::move(text);
    return a;
}

// ---- vocabularies ----

TEST(T4VocabularyTest, TextsAreExactAndOnlyTheListedOnesRead) {
    EXPECT_EQ(fromString<T4Strategy>(u"Full File"), T4Strategy::fullFile);
    EXPECT_EQ(toString(T4Strategy::first100Rows), QStringLiteral("First 100 Rows"));
    EXPECT_EQ(toString(T4Strategy::ocrText), QStringLiteral("OCR Text"));
    EXPECT_EQ(t4strategy::displayName(T4Strategy::selectedText), QStringLiteral("Selected Text"));
    EXPECT_EQ(fromString<T4SourceType>(u"screen_region"), T4SourceType::screenRegion);
    EXPECT_EQ(fromString<T4ArtifactType>(u"text_snippet"), T4ArtifactType::textSnippet);
    EXPECT_EQ(fromString<T4ArtifactType>(u"region_capture"), T4ArtifactType::regionCapture);
    EXPECT_EQ(fromString<T4ArtifactType>(u"window_capture"), T4ArtifactType::windowCapture);
    for (const char16_t* text : {u"full file", u"fullFile", u"Full File ", u" Full File", u""})
        EXPECT_FALSE(fromString<T4Strategy>(text)) << QString::fromUtf16(text).toStdString();
    EXPECT_FALSE(fromString<T4SourceType>(u"screenRegion"));
    EXPECT_FALSE(fromString<T4ArtifactType>(u"textSnippet"));

    const QList<T4Strategy> all = t4strategy::allCases();
    ASSERT_EQ(all.size(), 20);
    EXPECT_EQ(toString(all.first()), QStringLiteral("Full File"));
    EXPECT_EQ(toString(all.last()), QStringLiteral("Failed Only"));
    for (const T4Strategy s : all) EXPECT_EQ(fromString<T4Strategy>(toString(s)), s);
    EXPECT_EQ(qHash(T4Strategy::mixed, 7), qHash(QStringLiteral("Mixed"), 7));

    // A value alone is one JSON string.
    EXPECT_EQ(json::encode(T4SourceType::screenRegion, KeyCoding::plain), QJsonValue(QStringLiteral("screen_region")));
    EXPECT_THROW(json::decode<T4ArtifactType>(QJsonValue(3), KeyCoding::plain), DecodingError);
}

// ---- candidates ----

T4LocalResourceCandidate fullCandidate() {
    T4LocalResourceCandidate c;
    c.id = QStringLiteral("res_001");
    c.sourceName = QStringLiteral("report.pdf");
    c.sourceType = T4SourceType::file;
    T4LocalArtifact a = artifact("res_001_art_001", T4ArtifactType::textSnippet, "Selection", "the chosen words");
    a.localPath = QStringLiteral("/home/u/report.pdf");
    a.inlineCandidate = true;
    a.selected = true;
    c.artifacts = {a, artifact("res_001_art_002", T4ArtifactType::windowCapture, "Window")};
    c.localPath = QStringLiteral("/home/u/report.pdf");
    c.windowId = QStringLiteral("42");
    c.bundleID = QStringLiteral("org.kde.okular");
    c.previewImagePath = QStringLiteral("/tmp/p.jpg");
    c.openURL = QStringLiteral("https://example.org/report");
    c.strategy = T4Strategy::summaryOnly;
    c.evidence = {QStringLiteral("1.5s opened")};
    c.confidence = 0.75;
    return c;
}

TEST(T4LocalResourceCandidateTest, RoundTripsWithFieldNamesAndLeavesEmptyOptionalsOut) {
    const T4LocalResourceCandidate full = fullCandidate();
    const QJsonObject json = full.toJson();
    EXPECT_EQ(keys(json), QStringList({"artifacts", "bundleID", "confidence", "evidence", "id", "localPath", "openURL",
                                       "previewImagePath", "sourceName", "sourceType", "strategy", "windowId"}));
    EXPECT_EQ(json.value("strategy"), QJsonValue("Summary Only"));
    EXPECT_EQ(T4LocalResourceCandidate::fromJson(json), full);

    T4LocalResourceCandidate bare;
    bare.id = QStringLiteral("res_002");
    bare.sourceType = T4SourceType::screenRegion;
    bare.artifacts = {artifact("res_002_art_001", T4ArtifactType::regionCapture, "Shot")};
    const QJsonObject bareJson = bare.toJson();
    EXPECT_EQ(keys(bareJson), QStringList({"artifacts", "confidence", "evidence", "id", "sourceName", "sourceType"}));
    EXPECT_EQ(keys(bareJson.value("artifacts").toArray().first().toObject()),
              QStringList({"id", "inlineCandidate", "label", "selected", "type"}));
    EXPECT_EQ(T4LocalResourceCandidate::fromJson(bareJson), bare);

    // Null optionals read as absent; unknown keys are ignored.
    QJsonObject withNulls = bareJson;
    withNulls.insert("openURL", QJsonValue::Null);
    withNulls.insert("somethingNew", 1);
    EXPECT_EQ(T4LocalResourceCandidate::fromJson(withNulls), bare);
}

TEST(T4LocalResourceCandidateTest, AMissingRequiredKeyOrAnUnknownTextFailsTheWholeRecord) {
    const QJsonObject good = fullCandidate().toJson();
    const auto withArtifact = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = good;
        QJsonArray artifacts = o.value("artifacts").toArray();
        QJsonObject a = artifacts.first().toObject();
        if (value.isUndefined())
            a.remove(key);
        else
            a.insert(key, value);
        artifacts.replace(0, a);
        o.insert("artifacts", artifacts);
        return o;
    };
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        return o;
    };
    const struct {
        const char* name;
        QJsonObject object;
    } cases[] = {
        {"no evidence", with("evidence", QJsonValue::Undefined)},
        {"no confidence", with("confidence", QJsonValue::Undefined)},
        {"confidence as text", with("confidence", "high")},
        {"an unknown source type", with("sourceType", "folder")},
        {"a strategy in other letter case", with("strategy", "full file")},
        {"an artifact type as a number", withArtifact("type", 1)},
        {"an artifact without its selected flag", withArtifact("selected", QJsonValue::Undefined)},
        {"a path that is not text", with("localPath", 5)},
    };
    for (const auto& c : cases) EXPECT_THROW(T4LocalResourceCandidate::fromJson(c.object), DecodingError) << c.name;
    EXPECT_NO_THROW(T4LocalResourceCandidate::fromJson(with("openURL", QJsonValue::Undefined)));
}

// ---- refine request ----

TEST(T4RefineRequestTest, SummarisesEveryArtifactAndCutsTextsByCharacter) {
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, three code points
    const QString long250 = QString(250, QLatin1Char('a'));
    const QString emojiAt200 = QString(199, QLatin1Char('b')) + emoji + QStringLiteral("tail");

    T4LocalResourceCandidate region;
    region.id = QStringLiteral("res_001");
    region.sourceName = QStringLiteral("Screenshot");
    region.sourceType = T4SourceType::screenRegion;
    region.localPath = QStringLiteral("/tmp/shot.png");
    region.bundleID = QStringLiteral("org.example");
    region.strategy = T4Strategy::regionCapture;
    region.evidence = {QStringLiteral("0.2s region")};
    region.confidence = 0.9;
    T4LocalArtifact deselected = artifact("res_001_art_001", T4ArtifactType::windowCapture, "Window");
    deselected.selected = false;
    deselected.localPath = QStringLiteral("/tmp/w.jpg");
    region.artifacts = {deselected, artifact("res_001_art_002", T4ArtifactType::textSnippet, "long", long250),
                        artifact("res_001_art_003", T4ArtifactType::textSnippet, "short", QString(30, u'c')),
                        artifact("res_001_art_004", T4ArtifactType::textSnippet, "emoji", emojiAt200)};

    const T4CaptureBundle bundle{
        QStringLiteral("S-1"), QStringLiteral("UklGRg=="), {QStringLiteral("0.1s start")}, {region}};
    const QJsonObject body = bundle.makeRefineRequest().toJson();
    EXPECT_EQ(keys(body), QStringList({"audio", "available_resources", "session_id", "timeline"}));
    EXPECT_EQ(body.value("session_id"), QJsonValue("S-1"));
    EXPECT_EQ(body.value("timeline"), QJsonValue(QJsonArray{"0.1s start"}));

    const QJsonObject resource = body.value("available_resources").toArray().first().toObject();
    // No local path, bundle, preset strategy or selection flag leaves the machine.
    EXPECT_EQ(keys(resource), QStringList({"artifacts", "confidence", "evidence", "id", "source_name", "source_type"}));
    EXPECT_EQ(resource.value("source_type"), QJsonValue("screen_region"));
    EXPECT_EQ(resource.value("confidence"), QJsonValue(0.9));
    EXPECT_EQ(resource.value("evidence"), QJsonValue(QJsonArray{"0.2s region"}));

    const QJsonArray artifacts = resource.value("artifacts").toArray();
    ASSERT_EQ(artifacts.size(), 4);
    const QJsonObject window = artifacts.at(0).toObject();
    EXPECT_EQ(keys(window), QStringList({"artifact_id", "desc", "inline_candidate", "label", "type"}));
    EXPECT_EQ(window.value("type"), QJsonValue("window_capture"));
    for (const QJsonValue& a : artifacts) EXPECT_EQ(a.toObject().value("desc"), a.toObject().value("label"));
    EXPECT_EQ(artifacts.at(1).toObject().value("text_excerpt").toString(), QString(200, QLatin1Char('a')));
    EXPECT_EQ(artifacts.at(2).toObject().value("text_excerpt").toString(), QString(30, u'c'));
    const QString excerpt = artifacts.at(3).toObject().value("text_excerpt").toString();
    EXPECT_EQ(graphemeCount(excerpt), 200);
    EXPECT_TRUE(excerpt.endsWith(emoji));
}

TEST(T4RefineRequestTest, AnEmptyCaptureStillSendsEveryKeyAndTheFixedAudioForm) {
    const QJsonObject body = T4CaptureBundle{}.makeRefineRequest().toJson();
    EXPECT_EQ(body.value("available_resources"), QJsonValue(QJsonArray()));
    EXPECT_EQ(body.value("timeline"), QJsonValue(QJsonArray()));
    EXPECT_EQ(body.value("audio").toObject(),
              parse(R"({"format": "wav", "sample_rate": 16000, "channels": 1, "audio_data_base64": ""})"));
}

TEST(T4RefineContextTest, RoundTripsWholeCandidatesAndNeedsEveryKey) {
    const T4RefineContext context{QStringLiteral("S-1"), {QStringLiteral("0.1s start")}, {fullCandidate()}};
    const QJsonObject json = context.toJson();
    EXPECT_EQ(keys(json), QStringList({"availableResources", "sessionId", "timeline"}));
    EXPECT_EQ(T4RefineContext::fromJson(json), context);
    for (const char* key : {"sessionId", "timeline", "availableResources"}) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(T4RefineContext::fromJson(missing), DecodingError) << key;
    }
    T4ResourceSummary summary =
        T4CaptureBundle{{}, {}, {}, {fullCandidate()}}.makeRefineRequest().availableResources[0];
    EXPECT_EQ(T4ResourceSummary::fromJson(summary.toJson()), summary);
    summary.evidence.reset();
    summary.confidence.reset();
    EXPECT_EQ(T4ResourceSummary::fromJson(summary.toJson()), summary);
}

// ---- refine response ----

TEST(T4RefineResponseTest, ReadsSnakeAndCamelCaseRepliesWithTheirOptionalParts) {
    const struct {
        const char* name;
        const char* json;
        QString rawTranscript;
        std::optional<T4RefineDebugInfo> debug;
    } cases[] = {
        {"snake case",
         R"({"session_id": "S", "raw_transcript": "fix it", "refined_text": "Fix it", "references": [],
             "debug_info": {"whisper_elapsed_s": 2, "word_timestamps": "w"}})",
         "fix it", T4RefineDebugInfo{"w", {}, {}, 2.0, {}, {}}},
        {"camel case", R"({"sessionId": "S", "refinedText": "Fix it", "references": []})", "", std::nullopt},
        {"null transcript and debug",
         R"({"session_id": "S", "raw_transcript": null, "refined_text": "Fix it", "references": [], "debug_info": null})",
         "", std::nullopt},
        {"only one debug field",
         R"({"session_id": "S", "refined_text": "Fix it", "references": [], "debug_info": {"gemini_elapsed_s": 1.5}})",
         "", T4RefineDebugInfo{{}, {}, {}, {}, 1.5, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const T4RefineResponseData data = T4RefineResponseData::fromJson(parse(c.json));
        const T4RefineResult result = T4RefineResult::from(data);
        EXPECT_EQ(result.sessionId, QStringLiteral("S"));
        EXPECT_EQ(result.refinedText, QStringLiteral("Fix it"));
        EXPECT_EQ(result.rawTranscript, c.rawTranscript);
        EXPECT_TRUE(result.references.isEmpty());
        EXPECT_EQ(result.debugInfo, c.debug);
    }
}

TEST(T4RefineResponseTest, AWronglyTypedOrMissingRequiredKeyFailsTheReply) {
    for (const char* json : {
             R"({"session_id": "S", "refined_text": "x"})",
             R"({"session_id": "S", "refined_text": null, "references": []})",
             R"({"session_id": "S", "refined_text": "x", "references": [], "debug_info": {"word_timestamps": []}})",
             R"({"session_id": "S", "refined_text": "x", "references": [
                   {"original_phrase": "a", "corrected_phrase": "b", "corrections": "c"}]})",
             R"({"session_id": "S", "refined_text": "x", "references": [{"original_phrase": "a", "corrections": []}]})",
         })
        EXPECT_THROW(T4RefineResponseData::fromJson(parse(json)), DecodingError) << json;
}

TEST(T4RefineResponseTest, AReferenceIsNamedByItsPhraseAndResource) {
    const T4RefineResponseData data = T4RefineResponseData::fromJson(parse(
        R"({"session_id": "S", "refined_text": "x", "references": [
              {"original_phrase": "that file", "corrected_phrase": "report.py", "corrections": ["file"],
               "resource_id": "res_009", "merge_note": "merged"},
              {"original_phrase": "it", "corrected_phrase": "it", "corrections": [], "resource_id": null}]})"));
    ASSERT_EQ(data.references.size(), 2);
    EXPECT_EQ(data.references[0].id(), QStringLiteral("that fileres_009"));
    EXPECT_EQ(data.references[1].id(), QStringLiteral("itnil"));
    EXPECT_EQ(data.references[0].toJson(),
              parse(R"({"originalPhrase": "that file", "correctedPhrase": "report.py", "corrections": ["file"],
                       "resourceId": "res_009", "mergeNote": "merged"})"));
    EXPECT_EQ(keys(data.references[1].toJson()), QStringList({"correctedPhrase", "corrections", "originalPhrase"}));
}

// ---- build request and response ----

TEST(T4BuildRequestTest, WritesOptionalsOnlyWhenPresent) {
    T4BuildArtifact bare{QStringLiteral("a1"), QStringLiteral("file"), QStringLiteral("report.py"), true, false};
    T4BuildArtifact full = bare;
    full.textContent = QStringLiteral("print(1)");
    full.desc = QStringLiteral("the script");
    T4BuildResource plain{QStringLiteral("res_001"),
                          QStringLiteral("report.py"),
                          QStringLiteral("file"),
                          QStringLiteral("Full File"),
                          {bare, full}};
    T4BuildResource adviceOnly = plain;
    adviceOnly.sendOriginalFile = false;
    T4BuildResource withText = plain;
    withText.preprocessedText = QStringLiteral("text");
    withText.sendOriginalFile = true;
    const T4BuildRequest request{QStringLiteral("B-1"),
                                 QStringLiteral("Fix it"),
                                 {plain, adviceOnly, withText},
                                 QStringLiteral("Claude Code CLI")};
    const QJsonObject body = request.toJson();
    EXPECT_EQ(keys(body), QStringList({"refined_text", "resources", "session_id", "target_llm"}));
    const QJsonArray resources = body.value("resources").toArray();
    EXPECT_EQ(keys(resources.at(0).toObject()),
              QStringList({"artifacts", "resource_id", "source_name", "source_type", "strategy"}));
    EXPECT_EQ(resources.at(1).toObject().value("send_original_file"), QJsonValue(false));
    EXPECT_FALSE(resources.at(1).toObject().contains("preprocessed_text"));
    EXPECT_EQ(resources.at(2).toObject().value("preprocessed_text"), QJsonValue("text"));
    const QJsonArray artifacts = resources.at(0).toObject().value("artifacts").toArray();
    EXPECT_EQ(keys(artifacts.at(0).toObject()),
              QStringList({"artifact_id", "inline_candidate", "label", "selected", "type"}));
    EXPECT_EQ(artifacts.at(1).toObject().value("text_content"), QJsonValue("print(1)"));
    EXPECT_EQ(artifacts.at(1).toObject().value("desc"), QJsonValue("the script"));

    EXPECT_EQ(T4BuildRequest{}.toJson().value("resources"), QJsonValue(QJsonArray()));
}

TEST(T4BuildResponseTest, ReadsThePlanStrictly) {
    const char* item = R"({"resource_id": "r", "artifact_id": "a", "order": %1, "label": "L", "inline": %2})";
    const auto reply = [&](const QString& order, const QString& inlineValue) {
        return parse(QStringLiteral(R"({"session_id": "B", "task_type": "code", "final_prompt": "P",
                                        "attachment_plan": [%1]})")
                         .arg(QString::fromLatin1(item).arg(order, inlineValue))
                         .toUtf8()
                         .constData());
    };
    const T4BuildResult result = T4BuildResult::from(T4BuildResponseData::fromJson(reply("2", "true")));
    ASSERT_EQ(result.attachmentPlan.size(), 1);
    EXPECT_EQ(result.attachmentPlan[0].order, 2);
    EXPECT_TRUE(result.attachmentPlan[0].inline_);
    EXPECT_EQ(result.attachmentPlan[0].id(), QStringLiteral("r_a"));
    EXPECT_EQ(result.finalPrompt, QStringLiteral("P"));
    EXPECT_EQ(result.taskType, QStringLiteral("code"));

    for (const auto& [order, inlineValue] :
         {std::pair{"2.5", "true"}, {"\"2\"", "true"}, {"2", "\"yes\""}, {"null", "true"}})
        EXPECT_THROW(T4BuildResponseData::fromJson(reply(QString::fromLatin1(order), QString::fromLatin1(inlineValue))),
                     DecodingError)
            << order << " " << inlineValue;
    EXPECT_THROW(T4BuildResponseData::fromJson(parse(R"({"session_id": "B", "task_type": "t", "final_prompt": "P"})")),
                 DecodingError);
    const T4BuildResponseData camel = T4BuildResponseData::fromJson(
        parse(R"({"sessionId": "B", "taskType": "t", "finalPrompt": "P", "attachmentPlan": []})"));
    EXPECT_TRUE(camel.attachmentPlan.isEmpty());
    EXPECT_EQ(camel.finalPrompt, QStringLiteral("P"));
}

// ---- the second resource description ----

TEST(PromptResourceItemTest, RoundTripsAndNeedsEveryKey) {
    const PromptResourceItem item{
        QStringLiteral("r1"),
        QStringLiteral("report.pdf"),
        {{QStringLiteral("file"), QStringLiteral("/home/u/report.pdf"), QStringLiteral("d")}}};
    EXPECT_EQ(PromptResourceItem::fromJson(item.toJson()), item);
    EXPECT_EQ(item.toJson(), parse(R"({"id": "r1", "source": "report.pdf",
                        "artifacts": [{"type": "file", "path": "/home/u/report.pdf", "desc": "d"}]})"));
    EXPECT_THROW(PromptResourceItem::fromJson(parse(R"({"id": "r1", "artifacts": []})")), DecodingError);
    EXPECT_THROW(PromptResourceItem::fromJson(
                     parse(R"({"id": "r1", "source": "s", "artifacts": [{"type": "t", "path": 1, "desc": ""}]})")),
                 DecodingError);
}

} // namespace
