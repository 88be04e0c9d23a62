// Whether a transcript result still belongs to its turn, and how a failure or a practice turn
// ends it.

#include "TranscriptTurnTestSupport.h"

namespace ostrel {
namespace {

class TranscriptResultTest : public test::TranscriptTurnFixture {
protected:
    static BackendResult failure(UserFacingError::Kind kind, std::optional<ErrorSurface> surface = std::nullopt) {
        return BackendResult::failure(MappedUserFacingError(UserFacingError(kind)), surface);
    }
};

TEST_F(TranscriptResultTest, ResultsOfAnotherSessionOrAnotherGenerationOrASecondResultAreDropped) {
    TranscriptRequestContext context = beginTurn();
    TranscriptRequestContext other = context;
    other.sessionID = QStringLiteral("SOMEONE-ELSE");
    EXPECT_FALSE(manager->handleTranscriptResult(other, transcript(QStringLiteral("x"))));
    EXPECT_TRUE(manager->isProcessing.get()); // untouched

    TranscriptRequestContext older = context;
    older.turnGeneration = *context.turnGeneration + 5;
    EXPECT_FALSE(manager->handleTranscriptResult(older, transcript(QStringLiteral("x"))));
    EXPECT_TRUE(manager->isProcessing.get());

    EXPECT_TRUE(manager->handleTranscriptResult(context, transcript(QStringLiteral("first"))));
    // Delivery keeps the session until its presentation: a second answer is a duplicate.
    manager->activeTranscriptSessionID = context.sessionID;
    EXPECT_FALSE(manager->handleTranscriptResult(context, transcript(QStringLiteral("second"))));
    EXPECT_EQ(store->items.get().size(), 1);
}

TEST_F(TranscriptResultTest, ACancelledTurnIsFinishedWithoutHistory) {
    TranscriptRequestContext context = beginTurn();
    manager->processingCancelled = true;
    EXPECT_FALSE(manager->handleTranscriptResult(context, transcript(QStringLiteral("x"))));
    EXPECT_FALSE(manager->processingCancelled);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_TRUE(store->items.get().isEmpty());
}

TEST_F(TranscriptResultTest, TheFirstResultEverIsReportedOnce) {
    for (int turn = 0; turn < 2; ++turn) {
        const TranscriptRequestContext context = beginTurn();
        manager->handleTranscriptResult(context, failure(UserFacingError::Kind::noSpeech));
    }
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("has.completed.first.recording")));
    const auto sent = telemetry->events(QStringLiteral("onboarding_first_recording"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].tags.value(QStringLiteral("onboarding_step")), QStringLiteral("first_recording"));
}

TEST_F(TranscriptResultTest, FailureHintsCarryTheRightActionAndSurface) {
    const struct {
        UserFacingError::Kind kind;
        std::optional<ErrorActionKind::Case> action;
    } cases[] = {
        {UserFacingError::Kind::requestTimeout, ErrorActionKind::Case::retry},
        {UserFacingError::Kind::unexpected, ErrorActionKind::Case::retry},
        {UserFacingError::Kind::micPermissionDenied, ErrorActionKind::Case::openSystemSettings},
        {UserFacingError::Kind::noSpeech, std::nullopt},
        {UserFacingError::Kind::sessionExpired, ErrorActionKind::Case::signIn},
        {UserFacingError::Kind::quotaExhausted, std::nullopt},       // never retried
        {UserFacingError::Kind::backendNotConfigured, std::nullopt}, // a retry would fail the same way
    };
    for (const auto& c : cases) {
        const TranscriptRequestContext context = beginTurn();
        ASSERT_TRUE(manager->handleTranscriptResult(context, failure(c.kind)));
        historyWritten();
        const auto hint = widgets.errorHint();
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->surface, ErrorSurface::dictaline);
        EXPECT_EQ(hint->primaryAction ? std::optional(hint->primaryAction->kind.value()) : std::nullopt, c.action)
            << UserFacingError(c.kind).code().toStdString();
        EXPECT_FALSE(manager->isProcessing.get());
    }
    EXPECT_EQ(telemetry->events(QStringLiteral("user_facing_error")).size(), std::size(cases));
}

TEST_F(TranscriptResultTest, PracticeTurnsPublishTheirOutcomeInsteadOfDelivering) {
    TranscriptRequestContext spoken = beginTurn();
    manager->activePracticeTranscriptSession = true;
    ASSERT_TRUE(manager->handleTranscriptResult(spoken, transcript(QStringLiteral("practice"))));
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::success);
    ASSERT_TRUE(manager->practiceTranscriptResult.get());
    EXPECT_EQ(manager->practiceTranscriptResult.get()->composedText, QStringLiteral("practice"));
    EXPECT_EQ(manager->practiceTranscriptResult.get()->duration, 3.0);
    EXPECT_TRUE(store->items.get().isEmpty());
    EXPECT_FALSE(manager->lastTranscriptSessionLog.get());
    EXPECT_FALSE(manager->activeTranscriptSessionID);

    for (const auto kind : {UserFacingError::Kind::noSpeech, UserFacingError::Kind::serverUnavailable}) {
        TranscriptRequestContext context = beginTurn();
        manager->activePracticeTranscriptSession = true;
        ASSERT_TRUE(manager->handleTranscriptResult(context, failure(kind)));
        const bool noSpeech = kind == UserFacingError::Kind::noSpeech;
        EXPECT_EQ(manager->practiceTranscriptStatus.get(),
                  noSpeech ? PracticeTranscriptStatus::noSpeech : PracticeTranscriptStatus::failed);
        EXPECT_EQ(manager->practiceTranscriptErrorMessage.get().has_value(), !noSpeech);
        EXPECT_FALSE(widgets.errorHint());
    }
}

TEST_F(TranscriptResultTest, AMissingTranscriptIsAnEmptyOneAndNoStoreDropsTheResult) {
    TranscriptRequestContext context = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(context, BackendResult{}));
    EXPECT_EQ(store->items.get().first().text, QString()); // never the backend's stand-in text
    settle();

    manager->testHistoryStoreOverride.reset();
    TranscriptRequestContext homeless = beginTurn();
    EXPECT_FALSE(manager->handleTranscriptResult(homeless, transcript(QStringLiteral("x"))));
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_EQ(store->items.get().size(), 1);
}

} // namespace
} // namespace ostrel
