// The hotkey recorder: the strings its key events give, cancelling, and that one recording at a
// time keeps the global hotkeys quiet.

#include "UiTestSupport.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Platform.h"
#include "ui/settings/HotkeyRow.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

InputEvent event(EventType type, quint16 code, quint64 held) {
    InputEvent e;
    e.type = type;
    e.keyCode = code;
    e.flags = held;
    return e;
}
InputEvent keyDown(quint16 code, quint64 held = 0) { return event(EventType::keyDown, code, held); }
InputEvent flags(quint16 code, quint64 held) { return event(EventType::flagsChanged, code, held); }

class HotkeyRowTest : public ::testing::Test {
protected:
    std::unique_ptr<HotkeyRow> makeRow(const QString& value = u"⌥ 1"_s) {
        return std::make_unique<HotkeyRow>(u"Quick Q&A"_s, u"Ask"_s, value, u"⌥ 1"_s, *hotkeys,
                                           Platform::shared().inputEvents());
    }
    std::shared_ptr<HotkeyManager> hotkeys = std::make_shared<HotkeyManager>(&UserDefaults::standard());
};

TEST_F(HotkeyRowTest, RecordsCombinationsLoneModifiersAndTheFunctionKey) {
    using EF = std::vector<InputEvent>;
    const quint64 opt = EventFlag::alternate, cmd = EventFlag::command, shift = EventFlag::shift;
    const std::vector<std::pair<EF, QString>> cases{
        {{keyDown(18, opt)}, u"⌥ 1"_s},
        // Command comes first whatever was pressed first.
        {{flags(56, shift), flags(55, shift | cmd), keyDown(40, shift | cmd)}, u"⌘ ⇧ K"_s},
        {{keyDown(36)}, u"Return"_s},
        {{keyDown(48)}, u"Tab"_s},
        {{keyDown(49)}, u"Space"_s},
        {{keyDown(51)}, u"Delete"_s},
        {{flags(61, opt), flags(61, 0)}, u"R⌥"_s},
        {{flags(59, EventFlag::control), flags(59, 0)}, u"L⌃"_s},
        // The last one pressed is recorded at the first release.
        {{flags(58, opt), flags(55, opt | cmd), flags(58, cmd)}, u"L⌘"_s},
        {{flags(63, EventFlag::secondaryFn)}, u"Fn"_s},
        // Caps lock's flag follows the lock: the press that switches it off records it.
        {{flags(57, EventFlag::alphaShift), flags(57, 0)}, u"⇪"_s},
    };
    for (const auto& [events, expected] : cases) {
        auto row = makeRow();
        row->toggleRecording();
        for (const InputEvent& e : events) {
            const bool consumed = e.type == EventType::keyDown ? row->handleKeyDown(e) : row->handleFlagsChanged(e);
            EXPECT_EQ(consumed, e.type == EventType::keyDown);
        }
        EXPECT_EQ(row->binding(), expected);
        EXPECT_FALSE(row->isRecording()) << expected.toStdString();
        EXPECT_FALSE(hotkeys->isSettingHotkey());
    }
}

TEST_F(HotkeyRowTest, EscapeAndUnnamedKeysLeaveTheHotkeyAsItWas) {
    auto row = makeRow(u"R⌥"_s);
    QStringList written;
    QObject::connect(row.get(), &HotkeyRow::bindingChanged, [&](const QString& v) { written.append(v); });
    row->toggleRecording();
    EXPECT_TRUE(hotkeys->isSettingHotkey());
    // F13 and the ISO section key have no name: consumed, and the recording goes on.
    EXPECT_TRUE(row->handleKeyDown(keyDown(105)));
    EXPECT_TRUE(row->handleKeyDown(keyDown(10)));
    EXPECT_TRUE(row->isRecording());
    EXPECT_TRUE(row->handleKeyDown(keyDown(HotkeyRow::escapeKeyCode, EventFlag::command | EventFlag::shift)));
    EXPECT_FALSE(row->isRecording());
    EXPECT_FALSE(hotkeys->isSettingHotkey());
    EXPECT_EQ(row->binding(), "R⌥");
    // A second click ends a recording unchanged too.
    row->toggleRecording();
    row->toggleRecording();
    EXPECT_EQ(row->binding(), "R⌥");
    EXPECT_TRUE(written.isEmpty());
    // Clearing writes the empty string; the face then reads "Not set" and the clear button goes.
    row->clear();
    EXPECT_EQ(written, QStringList{QString()});
    EXPECT_EQ(row->hotkeyButton()->text(), "Not set");
    EXPECT_TRUE(row->clearButton()->isHidden());
}

TEST_F(HotkeyRowTest, TheFaceReadsInTheInterfaceLanguage) {
    // The keys' names follow the language; "Not set" is the same in every one.
    Loc::shared().language = Loc::kChinese;
    auto row = makeRow(QString());
    EXPECT_EQ(row->hotkeyButton()->text(), "Not set");
    row->setBinding(u"R⌥"_s);
    EXPECT_EQ(row->hotkeyButton()->text(), u"右 Alt"_s);
    Loc::shared().language = Loc::kEnglish;
    row->setBinding(QString());
    EXPECT_EQ(row->hotkeyButton()->text(), "Not set");
}

TEST_F(HotkeyRowTest, OneRecordingAtATimeAndHidingEndsIt) {
    HotkeyRow* first = makeRow().release();
    test::HostedView host(first, {480, 80});
    auto second = makeRow();
    first->toggleRecording();
    EXPECT_TRUE(first->clearButton()->isHidden());
    second->toggleRecording();
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording());
    EXPECT_TRUE(hotkeys->isSettingHotkey());
    // The first row's events no longer record anything.
    EXPECT_FALSE(first->handleKeyDown(keyDown(18, EventFlag::alternate)));
    second->stopRecording();
    EXPECT_FALSE(hotkeys->isSettingHotkey());

    first->toggleRecording();
    first->hide();
    EXPECT_FALSE(first->isRecording());
    EXPECT_FALSE(hotkeys->isSettingHotkey());
    EXPECT_EQ(first->binding(), "⌥ 1");
}

} // namespace
} // namespace ostrel
