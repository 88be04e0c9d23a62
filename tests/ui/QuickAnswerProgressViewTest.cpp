#include "UiTestSupport.h"

#include "ui/answers/QuickAnswerProgressView.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Phase = QuickAnswerProgressPhase;
using Kind = QuickAnswerToolKind;
using Status = QuickAnswerToolStatus;
using Outcome = QuickAnswerProgressOutcome;

class QuickAnswerProgressViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    QuickAnswerProgress liveRun() {
        return QuickAnswerProgress::start(QuickAnswerProviderID::codex, Clock::shared().now());
    }
    void event(QuickAnswerProgress& p, const QuickAnswerProgressEvent& e) { p.apply(e, Clock::shared().now()); }
    QString text(const QuickAnswerProgressView& view, const char* name) {
        return view.findChild<LineText*>(QString::fromLatin1(name))->text();
    }
};

TEST_F(QuickAnswerProgressViewTest, ScriptedRunTicksGoesQuietAndFinishes) {
    QuickAnswerProgress p = liveRun();
    auto* hosted = new QuickAnswerProgressView(Loc::shared(), p, false, false);
    test::HostedView host(hosted, {360, 300});
    QuickAnswerProgressView& view = *hosted;
    EXPECT_TRUE(view.isTicking());
    EXPECT_EQ(text(view, "status"), "Connecting…");
    EXPECT_EQ(view.statusSymbol(), QString()); // spinner
    EXPECT_EQ(text(view, "elapsed"), QString::fromUtf8("· 0 s"));

    test::advanceSeconds(3);
    EXPECT_EQ(text(view, "elapsed"), QString::fromUtf8("· 3 s")); // ticked without a new value

    event(p, QuickAnswerProgressEvent::phase(Phase::processing));
    event(p, QuickAnswerProgressEvent::tool("t1", Kind::execute, Status::inProgress));
    view.setProgress(p, false, false);
    EXPECT_EQ(text(view, "status"), "Using tools…");
    event(p, QuickAnswerProgressEvent::tool("t1", Kind::execute, Status::completed));
    view.setProgress(p, false, false);
    EXPECT_EQ(text(view, "status"), "Processing…");
    EXPECT_FALSE(view.findChild<QLabel*>("note")->isVisibleTo(&view));

    // Silence reaches the stall limit on a tick alone.
    test::advanceSeconds(45);
    EXPECT_EQ(view.statusSymbol(), "clock");
    EXPECT_EQ(text(view, "status"), "Waiting for Codex");
    EXPECT_TRUE(view.findChild<QLabel*>("note")->isVisibleTo(&view));
    EXPECT_EQ(view.findChild<QLabel*>("note")->text(),
              "No new progress for 45 seconds. You can keep waiting or stop this answer.");
    event(p, QuickAnswerProgressEvent::heartbeat());
    view.setProgress(p, false, false);
    EXPECT_EQ(view.statusSymbol(), QString());
    EXPECT_EQ(text(view, "status"), "Processing…");
    EXPECT_FALSE(view.noteText());

    p.outcome = Outcome::completed;
    p.finishedAt = p.startedAt.addSecs(50);
    view.setProgress(p, true, false);
    EXPECT_FALSE(view.isTicking());
    EXPECT_EQ(view.statusSymbol(), "checkmark.circle");
    EXPECT_EQ(text(view, "elapsed"), QString::fromUtf8("· 50 s"));
    test::advanceSeconds(10);
    EXPECT_EQ(text(view, "elapsed"), QString::fromUtf8("· 50 s"));
    EXPECT_TRUE(view.findChild<QFrame*>("divider")->isVisibleTo(&view));
}

