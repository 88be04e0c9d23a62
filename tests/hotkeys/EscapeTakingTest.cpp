// Escape is taken from the other programs exactly while a press of it would be acted on, on a
// simulated desktop that, like X11, can take away only the keys its tap grabbed.

#include "HotkeyTestSupport.h"

#include <QScopeGuard>

namespace ostrel::test {
namespace {

class EscapeTaking : public HotkeyTest {
protected:
    static constexpr quint16 rightControl = 62;
    static constexpr quint16 escape = 53;

    void SetUp() override {
        HotkeyTest::SetUp();
        UserDefaults::standard().setString(HotkeyManager::transcriptKey, QStringLiteral("R⌃"));
        desktop->setTapsSwallowOnlyGrabbedKeys(true);
        desktop->clearEffects();
    }
    void TearDown() override {
        HotkeyTest::TearDown();
        desktop->setTapsSwallowOnlyGrabbedKeys(false);
    }
    bool modifier(quint16 keyCode, bool down) {
        const bool swallowed = desktop->userModifier(keyCode, down);
        drainMain();
        return swallowed;
    }
    bool taken() {
        const QList<quint16> keys = desktop->tapKeysTakenInAnyState();
        EXPECT_TRUE(keys.isEmpty() || keys == QList<quint16>{escape}) << keys.size();
        return !keys.isEmpty();
    }
    // A press and release of Escape; answers what the focused program got of it ("passed" for
    // each half that reached it).
    QStringList pressEscape(quint64 flags = 0) {
        desktop->clearEffects();
        key(EventType::keyDown, escape, flags);
        key(EventType::keyUp, escape, flags);
        QStringList fates;
        for (const QString& line : desktop->effects())
            if (line.startsWith(QStringLiteral("user key 53 "))) fates << line.section(QLatin1Char(' '), 4);
        return fates;
    }
};

TEST_F(EscapeTaking, EscapeIsTheProgramsOwnOnlyWhileATurnWouldActOnIt) {
    makeManager();
    const QStringList reachedIt{"passed", "passed"}, swallowed{"swallowed", "swallowed"};
    EXPECT_FALSE(taken());
    EXPECT_EQ(pressEscape(), reachedIt);

    // A start on its way takes Escape before the main queue has run it (the lone modifier
    // itself is never taken).
    recording->calls.clear();
    EXPECT_FALSE(desktop->userModifier(rightControl, true));
    EXPECT_TRUE(taken());
    drainMain();
    ASSERT_TRUE(recording->recording);
    // The cancel swallows both halves, with any modifier held; Escape goes back once it is done.
    EXPECT_EQ(pressEscape(EventFlag::shift | EventFlag::control), swallowed);
    EXPECT_EQ(recording->calls, (QStringList{"start 0", "cancel"}));
    EXPECT_FALSE(taken());
    modifier(rightControl, false);
    EXPECT_EQ(pressEscape(), reachedIt);

    // A recording keeps it across a replaced tap, and gives it up while a hotkey is being set
    // and while a region selection is on screen (which Escape ends).
    modifier(rightControl, true);
    manager->installEventTap(QStringLiteral("accessibility_recheck"));
    ASSERT_TRUE(waitForAction("installed", 2));
    EXPECT_TRUE(taken());
    manager->setSettingHotkey(true);
    EXPECT_FALSE(taken());
    manager->setSettingHotkey(false);
    manager->setActiveScreenshotSelectionCount(1);
    EXPECT_FALSE(taken());
    EXPECT_EQ(pressEscape(), reachedIt);
    EXPECT_TRUE(recording->recording);
    manager->setActiveScreenshotSelectionCount(0);
    EXPECT_TRUE(taken());
    advance(0.6);
    modifier(rightControl, false);
    EXPECT_FALSE(recording->recording);

    // A processing turn: the tap cancels it (the program's own windows would not see this
    // Escape either).
    recording->setProcessing(true);
    EXPECT_TRUE(taken());
    EXPECT_EQ(pressEscape(), swallowed);
    EXPECT_EQ(recording->calls.last(), "cancelProcessing");
    EXPECT_FALSE(taken());

    // An open island expansion: Escape closes it.
    QList<quint64> closed;
    manager->setIslandPanelCloser([&](quint64 generation) { closed << generation; });
    manager->updateIslandPanelState(true, 7);
    EXPECT_TRUE(taken());
    EXPECT_EQ(pressEscape(), swallowed);
    EXPECT_EQ(closed, QList<quint64>{7});
    manager->updateIslandPanelState(false, 7);
    EXPECT_FALSE(taken());
    EXPECT_EQ(pressEscape(), reachedIt);
    for (const QJsonObject& r : log.records())
        EXPECT_FALSE(r.value("action") == "swallow_unavailable" && r.value("key_code").toInt() == escape);
}

// A turn about to end runs first an Escape the tap took that the GUI thread has not reached,
// so the Escape ends the turn instead of arriving after it; the queued run then does nothing.
TEST_F(EscapeTaking, AnEscapeTakenBeforeATurnsEndIsRunBeforeIt) {
    makeManager();
    recording->setProcessing(true);
    recording->calls.clear();
    EXPECT_TRUE(desktop->userKey(EventType::keyDown, escape, 0, false));
    EXPECT_TRUE(recording->calls.isEmpty()); // posted, not yet run
    manager->runTakenEscapes();
    EXPECT_EQ(recording->calls, QStringList{"cancelProcessing"});
    drainMain();
    manager->runTakenEscapes();
    EXPECT_EQ(recording->calls, QStringList{"cancelProcessing"});
    desktop->userKey(EventType::keyUp, escape, 0, false);
    drainMain();

    // Each later Escape is its own: one taken after that run is run once more.
    recording->setProcessing(true);
    EXPECT_EQ(pressEscape(), (QStringList{"swallowed", "swallowed"}));
    EXPECT_EQ(recording->calls, (QStringList{"cancelProcessing", "cancelProcessing"}));
}

// Monitors that read every key, as X11's raw events, hear the Escape the tap's grab takes, and
// before the tap has claimed it: each cancel is recorded once, by the route that took the key.
TEST_F(EscapeTaking, AnEscapeIsRecordedOnceByTheRouteThatTookIt) {
    desktop->setMonitorsReadRawKeys(true);
    const auto cooked = qScopeGuard([this] { desktop->setMonitorsReadRawKeys(false); });
    makeManager();
    const auto cancels = [&] {
        QList<QJsonObject> found;
        for (const QJsonObject& r : log.records())
            if (r.value("action") == "escape_cancel_executed") found << r;
        return found;
    };
    struct Case {
        const char* name;
        bool tapRunning;
        const char* route;
    } cases[] = {{"grabbed by the tap", true, "cg_event_tap"}, {"no tap", false, "nsevent_fallback"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = cancels().size();
        recording->calls.clear();
        modifier(rightControl, true);
        ASSERT_TRUE(recording->recording);
        // The recording goes on past its tap; the monitors are then all that hear Escape.
        if (!c.tapRunning) manager->teardownEventTap(QStringLiteral("test"));
        pressEscape();
        EXPECT_EQ(recording->calls, (QStringList{"start 0", "cancel"}));
        const QList<QJsonObject> now = cancels().mid(before);
        ASSERT_EQ(now.size(), 1);
        EXPECT_EQ(now[0].value("cancel_route").toString(), c.route);
        EXPECT_EQ(now[0].value("outcome").toString(), "active_recording");
        modifier(rightControl, false);
    }
}

} // namespace
} // namespace ostrel::test
