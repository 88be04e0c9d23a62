// One answer's stream model: text, the provider run, the approval queue and the ending
// operations, with late input from runs that are over or not current; and the material chips.

#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerMaterialChip.h"

#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

QuickAnswerApprovalRequest request(const char* id) {
    QuickAnswerApprovalRequest r;
    r.id = QString::fromUtf8(id);
    return r;
}

// A model with a live run of the given provider, as the provider adapter opens it.
QuickAnswerProgress openRun(QAStreamViewModel& model, int* cancels = nullptr) {
    QuickAnswerProgress run = QuickAnswerProgress::start(QuickAnswerProviderID::codex, Clock::shared().now());
    model.providerProgress.set(run);
    model.cancelProviderTurn = [cancels] {
        if (cancels) ++*cancels;
    };
    return run;
}

TEST(QAStreamViewModelTest, InputForARunThatIsOverOrNotCurrentChangesNothing) {
    const struct {
        const char* name;
        std::function<void(QAStreamViewModel&, const QUuid& runID)> end; // how the run stops being current
    } states[] = {
        {"completed",
         [](QAStreamViewModel& m, const QUuid& id) {
             m.finishProviderProgress(id, QuickAnswerProgressOutcome::completed, Clock::shared().now());
         }},
        {"cancelling", [](QAStreamViewModel& m, const QUuid&) { m.stop(); }},
        {"failed", [](QAStreamViewModel& m, const QUuid&) { m.fail(QStringLiteral("broke")); }},
    };
    const struct {
        const char* name;
        std::function<void(QAStreamViewModel&, const QUuid& runID)> op;
        bool closes = false; // closing a cancelling run is how it ends, not late input
    } ops[] = {
        {"append", [](QAStreamViewModel& m, const QUuid&) { m.appendChunk(QStringLiteral(" more")); }},
        {"progress",
         [](QAStreamViewModel& m, const QUuid& id) {
             m.applyProgressEvent(QuickAnswerProgressEvent::thinkingDelta(QStringLiteral("hmm")), id,
                                  Clock::shared().now());
         }},
        {"finish",
         [](QAStreamViewModel& m, const QUuid& id) {
             m.finishProviderProgress(id, QuickAnswerProgressOutcome::failed, Clock::shared().now());
         },
         true},
        {"approval", [](QAStreamViewModel& m, const QUuid&) { m.enqueueApproval(request("late")); }},
        {"finish without id", [](QAStreamViewModel& m, const QUuid&) { m.finishProviderProgress(); }, true},
    };
    for (const auto& state : states) {
        for (const auto& op : ops) {
            if (op.closes && std::string(state.name) == "cancelling") continue;
            SCOPED_TRACE(std::string(state.name) + " / " + op.name);
            QAStreamViewModel model;
            const QuickAnswerProgress run = openRun(model);
            model.appendChunk(QStringLiteral("partial"));
            state.end(model, run.runID);
            const QString answer = model.answer.get();
            const std::optional<QuickAnswerProgress> progress = model.providerProgress.get();
            op.op(model, run.runID);
            EXPECT_EQ(model.answer.get(), answer);
            EXPECT_FALSE(model.pendingCodexApproval.get());
            EXPECT_TRUE(model.codexApprovalQueue.isEmpty());
            EXPECT_EQ(model.providerProgress.get(), progress);
        }
    }

    // Events and closings naming an earlier run never touch the newer one.
    QAStreamViewModel model;
    const QuickAnswerProgress earlier = openRun(model);
    const QuickAnswerProgress current = openRun(model);
    model.applyProgressEvent(QuickAnswerProgressEvent::phase(QuickAnswerProgressPhase::thinking), earlier.runID,
                             Clock::shared().now());
    model.finishProviderProgress(earlier.runID, QuickAnswerProgressOutcome::completed, Clock::shared().now());
    EXPECT_EQ(model.providerProgress.get(), current);
    EXPECT_TRUE(model.cancelProviderTurn) << "a stale closing keeps the current run's canceller";
}