TEST_F(QuickAnswerProgressViewTest, StatusRulesInPriorityOrder) {
    const QDateTime now = Clock::shared().now();
    const QDateTime late = now.addSecs(60);
    struct Case {
        const char* name;
        std::function<void(QuickAnswerProgress&)> setUp;
        bool wasNotSent;
        QDateTime at;
        QString symbol;
        QString status;
        unsigned color;
        std::optional<QString> note;
    };
    const unsigned slate = 0x64748B, blue = 0x2D5BFF, orange = WidgetColor::systemOrange;
    const Case cases[] = {
        {"approval outlasts the stall", [](auto& p) { p.waitingForApproval = true; }, false, late, "hand.raised",
         "Waiting for approval", blue, std::nullopt},
        {"cancelling beats tools and silence",
         [&](auto& p) {
             p.apply(QuickAnswerProgressEvent::tool("a", Kind::read, Status::inProgress), now);
             p.beginCancelling(now);
         },
         false, late, "", "Stopping…", slate, std::nullopt},
        {"not sent", [](auto& p) { p.outcome = Outcome::failed; }, true, now, "exclamationmark.circle", "Not sent",
         orange, "Received content has been kept. You can retry."},
        {"failed with its message",
         [](auto& p) {
             p.outcome = Outcome::failed;
             p.failureMessage = "<b>quota</b>";
         },
         false, now, "exclamationmark.circle", "Answer interrupted", orange, "<b>quota</b>"},
        {"cancelled", [](auto& p) { p.outcome = Outcome::cancelled; }, false, now, "stop.circle", "Stopped", slate,
         "Generated content has been kept."},
        {"phase text", [&](auto& p) { p.apply(QuickAnswerProgressEvent::phase(Phase::writing), now); }, false, now, "",
         "Writing answer…", slate, std::nullopt},
        {"reconnecting looks stalled at once and says the agent's words",
         [&](auto& p) { p.apply(QuickAnswerProgressEvent::reconnecting("Reconnecting... 2/5"), now); }, false, now,
         "clock", "Waiting for Codex", slate, "Reconnecting... 2/5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickAnswerProgress p = liveRun();
        c.setUp(p);
        const QDateTime at = QuickAnswerProgressView::referenceTime(p, c.at);
        EXPECT_EQ(QuickAnswerProgressView::statusSymbol(p, at), c.symbol);
        EXPECT_EQ(QuickAnswerProgressView::statusText(Loc::shared(), p, c.wasNotSent, at), c.status);
        EXPECT_EQ(QuickAnswerProgressView::statusColor(p), WidgetColor::rgb(c.color));
        EXPECT_EQ(QuickAnswerProgressView::noteText(Loc::shared(), p, at), c.note);
    }
}

TEST_F(QuickAnswerProgressViewTest, ToolStatusAfterTheRunEnds) {
    QuickAnswerProgress p = liveRun();
    const QuickAnswerToolActivity pending{"p", Kind::edit, Status::pending};
    const QuickAnswerToolActivity running{"r", Kind::fetch, Status::inProgress};
    const QuickAnswerToolActivity failed{"f", Kind::search, Status::failed};
    const auto status = [&](const QuickAnswerToolActivity& a) {
        return QuickAnswerProgressView::toolStatusText(Loc::shared(), p, a);
    };
    EXPECT_EQ(status(pending), "Preparing");
    EXPECT_EQ(status(running), "Running");
    p.waitingForApproval = true;
    EXPECT_EQ(status(pending), "Waiting for approval");
    EXPECT_EQ(status(running), "Running");
    p.outcome = Outcome::cancelled;
    EXPECT_EQ(status(pending), "Stopped");
    p.outcome = Outcome::completed;
    EXPECT_EQ(status(running), "Result not reported");
    EXPECT_EQ(status(failed), "Failed");
}

TEST_F(QuickAnswerProgressViewTest, FinishedWithoutEndTimeShowsZeroSeconds) {
    QuickAnswerProgress p = liveRun();
    test::advanceSeconds(30);
    p.outcome = Outcome::completed;
    QuickAnswerProgressView view(Loc::shared(), p, false, false);
    EXPECT_EQ(view.elapsedText(), QString::fromUtf8("· 0 s"));
    p.finishedAt = p.startedAt.addSecs(-5);
    view.setProgress(p, false, false);
    EXPECT_EQ(view.elapsedText(), QString::fromUtf8("· 0 s"));
}

TEST_F(QuickAnswerProgressViewTest, PanelRowsHeightAndDisclosures) {
    QuickAnswerProgress p = liveRun();
    auto* hosted = new QuickAnswerProgressView(Loc::shared(), p, false, false);
    test::HostedView host(hosted, {360, 400});
    QuickAnswerProgressView& view = *hosted;
    auto* panel = view.findChild<QScrollArea*>("qa-progress-activity-list");
    EXPECT_FALSE(panel->isVisibleTo(&view));
    QTest::mouseClick(view.findChild<QAbstractButton*>("qa-progress-details"), Qt::LeftButton);
    ASSERT_TRUE(view.detailsExpanded());
    EXPECT_EQ(text(view, "status"), "Connecting…");
    EXPECT_TRUE(panel->isVisibleTo(&view));
    EXPECT_EQ(panel->height(), 59);
    EXPECT_TRUE(panel->findChild<QLabel*>("noDetails"));

    for (int i = 0; i < 5; ++i)
        event(p, QuickAnswerProgressEvent::tool(QString::number(i), Kind::execute, Status::inProgress));
    event(p, QuickAnswerProgressEvent::thinkingDelta("Looking at the diff."));
    view.setProgress(p, false, false);
    EXPECT_FALSE(panel->findChild<QLabel*>("noDetails"));
    EXPECT_EQ(panel->findChildren<QWidget*>(QRegularExpression("^tool:")).size(), 5);
    EXPECT_EQ(view.panelHeight(), 5 * 24 + 35 + 28);
    QTest::mouseClick(panel->findChild<QAbstractButton*>("qa-progress-thinking"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(view.thinkingExpanded());
    EXPECT_EQ(panel->findChild<QLabel*>("thinking")->text(), "Looking at the diff.");
    EXPECT_EQ(panel->height(), 200); // 283 capped

    // Finishing keeps the panel open; a new run closes both.
    p.outcome = Outcome::cancelled;
    p.finishedAt = Clock::shared().now();
    view.setProgress(p, false, false);
    EXPECT_TRUE(view.detailsExpanded());
    EXPECT_EQ(panel->findChild<QWidget*>("tool:0")->findChild<LineText*>("toolStatus")->text(), "Stopped");
    view.setProgress(liveRun(), false, false);
    EXPECT_FALSE(view.detailsExpanded());
    EXPECT_FALSE(view.thinkingExpanded());
    EXPECT_TRUE(view.isTicking());
}

} // namespace
} // namespace ostrel
