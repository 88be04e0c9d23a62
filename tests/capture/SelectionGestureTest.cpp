// Gesture recognition of the observer and the coordinator's captures, bursts, cooldown,
// suspension and snapshots, on the simulated desktop and the manual clock.

#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionEventObserver.h"
#include "runtime/SerialQueue.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Phase = SelectionGesturePhase;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

InputEvent mouse(EventType type, double x, double y, int clicks = 1) {
    InputEvent e;
    e.type = type;
    e.location = {x, y};
    e.clickCount = clicks;
    return e;
}
InputEvent key(EventType type, quint16 code, quint64 flags, bool repeat = false) {
    InputEvent e;
    e.type = type;
    e.keyCode = code;
    e.flags = flags;
    e.isAutorepeat = repeat;
    return e;
}

struct Recorder : SelectionEventObserverDelegate {
    QStringList log;
    QList<std::optional<SelectionGestureToken>> triggerTokens;
    QList<SelectionGestureEvent> events;
    void selectionEventObserverDidDetect(SelectionTrigger trigger,
                                         const std::optional<SelectionGestureToken>& token) override {
        log << QStringLiteral("trigger ") + toString(trigger);
        triggerTokens << token;
    }
    void selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource,
                                                         const std::optional<SelectionGestureToken>&) override {
        log << QStringLiteral("keyboard");
    }
    void selectionEventObserverDidObserve(const SelectionGestureEvent& event) override {
        static const char* names[] = {"began", "ended", "cancelled"};
        log << QString::fromLatin1(names[int(event.phase)]);
        events << event;
    }
};

class SelectionEventObserverTest : public ::testing::Test {
protected:
    void SetUp() override { observer.delegate = &recorder; }
    void settle() {
        test::drainMain();
        clock().advance(60ms);
    }
    bool spatial = true;
    SelectionEventObserver observer{[this] { return spatial; }};
    Recorder recorder;
};

