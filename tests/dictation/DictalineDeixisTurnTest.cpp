#include "dictation/DictalineDeixisTurn.h"

#include "backend/BackendManager.h"
#include "foundation/Sha256.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/backend/FakeBackend.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestEnvironment.h"
#include "transport/BackendSessionProvider.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Turn = DictalineDeixisTurn;
using State = DictalineDeixisTurn::CandidateState;
using Request = DictalineDeixisLocateRequest;
using Response = DictalineDeixisLocateResponse;
using Candidate = DictalineDeixisFinalCandidate;

QByteArray jpegOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

Candidate candidate(const QString& id, const QString& phrase, qint64 startMs, qint64 endMs,
                    const QString& head = QStringLiteral("table"), double confidence = 0.9, qint64 revision = 1) {
    return Candidate{id, revision, phrase, startMs, endMs, head, confidence};
}

// "put this table next to that chart", one word after another.
TranscriptionData transcript() {
    TranscriptionData t;
    t.text = QStringLiteral("Put this table next to that chart.");
    t.rawText = t.text;
    t.words = QList<WordTimestamp>{{"Put", 0.0, 0.2}, {"this", 0.3, 0.5}, {"table", 0.6, 0.9}, {"next", 1.0, 1.2},
                                   {"to", 1.25, 1.3}, {"that", 1.4, 1.6}, {"chart.", 1.7, 2.0}};
    return t;
}

const Candidate thisTable = candidate("c1", "this table", 300, 900);
const Candidate thatChart = candidate("c2", "that chart", 1400, 2000, "chart");

class DeixisTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        evidence.frameID = QStringLiteral("frm_1");
        evidence.windowContext.processName = QStringLiteral("Zotero");
        evidence.windowContext.bundleId = QStringLiteral("org.zotero.zotero");
        evidence.windowContext.windowTitle = QStringLiteral("A paper");
        evidence.windowContext.browserUrl = QStringLiteral("https://ann:pw@arxiv.org/abs/1?s=2#top");
        evidence.gazePointInFrame = {0.3, 0.4};
        evidence.locatorImageJPEG = jpegOf(400, 300);
        evidence.locatorWidth = 400;
        evidence.locatorHeight = 300;
        pinned = evidence;
    }

    ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

    Turn::Services services() {
        Turn::Services s;
        s.pinEvidence = [this](const QString&, const QString&, qint64, double) {
            ++pins;
            return pinned;
        };
        s.locate = [this](Request request) { return answer(std::move(request)); };
        s.cropRoot = root;
        s.minConfidence = 0.5;
        s.clock = &clock();
        return s;
    }

    std::shared_ptr<Turn> makeTurn(std::shared_ptr<DictalineDeixisTransporting> transport = nullptr,
                                   std::function<void()> cleanup = {}) {
        return std::make_shared<Turn>(QStringLiteral("dldx_T1"), std::move(transport), std::move(cleanup), services());
    }

    QCoro::Task<Response> answer(Request request) {
        requests.append(request);
        if (locateDelay > 0ns) {
            auto nap = clock().sleep(locateDelay);
            co_await std::move(nap);
        }
        if (locateFails) throw std::runtime_error("offline");
        Response r{request.turnID, request.candidateID, request.revision, request.frameID, true, targets};
        if (reply) reply(r);
        co_return r;
    }

    using Run = std::shared_ptr<test::TaskRun<QList<DLMaterial>>>;
    Run batch(const std::shared_ptr<Turn>& turn, QList<Candidate> candidates, quint64 timeout = 22'000'000'000ULL,
              CancellationToken token = {}, TranscriptionData data = transcript()) {
        return test::startTask([=] { return turn->finalizeBatch(candidates, data, timeout, token); });
    }
    // Moves virtual time on in 10 ms steps until the batch is done.
    void finish(const Run& run, Clock::Duration limit = 60s) {
        for (Clock::Duration t{}; !run->finished && t < limit; t += 10ms) clock().advance(10ms);
        ASSERT_TRUE(run->finished);
        run->rethrow();
    }
    QList<DLMaterial> materials(const std::shared_ptr<Turn>& turn, QList<Candidate> candidates,
                                quint64 timeout = 22'000'000'000ULL) {
        auto run = batch(turn, std::move(candidates), timeout);
        finish(run);
        return run->value.value_or(QList<DLMaterial>{});
    }
    QStringList cropFiles() const { return QDir(root + "/dldx_T1").entryList(QDir::Files, QDir::Name); }
    QList<QJsonObject> logged(const QString& event) {
        QList<QJsonObject> out;
        for (const QJsonObject& r : logs.records())
            if (r.value("event").toString() == event) out.append(r);
        return out;
    }

    test::LogCapture logs;
    const QString root = test::testRoot() + "/ostrel-deixis";
    DictalinePinnedEvidence evidence;
    std::optional<DictalinePinnedEvidence> pinned;
    int pins = 0;
    QList<Request> requests;
    Clock::Duration locateDelay = 100ms;
    bool locateFails = false;
    QList<DictalineDeixisLocateTarget> targets{{"t1", {0.25, 0.25, 0.5, 0.5}}};
    std::function<void(Response&)> reply;
};

