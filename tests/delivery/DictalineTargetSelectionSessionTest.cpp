#include "delivery/DictalineTargetSelectionSession.h"

#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Strategy = TurnTargetArbiter::FocusCaptureStrategy;
using Reason = GazeFocusOutcome::Reason;

struct TargetSelectionFixture : ::testing::Test {
    QStringList calls;
    QList<std::pair<std::optional<QString>, QVariantMap>> records;
    GazeFocusOutcome releaseAnswer = GazeFocusOutcome::attempted();
    std::optional<FocusSnapshot> focus = FocusSnapshot{"Editor", "com.editor", true, "ax"};
    std::function<void()> duringWait;
    DictalineTargetSelectionSession session{deps()};

    DictalineTargetSelectionSession::Dependencies deps() {
        DictalineTargetSelectionSession::Dependencies d;
        d.startFocusModule = [this](const std::optional<QString>& id) { calls << "arm " + id.value_or("nil"); };
        d.focusOnRelease = [this](const std::optional<QString>&) {
            calls << "release";
            return releaseAnswer;
        };
        d.awaitFocusCompletion = [this](std::optional<QString>) -> QCoro::Task<void> {
            calls << "wait";
            if (duringWait) duringWait();
            co_return;
        };
        d.cancelFocusModule = [this](const std::optional<QString>& id) { calls << "cancel " + id.value_or("nil"); };
        d.captureFocusSnapshot = [this] {
            calls << "capture";
            return focus;
        };
        d.log = [this](const QString& line) { calls << line; };
        d.logArbitration = [this](const std::optional<QString>& id, const QVariantMap& f) {
            records << std::pair(id, f);
        };
        return d;
    }
};

