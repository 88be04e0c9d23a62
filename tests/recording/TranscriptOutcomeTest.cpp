// Every way a dictation's delivery can end, from the transcript's arrival: what the session log
// records, what the progress model and the feedback label say, and whether the transcript widget
// shows the text. Each case runs with the progress model on and off.

#include "TranscriptTurnTestSupport.h"

#include "foundation/Loc.h"

namespace ostrel {
namespace {

using Phase = DictalineActivitySession::Phase;
using Injection = TextInjector::InjectionResult;

struct OutcomeCase {
    const char* name;
    std::function<void(test::TranscriptTurnFixture&, TranscriptRequestContext&)> setup;
    bool answer;                        // the result handler's
    std::optional<QString> logOutcome;  // the published session log's outcome, none for no log
    std::optional<QString> logTrigger;  // and its trigger
    std::optional<Phase> progressPhase; // with the progress model on
    std::optional<QString> feedbackKey; // with it off
    bool widgetShown;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

void withScreenshot(test::TranscriptTurnFixture& f, TranscriptRequestContext& c) {
    c.materials = {f.screenshotFile(QStringLiteral("shot.png"))};
}

TextInjector::DeliveryResult images(Injection text, int succeeded) {
    TextInjector::DeliveryResult r;
    r.textResult = text;
    r.imagesExpected = r.imagesAttempted = r.imagesDispatched = 1;
    r.imagesSucceeded = r.imagesStronglyConfirmed = succeeded;
    return r;
}

const OutcomeCase kCases[] = {
    {"TextAndImageDelivered",
     [](auto& f, auto& c) {
         withScreenshot(f, c);
         f.injector->delivery = images(Injection::clipboard, 1);
     },
     true, "text_and_image", "automatic", Phase::delivered, "widget.deliveryTextAndImage", false},
    {"TextOnlyDelivered", [](auto& f, auto&) { f.injector->textResult = Injection::cgevent; }, true, "text_only",
     "automatic", Phase::delivered, std::nullopt, false},
    // The images went in but the text did not: not a delivery.
    {"ImagesWithoutTheTextFallBackToTheWidget",
     [](auto& f, auto& c) {
         withScreenshot(f, c);
         f.injector->delivery = images(Injection::none, 1);
     },
     true, "widget_fallback", "automatic", Phase::resultReady, "widget.deliveryImageOnly", true},
    {"TextThatDidNotGoInFallsBackToTheWidget", [](auto& f, auto&) { f.injector->textResult = Injection::none; }, true,
     "widget_fallback", "automatic", Phase::resultReady, std::nullopt, true},
    // A gaze-chosen target that refuses to come forward gets nothing typed into another window.
    {"GazeTargetThatStaysBehindFallsBackToTheWidget",
     [](auto& f, auto& c) {
         c.focusSnapshot->detectionHit = QStringLiteral("gaze-delivery:window");
         f.desktop().launch(QStringLiteral("com.other.app"), QStringLiteral("Other"));
         f.desktop().setActivationRefused(true);
     },
     true, "widget_fallback", "automatic", Phase::resultReady, std::nullopt, true},
    {"TargetDriftedAway",
     [](auto& f, auto&) { f.desktop().launch(QStringLiteral("com.other.app"), QStringLiteral("Other")); }, true,
     "target_drift_fallback", "automatic", Phase::resultReady, std::nullopt, true},
    {"NoTarget", [](auto&, auto& c) { c.focusSnapshot.reset(); }, true, "no_target", "automatic", Phase::resultReady,
     std::nullopt, true},
    {"HeldForTargetSelection", [](auto& f, auto&) { f.manager->turnDeliverySession().setTargetSelectionOpen(true); },
     true, std::nullopt, std::nullopt, Phase::resultReady, std::nullopt, false},
    {"RecoveryOnly",
     [](auto& f, auto&) {
         f.manager->turnDeliverySession().setPendingIntent(DictalineTurnDeliverySession::PendingIntent::recoveryOnly);
     },
     true, "widget_fallback", "selection_cancelled", Phase::resultReady, std::nullopt, true},
    {"CancelledWhileProcessing", [](auto& f, auto&) { f.manager->processingCancelled = true; }, false, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, false},
    // The account changed while the request ran: kept in its own history, shown nowhere.
    {"LateResultOfAnotherAccount",
     [](auto& f, auto& c) {
         ResultAttribution attribution;
         attribution.historyStore = f.store;
         attribution.contextGeneration = 6;
         c.resultAttribution = attribution;
     },
     true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
};

class TranscriptOutcomeTest : public test::TranscriptTurnFixture,
                              public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {
protected:
    void TearDown() override {
        desktop().setActivationRefused(false);
        TranscriptTurnFixture::TearDown();
    }
};

TEST_P(TranscriptOutcomeTest, LogProgressFeedbackAndWidgetTellTheSameStory) {
    const auto& [c, progressUI] = GetParam();
    setProgressUI(progressUI);
    QList<QString> labels;
    manager->transcriptDeliveryFeedback.subscribe(manager.get(), [&](const auto& feedback) {
        if (feedback) labels << feedback->label;
    });
    TranscriptRequestContext context = beginTurn();
    c.setup(*this, context);

    EXPECT_EQ(manager->handleTranscriptResult(context, transcript(QStringLiteral("hello there"))), c.answer);
    settle();

    const auto log = manager->lastTranscriptSessionLog.get();
    ASSERT_EQ(log.has_value(), c.logOutcome.has_value());
    if (log) {
        EXPECT_EQ(toString(log->deliveryOutcome), *c.logOutcome);
        EXPECT_EQ(toString(log->deliveryTrigger), *c.logTrigger);
        EXPECT_EQ(log->fallbackWidgetShown, c.widgetShown);
        EXPECT_EQ(log->id, context.sessionID);
        EXPECT_EQ(manager->transcriptSessionLogs.get().size(), 1);
    }
    const bool delivered = phases.contains(Phase::delivered);
    const bool ready = phases.contains(Phase::resultReady);
    if (progressUI && c.progressPhase) {
        EXPECT_TRUE(*c.progressPhase == Phase::delivered ? delivered && !ready : ready && !delivered);
    } else {
        EXPECT_FALSE(delivered || ready);
    }
    if (!progressUI && c.feedbackKey) {
        EXPECT_EQ(labels, QList<QString>{Loc::shared().t(*c.feedbackKey)});
    } else {
        EXPECT_TRUE(labels.isEmpty());
    }
    EXPECT_EQ(widgets.resultWindows().size(), c.widgetShown ? 1 : 0);
    if (c.widgetShown) {
        EXPECT_TRUE(
            widgets.resultWindow(QStringLiteral("transcript:") + context.sessionID + QStringLiteral(":hello there")));
    }
    // Nothing was typed anywhere when the target was not the one in front.
    if (QString(c.name) == "GazeTargetThatStaysBehindFallsBackToTheWidget" || QString(c.name) == "TargetDriftedAway") {
        EXPECT_FALSE(injector->calls.contains(QStringLiteral("text hello there")))
            << injector->calls.join(", ").toStdString();
    }
    // Once its presentation ran, a delivered or fallen-back turn leaves nothing behind.
    if (log) {
        EXPECT_FALSE(manager->activeTranscriptSessionID);
        EXPECT_FALSE(manager->transcriptDeliveryFeedback.get());
        EXPECT_FALSE(manager->transcriptDelivery.transcriptDeliveryWatchdog);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, TranscriptOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ProgressOn" : "_ProgressOff");
                         });

} // namespace
} // namespace ostrel
