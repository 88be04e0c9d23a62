#include "RecordingTestSupport.h"

#include "account/SandboxedFileAccess.h"
#include "backend/T4BackendClient.h"
#include "history/HistoryStore.h"
#include "promptbuilder/T4ContextTracker.h"
#include "support/backend/FakeBackend.h"
#include "transport/BackendSessionProvider.h"

#include <QJsonArray>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeBackend;

class SubmissionTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        ServiceRegistry::instance().install<T4BackendClient>(std::make_shared<T4BackendClient>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        ServiceRegistry::instance().install<T4ContextTracker>(tracker);
    }

    // A hand-off that sleeps a second on the clock, then ends itself.
    RecordingStateManager::SubmissionHandoffBody sleepingHandoff() {
        return [this](QPointer<RecordingStateManager> m, QUuid id, QString session) -> QCoro::Task<void> {
            started << session;
            auto nap = clock->sleep(1s);
            co_await std::move(nap);
            if (m) m->finishSubmissionHandoff(id);
            ended << id;
        };
    }
    void promptTurn() {
        manager->recordingMode.set(RecordingMode::prompt);
        manager->isProcessing.set(true);
    }
    static FakeBackend::Reply refined() {
        return FakeBackend::Reply::envelope(
            200, "ok",
            QJsonObject{{"session_id", "T"},
                        {"refined_text", "Summarise the report"},
                        {"references", QJsonArray{QJsonObject{{"original_phrase", "this"},
                                                              {"corrected_phrase", "the report"},
                                                              {"corrections", QJsonArray{}}}}}});
    }

    FakeBackend backend;
    std::shared_ptr<T4ContextTracker> tracker = std::make_shared<T4ContextTracker>();
    QStringList started;
    QList<QUuid> ended;
};

TEST_F(SubmissionTest, NewerHandoffReplacesTheOlderAndItsLateEndKeepsTheNewer) {
    manager->activeTranscriptSessionID = QStringLiteral("S1");
    manager->restartSubmissionTask(sleepingHandoff());
    test::drainMain();
    const auto first = manager->transcriptDelivery.transcriptSubmissionHandoffTask;
    const QUuid firstID = *manager->transcriptDelivery.transcriptSubmissionHandoffID;

    manager->restartSubmissionTask(sleepingHandoff());
    test::drainMain();
    EXPECT_TRUE(first->isCancelled());
    const QUuid secondID = *manager->transcriptDelivery.transcriptSubmissionHandoffID;
    EXPECT_NE(firstID, secondID);
    EXPECT_EQ(started, QStringList({"S1", "S1"}));

    advance(1.0);
    test::drainMain();
    EXPECT_EQ(ended, QList<QUuid>({firstID, secondID}));
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffTask);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffID);
}

TEST_F(SubmissionTest, HandoffWithoutSessionStartsNothingAndLeavesTheRunningOne) {
    manager->activeTranscriptSessionID = QStringLiteral("S1");
    manager->restartSubmissionTask(sleepingHandoff());
    const QUuid id = *manager->transcriptDelivery.transcriptSubmissionHandoffID;
    manager->activeTranscriptSessionID.reset();
    manager->restartSubmissionTask(sleepingHandoff());
    test::drainMain();
    EXPECT_EQ(manager->transcriptDelivery.transcriptSubmissionHandoffID, id);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffTask->isCancelled());
    EXPECT_EQ(started.size(), 1);
    advance(1.0);
    test::drainMain();
}