TEST(QAStreamViewModelTest, ApprovalsQueueOneAtATimeAndReturnTheRunToProcessing) {
    QAStreamViewModel model;
    openRun(model);
    model.enqueueApproval(request("a"));
    model.enqueueApproval(request("b"));
    model.enqueueApproval(request("a"));
    ASSERT_EQ(model.codexApprovalQueue.size(), 2) << "a repeated id is dropped";
    EXPECT_EQ(model.pendingCodexApproval.get()->id, QStringLiteral("a"));
    EXPECT_TRUE(model.providerProgress.get()->waitingForApproval);

    model.resolveApproval(QStringLiteral("missing"));
    EXPECT_EQ(model.codexApprovalQueue.size(), 2);
    model.resolveApproval(QStringLiteral("a"));
    EXPECT_EQ(model.pendingCodexApproval.get()->id, QStringLiteral("b"));
    EXPECT_TRUE(model.providerProgress.get()->waitingForApproval);
    model.resolveApproval(QStringLiteral("b"));
    EXPECT_FALSE(model.pendingCodexApproval.get());
    EXPECT_FALSE(model.providerProgress.get()->waitingForApproval);
    EXPECT_EQ(model.providerProgress.get()->phase, QuickAnswerProgressPhase::processing);
}

TEST(QAStreamViewModelTest, TheFirstTextRunsTheFirstChunkCallbackOnceAndMarksTheRunWriting) {
    QAStreamViewModel model;
    EXPECT_TRUE(model.isStreaming.get());
    int calls = 0;
    model.onFirstChunk = [&] { ++calls; };
    model.appendChunk(QString());
    EXPECT_EQ(calls, 0) << "an empty chunk neither calls nor consumes it";
    openRun(model);
    model.appendChunk(QStringLiteral("Hel"));
    model.appendChunk(QStringLiteral("lo"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(model.answer.get(), QStringLiteral("Hello"));
    EXPECT_EQ(model.providerProgress.get()->phase, QuickAnswerProgressPhase::writing);
}

TEST(QAStreamViewModelTest, EndingOperationsCloseTheRunAsItStood) {
    {
        QAStreamViewModel model;
        int cancels = 0;
        openRun(model, &cancels);
        ASSERT_TRUE(model.canStop());
        model.enqueueApproval(request("a"));
        model.stop();
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(model.providerProgress.get()->phase, QuickAnswerProgressPhase::cancelling);
        EXPECT_FALSE(model.pendingCodexApproval.get());
        EXPECT_FALSE(model.canStop()) << "a cancelling run cannot be stopped again";
        model.endStreaming();
        EXPECT_EQ(model.providerProgress.get()->outcome, QuickAnswerProgressOutcome::cancelled);
        EXPECT_FALSE(model.isStreaming.get());
        EXPECT_FALSE(model.cancelProviderTurn);
    }
    {
        QAStreamViewModel model;
        openRun(model);
        model.appendChunk(QStringLiteral("streamed"));
        model.fail(QString(700, u'x'));
        EXPECT_EQ(model.answer.get(), QStringLiteral("streamed"));
        EXPECT_EQ(model.providerProgress.get()->outcome, QuickAnswerProgressOutcome::failed);
        EXPECT_EQ(model.providerProgress.get()->failureMessage->size(), 600);
    }
    {
        QAStreamViewModel model; // a backend answer
        model.appendChunk(QStringLiteral("streamed"));
        EXPECT_FALSE(model.canStop());
        model.stop();
        EXPECT_TRUE(model.isStreaming.get()) << "stop without a run or preparation does nothing";
        model.fail(QString(700, u'x'));
        EXPECT_EQ(model.answer.get().size(), 700) << "the whole message replaces the answer";
        EXPECT_FALSE(model.isStreaming.get());
    }
    {
        QAStreamViewModel model;
        int prepared = 0;
        model.preparationCanceller.set([&] { ++prepared; });
        ASSERT_TRUE(model.canStop());
        model.stop();
        EXPECT_EQ(prepared, 1);
        EXPECT_FALSE(model.preparationCanceller.get());
    }
}

TEST(QAStreamViewModelTest, ARetryStartsTheAnswerAfresh) {
    QAStreamViewModel model;
    openRun(model);
    model.appendChunk(QStringLiteral("half an ans"));
    model.fail(QStringLiteral("rate limited"));
    model.resetForRetry();
    EXPECT_TRUE(model.answer.get().isEmpty());
    EXPECT_FALSE(model.providerProgress.get());
    EXPECT_FALSE(model.deliveryRecord.get());
    EXPECT_TRUE(model.previousDeliveryAttempts.get().isEmpty());
    EXPECT_TRUE(model.isStreaming.get());

    // A rate-limited stream asked again within the same turn.
    QAStreamViewModel backend;
    backend.appendChunk(QStringLiteral("The first half"));
    backend.endStreaming();
    backend.restartAnswer();
    backend.appendChunk(QStringLiteral("The whole answer"));
    EXPECT_EQ(backend.answer.get(), QStringLiteral("The whole answer"));
    EXPECT_TRUE(backend.isStreaming.get());
}

QString jpegBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST(QAStreamViewModelTest, MaterialChipsFollowTheirKindAndTheMultiSelectionSetting) {
    using Kind = QuickAnswerAttentionMaterialKind;
    QuickAnswerAttentionBundle bundle;
    bundle.frames.insert(QStringLiteral("frm_1"),
                         QuickAnswerFrame{QStringLiteral("frm_1"), jpegBase64(800, 600), {}, 0});
    bundle.activeMaterialIds = {QStringLiteral("text")};
    const auto material = [](const char* id, Kind kind, std::optional<QString> frame = std::nullopt) {
        QuickAnswerAttentionMaterial m;
        m.id = QString::fromUtf8(id);
        m.kind = kind;
        m.label = m.id;
        m.frameId = std::move(frame);
        return m;
    };
    QuickAnswerAttentionMaterial text = material("text", Kind::selectedText);
    text.text = QStringLiteral("  ") + QString(200, u'a') + QStringLiteral("\n");
    QuickAnswerAttentionMaterial blank = material("blank", Kind::selectedText);
    blank.text = QStringLiteral("   ");
    QuickAnswerAttentionMaterial gaze = material("gaze", Kind::gazeFrame, QStringLiteral("frm_1"));
    gaze.gazeHint = GazeHint{};
    gaze.gazeHint->centerNorm = {0.5, 0.5};
    QuickAnswerAttentionMaterial gazeOutside = gaze;
    gazeOutside.id = QStringLiteral("gazeOutside");
    gazeOutside.gazeHint->centerNorm = {1.5, 0.5};
    bundle.materials = {text,
                        blank,
                        material("shot", Kind::manualScreenshot, QStringLiteral("frm_missing")),
                        material("gazeNoHint", Kind::gazeFrame, QStringLiteral("frm_1")),
                        material("gazeNoFrame", Kind::gazeFrame, QStringLiteral("frm_missing")),
                        gaze,
                        gazeOutside,
                        material("window", Kind::activeWindowFrame, QStringLiteral("frm_1"))};

    const QList<QuickAnswerMaterialChip> chips = materialChips(bundle);
    ASSERT_EQ(chips.size(), 4);
    EXPECT_EQ(chips[0].textPreview->size(), 120);
    EXPECT_EQ(chips[1].textPreview, QString()) << "a blank text gives an empty preview, not none";
    EXPECT_EQ(chips[2].id, QStringLiteral("shot"));
    EXPECT_FALSE(chips[2].imageBase64) << "a screenshot whose frame is missing keeps its chip, without image";
    EXPECT_EQ(chips[3].id, QStringLiteral("gaze"));
    ASSERT_TRUE(chips[3].imageBase64);
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(chips[3].imageBase64->toLatin1())).size(), QSize(520, 420));
    EXPECT_EQ(chips[0].usage, ChipUsageState::pending);
    EXPECT_EQ(chips[3].usage, ChipUsageState::used);

    UserDefaults::standard().setBool(QStringLiteral("settings.beta.qaMultiSelectionMaterials"), false);
    const QList<QuickAnswerMaterialChip> single = materialChips(bundle);
    EXPECT_EQ(single[0].usage, ChipUsageState::used) << "listed as active";
    EXPECT_EQ(single[1].usage, ChipUsageState::notUsed);
}

} // namespace
} // namespace ostrel