TEST_F(DeixisTurnTest, OnlyBelievableFinalCandidatesAreAdmitted) {
    auto turn = makeTurn();
    const struct {
        const char* name;
        Candidate candidate;
        bool admitted;
    } cases[] = {
        {"plain", thisTable, true},
        {"second revision", candidate("x", "this table", 300, 900, "table", 0.9, 2), false},
        {"blank id", candidate("  ", "this table", 300, 900), false},
        {"head class in capitals", candidate("x", "this table", 300, 900, "Table"), false},
        {"unknown head class", candidate("x", "this table", 300, 900, "unknown"), true},
        {"confidence above 1", candidate("x", "this table", 300, 900, "table", 1.01), false},
        {"confidence exactly 1", candidate("x", "this table", 300, 900, "table", 1.0), true},
        {"confidence below the minimum", candidate("x", "this table", 300, 900, "table", 0.49), false},
        {"confidence at the minimum", candidate("x", "this table", 300, 900, "table", 0.5), true},
        {"confidence not a number", candidate("x", "this table", 300, 900, "table", std::nan("")), false},
        {"phrase not in the transcript", candidate("x", "the sofa", 300, 900), false},
        {"phrase said elsewhere", candidate("x", "this table", 5000, 5600), false},
        {"negative start", candidate("x", "this table", -10, 900), false},
        {"end before start", candidate("x", "this table", 900, 300), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(turn->admittedFinalCandidates({c.candidate}, transcript()).size(), c.admitted ? 1 : 0) << c.name;

    // The first of a repeated id wins; without raw text or word timings nothing is admitted.
    const auto repeated =
        turn->admittedFinalCandidates({thisTable, candidate("c1", "that chart", 1400, 2000)}, transcript());
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(repeated[0].phrase, "this table");
    TranscriptionData noWords = transcript();
    noWords.words = QList<WordTimestamp>{};
    TranscriptionData noRaw = transcript();
    noRaw.rawText.reset();
    EXPECT_TRUE(turn->admittedFinalCandidates({thisTable}, noWords).isEmpty());
    EXPECT_TRUE(turn->admittedFinalCandidates({thisTable}, noRaw).isEmpty());
}

TEST_F(DeixisTurnTest, ConfirmedReferencesBecomeCropFilesInMentionOrder) {
    auto turn = makeTurn();
    reply = [](Response& r) {
        if (r.candidateID == "c1") {
            r.targets = {{"t1", {0.25, 0.25, 0.5, 0.5}}, {"t2", {0.6, 0.1, 0.9, 0.4}}, {"t1", {0.1, 0.1, 0.2, 0.2}}};
        } else {
            r.targets.clear(); // one box with a confidence at the minimum
            r.bboxNorm = DictalineDeixisBBoxNorm{0.1, 0.5, 0.4, 0.9};
            r.confidence = 0.5;
        }
    };
    const QList<DLMaterial> out = materials(turn, {thatChart, thisTable});

    ASSERT_EQ(out.size(), 3);
    EXPECT_DOUBLE_EQ(out[0].capturedAt, 0.3);
    EXPECT_DOUBLE_EQ(out[1].capturedAt, 0.3);
    EXPECT_DOUBLE_EQ(out[2].capturedAt, 1.4);
    EXPECT_NE(out[0].id, out[1].id);
    const QStringList names{QFileInfo(out[0].type.filePath).fileName(), QFileInfo(out[1].type.filePath).fileName(),
                            QFileInfo(out[2].type.filePath).fileName()};
    EXPECT_TRUE(names[0].startsWith("crop_c1-t1_") && names[0].endsWith(".png")) << names[0].toStdString();
    EXPECT_TRUE(names[1].startsWith("crop_c1-t2_"));
    EXPECT_TRUE(names[2].startsWith("crop_c2-c2-t1_"));
    for (const DLMaterial& m : out) {
        EXPECT_EQ(m.type.kind, DLMaterialType::Kind::imageFile);
        EXPECT_EQ(QFileInfo(m.type.filePath).absolutePath(), root + "/dldx_T1");
    }
    // The cut is the padded box on the image.
    const auto expected = DictalineDeixisCropper::pixelRect(
        DictalineDeixisCropper::paddedBox({0.25, 0.25, 0.5, 0.5}, 400, 300), 400, 300);
    EXPECT_EQ(QImage(out[0].type.filePath).size(), expected->size());

    ASSERT_EQ(requests.size(), 2);
    const Request& r = requests[0].candidateID == "c1" ? requests[0] : requests[1];
    EXPECT_EQ(r.profile, "document");
    EXPECT_EQ(r.turnID, "dldx_T1");
    EXPECT_EQ(r.frameID, "frm_1");
    EXPECT_EQ(QByteArray::fromBase64(r.locatorImageBase64.toLatin1()), evidence.locatorImageJPEG);
    EXPECT_FALSE(r.locatorImageBase64.contains('\n'));
    EXPECT_EQ(r.browserURL, "https://arxiv.org/abs/1");
    EXPECT_EQ(r.appName, "Zotero");
    EXPECT_EQ(r.gazePointNorm, (QAPointCodable{0.3, 0.4}));

    const QList<QJsonObject> records = logged("deixis_crop_source");
    ASSERT_EQ(records.size(), 3);
    const auto first = std::find_if(records.cbegin(), records.cend(), [](const QJsonObject& r) {
        return r.value("candidate_id").toString() == "c1" && r.value("target_id").toString() == "t1";
    });
    ASSERT_NE(first, records.cend());
    EXPECT_EQ(first->value("turn_id_hash").toString(), sha256HexPrefix("dldx_T1", 64));
    EXPECT_EQ(first->value("source").toString(), "upload");
    EXPECT_EQ(first->value("frame_width").toInteger(), 400);
    EXPECT_EQ(first->value("crop_width").toInteger(), 100);
    EXPECT_EQ(first->value("padded_width").toInteger(), expected->width());
    for (const QJsonObject& record : records) EXPECT_FALSE(record.contains("turn_id"));

    // Closing keeps what was attached, without its evidence.
    turn->close();
    EXPECT_EQ(cropFiles().size(), 3);
    for (const auto& tracked : turn->candidates()) {
        EXPECT_EQ(tracked.state, State::attached);
        EXPECT_FALSE(tracked.evidence);
    }
}

TEST_F(DeixisTurnTest, AnswersThatDoNotFitDiscardTheCandidate) {
    const struct {
        const char* name;
        std::function<void(Response&)> change;
        qsizetype crops;
    } cases[] = {
        {"not found", [](Response& r) { r.found = false; }, 0},
        {"another turn", [](Response& r) { r.turnID = "dldx_other"; }, 0},
        {"another revision", [](Response& r) { r.revision = 2; }, 0},
        {"another frame", [](Response& r) { r.frameID = "frm_2"; }, 0},
        {"one box without a confidence",
         [](Response& r) {
             r.targets.clear();
             r.bboxNorm = DictalineDeixisBBoxNorm{0.1, 0.1, 0.4, 0.4};
         },
         0},
        {"one box below the minimum",
         [](Response& r) {
             r.targets.clear();
             r.bboxNorm = DictalineDeixisBBoxNorm{0.1, 0.1, 0.4, 0.4};
             r.confidence = 0.49;
         },
         0},
        {"only unusable targets",
         [](Response& r) {
             r.targets = {{"a", {0.0, 0.0, 1.0, 0.99}}, {"b", {-0.1, 0.1, 0.4, 0.4}}, {"", {0.1, 0.1, 0.4, 0.4}}};
         },
         0},
        {"targets need no confidence", [](Response& r) { r.confidence = 0.01; }, 1},
    };
    for (const auto& c : cases) {
        reply = c.change;
        auto turn = makeTurn();
        EXPECT_EQ(materials(turn, {thisTable}).size(), c.crops) << c.name;
        EXPECT_EQ(turn->candidates().value("c1").state, c.crops ? State::attached : State::discarded) << c.name;
        EXPECT_EQ(cropFiles().size(), c.crops) << c.name;
        turn->cancel();
    }
}

TEST_F(DeixisTurnTest, WithoutEvidenceOrTimeNothingIsSent) {
    pinned.reset();
    auto turn = makeTurn();
    EXPECT_TRUE(materials(turn, {thisTable}).isEmpty());
    EXPECT_EQ(pins, 1);
    EXPECT_EQ(turn->candidates().value("c1").state, State::discarded);

    pinned = evidence;
    auto late = makeTurn();
    EXPECT_TRUE(materials(late, {thisTable}, 0).isEmpty()); // the deadline is now
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(late->runningTimeoutTasks(), 0);
}

TEST_F(DeixisTurnTest, LocateErrorsDiscardQuietly) {
    locateFails = true;
    auto turn = makeTurn();
    EXPECT_TRUE(materials(turn, {thisTable}).isEmpty());
    EXPECT_EQ(requests.size(), 1);
    EXPECT_EQ(turn->runningLocateTasks(), 0);
    EXPECT_EQ(turn->runningTimeoutTasks(), 0);
}

TEST_F(DeixisTurnTest, APreflightRejectionIsLoggedOncePerCandidate) {
    evidence.windowContext = VisualFrameContext{};
    evidence.windowContext.processName = QStringLiteral("Terminal");
    evidence.windowContext.browserUrl = QStringLiteral("https://Example.COM/a?b=c");
    pinned = evidence;
    auto turn = makeTurn();
    EXPECT_TRUE(materials(turn, {thisTable}).isEmpty());
    EXPECT_TRUE(materials(turn, {thisTable}).isEmpty());
    EXPECT_EQ(pins, 2);
    EXPECT_TRUE(requests.isEmpty());
    const QList<QJsonObject> records = logged("deixis_preflight_rejected");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("app_name").toString(), "Terminal");
    EXPECT_EQ(records[0].value("bundle_id").toString(), "nil");
    EXPECT_EQ(records[0].value("host").toString(), "example.com");
}

TEST_F(DeixisTurnTest, TheTimeOutAndTheAnswerSettleACandidateOnce) {
    // The time-out first: the late answer changes nothing and writes nothing.
    locateDelay = 3s;
    auto slow = makeTurn();
    auto run = batch(slow, {thisTable}, 1'000'000'000ULL);
    finish(run, 2s);
    EXPECT_TRUE(run->value->isEmpty());
    EXPECT_EQ(slow->candidates().value("c1").state, State::discarded);
    EXPECT_EQ(slow->runningLocateTasks(), 0);
    clock().advance(5s);
    EXPECT_EQ(slow->candidates().value("c1").state, State::discarded);
    EXPECT_TRUE(cropFiles().isEmpty());
    slow->cancel();

    // The answer first: its time-out is gone and cannot discard the crops.
    locateDelay = 500ms;
    auto quick = makeTurn();
    auto answered = batch(quick, {thisTable}, 1'000'000'000ULL);
    finish(answered, 2s);
    EXPECT_EQ(answered->value->size(), 1);
    EXPECT_EQ(quick->runningTimeoutTasks(), 0);
    clock().advance(5s);
    EXPECT_EQ(quick->candidates().value("c1").state, State::attached);
    EXPECT_EQ(cropFiles().size(), 1);
}

TEST_F(DeixisTurnTest, ANativeFrameIsUsedWhenItComesInTimeAndTheUploadOtherwise) {
    const auto encodeAfter = [](Clock::Duration d) {
        return spawn([d](CancellationToken token) -> QCoro::Task<std::optional<NativeAttentionFrame>> {
            auto nap = Clock::shared().sleep(d, token);
            co_await std::move(nap);
            co_return NativeAttentionFrame{jpegOf(800, 600), 800, 600};
        });
    };
    const struct {
        const char* name;
        Clock::Duration encoding;
        const char* source;
        int frameWidth;
    } cases[] = {
        {"encoded before the deadline", 300ms, "native", 800},
        {"still encoding at the deadline", 1h, "upload", 400},
    };
    for (const auto& c : cases) {
        const auto encoding = encodeAfter(c.encoding);
        evidence.nativeSource = DictalineNativeFrameSource::encodingTask(encoding);
        pinned = evidence;
        auto turn = makeTurn();
        auto run = batch(turn, {thisTable}, 1'000'000'000ULL);
        finish(run, 3s); // never held past the candidate's deadline
        ASSERT_EQ(run->value->size(), 1) << c.name;
        EXPECT_EQ(QImage(run->value->at(0).type.filePath).width() > 150, c.frameWidth == 800) << c.name;
        const QList<QJsonObject> records = logged("deixis_crop_source");
        ASSERT_FALSE(records.isEmpty());
        EXPECT_EQ(records.last().value("source").toString(), c.source) << c.name;
        EXPECT_EQ(records.last().value("frame_width").toInteger(), c.frameWidth) << c.name;
        turn->cancel();
        encoding.cancel();
        clock().advance(0ns);
    }
}

TEST_F(DeixisTurnTest, CancellingTheCallerDuringTheWaitDropsTheBatchAndItsFiles) {
    locateDelay = 2s;
    auto turn = makeTurn();
    QFile earlier(root + "/dldx_T1/crop_early.png");
    ASSERT_TRUE(turn->cropper().ensureTurnDirectory("dldx_T1"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    // A crop already made for the first mention is reused, the second is still being located.
    turn->adoptPendingCandidate(candidate("s1", "this table", 350, 950),
                                {{"t", {0.1, 0.1, 0.4, 0.4}, earlier.fileName()}});
    CancellationToken token;
    auto run = batch(turn, {thisTable, thatChart}, 22'000'000'000ULL, token);
    for (int i = 0; i < 5; ++i) clock().advance(10ms);
    ASSERT_FALSE(run->finished);
    EXPECT_EQ(requests.size(), 1);
    token.cancel();
    clock().advance(10ms);
    ASSERT_TRUE(run->finished);
    EXPECT_TRUE(run->value->isEmpty());
    EXPECT_EQ(turn->runningLocateTasks(), 0);
    EXPECT_EQ(turn->candidates().value("c1").state, State::discarded);
    EXPECT_EQ(turn->candidates().value("c2").state, State::discarded);
    EXPECT_FALSE(QFileInfo::exists(earlier.fileName()));
    EXPECT_FALSE(QFileInfo::exists(root + "/dldx_T1"));
    clock().advance(3s); // the stand-in backend answers into the void
    EXPECT_FALSE(QFileInfo::exists(root + "/dldx_T1"));
}

TEST_F(DeixisTurnTest, PendingCropsStillOnDiskServeMatchingMentions) {
    auto turn = makeTurn();
    ASSERT_TRUE(turn->cropper().ensureTurnDirectory("dldx_T1"));
    const auto cropFile = [&](const QString& name) {
        QFile f(root + "/dldx_T1/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    const QString near = cropFile("near.png");
    const QString tie = cropFile("tie.png");
    const QString gone = cropFile("gone.png");
    const Turn::LocatedCrop box{"t", {0.1, 0.1, 0.4, 0.4}, {}};
    // Two equally near the first mention: the smaller id serves it and the other's file goes.
    turn->adoptPendingCandidate(candidate("a", "this table", 200, 1000), {{box.targetID, box.bbox, near}});
    turn->adoptPendingCandidate(candidate("b", "this table", 400, 800), {{box.targetID, box.bbox, tie}});
    // Its file was deleted: the second mention is located anew.
    turn->adoptPendingCandidate(candidate("g", "that chart", 1400, 2000, "unknown"), {{box.targetID, box.bbox, gone}});
    QFile::remove(gone);

    const QList<DLMaterial> out = materials(turn, {thisTable, thatChart});
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].candidateID, "c2");
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].type.filePath, near);
    EXPECT_FALSE(QFileInfo::exists(tie));
    EXPECT_EQ(turn->candidates().value("c1").state, State::attached);
    EXPECT_FALSE(turn->candidates().contains("a"));
}

TEST_F(DeixisTurnTest, AnEarlierCropMatchingTwoMentionsServesNeither) {
    auto turn = makeTurn();
    ASSERT_TRUE(turn->cropper().ensureTurnDirectory("dldx_T1"));
    QFile f(root + "/dldx_T1/both.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    turn->adoptPendingCandidate(candidate("a", "this table", 300, 900), {{"t", {0.1, 0.1, 0.4, 0.4}, f.fileName()}});
    const Candidate again = candidate("c9", "this table", 600, 1200);
    EXPECT_EQ(materials(turn, {thisTable, again}).size(), 2);
    EXPECT_EQ(requests.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(f.fileName()));
}

TEST_F(DeixisTurnTest, AnEmptyBatchDeletesEarlierCropsAndTheFolder) {
    auto turn = makeTurn();
    ASSERT_TRUE(turn->cropper().ensureTurnDirectory("dldx_T1"));
    QFile f(root + "/dldx_T1/old.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    turn->adoptPendingCandidate(thisTable, {{"t", {0.1, 0.1, 0.4, 0.4}, f.fileName()}});
    EXPECT_TRUE(materials(turn, {}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/dldx_T1"));
    EXPECT_TRUE(turn->candidates().isEmpty());
    EXPECT_TRUE(turn->finalBatchActive());
}

TEST_F(DeixisTurnTest, ClosingDeletesUnattachedCropsAndCancellingDeletesAll) {
    auto turn = makeTurn();
    ASSERT_EQ(materials(turn, {thisTable}).size(), 1);
    QFile f(root + "/dldx_T1/pending.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    turn->adoptPendingCandidate(thatChart, {{"t", {0.1, 0.1, 0.4, 0.4}, f.fileName()}});

    turn->close();
    EXPECT_FALSE(QFileInfo::exists(f.fileName()));
    EXPECT_EQ(turn->candidates().value("c2").state, State::discarded);
    EXPECT_EQ(cropFiles().size(), 1);
    const qint64 generation = turn->candidateGeneration();
    turn->close();
    EXPECT_EQ(turn->candidateGeneration(), generation);
    EXPECT_TRUE(batch(turn, {thisTable})->value->isEmpty()); // a closed turn locates nothing

    turn->cancel();
    EXPECT_TRUE(turn->candidates().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/dldx_T1"));
}

TEST_F(DeixisTurnTest, DiscardingCancelsEveryAttemptOfTheIdAndTheLastCropTakesTheFolder) {
    locateDelay = 10s;
    auto turn = makeTurn();
    auto run = batch(turn, {thisTable, thatChart});
    clock().advance(10ms);
    EXPECT_EQ(turn->runningLocateTasks(), 2);
    turn->discardCandidate("c1", false);
    turn->discardCandidate("nobody", true);
    EXPECT_EQ(turn->runningLocateTasks(), 1);
    turn->discardCandidate("c2", false);
    finish(run);
    EXPECT_TRUE(run->value->isEmpty());
    clock().advance(10s);
    EXPECT_TRUE(cropFiles().isEmpty());

    auto kept = makeTurn();
    ASSERT_TRUE(kept->cropper().ensureTurnDirectory("dldx_T1"));
    QFile f(root + "/dldx_T1/x.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    kept->adoptPendingCandidate(thisTable, {{"t", {0.1, 0.1, 0.4, 0.4}, f.fileName()}});
    kept->discardCandidate("c1", false);
    EXPECT_TRUE(QFileInfo::exists(f.fileName())); // references dropped, file left
    kept->adoptPendingCandidate(thisTable, {{"t", {0.1, 0.1, 0.4, 0.4}, f.fileName()}});
    kept->discardCandidate("c1", true);
    EXPECT_FALSE(QFileInfo::exists(root + "/dldx_T1"));
}

class RecordingTransport : public DictalineDeixisTransporting {
public:
    std::shared_ptr<DictalineDeixisTransportDelegate> deixisDelegate() const override { return delegate.lock(); }
    void setDeixisDelegate(std::weak_ptr<DictalineDeixisTransportDelegate> d) override { delegate = std::move(d); }
    void beginTurn(QString, QString, QDateTime) override {}
    void appendAudio(PCMAudioBuffer, QDateTime) override {}
    void endTurn() override {}
    void cancel() override { ++cancels; }

    std::weak_ptr<DictalineDeixisTransportDelegate> delegate;
    int cancels = 0;
};

TEST_F(DeixisTurnTest, TransportReportsEndTheTurnEarlyAtMostOnce) {
    auto transport = std::make_shared<RecordingTransport>();
    int cleanups = 0;
    auto turn = makeTurn(transport, [&] { ++cleanups; });
    const auto delegate = transport->deixisDelegate();
    ASSERT_TRUE(delegate);
    turn->adoptPendingCandidate(thisTable, {});

    delegate->deixisTransportDidFail("dldx_T1", "socket_closed", true);
    EXPECT_FALSE(turn->streamFailed());
    EXPECT_EQ(turn->candidates().size(), 1);
    delegate->deixisTransportDidFail("dldx_T1", "protocol_mismatch", false);
    EXPECT_TRUE(turn->streamFailed());
    EXPECT_TRUE(turn->candidates().isEmpty());
    EXPECT_EQ(cleanups, 1);
    delegate->deixisTransportDidTerminate("dldx_T1");
    delegate->deixisTransportDidFail("dldx_T1", "encode_failed", false);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(transport->cancels, 0);

    auto second = std::make_shared<RecordingTransport>();
    int ended = 0;
    auto other = makeTurn(second, [&] { ++ended; });
    second->deixisDelegate()->deixisTransportDidTerminate("dldx_someone_else");
    EXPECT_EQ(ended, 0);
    second->deixisDelegate()->deixisTransportDidTerminate("dldx_T1");
    second->deixisDelegate()->deixisTransportDidTerminate("dldx_T1");
    EXPECT_EQ(ended, 1);

    // After the final batch began, or once closed, reports change nothing.
    auto third = std::make_shared<RecordingTransport>();
    int late = 0;
    auto closing = makeTurn(third, [&] { ++late; });
    closing->close();
    EXPECT_EQ(third->cancels, 1);
    third->deixisDelegate()->deixisTransportDidTerminate("dldx_T1");
    EXPECT_EQ(late, 0);
    closing.reset();
    EXPECT_FALSE(third->deixisDelegate()); // the turn's registration ends with it
}

TEST_F(DeixisTurnTest, TheLocateRequestGoesToTheBackendWithTheTokenAndSnakeCaseBody) {
    test::FakeBackend backend;
    ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-7")), &clock()));
    backend.setHandler([](const test::FakeBackend::Request& request) -> std::optional<test::FakeBackend::Reply> {
        const QJsonObject body = request.json();
        const QJsonObject data{
            {"turn_id", body.value("turn_id")},
            {"candidate_id", body.value("candidate_id")},
            {"revision", body.value("revision")},
            {"frame_id", body.value("frame_id")},
            {"found", true},
            {"targets",
             QJsonArray{QJsonObject{
                 {"target_id", "t1"},
                 {"bbox_norm", QJsonObject{{"x_min", 0.2}, {"y_min", 0.2}, {"x_max", 0.6}, {"y_max", 0.6}}}}}}};
        return test::FakeBackend::Reply::envelope(200, "ok", data);
    });
    Turn::Services s = services();
    s.locate = nullptr; // the program's own POST
    auto turn = std::make_shared<Turn>(QStringLiteral("dldx_T1"), nullptr, std::function<void()>{}, s);
    auto run = batch(turn, {thisTable});
    // Virtual time stands still while the request goes over the network: no time-out can fire.
    ASSERT_TRUE(test::waitUntil([&] {
        const State state = turn->candidates().value("c1").state;
        return state == State::pending || state == State::discarded;
    }));
    clock().advance(10ms);
    ASSERT_TRUE(run->finished);
    run->rethrow();
    ASSERT_EQ(run->value->size(), 1);

    ASSERT_EQ(backend.requests().size(), 1);
    const test::FakeBackend::Request& sent = backend.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/api/dictaline/referent/locate");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-7");
    const QJsonObject body = sent.json();
    EXPECT_EQ(body.value("turn_id").toString(), "dldx_T1");
    EXPECT_EQ(body.value("candidate_id").toString(), "c1");
    EXPECT_EQ(body.value("profile").toString(), "document");
    EXPECT_EQ(body.value("head_class").toString(), "table");
    EXPECT_EQ(QByteArray::fromBase64(body.value("locator_image_base64").toString().toLatin1()),
              evidence.locatorImageJPEG);
    EXPECT_EQ(body.value("locator_width").toInt(), 400);
    EXPECT_EQ(body.value("browser_url").toString(), "https://arxiv.org/abs/1");
    EXPECT_EQ(body.value("gaze_point_norm").toObject().value("x").toDouble(), 0.3);
}

} // namespace
} // namespace ostrel