TEST_F(SelectionEventObserverTest, MouseGesturesBecomeTriggersAndPhases) {
    const struct {
        const char* name;
        bool spatial;
        QList<InputEvent> events;
        QStringList log;
    } cases[] = {
        {"click",
         true,
         {mouse(EventType::leftMouseDown, 10, 10), mouse(EventType::leftMouseUp, 10, 10)},
         {"trigger click"}},
        {"move of exactly 5 points",
         true,
         {mouse(EventType::leftMouseDown, 10, 10), mouse(EventType::leftMouseDragged, 13, 14),
          mouse(EventType::leftMouseUp, 13, 14)},
         {"trigger click"}},
        {"drag",
         true,
         {mouse(EventType::leftMouseDown, 10, 10), mouse(EventType::leftMouseDragged, 20, 10),
          mouse(EventType::leftMouseUp, 40, 10)},
         {"began", "ended", "trigger drag"}},
        {"drag without annotations",
         false,
         {mouse(EventType::leftMouseDown, 10, 10), mouse(EventType::leftMouseDragged, 20, 10),
          mouse(EventType::leftMouseUp, 40, 10)},
         {"trigger drag"}},
        {"double then triple",
         true,
         {mouse(EventType::leftMouseDown, 10, 10, 2), mouse(EventType::leftMouseUp, 10, 10, 2),
          mouse(EventType::leftMouseDown, 10, 10, 3), mouse(EventType::leftMouseUp, 10, 10, 3)},
         {"began", "ended", "trigger dblclick", "trigger tplclick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spatial = c.spatial;
        recorder = {};
        for (const InputEvent& e : c.events) {
            observer.handleEvent(e);
            test::drainMain();
        }
        settle();
        EXPECT_EQ(recorder.log, c.log);
    }
    // The triple click goes on with the double click's token.
    ASSERT_EQ(recorder.triggerTokens.size(), 2);
    EXPECT_EQ(recorder.triggerTokens[0], recorder.triggerTokens[1]);
    EXPECT_TRUE(recorder.events[1].mouseUpAppKitPoint);
}

TEST_F(SelectionEventObserverTest, KeyboardGesturesScreenshotsAndStop) {
    // Shift held over three arrows: one gesture, three selections, ended on release.
    for (int i = 0; i < 3; ++i) observer.handleEvent(key(EventType::keyDown, 124, EventFlag::shift));
    observer.handleEvent(key(EventType::flagsChanged, 56, 0));
    // Cmd-A with autorepeat: one gesture, ended by the A key's release.
    observer.handleEvent(key(EventType::keyDown, 0, EventFlag::command));
    observer.handleEvent(key(EventType::keyDown, 0, EventFlag::command, true));
    observer.handleEvent(key(EventType::keyUp, 0, EventFlag::command));
    settle();
    EXPECT_EQ(recorder.log,
              (QStringList{"began", "keyboard", "keyboard", "keyboard", "ended", "began", "keyboard", "ended"}));

    // After Cmd-Shift-4 the screenshot's drag is nobody's selection; Escape disarms.
    recorder = {};
    observer.handleEvent(key(EventType::keyDown, 21, EventFlag::command | EventFlag::shift));
    EXPECT_TRUE(observer.systemScreenshotMouseGestureArmed());
    observer.handleEvent(mouse(EventType::leftMouseDown, 0, 0));
    observer.handleEvent(mouse(EventType::leftMouseDragged, 50, 50));
    observer.handleEvent(mouse(EventType::leftMouseUp, 80, 80));
    settle();
    EXPECT_TRUE(recorder.log.isEmpty());
    EXPECT_FALSE(observer.systemScreenshotMouseGestureArmed());

    // A pending trigger goes before the next gesture's began; stop cancels a drag and drops triggers.
    observer.handleEvent(mouse(EventType::leftMouseDown, 0, 0));
    observer.handleEvent(mouse(EventType::leftMouseUp, 0, 0));
    observer.handleEvent(mouse(EventType::leftMouseDown, 0, 0));
    observer.handleEvent(mouse(EventType::leftMouseDragged, 30, 0));
    test::drainMain();
    EXPECT_EQ(recorder.log, (QStringList{"trigger click", "began"}));
    observer.handleEvent(mouse(EventType::leftMouseUp, 30, 0));
    test::drainMain();
    observer.handleEvent(mouse(EventType::leftMouseDown, 0, 0));
    observer.handleEvent(mouse(EventType::leftMouseDragged, 30, 0));
    observer.stop();
    settle();
    EXPECT_EQ(recorder.log, (QStringList{"trigger click", "began", "ended", "trigger drag", "began", "cancelled"}));
    EXPECT_EQ(observer.pendingTriggerCount(), 0);
}

class SelectionCaptureCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop().setMouseButtonDown(MouseButton::left, false);
        app = desktop().launch(u"com.example.editor"_qs, u"Editor"_qs);
        window = desktop().addWindow(app, CGRect(0, 0, 400, 300), u"Doc"_qs);
        field = desktop().addTextField(desktop().windowElement(window), CGRect(10, 10, 200, 20), u"alpha beta"_qs);
        desktop().focus(field);
        coordinator.onSnapshotUpdated = [this](const SelectionSnapshot& s) { updates << s; };
        coordinator.onSelectionGesture = [this](const SelectionGestureEvent& e) { phases << e; };
        coordinator.verifyWindowKey = [this] { return windowKey; };
        coordinator.startTracking(SelectionCaptureCoordinator::TrackingMode::full, true, spatial);
        coordinator.captureNow(windowKey);
    }
    void TearDown() override {
        coordinator.stopTracking();
        // Re-subscription reads still queued must not outlive this test's desktop.
        AXLiveTracker::readQueue().sync([] {});
        test::drainMain();
    }
    void select(qint64 location, qint64 length) {
        desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{location, length});
    }
    bool spatial = false;
    qint64 app = 0;
    quint32 window = 0;
    SimElementId field = 0;
    QString windowKey = u"Editor \u2014 Doc #100"_qs;
    SelectionCaptureCoordinator coordinator;
    QList<SelectionSnapshot> updates;
    QList<SelectionGestureEvent> phases;
};

TEST_F(SelectionCaptureCoordinatorTest, SnapshotsAreKeptPerWindowAndRepeatsCostNothing) {
    EXPECT_TRUE(updates.isEmpty()); // nothing selected yet
    select(6, 4);
    EXPECT_TRUE(coordinator.performImmediateCapture(windowKey, false, false, std::nullopt));
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].text, u"beta"_qs);
    EXPECT_EQ(updates[0].source, SelectionSource::ax);

    // The same text again without a token changes nothing; with a token it is a new snapshot.
    const QDateTime first = updates[0].timestamp;
    clock().advance(500ms); // one poll tick (no profile: every 0.8 s)
    clock().advance(400ms);
    EXPECT_EQ(updates.size(), 1);
    EXPECT_EQ(coordinator.latestSnapshot(windowKey)->timestamp, first);
    const auto token = SelectionGestureToken::make();
    coordinator.performImmediateCapture(windowKey, false, false, token);
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[1].selectionGestureToken, token);

    // A retitled window is the same window: one entry, under the new key.
    windowKey = u"Editor \u2014 Renamed #100"_qs;
    EXPECT_EQ(coordinator.latestSnapshot(windowKey)->text, u"beta"_qs);
    select(0, 5);
    clock().advance(800ms);
    EXPECT_EQ(coordinator.snapshots().size(), 1);
    EXPECT_EQ(coordinator.snapshots().value(windowKey).text, u"alpha"_qs);
    EXPECT_EQ(coordinator.snapshots().value(windowKey).source, SelectionSource::polling);

    // Another program in front: no capture without the clipboard; the poll stops too.
    desktop().launch(u"com.example.other"_qs, u"Other"_qs);
    EXPECT_FALSE(coordinator.performImmediateCapture(windowKey, false, false, std::nullopt));
    EXPECT_EQ(coordinator.pollingInterval(), SelectionCaptureCoordinator::defaultPollingInterval);
}

