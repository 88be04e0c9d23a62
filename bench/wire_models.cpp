// Encoding and decoding of the two largest backend bodies: a Quick Answer turn request with a
// full evidence set, and a dictation transcription request with its reply.

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "runtime/Text.h"

#include <QJsonDocument>
#include <QUuid>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// Base64 text of n pseudo-random bytes (images and audio do not compress).
QString randomBase64(qsizetype bytes, quint32 seed) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<char>(seed >> 24);
    }
    return QString::fromLatin1(data.toBase64());
}

QuickAnswerAttentionTurnRequest makeTurnRequest() {
    QuickAnswerAttentionTurnRequest r;
    r.sessionId = newUuidUpper();
    r.turnId = newUuidUpper();
    r.audio.base64 = randomBase64(160'000, 1); // 5 s of 16 kHz mono 16-bit WAV
    r.audio.durationSec = 5.0;
    for (int i = 0; i < 12; ++i)
        r.history.push_back(
            {i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
             QStringLiteral("Message %1 about the chart on the screen and what it shows. ").arg(i).repeated(4)});

    auto& c = r.capture;
    for (int f = 0; f < 4; ++f) {
        QuickAnswerFrame frame;
        frame.frameId = QStringLiteral("frm_") + newUuidUpper();
        frame.imageBase64 = randomBase64(120'000, 10 + f); // a 1280-pixel JPEG at quality 0.75
        frame.context.windowKey = QStringLiteral("pid:4242:win:%1").arg(f);
        frame.context.windowTitle = QStringLiteral("Quarterly report %1 — Preview").arg(f);
        frame.context.processName = QStringLiteral("Preview");
        frame.context.bundleId = QStringLiteral("com.example.preview");
        frame.context.windowBounds = QARectCodable{100, 80, 1280, 800};
        frame.context.screenBounds = QARectCodable{0, 0, 1728, 1117};
        frame.context.captureMethod = QStringLiteral("screen_capture_kit");
        frame.capturedAtSec = 0.4 * f;
        c.frames.insert(frame.frameId, frame);

        QuickAnswerAttentionMaterial m;
        m.id = QStringLiteral("mat_") + frame.frameId;
        m.kind = QuickAnswerAttentionMaterialKind::activeWindowFrame;
        m.label = QStringLiteral("Window: ") + frame.context.windowTitle.value();
        m.frameId = frame.frameId;
        m.context = frame.context;
        m.capturedAtSec = frame.capturedAtSec;
        c.materials.push_back(m);
        c.activeMaterialIds.push_back(m.id);
    }
    QuickAnswerAttentionMaterial selection;
    selection.id = QStringLiteral("mat_") + newUuidUpper();
    selection.kind = QuickAnswerAttentionMaterialKind::selectedText;
    selection.label = QStringLiteral("Selected text");
    selection.text = QStringLiteral("Revenue grew 12% quarter over quarter, driven by subscriptions. ").repeated(6);
    selection.capturedAtSec = 0.2;
    c.materials.push_back(selection);
    c.activeMaterialIds.push_back(selection.id);

    QList<QuickAnswerGazeSample> samples;
    for (int i = 0; i < 180; ++i) {
        QuickAnswerGazeSample s;
        s.t = i / 60.0;
        s.screenNorm = {0.3 + 0.001 * i, 0.4 + 0.0005 * i};
        s.windowNorm = QAPointCodable{0.35 + 0.001 * i, 0.45};
        s.windowKey = QStringLiteral("pid:4242:win:%1").arg(i % 4);
        s.status = QStringLiteral("tracking");
        samples.push_back(s);
    }
    c.gazeSamples = QuickAnswerAttentionCapturePayload::thinnedGazeSamples(samples);
    c.timeline = QuickAnswerTimelineEvent::build(c.materials, c.gazeSamples);
    r.dictalineMaterial.activeIds = QList<QString>{newUuidUpper(), newUuidUpper()};
    r.transcriptionContext = DictalineContext{QStringLiteral("Preview"), QStringLiteral("com.example.preview"),
                                              QStringLiteral("Quarterly report — Preview")};
    r.answerModelTier = QStringLiteral("balanced");
    r.userProfile = UserProfileSnapshot{QStringLiteral("Analyst who reviews financial reports."),
                                        {QStringLiteral("ARR"), QStringLiteral("churn"), QStringLiteral("cohort")},
                                        QStringLiteral("en")};
    return r;
}

TranscribeRequest makeTranscribeRequest() {
    TranscribeRequest r;
    r.audioData = randomBase64(320'000, 2); // 10 s of speech
    r.polish = true;
    r.sessionID = newUuidUpper();
    r.activeMaterialIDs = QList<QString>{newUuidUpper(), newUuidUpper(), newUuidUpper()};
    DictalineContext context{QStringLiteral("Mail"), QStringLiteral("com.example.mail"),
                             QStringLiteral("Re: launch plan")};
    context.vocabulary =
        QList<QString>{QStringLiteral("Ostrel"), QStringLiteral("Dictaline"), QStringLiteral("roadmap")};
    r.context = context.withSceneInputs(QStringLiteral("Inbox — launch plan thread. ").repeated(80),
                                        QStringLiteral("Can we move the launch to Thursday?"),
                                        {QStringLiteral("Ostrel"), QStringLiteral("QA")});
    QList<DictalineRecentSpeechContext> recent;
    for (int i = 0; i < 3; ++i) {
        DictalineRecentSpeechContext e;
        e.sourceSessionID = newUuidUpper();
        e.capturedAt = QStringLiteral("2024-05-01T08:30:05.250Z");
        e.ageSec = 30.0 * (i + 1);
        e.bundleID = QStringLiteral("com.example.mail");
        e.text = QStringLiteral("Earlier dictation number %1 in the same thread.").arg(i);
        e.continuityHints = QList<QString>{QStringLiteral("same_bundle"), QStringLiteral("same_window")};
        recent.push_back(e);
    }
    r.recentSpeechContext = recent;
    r.inputMode = DictalineTranscribeInputMode::audio;
    r.clientCapabilities = QList{DictalineClientCapability::materialsOnlyV1};
    r.userProfile = UserProfileSnapshot{QStringLiteral("Product manager."), {QStringLiteral("launch")}, std::nullopt};
    r.polishMode = QStringLiteral("auto");
    r.targetBundleID = QStringLiteral("com.example.mail");
    r.targetAppName = QStringLiteral("Mail");
    return r;
}

QByteArray transcriptionReply() {
    QJsonArray words;
    for (int i = 0; i < 60; ++i)
        words.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("word%1").arg(i)},
                                 {QStringLiteral("start"), i * 0.25},
                                 {QStringLiteral("end"), i * 0.25 + 0.2}});
    const QJsonObject data{
        {QStringLiteral("text"), QStringLiteral("Can we move the launch to Thursday? ").repeated(8)},
        {QStringLiteral("raw_text"), QStringLiteral("can we move the launch to thursday ").repeated(8)},
        {QStringLiteral("language"), QStringLiteral("en")},
        {QStringLiteral("confidence"), 0.93},
        {QStringLiteral("words"), words},
        {QStringLiteral("resolved_mode"), QStringLiteral("polish")}};
    return QJsonDocument(data).toJson(QJsonDocument::Compact);
}

void BM_TurnRequestEncode(benchmark::State& state) {
    const auto request = makeTurnRequest();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray body = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
        bytes = body.size();
        benchmark::DoNotOptimize(body.constData());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_TurnRequestDecode(benchmark::State& state) {
    const QByteArray body = QJsonDocument(makeTurnRequest().toJson()).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const auto request = QuickAnswerAttentionTurnRequest::fromJson(QJsonDocument::fromJson(body).object());
        benchmark::DoNotOptimize(request.capture.gazeSamples.size());
    }
}

void BM_TranscribeRequestEncode(benchmark::State& state) {
    const auto request = makeTranscribeRequest();
    for (auto _ : state) {
        const QByteArray body = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(body.constData());
    }
}

void BM_TranscriptionReplyDecode(benchmark::State& state) {
    const QByteArray body = transcriptionReply();
    for (auto _ : state) {
        const auto data = TranscriptionData::fromJson(QJsonDocument::fromJson(body).object());
        benchmark::DoNotOptimize(data.words->size());
    }
}

} // namespace

BENCHMARK(BM_TurnRequestEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurnRequestDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscribeRequestEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionReplyDecode)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