TEST_F(SubmissionTest, PromptWithoutAudioPresentsTheEncodingFailureAndKeepsThePromptFields) {
    promptTurn();
    tracker->start();
    manager->lastT4SessionId = QStringLiteral("earlier");
    manager->submitPromptRefine(std::nullopt, std::nullopt, ErrorSurface::t4Refine);
    EXPECT_FALSE(tracker->isCapturing());
    EXPECT_FALSE(widgets.errorHint()); // presented on a later turn
    EXPECT_EQ(manager->lastT4SessionId, "earlier");
    test::drainMain();
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::t4Refine);
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::micUnavailable);
    // The failed turn's hint holds the only copy of its prompt fields.
    EXPECT_FALSE(manager->lastT4SessionId);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(SubmissionTest, PromptAudioIsCollectedIntoTheCaptureAndRefined) {
    promptTurn();
    tracker->start();
    tracker->recordROICapture(QStringLiteral("/nowhere/region.png"));
    manager->lastAudioWAV = QByteArray("RIFF");
    backend.enqueue("/api/v1/prompt/refine", refined());
    manager->submitPromptRefine(std::nullopt, std::nullopt, ErrorSurface::t4Refine);

    EXPECT_FALSE(tracker->isCapturing());
    ASSERT_TRUE(manager->lastT4CaptureBundle);
    EXPECT_EQ(manager->lastT4CaptureBundle->audioBase64, "UklGRg==");
    const QString session = manager->lastT4CaptureBundle->sessionId;
    EXPECT_FALSE(session.isEmpty());
    EXPECT_EQ(manager->lastT4SessionId, session);
    ASSERT_TRUE(manager->lastT4Timeline);
    EXPECT_TRUE(manager->lastT4Timeline->contains(QStringLiteral("[0.0s] roi_capture: region.png")));

    ASSERT_TRUE(test::waitUntil([&] { return !manager->isProcessing.get(); }));
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests()[0].path(), "/api/v1/prompt/refine");
    EXPECT_EQ(backend.requests()[0].json()["session_id"].toString(), session);
    ASSERT_TRUE(manager->lastT4References);
    EXPECT_EQ(manager->lastT4References->at(0).correctedPhrase, "the report");
    EXPECT_FALSE(widgets.errorHint());
}

TEST_F(SubmissionTest, ARefinedPromptIsStoredWithTheRefinedTextAsItsText) {
    const auto store = std::make_shared<HistoryStore>(Namespace::preLoginInstall(),
                                                      std::make_shared<SandboxedFileAccess>(dir.filePath("ns")),
                                                      nullptr, clock.get(), defaults.get());
    manager->testHistoryStoreOverride = store;
    manager->testContextGenerationOverride = 7; // the turn is the current account's
    promptTurn();
    const T4CaptureBundle bundle{QStringLiteral("S"), QStringLiteral("QUJD"), {}, {}};
    backend.enqueue("/api/v1/prompt/refine", refined()); // without a raw transcript
    manager->submitPromptRefine(bundle, QByteArray("RIFF"), ErrorSurface::t4Refine);
    ASSERT_TRUE(test::waitUntil([&] { return store->items.get().size() == 1; }));
    EXPECT_EQ(store->items.get().first().type, HistoryItem::ItemType::prompt);
    EXPECT_EQ(store->items.get().first().text, "Summarise the report");
    EXPECT_FALSE(widgets.errorHint());
}

TEST_F(SubmissionTest, PromptRetryWithItsBundleSendsItAsItIsAndShowsAFailure) {
    promptTurn();
    tracker->start(); // a capture of a newer turn, which the retry must leave alone
    const T4CaptureBundle bundle{QStringLiteral("OLD"), QStringLiteral("QUJD"), {QStringLiteral("t")}, {}};
    backend.enqueue("/api/v1/prompt/refine", FakeBackend::Reply::envelope(500, "refine down"));
    manager->submitPromptRefine(bundle, QByteArray("other audio"), ErrorSurface::t4Refine);

    EXPECT_TRUE(tracker->isCapturing());
    EXPECT_EQ(manager->lastT4CaptureBundle->audioBase64, "QUJD");
    ASSERT_TRUE(test::waitUntil([&] { return widgets.errorHint().has_value(); }));
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::t4Refine);
    EXPECT_EQ(backend.requests()[0].json()["session_id"].toString(), "OLD");
    EXPECT_FALSE(manager->isProcessing.get());
}

