#include "dictation/SelectionBaselineTracker.h"

#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel {
namespace {

using Decision = SelectionBaselineDecision;
using Source = SelectionObservationSource;
using namespace std::chrono_literals;

const QString kWindow = QStringLiteral("Safari — Docs #7");

struct TrackerTest : ::testing::Test {
    ManualClock& clock() { return *ServiceRegistry::instance().get<ManualClock>(); }
    QDateTime at(double seconds) const { return start.addMSecs(qRound64(seconds * 1000)); }
    Decision observe(SelectionBaselineTracker& tracker, const QString& text, double seconds, Source source = Source::ax,
                     const QString& window = kWindow) {
        return tracker.observe({window, text, source, at(seconds)});
    }
    QDateTime start = Clock::shared().now();
};

TEST_F(TrackerTest, QuickAnswerTakesThePreTriggerSelectionOnceWithinTwoSeconds) {
    SelectionBaselineTracker tracker(SelectionCapturePolicy::quickAnswer(), std::nullopt, kWindow);
    EXPECT_EQ(tracker.triggerAt(), start);
    tracker.seedBaseline(kWindow, QStringLiteral(" chosen text "));
    EXPECT_EQ(observe(tracker, "other", 0.5, Source::ax, "Notes — N #9"), Decision::baseline);
    EXPECT_TRUE(tracker.preselectionPhase()->isOpen);
    EXPECT_EQ(observe(tracker, "chosen text", 1.9), Decision::commit);
    EXPECT_EQ(observe(tracker, "chosen text", 1.95), Decision::duplicate);

    SelectionBaselineTracker late(SelectionCapturePolicy::quickAnswer(), start, kWindow);
    late.seedBaseline(kWindow, QStringLiteral("chosen text"));
    late.recordIntent(kWindow, at(-1)); // before the trigger: changes nothing
    EXPECT_TRUE(late.preselectionPhase()->isOpen);
    EXPECT_EQ(observe(late, "chosen text", 2.5), Decision::duplicate);
    EXPECT_FALSE(late.preselectionPhase()->isOpen);

    // Dictation never takes what was selected before the trigger.
    SelectionBaselineTracker dictation(SelectionCapturePolicy::dictation(), start, kWindow);
    EXPECT_FALSE(dictation.preselectionPhase());
}

TEST_F(TrackerTest, PassiveReadsOfASettledWindow) {
    SelectionBaselineTracker tracker(SelectionCapturePolicy::dictation(), start);
    tracker.seedBaseline(kWindow, QStringLiteral("seeded"));
    EXPECT_EQ(observe(tracker, "seeded", 0.1, Source::polling), Decision::duplicate);
    EXPECT_EQ(observe(tracker, "changed", 0.2, Source::ax), Decision::ignored);
    EXPECT_EQ(tracker.state(kWindow)->text, "changed");
    EXPECT_EQ(observe(tracker, "example.com/path", 0.3, Source::ax), Decision::ignored);
    EXPECT_EQ(tracker.state(kWindow)->text, "changed");
    EXPECT_EQ(observe(tracker, "example.com/path", 0.4, Source::browserJS), Decision::ignored);
    EXPECT_EQ(tracker.state(kWindow)->text, "example.com/path");
    // A title change keeps the window's state.
    EXPECT_EQ(observe(tracker, "example.com/path", 0.5, Source::ax, "Safari — Other title #7"), Decision::duplicate);
    EXPECT_EQ(observe(tracker, " \n ", 0.6, Source::ax, "Mail — M #3"), Decision::ignored);
    EXPECT_FALSE(tracker.state("Mail — M #3"));
}

TEST_F(TrackerTest, IntentsOpenForTheirObservationWindow) {
    struct Case {
        const char* name;
        std::optional<QString> seed;
        double observedAfter;
        QString text;
        Decision expected;
    };
    const QList<Case> cases = {
        {"new text at the window's end", QString("base"), 1.2, "new", Decision::commit},
        {"new text after it", QString("base"), 1.3, "new", Decision::ignored},
        {"baseline text within it", QString("base"), 0.5, "base", Decision::duplicate},
        {"pending window within it", std::nullopt, 0.5, "new", Decision::commit},
        {"pending window after it", std::nullopt, 1.3, "new", Decision::baseline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionBaselineTracker tracker(SelectionCapturePolicy::dictation(), start);
        tracker.seedBaseline(kWindow, c.seed);
        tracker.recordIntent(kWindow, at(1));
        EXPECT_EQ(observe(tracker, c.text, 1 + c.observedAfter), c.expected);
        const auto state = tracker.state(kWindow);
        const bool open = state->consumedIntentEpoch < state->latestIntentEpoch;
        EXPECT_EQ(open, c.expected == Decision::duplicate);
    }
    // A duplicate leaves the intent open for a later new text.
    SelectionBaselineTracker tracker(SelectionCapturePolicy::dictation(), start);
    tracker.seedBaseline(kWindow, QStringLiteral("base"));
    tracker.recordIntent(kWindow, at(1));
    EXPECT_EQ(observe(tracker, "base", 1.3 - 0.5), Decision::duplicate);
    EXPECT_EQ(observe(tracker, "new", 2.0), Decision::commit);
}

TEST_F(TrackerTest, ExplicitCopiesAreDuplicatesWithinTheDedupeWindow) {
    struct Case {
        SelectionCapturePolicy policy;
        double apart;
        QString second;
        Decision expected;
    };
    const QList<Case> cases = {
        {SelectionCapturePolicy::dictation(), 1.5, "copied  text", Decision::duplicate},
        {SelectionCapturePolicy::dictation(), 1.5, "copied\ntext", Decision::duplicate},
        {SelectionCapturePolicy::dictation(), 2.5, "copied text", Decision::commit},
        {SelectionCapturePolicy::quickAnswer(), 1.5, "copied text", Decision::commit},
        {SelectionCapturePolicy::dictation(), 1.5, "Copied text", Decision::commit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy.sinkID.toStdString() + " " + c.second.toStdString());
        SelectionBaselineTracker tracker(c.policy, start);
        EXPECT_EQ(observe(tracker, "copied text", 3, Source::clipboardCopy), Decision::commit);
        EXPECT_EQ(observe(tracker, c.second, 3 + c.apart, Source::clipboardCopy), c.expected);
    }
}

TEST_F(TrackerTest, RebaselineWithoutTextSettlesTheWindowEmpty) {
    SelectionBaselineTracker tracker(SelectionCapturePolicy::dictation(), start);
    tracker.recordIntent(kWindow, at(0.5));
    tracker.rebaseline(kWindow, QStringLiteral("  "));
    const auto state = tracker.state(kWindow);
    EXPECT_EQ(state->status, SelectionBaselineState::Status::settled);
    EXPECT_EQ(state->text, std::nullopt);
    EXPECT_EQ(state->consumedIntentEpoch, 1);
    EXPECT_EQ(observe(tracker, "fresh", 0.6), Decision::ignored);
    EXPECT_EQ(tracker.state(kWindow)->text, "fresh");
}

TEST(SelectionWindowKeyTest, KeepsAppAndWindowNumber) {
    EXPECT_EQ(normalizeSelectionText(QString("Safari — Docs — Part #12")), "Safari #12");
    EXPECT_EQ(normalizeSelectionText(QString("Safari —  #4")), "Safari #4");
    EXPECT_EQ(normalizeSelectionText(QString(" plain label ")), "plain label");
    EXPECT_EQ(normalizeSelectionText(QString("Safari #12")), "Safari #12"); // normalizing twice changes nothing
    EXPECT_EQ(normalizeSelectionText(QString(" \n")), std::nullopt);
    EXPECT_EQ(normalizeSelectionText(std::nullopt), std::nullopt);
}

} // namespace
} // namespace ostrel