TEST_F(TargetSelectionFixture, TheTurnStartChoosesTheRuleAndWhetherTheGazeModuleIsArmed) {
    EXPECT_EQ(session.focusCaptureStrategy(), Strategy::releaseFocus);
    EXPECT_EQ(session.focusOutcome(), GazeFocusOutcome::notConsulted());
    const struct {
        const char* name;
        DictalineTargetSelectionSession::TurnStart start;
        bool answers;
        Strategy strategy;
        QStringList calls;
    } cases[] = {
        {"start focus",
         {"S", false, false, false},
         true,
         Strategy::startFocus,
         {"capture", "[RecordingState] Start-focus snapshot captured (canInject=true)"}},
        {"enhanced", {"S", false, false, true}, false, Strategy::releaseFocus, {}},
        {"gaze and enhanced",
         {"S", false, true, true},
         false,
         Strategy::releaseFocus,
         {"arm S", "[RecordingState] Dictaline gaze focus module armed; release gaze will focus the target box"}},
        {"gaze with start focus",
         {"S", false, true, false},
         true,
         Strategy::startFocus,
         {"arm S", "[RecordingState] Dictaline gaze focus module armed; release gaze will focus the target box",
          "capture", "[RecordingState] Start-focus snapshot captured (canInject=true)"}},
        {"gaze in practice", {"S", true, true, true}, false, Strategy::releaseFocus, {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(session.begin(c.start).has_value(), c.answers) << c.name;
        EXPECT_EQ(session.startFocusSnapshot().has_value(), c.answers) << c.name;
        EXPECT_EQ(session.focusCaptureStrategy(), c.strategy) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST_F(TargetSelectionFixture, EachReleaseRecordsItsArbitration) {
    const struct {
        const char* name;
        bool gaze;
        bool enhanced;
        GazeFocusOutcome answer;
        QVariantMap expected;
    } cases[] = {
        {"start focus, no gaze",
         false,
         false,
         GazeFocusOutcome::attempted(),
         {{"ok", true}, {"focus_strategy", "start_focus"}, {"focus_leg", "not_consulted"}, {"gaze_active", false}}},
        {"release focus",
         false,
         true,
         GazeFocusOutcome::attempted(),
         {{"ok", false}, {"focus_strategy", "release_focus"}, {"focus_leg", "not_consulted"}, {"gaze_active", false}}},
        {"too few samples",
         true,
         true,
         GazeFocusOutcome::dormant(Reason::insufficientGazeSamples),
         {{"ok", false},
          {"focus_strategy", "release_focus"},
          {"focus_leg", "dormant"},
          {"gaze_active", false},
          {"reason", "insufficient_gaze_samples"}}},
        {"lock rejected",
         true,
         true,
         GazeFocusOutcome::unavailable(Reason::surfaceLockRejected),
         {{"ok", false},
          {"focus_strategy", "release_focus"},
          {"focus_leg", "unavailable"},
          {"gaze_active", true},
          {"reason", "surface_lock_rejected"}}},
        {"attempted",
         true,
         true,
         GazeFocusOutcome::attempted(),
         {{"ok", false}, {"focus_strategy", "release_focus"}, {"focus_leg", "attempted"}, {"gaze_active", true}}},
    };
    for (const auto& c : cases) {
        records.clear();
        releaseAnswer = c.answer;
        session.begin({"S", false, c.gaze, c.enhanced});
        session.resolveReleaseTarget();
        ASSERT_EQ(records.size(), 1) << c.name;
        QVariantMap expected = c.expected;
        expected.insert("stage", "release");
        expected.insert("lane", "classic");
        EXPECT_EQ(records[0].first, "S") << c.name;
        EXPECT_EQ(records[0].second, expected) << c.name;
    }
}

TEST_F(TargetSelectionFixture, TheReleaseFocusIsTakenOnceAndFrozen) {
    session.begin({"S", false, false, true});
    focus.reset();
    calls.clear();
    EXPECT_FALSE(session.freezeEnhancedInputs());
    focus = FocusSnapshot{"Later", "com.later", true, "ax"};
    EXPECT_FALSE(session.freezeEnhancedInputs()); // the first capture, none, is kept
    EXPECT_FALSE(test::await(session.enhancedInputTarget()));
    EXPECT_EQ(calls, (QStringList{"capture", "[RecordingState] Release-focus snapshot captured (canInject=false)"}));
    EXPECT_EQ(records.last().second.value("stage"), "enhanced_inputs");
    EXPECT_EQ(records.last().second.value("ok"), false);

    session.begin({"T", false, false, true});
    EXPECT_EQ(session.freezeEnhancedInputs()->targetAppBundleID, "com.later");
    session.begin({"P", true, false, true});
    EXPECT_FALSE(session.freezeEnhancedInputs()); // practice turns have none
}

TEST_F(TargetSelectionFixture, ATurnThatChangesDuringTheGazeWaitAnswersNothing) {
    const struct {
        const char* name;
        std::function<void(DictalineTargetSelectionSession&)> meanwhile;
        bool answers;
    } cases[] = {
        {"unchanged", [](auto&) {}, true},
        {"cancelled", [](auto& s) { s.cancel(std::nullopt); }, false},
        {"new turn",
         [](auto& s) {
             s.begin({"S", false, true, true});
         },
         false},
    };
    for (const auto& c : cases) {
        session.begin({"S", false, true, true});
        releaseAnswer = GazeFocusOutcome::attempted();
        session.resolveReleaseTarget();
        calls.clear();
        duringWait = [&] { c.meanwhile(session); };
        const auto target = test::await(session.enhancedInputTarget());
        EXPECT_EQ(target.has_value(), c.answers) << c.name;
        EXPECT_EQ(calls.contains("capture"), c.answers) << c.name;
        EXPECT_EQ(calls.first(), "wait") << c.name;
    }
}

TEST_F(TargetSelectionFixture, ACancelEndsOnlyItsOwnSessionsTurn) {
    const struct {
        const char* name;
        std::optional<QString> startID;
        std::optional<QString> cancelID;
        bool ends;
    } cases[] = {
        {"same session", "S", "S", true},
        {"another session", "S", "T", false},
        {"any session", "S", std::nullopt, true},
        {"turn without an id", std::nullopt, "S", false},
    };
    for (const auto& c : cases) {
        session.begin({c.startID, false, true, true});
        session.resolveReleaseTarget();
        const quint64 generation = session.turnGeneration();
        calls.clear();
        session.cancel(c.cancelID);
        EXPECT_EQ(session.start().has_value(), !c.ends) << c.name;
        EXPECT_EQ(session.turnGeneration(), generation + (c.ends ? 1 : 0)) << c.name;
        EXPECT_EQ(calls, c.ends ? QStringList{"cancel " + c.cancelID.value_or("nil")} : QStringList{}) << c.name;
        if (c.ends) {
            EXPECT_EQ(session.focusOutcome(), GazeFocusOutcome::notConsulted()) << c.name;
        }
    }
}

} // namespace
} // namespace ostrel