TEST_F(SubmissionTest, ARateLimitedRefineIsAskedAgainAfterFiveThenFifteenSeconds) {
    const T4CaptureBundle bundle{QStringLiteral("S"), QStringLiteral("QUJD"), {}, {}};
    qsizetype sent = 0;
    // The requests of the turn once virtual time has moved on `seconds`: those due arrive
    // (however long a busy machine takes to send them) and are answered before time moves again.
    // One that is not due would show in the next count.
    const auto requestsAfter = [&](double seconds, qsizetype due) {
        advance(seconds);
        test::waitUntil([&] { return backend.requests().size() - sent >= due; });
        EXPECT_TRUE(test::waitForTransfers());
        return backend.requests().size() - sent;
    };
    for (const bool thirdAlsoLimited : {false, true}) {
        sent = backend.requests().size();
        promptTurn();
        backend.enqueue("/api/v1/prompt/refine", FakeBackend::Reply::rateLimited(1));
        backend.enqueue("/api/v1/prompt/refine", FakeBackend::Reply::rateLimited(1));
        backend.enqueue("/api/v1/prompt/refine", thirdAlsoLimited ? FakeBackend::Reply::rateLimited(1) : refined());
        manager->submitPromptRefine(bundle, QByteArray("RIFF"), ErrorSurface::t4Refine);
        EXPECT_EQ(requestsAfter(0, 1), 1);
        EXPECT_EQ(requestsAfter(4.9, 1), 1);
        EXPECT_EQ(requestsAfter(0.2, 2), 2);
        EXPECT_EQ(requestsAfter(14.8, 2), 2);
        EXPECT_EQ(requestsAfter(0.2, 3), 3);
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isProcessing.get(); }));
        if (thirdAlsoLimited) {
            ASSERT_TRUE(widgets.errorHint());
            EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::rateLimited);
        } else {
            EXPECT_FALSE(widgets.errorHint());
            ASSERT_TRUE(manager->lastT4References);
            EXPECT_EQ(manager->lastT4References->at(0).correctedPhrase, "the report");
        }
        EXPECT_EQ(requestsAfter(30, 3), 3);
    }
}

TEST_F(SubmissionTest, CancellingARateLimitedRefineStopsItsRetriesAndShowsNothing) {
    const auto store = std::make_shared<HistoryStore>(Namespace::preLoginInstall(),
                                                      std::make_shared<SandboxedFileAccess>(dir.filePath("ns")),
                                                      nullptr, clock.get(), defaults.get());
    manager->testHistoryStoreOverride = store;
    manager->testContextGenerationOverride = 7;
    const T4CaptureBundle bundle{QStringLiteral("S"), QStringLiteral("QUJD"), {}, {}};
    // Virtual time moves on `seconds`, then the turn's requests due by then (`due` since `from`)
    // arrive and are answered before it moves again.
    qsizetype from = 0;
    const auto settle = [&](double seconds, qsizetype due = 0) {
        advance(seconds);
        test::waitUntil([&] { return backend.requests().size() - from >= due; });
        EXPECT_TRUE(test::waitForTransfers());
    };
    const auto expectNothingShown = [&] {
        EXPECT_FALSE(manager->isProcessing.get());
        EXPECT_FALSE(widgets.errorHint());
        EXPECT_FALSE(manager->lastT4References);
        EXPECT_TRUE(store->items.get().isEmpty());
    };
    // Cancelled in the 5 s wait after the first refusal, and in the 15 s wait after the second.
    for (const int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        const qsizetype before = from = backend.requests().size();
        promptTurn();
        for (int i = 0; i < refusals; ++i) backend.enqueue("/api/v1/prompt/refine", FakeBackend::Reply::rateLimited(1));
        manager->submitPromptRefine(bundle, QByteArray("RIFF"), ErrorSurface::t4Refine);
        settle(0, 1);
        if (refusals == 2) settle(5.1, 2);
        ASSERT_EQ(backend.requests().size() - before, refusals);
        settle(2);
        EXPECT_TRUE(manager->cancelProcessing());
        settle(30);
        EXPECT_EQ(backend.requests().size() - before, refusals);
        expectNothingShown();
    }

    // Cancelled while the request is out: what still comes back for it is dropped.
    promptTurn();
    backend.enqueue("/api/v1/prompt/refine", FakeBackend::Reply::held());
    manager->submitPromptRefine(bundle, QByteArray("RIFF"), ErrorSurface::t4Refine);
    QPointer<FakeBackend::Exchange> exchange = backend.waitForHeld();
    ASSERT_TRUE(exchange);
    const qsizetype sent = backend.requests().size();
    EXPECT_TRUE(manager->cancelProcessing());
    if (exchange) exchange->respond(refined());
    settle(30);
    EXPECT_EQ(backend.requests().size(), sent);
    expectNothingShown();
}

TEST_F(SubmissionTest, DismissingACancelledActivityLeavesANewerTurnsWidget) {
    widgets.showProcessingWidget(RecordingMode::transcript, QStringLiteral("NEW"));
    manager->dismissCancelledActivity(QStringLiteral("OLD"));
    EXPECT_EQ(widgets.transientSessionID(), "NEW");
    manager->dismissCancelledActivity(QStringLiteral("NEW"));
    EXPECT_FALSE(widgets.transientSessionID());
}

} // namespace
} // namespace ostrel