TEST_F(SelectionCaptureCoordinatorTest, AttachPollsByProfileAndNeverTracksItself) {
    const struct {
        QString bundleID;
        bool polls;
        double interval;
    } cases[] = {
        {u"com.apple.Terminal"_qs, true, 0.2},
        {u"com.apple.TextEdit"_qs, false, 0},
        {u"com.example.unknown"_qs, true, 0.8},
    };
    for (const auto& c : cases) {
        coordinator.attach(qint32(app), c.bundleID, u"App"_qs);
        EXPECT_EQ(coordinator.isPolling(), c.polls) << c.bundleID.toStdString();
        EXPECT_EQ(coordinator.pollingInterval(), c.interval) << c.bundleID.toStdString();
    }
    coordinator.attach(qint32(QCoreApplication::applicationPid()), std::nullopt, u"Ostrel"_qs);
    EXPECT_FALSE(coordinator.isPolling());
    EXPECT_EQ(coordinator.liveTracker().trackedPid(), 0);
    // Two programs without identifiers are not the same program.
    coordinator.attach(qint32(app), std::nullopt, u"Editor"_qs);
    EXPECT_EQ(coordinator.liveTracker().trackedPid(), qint32(app));
}

TEST_F(SelectionCaptureCoordinatorTest, MouseTriggersKeepTheirCooldownAndClicksNeverCapture) {
    select(0, 5);
    coordinator.selectionEventObserverDidDetect(SelectionTrigger::click, std::nullopt);
    EXPECT_TRUE(updates.isEmpty());
    coordinator.selectionEventObserverDidDetect(SelectionTrigger::drag, std::nullopt);
    ASSERT_EQ(updates.size(), 1);
    select(6, 4);
    clock().advance(200ms);
    coordinator.selectionEventObserverDidDetect(SelectionTrigger::doubleClick, std::nullopt);
    EXPECT_EQ(updates.size(), 1); // within 0.3 s of the last
    clock().advance(150ms);
    coordinator.selectionEventObserverDidDetect(SelectionTrigger::doubleClick, std::nullopt);
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[1].text, u"beta"_qs);
}

TEST_F(SelectionCaptureCoordinatorTest, KeyboardBurstCapturesOnceAfterTheQuietTime) {
    select(0, 1);
    for (int i = 0; i < 3; ++i) {
        coordinator.selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource::keyboardSelection,
                                                                    std::nullopt);
        select(0, i + 2);
        clock().advance(100ms);
    }
    EXPECT_TRUE(updates.isEmpty());
    clock().advance(100ms);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].text, u"alph"_qs);

    // A burst that fires after the user moved to another window of the program is dropped.
    coordinator.selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource::keyboardSelection, std::nullopt);
    select(0, 5);
    windowKey = u"Editor \u2014 Other #101"_qs;
    clock().advance(200ms);
    EXPECT_EQ(updates.size(), 1);
}

class SpatialCoordinatorTest : public SelectionCaptureCoordinatorTest {
protected:
    void SetUp() override {
        spatial = true;
        SelectionCaptureCoordinatorTest::SetUp();
    }
    void began(const SelectionGestureToken& t) {
        coordinator.selectionEventObserverDidObserve({t, Phase::began, std::nullopt});
    }
    void ended(const SelectionGestureToken& t) {
        coordinator.selectionEventObserverDidObserve({t, Phase::ended, std::nullopt});
    }
    QList<Phase> phaseList() const {
        QList<Phase> out;
        for (const auto& e : phases) out << e.phase;
        return out;
    }
};

