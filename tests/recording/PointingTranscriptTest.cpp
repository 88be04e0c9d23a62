// A dictation turn with pointing: the transcription result's spoken references come back from
// the pointing turn as image materials of the transcript, and the turn is closed and let go.

#include "TranscriptTurnTestSupport.h"

#include "support/backend/FakeBackend.h"
#include "support/runtime/TestEnvironment.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>

namespace ostrel {
namespace {

using test::FakeBackend;

class PointingTranscriptTest : public test::TranscriptBackendFixture {
protected:
    void release() {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        manager->focusSnapshot = target();
        manager->lastAudioWAV = QByteArray("RIFFwav");
    }

    std::shared_ptr<DictalineDeixisTurn> pointingTurn() {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        DictalineDeixisTurn::Services s;
        s.pinEvidence = [this](const QString&, const QString&, qint64, double) {
            DictalinePinnedEvidence e;
            e.frameID = QStringLiteral("frm_1");
            e.windowContext.processName = QStringLiteral("LibreOffice Writer");
            e.locatorImageJPEG = jpeg;
            e.locatorWidth = 200;
            e.locatorHeight = 100;
            return std::optional(e);
        };
        s.locate = [](DictalineDeixisLocateRequest r) -> QCoro::Task<DictalineDeixisLocateResponse> {
            co_return DictalineDeixisLocateResponse{r.turnID,  r.candidateID, r.revision,
                                                    r.frameID, true,          {{"t1", {0.2, 0.2, 0.6, 0.8}}}};
        };
        s.cropRoot = cropRoot;
        s.minConfidence = 0.5;
        s.clock = clock.get();
        return std::make_shared<DictalineDeixisTurn>(QStringLiteral("dldx_P"), nullptr, std::function<void()>{}, s);
    }

    static FakeBackend::Reply pointedTranscription() {
        const QJsonObject data{{"text", "Move this table up."},
                               {"raw_text", "move this table up"},
                               {"words", QJsonArray{QJsonObject{{"word", "move"}, {"start", 0.0}, {"end", 0.2}},
                                                    QJsonObject{{"word", "this"}, {"start", 0.3}, {"end", 0.5}},
                                                    QJsonObject{{"word", "table"}, {"start", 0.6}, {"end", 0.9}},
                                                    QJsonObject{{"word", "up"}, {"start", 1.0}, {"end", 1.2}}}},
                               {"deixis_candidates", QJsonArray{QJsonObject{{"candidate_id", "c1"},
                                                                            {"revision", 1},
                                                                            {"phrase", "this table"},
                                                                            {"mention_start_ms", 300},
                                                                            {"mention_end_ms", 900},
                                                                            {"head_class", "table"},
                                                                            {"confidence", 0.8}}}}};
        return FakeBackend::Reply::envelope(200, "ok", data);
    }

    QByteArray jpeg;
    QString cropRoot = test::testRoot() + "/ostrel-deixis";
};

TEST_F(PointingTranscriptTest, SpokenReferencesBecomeImageMaterialsOfTheTranscript) {
    defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), true);
    script.append(pointedTranscription());
    release();
    auto turn = pointingTurn();
    manager->dictalineDeixisTurn = turn;
    attention.beginDictalineCapture(turn->turnID());
    manager->submitAudioTranscript();
    ASSERT_TRUE(runUntil([&] { return !manager->transcriptDelivery.transcriptRequestTask; }));

    const QJsonObject body = backend.requests().last().json();
    EXPECT_EQ(body.value("require_word_timestamps"), true);
    EXPECT_TRUE(body.value("client_capabilities").toArray().contains("dictaline.deixis.batch.v1"));

    EXPECT_TRUE(turn->closed());
    EXPECT_FALSE(turn->cancelled());
    EXPECT_FALSE(manager->dictalineDeixisTurn);
    EXPECT_FALSE(attention.dictalineCaptureTurnID());
    // The history keeps its own copy, which its queue reads from the crop; the turn's crop folder
    // goes once it has.
    settle();
    EXPECT_FALSE(QFileInfo::exists(cropRoot + "/dldx_P"));
    EXPECT_TRUE(turn->candidates().isEmpty());
    ASSERT_FALSE(store->items.get().isEmpty());
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.materialsSummary(), QStringLiteral("1 image"));
    ASSERT_TRUE(item.imageFilePaths);
    ASSERT_EQ(item.imageFilePaths->size(), 1);
    EXPECT_FALSE(item.imageFilePaths->first().startsWith(cropRoot));
    EXPECT_TRUE(QFileInfo(item.imageFilePaths->first()).isFile()) << item.imageFilePaths->first().toStdString();
}

} // namespace
} // namespace ostrel
