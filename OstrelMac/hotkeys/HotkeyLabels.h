#pragma once
// How a stored hotkey string is shown. The strings keep the glyphs they are stored with
// ("R⌥", "⌥ 1"); what the user reads are the names a PC keyboard prints: "Right Alt", "Alt+1",
// "Ctrl+Shift+Space", with the left/right side where a lone modifier names one.

#include <QString>

#include <optional>

namespace ostrel {

class Loc;

// `hotkey` as shown in the interface language of `loc` (Loc::shared() when null), or in the
// language `languageCode` names. A string that names no key is shown as it is stored.
QString hotkeyLabel(const QString& hotkey, const Loc* loc = nullptr,
                    const std::optional<QString>& languageCode = std::nullopt);

// One key of a hotkey as a keycap shows it: the Mac glyph "⌥" → "Alt", "⌘" → "Super",
// "Return" → "Enter", "Delete" → "Backspace"; other names unchanged.
QString keyCapLabel(const QString& key, const Loc* loc = nullptr,
                    const std::optional<QString>& languageCode = std::nullopt);

} // namespace ostrel