TEST_F(SpatialCoordinatorTest, SuspensionsNestAndAKeyboardGestureEndedMeanwhileIsCapturedAtResume) {
    const auto token = SelectionGestureToken::make();
    began(token);
    select(0, 5);
    coordinator.selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource::keyboardSelection, token);
    const auto first = coordinator.beginEventDrivenCaptureSuspension();
    const auto second = coordinator.beginEventDrivenCaptureSuspension();
    ended(token);
    clock().advance(300ms);
    EXPECT_TRUE(updates.isEmpty());
    // A new gesture while suspended never reaches the owner.
    const auto hidden = SelectionGestureToken::make();
    began(hidden);
    ended(hidden);

    coordinator.endEventDrivenCaptureSuspension(first);
    EXPECT_TRUE(coordinator.eventDrivenCaptureSuspended());
    coordinator.endEventDrivenCaptureSuspension(first); // twice changes nothing
    EXPECT_TRUE(coordinator.eventDrivenCaptureSuspended());
    coordinator.endEventDrivenCaptureSuspension(second);
    EXPECT_FALSE(coordinator.eventDrivenCaptureSuspended());
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].selectionGestureToken, token);
    EXPECT_EQ(phaseList(), (QList<Phase>{Phase::began, Phase::ended}));
    for (const auto& e : phases) EXPECT_EQ(e.token, token);

    // A stop voids every token and cancels an open keyboard gesture once.
    const auto open = SelectionGestureToken::make();
    began(open);
    coordinator.selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource::keyboardSelection, open);
    const auto held = coordinator.beginEventDrivenCaptureSuspension();
    coordinator.stopTracking();
    EXPECT_FALSE(coordinator.eventDrivenCaptureSuspended());
    EXPECT_EQ(phases.last().token, open);
    EXPECT_EQ(phases.last().phase, Phase::cancelled);
    coordinator.startTracking(SelectionCaptureCoordinator::TrackingMode::full, true, true);
    const auto now = coordinator.beginEventDrivenCaptureSuspension();
    coordinator.endEventDrivenCaptureSuspension(held);
    EXPECT_TRUE(coordinator.eventDrivenCaptureSuspended());
    coordinator.endEventDrivenCaptureSuspension(now);
}

TEST_F(SpatialCoordinatorTest, AKeyboardGestureThatFindsNothingIsCancelledOnceAndTheOwnerCanCancel) {
    select(3, 0); // nothing selected
    const auto token = SelectionGestureToken::make();
    began(token);
    coordinator.selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource::keyboardSelection, token);
    clock().advance(400ms); // the burst, then the clipboard probe's settle
    ended(token);           // the observer's later end is swallowed
    EXPECT_EQ(phaseList(), (QList<Phase>{Phase::began, Phase::cancelled}));

    phases.clear();
    const auto other = SelectionGestureToken::make();
    began(other);
    EXPECT_TRUE(coordinator.cancelSelectionGesture(other));
    EXPECT_FALSE(coordinator.cancelSelectionGesture(other));
    select(0, 5);
    coordinator.selectionEventObserverDidDetect(SelectionTrigger::drag, other); // refused now
    test::drainMain();
    EXPECT_TRUE(updates.isEmpty());
    EXPECT_EQ(phaseList(), (QList<Phase>{Phase::began, Phase::cancelled}));
}

TEST_F(SelectionCaptureCoordinatorTest, SidebarNamesAreRecordedOnceAndNotWhenTooLong) {
    const SimElementId list = desktop().addElement(desktop().windowElement(window), u"AXOutline"_qs);
    const SimElementId row = desktop().addElement(list, u"AXRow"_qs);
    const SimElementId cell = desktop().addElement(row, u"AXCell"_qs);
    desktop().setAttribute(cell, AXNames::title, u"Cell"_qs);
    const SimElementId name = desktop().addElement(cell, u"AXStaticText"_qs);
    desktop().setAttribute(name, AXNames::value, u"Inbox"_qs);
    desktop().setAttribute(list, u"AXSelectedRows"_qs, AXValue(std::vector<AXValue>{AXValue(desktop().handle(row))}));
    desktop().focus(list);
    int changes = 0;
    coordinator.onSidebarSelectionChanged = [&](const std::optional<QString>&) { ++changes; };

    coordinator.liveTrackerDidChangeSelectedRows(qint32(app));
    coordinator.liveTrackerDidChangeSelectedRows(qint32(app));
    ASSERT_EQ(coordinator.sidebarItems().size(), 1);
    EXPECT_EQ(coordinator.sidebarItems()[0].name, u"Inbox"_qs);
    EXPECT_EQ(changes, 2);
    desktop().setAttribute(name, AXNames::value, QString(201, u'x'));
    coordinator.liveTrackerDidChangeSelectedRows(qint32(app));
    EXPECT_EQ(coordinator.sidebarItems().size(), 1);
}

} // namespace
} // namespace ostrel
