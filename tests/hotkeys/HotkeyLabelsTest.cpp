#include "hotkeys/HotkeyLabels.h"

#include "HotkeyTestSupport.h"
#include "foundation/Loc.h"

namespace ostrel::test {
namespace {

const std::optional<QString> english = QStringLiteral("en");
const std::optional<QString> chinese = QStringLiteral("zh-Hans");

TEST(HotkeyLabels, EveryStoredFormIsShownWithPCKeyNamesInBothLanguages) {
    struct Case {
        const char* stored;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        // Lone modifiers, with their side.
        {"L⌃", "Left Ctrl", "左 Ctrl"},
        {"R⌃", "Right Ctrl", "右 Ctrl"},
        {"L⌥", "Left Alt", "左 Alt"},
        {"R⌥", "Right Alt", "右 Alt"},
        {"L⌘", "Left Super", "左 Super"},
        {"R⌘", "Right Super", "右 Super"},
        {"L⇧", "Left Shift", "左 Shift"},
        {"R⇧", "Right Shift", "右 Shift"},
        {"⇪", "Caps Lock", "Caps Lock"},
        {"Fn", "Fn", "Fn"},
        // Combinations: the modifiers in a PC shortcut's order, whatever order they are stored in.
        {"⌥ 1", "Alt+1", "Alt+1"},
        {"⌥ 2", "Alt+2", "Alt+2"},
        {"⌘ ⇧ Space", "Shift+Super+Space", "Shift+Super+空格"},
        {"⌘ ⌃ ⌥ ⇧ A", "Ctrl+Alt+Shift+Super+A", "Ctrl+Alt+Shift+Super+A"},
        {"⌃ Return", "Ctrl+Enter", "Ctrl+Enter"},
        {"⌥ Space", "Alt+Space", "Alt+空格"},
        // Bare keys, under the names a PC keyboard prints.
        {"F5", "F5", "F5"},
        {"Delete", "Backspace", "Backspace"},
        {"FwdDel", "Delete", "Delete"},
        {"Return", "Enter", "Enter"},
        {"Enter", "Num Enter", "Num Enter"},
        {"PgUp", "Page Up", "Page Up"},
        {"PgDn", "Page Down", "Page Down"},
        {"Esc", "Esc", "Esc"},
        {"←", "←", "←"},
        {"Num5", "Num5", "Num5"},
        // What this program never writes is shown as stored.
        {"", "", ""},
        {"Right Click", "Right Click", "Right Click"},
        {"⌥ ⌥ 1", "⌥ ⌥ 1", "⌥ ⌥ 1"},
        {"X⌥", "X⌥", "X⌥"},
    };
    for (const Case& c : cases) {
        const QString stored = QString::fromUtf8(c.stored);
        EXPECT_EQ(hotkeyLabel(stored, nullptr, english), QString::fromUtf8(c.english)) << c.stored;
        EXPECT_EQ(hotkeyLabel(stored, nullptr, chinese), QString::fromUtf8(c.chinese)) << c.stored;
    }
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(hotkeyLabel(QStringLiteral("R⌃")), QStringLiteral("右 Ctrl")) << "the interface language";
    Loc::shared().language = Loc::kEnglish;
    EXPECT_EQ(hotkeyLabel(QStringLiteral("R⌃")), QStringLiteral("Right Ctrl"));
}

TEST(HotkeyLabels, NoKeyTheRecorderCanWriteShowsAMacGlyph) {
    QStringList stored;
    for (int code = 0; code < 128; ++code) {
        if (const auto modifier = HotkeyManager::modifierKey(quint16(code))) stored << modifier->first;
        for (quint64 flags :
             {quint64(0), EventFlag::command | EventFlag::control | EventFlag::alternate | EventFlag::shift})
            if (const auto combo = HotkeyManager::comboString(flags, quint16(code))) stored << *combo;
    }
    ASSERT_EQ(stored.size(), 9 + 2 * 92);
    for (const QString& s : stored)
        for (const auto& language : {english, chinese}) {
            const QString shown = hotkeyLabel(s, nullptr, language);
            for (const char* glyph : {"⌘", "⌥", "⌃", "⇧", "⇪"})
                EXPECT_FALSE(shown.contains(QString::fromUtf8(glyph)))
                    << s.toStdString() << " → " << shown.toStdString();
        }
}

} // namespace
} // namespace ostrel::test
