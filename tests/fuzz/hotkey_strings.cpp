// Hotkey strings of any content, as the settings store them: each names a lone modifier, a
// combination, a bare key or nothing; a combination found is written back the tap's way and
// reads as the same key, and a set of them gives each key to swallow once.
#include "FuzzInput.h"
#include "hotkeys/HotkeyManager.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList strings = QString::fromUtf8(fuzz::view(data, size)).split(QLatin1Char('\n'));
    for (const QString& hotkey : strings) {
        const double hold = HotkeyManager::holdThresholdSeconds(hotkey);
        fuzz::check(hold == 0.5 || hold == 0.8, "a hold threshold that is neither");
        HotkeyManager::hotkeyKeyCodes(hotkey, std::nullopt);
        if (const auto parsed = HotkeyManager::modifierKeyCode(hotkey))
            fuzz::check(!parsed->first.isEmpty() && parsed->first == parsed->first.trimmed(), "an untrimmed modifier");
        if (const auto key = HotkeyManager::comboKey(hotkey)) {
            const std::optional<QString> written = HotkeyManager::comboString(key->flags, key->keyCode);
            fuzz::check(written.has_value(), "a key found that has no name");
            fuzz::check(HotkeyManager::comboKey(*written) == key, "a combination written back reads otherwise");
        }
    }
    HotkeySet set;
    set.transcript = strings.value(0);
    set.qa = strings.value(1);
    set.prompt = strings.value(2);
    set.screenshot = strings.value(3);
    set.qaDestination = strings.value(4);
    const QList<TapHotkey> keys = HotkeyManager::swallowableKeys(set);
    for (qsizetype i = 0; i < keys.size(); ++i)
        fuzz::check(!keys.mid(i + 1).contains(keys[i]), "a key to swallow listed twice");
    return 0;
}
