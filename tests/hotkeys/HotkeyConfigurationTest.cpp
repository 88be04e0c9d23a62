#include "HotkeyTestSupport.h"

namespace ostrel::test {
namespace {

TEST(HotkeyKeyNames, TableGivesTheNamesOfMacVirtualKeyCodes) {
    const std::pair<quint16, std::optional<QString>> cases[] = {
        {0, "A"},
        {10, std::nullopt},
        {18, "1"},
        {22, "6"},
        {23, "5"},
        {42, "\\"},
        {49, "Space"},
        {50, "`"},
        {52, std::nullopt},
        {53, "Esc"},
        {54, std::nullopt},
        {63, std::nullopt},
        {65, "Num."},
        {76, "Enter"},
        {96, "F5"},
        {99, "F3"},
        {111, "F12"},
        {117, "FwdDel"},
        {122, "F1"},
        {123, "←"},
        {126, "↑"},
        {127, std::nullopt},
        {0xFFFF, std::nullopt},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(HotkeyManager::macKeyName(code), name) << code;
    int named = 0;
    for (int code = 0; code <= 0xFFFF; ++code) named += HotkeyManager::macKeyName(quint16(code)).has_value();
    EXPECT_EQ(named, 92);
}

TEST(HotkeyKeyNames, ComboStringsFollowTheGlyphOrderAndNeedANamedKey) {
    using namespace EventFlag;
    struct Case {
        quint64 flags;
        quint16 key;
        std::optional<QString> combo;
    };
    const Case cases[] = {
        {alternate, 18, "⌥ 1"},
        {alternate | shift, 18, "⌥ ⇧ 1"}, // does not match a stored "⌥ 1"
        {shift | command, 49, "⌘ ⇧ Space"},
        {shift | alternate | control | command, 0, "⌘ ⌃ ⌥ ⇧ A"},
        {0, 96, "F5"},
        {alphaShift | secondaryFn | leftAlternate, 96, "F5"}, // caps lock and Fn never appear
        {command, 10, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HotkeyManager::comboString(c.flags, c.key), c.combo) << c.key;

    InputEvent event;
    event.flags = alternate;
    event.keyCode = 18;
    EXPECT_EQ(HotkeyManager::comboString(event), "⌥ 1");
    event.keyCode = 10; // no name
    EXPECT_EQ(HotkeyManager::comboString(event), "");
    event.keyCode = 58; // a modifier key itself
    EXPECT_EQ(HotkeyManager::comboString(event), "");
}

TEST(HotkeyKeyNames, ModifierNamesAndHeldKeyCodes) {
    using Pair = std::pair<QString, std::optional<quint16>>;
    EXPECT_EQ(HotkeyManager::modifierKeyCode(QString(" \tL⌃\n")), Pair("L⌃", 59));
    EXPECT_EQ(HotkeyManager::modifierKeyCode(QString("⌥ 1")), Pair("⌥ 1", std::nullopt));
    EXPECT_EQ(HotkeyManager::modifierKeyCode(QString("   ")), std::nullopt);
    EXPECT_EQ(HotkeyManager::modifierKeyCode(std::nullopt), std::nullopt);

    const std::tuple<QString, std::optional<quint16>, QSet<quint16>> cases[] = {
        {"⌥ 1", 18, {18, 58, 61}},
        {"⌘ ⇧ Space", 49, {49, 54, 55, 56, 60}},
        {"Fn", std::nullopt, {63}},
        {"L⌃", std::nullopt, {59, 62}},
        {"R⌘", std::nullopt, {54, 55}},
        {"⇪", std::nullopt, {57}},
        {"F5", 96, {96}},
        {"F5", std::nullopt, {}},
    };
    for (const auto& [hotkey, code, expected] : cases)
        EXPECT_EQ(HotkeyManager::hotkeyKeyCodes(hotkey, code), expected) << hotkey.toStdString();

    EXPECT_EQ(HotkeyManager::holdThresholdSeconds("Fn"), 0.5);
    EXPECT_EQ(HotkeyManager::holdThresholdSeconds("R⌥"), 0.5);
    EXPECT_EQ(HotkeyManager::holdThresholdSeconds("⇪"), 0.5);
    EXPECT_EQ(HotkeyManager::holdThresholdSeconds("F5"), 0.5);
    EXPECT_EQ(HotkeyManager::holdThresholdSeconds("⌥ 1"), 0.8);
}

TEST_F(HotkeyTest, WithoutSettingsTheDefaultsApplyAndNothingIsWritten) {
    UserDefaults::standard().removeObject(HotkeyManager::transcriptKey);
    auto& m = makeManager();
    // Right Ctrl, which the X11 key tap sees, where Fn rarely reaches it.
    EXPECT_EQ(m.transcriptHotkey.get(), "R⌃");
    EXPECT_EQ(m.qaHotkey.get(), "⌥ 1");
    EXPECT_EQ(m.promptHotkey.get(), "⌥ 2");
    EXPECT_EQ(m.screenshotHotkey.get(), "R⌥");
    EXPECT_EQ(m.qaDestinationHotkey.get(), "L⌃");
    EXPECT_EQ(m.recordingHotkeys(), (QSet<QString>{"R⌃", "⌥ 1", "⌥ 2"}));
    EXPECT_TRUE(UserDefaults::standard().dictionaryRepresentation().isEmpty());
    EXPECT_EQ(m.hotkey(std::nullopt), "");
    EXPECT_EQ(m.hotkey(RecordingMode::prompt), "⌥ 2");
}

TEST_F(HotkeyTest, AFreshInstallDictatesWithRightCtrlAndAStoredChoiceIsKept) {
    UserDefaults::standard().removeObject(HotkeyManager::transcriptKey);
    makeManager();
    auto rightCtrl = [&](bool down) { return key(EventType::flagsChanged, 62, down ? EventFlag::control : 0); };
    rightCtrl(true);
    EXPECT_EQ(recording->calls, QStringList{"start 0"});
    advance(1);
    rightCtrl(false);
    EXPECT_EQ(recording->calls, (QStringList{"start 0", "stop"}));
    EXPECT_FALSE(fn(true)) << "Fn is no hotkey of a fresh install";
    fn(false);
    EXPECT_EQ(recording->calls.size(), 2);
    EXPECT_TRUE(UserDefaults::standard().dictionaryRepresentation().isEmpty()) << "the default is not written";
    stopManager();

    // Someone who chose Fn (or anything else) keeps it.
    UserDefaults::standard().setString(HotkeyManager::transcriptKey, "Fn");
    auto& kept = makeManager();
    EXPECT_EQ(kept.transcriptHotkey.get(), "Fn");
    rightCtrl(true);
    rightCtrl(false);
    EXPECT_TRUE(recording->calls.isEmpty());
}

TEST_F(HotkeyTest, OldScreenshotHotkeysMigrateAtStart) {
    for (const QString old : {"⌥ S", "Right Click"}) {
        UserDefaults::standard().setString(HotkeyManager::screenshotKey, old);
        auto& m = makeManager(false);
        EXPECT_EQ(m.screenshotHotkey.get(), old);
        const auto installedBefore = actions().count("installed");
        m.start();
        EXPECT_TRUE(waitForAction("installed", installedBefore + 1));
        EXPECT_EQ(UserDefaults::standard().stringForKey(HotkeyManager::screenshotKey), "R⌥");
        EXPECT_EQ(m.screenshotHotkey.get(), "R⌥");
        stopManager(); // before the next manager replaces this one
    }
}

TEST_F(HotkeyTest, AnEmptyStoredHotkeyIsOffAndNeverMatches) {
    UserDefaults::standard().setString(HotkeyManager::transcriptKey, "");
    auto& m = makeManager();
    EXPECT_EQ(m.recordingHotkeys(), (QSet<QString>{"⌥ 1", "⌥ 2"}));
    EXPECT_FALSE(fn(true));
    EXPECT_FALSE(fn(false));
    EXPECT_TRUE(recording->calls.isEmpty());
}

TEST(HotkeyKeyNames, ComboKeysAreTheCombinationsAndBareKeysOnly) {
    using namespace EventFlag;
    const std::pair<QString, std::optional<TapHotkey>> cases[] = {
        {"⌥ 1", TapHotkey{18, alternate}},
        {"⌘ ⌃ ⌥ ⇧ A", TapHotkey{0, command | control | alternate | shift}},
        {"⌘ ⇧ Space", TapHotkey{49, command | shift}},
        {"F5", TapHotkey{96, 0}},
        {"R⌥", std::nullopt}, // a lone modifier
        {"⇪", std::nullopt},
        {"Fn", std::nullopt},
        {"", std::nullopt},
        {"⌥ Nope", std::nullopt},
        {"x 1", std::nullopt},
    };
    for (const auto& [hotkey, key] : cases) EXPECT_EQ(HotkeyManager::comboKey(hotkey), key) << hotkey.toStdString();
}

TEST_F(HotkeyTest, TheTapIsToldWhichHotkeysItMaySwallowAndHearsOfEveryChange) {
    using namespace EventFlag;
    makeManager();
    // The defaults: Fn, ⌥ 1, ⌥ 2, R⌥, L⌃; the lone modifiers are never taken away.
    EXPECT_EQ(desktop->tapSwallowableKeys(), (QList<TapHotkey>{{18, alternate}, {19, alternate}}));
    UserDefaults::standard().setString(HotkeyManager::screenshotKey, "⌃ ⇧ K");
    UserDefaults::standard().setString(HotkeyManager::promptKey, "⌥ 1"); // the same key once
    drainMain();
    EXPECT_EQ(desktop->tapSwallowableKeys(), (QList<TapHotkey>{{18, alternate}, {40, control | shift}}));
    // A replaced tap starts with the current ones.
    manager->installEventTap("accessibility_recheck");
    ASSERT_TRUE(waitForAction("installed", 2));
    EXPECT_EQ(desktop->tapSwallowableKeys(), (QList<TapHotkey>{{18, alternate}, {40, control | shift}}));
    // While a new hotkey is being set, every key reaches the program it is typed into.
    manager->setSettingHotkey(true);
    EXPECT_TRUE(desktop->tapSwallowableKeys().isEmpty());
    manager->setSettingHotkey(false);
    EXPECT_EQ(desktop->tapSwallowableKeys(), (QList<TapHotkey>{{18, alternate}, {40, control | shift}}));
}

TEST_F(HotkeyTest, WhereOnlyGrabbedKeysCanBeSwallowedTheRestIsNotedOnceAndStillActedOn) {
    desktop->setTapsSwallowOnlyGrabbedKeys(true);
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 18, EventFlag::alternate)); // ⌥ 1, grabbed
    EXPECT_TRUE(key(EventType::keyUp, 18, EventFlag::alternate));
    EXPECT_EQ(recording->calls.value(0), "start 1");
    recording->set(false, std::nullopt);
    EXPECT_TRUE(actions().filter("swallow_unavailable").isEmpty());
    // Fn is a lone modifier: asked to be swallowed, it reaches the focused program all the same.
    for (int press = 0; press < 2; ++press) {
        EXPECT_FALSE(fn(true));
        EXPECT_FALSE(fn(false));
    }
    EXPECT_EQ(recording->calls.value(1), "start 0");
    EXPECT_EQ(actions().filter("swallow_unavailable").size(), 1);
    EXPECT_EQ(record("swallow_unavailable").value("key_code").toInt(), 63);
}

TEST_F(HotkeyTest, ASettingsChangeSwapsTheSnapshotTheTapMatchesAgainst) {
    auto& m = makeManager();
    const auto before = m.hotkeySnapshot();
    int pulses = 0;
    QObject context;
    m.transcriptHotkey.subscribe(&context, [&](const QString&) { ++pulses; });

    UserDefaults::standard().setString(HotkeyManager::transcriptKey, "F5");
    drainMain();
    EXPECT_EQ(m.transcriptHotkey.get(), "F5");
    EXPECT_EQ(pulses, 1);
    EXPECT_EQ(before->transcript, "Fn"); // a snapshot already handed out never changes
    EXPECT_EQ(m.hotkeySnapshot()->transcript, "F5");

    EXPECT_FALSE(fn(true)); // the old hotkey no longer matches
    EXPECT_TRUE(key(EventType::keyDown, 96));
    EXPECT_EQ(recording->calls, QStringList{"start 0"});
}

} // namespace
} // namespace ostrel::test
