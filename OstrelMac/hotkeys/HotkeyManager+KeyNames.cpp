// Key-name tables and hotkey strings. Key codes are macOS virtual key codes: stored hotkeys
// depend on them.

#include "hotkeys/HotkeyManager.h"

#include "platform/InputEvents.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

#include <array>

namespace ostrel {

namespace {

const QHash<quint16, QString>& keyNames() {
    static const QHash<quint16, QString> names = [] {
        QHash<quint16, QString> n;
        const std::pair<quint16, const char*> table[] = {
            {0, "A"},       {1, "S"},       {2, "D"},      {3, "F"},      {4, "H"},      {5, "G"},        {6, "Z"},
            {7, "X"},       {8, "C"},       {9, "V"},      {11, "B"},     {12, "Q"},     {13, "W"},       {14, "E"},
            {15, "R"},      {16, "Y"},      {17, "T"},     {18, "1"},     {19, "2"},     {20, "3"},       {21, "4"},
            {22, "6"},      {23, "5"},      {24, "="},     {25, "9"},     {26, "7"},     {27, "-"},       {28, "8"},
            {29, "0"},      {30, "]"},      {31, "O"},     {32, "U"},     {33, "["},     {34, "I"},       {35, "P"},
            {36, "Return"}, {37, "L"},      {38, "J"},     {39, "'"},     {40, "K"},     {41, ";"},       {42, "\\"},
            {43, ","},      {44, "/"},      {45, "N"},     {46, "M"},     {47, "."},     {48, "Tab"},     {49, "Space"},
            {50, "`"},      {51, "Delete"}, {53, "Esc"},   {65, "Num."},  {67, "Num*"},  {69, "Num+"},    {71, "Clear"},
            {75, "Num/"},   {76, "Enter"},  {78, "Num-"},  {81, "Num="},  {82, "Num0"},  {83, "Num1"},    {84, "Num2"},
            {85, "Num3"},   {86, "Num4"},   {87, "Num5"},  {88, "Num6"},  {89, "Num7"},  {91, "Num8"},    {92, "Num9"},
            {96, "F5"},     {97, "F6"},     {98, "F7"},    {99, "F3"},    {100, "F8"},   {101, "F9"},     {103, "F11"},
            {109, "F10"},   {111, "F12"},   {114, "Help"}, {115, "Home"}, {116, "PgUp"}, {117, "FwdDel"}, {118, "F4"},
            {119, "End"},   {120, "F2"},    {121, "PgDn"}, {122, "F1"},   {123, "←"},    {124, "→"},      {125, "↓"},
            {126, "↑"},
        };
        for (const auto& [code, name] : table) n.insert(code, QString::fromUtf8(name));
        return n;
    }();
    return names;
}

struct ModifierEntry {
    const char* name;
    quint16 keyCode;
    quint64 flag;
};

constexpr std::array<ModifierEntry, 9> modifierTable{{
    {"L⌥", 58, EventFlag::alternate},
    {"R⌥", 61, EventFlag::alternate},
    {"L⌃", 59, EventFlag::control},
    {"R⌃", 62, EventFlag::control},
    {"L⌘", 55, EventFlag::command},
    {"R⌘", 54, EventFlag::command},
    {"L⇧", 56, EventFlag::shift},
    {"R⇧", 60, EventFlag::shift},
    {"⇪", 57, EventFlag::alphaShift},
}};

constexpr std::array<std::pair<quint64, const char*>, 4> glyphs{{
    {EventFlag::command, "⌘"},
    {EventFlag::control, "⌃"},
    {EventFlag::alternate, "⌥"},
    {EventFlag::shift, "⇧"},
}};

std::optional<quint16> modifierNameKeyCode(const QString& name) {
    for (const auto& entry : modifierTable)
        if (name == QString::fromUtf8(entry.name)) return entry.keyCode;
    return std::nullopt;
}

} // namespace

std::optional<QString> HotkeyManager::macKeyName(quint16 keyCode) {
    const auto it = keyNames().constFind(keyCode);
    if (it == keyNames().constEnd()) return std::nullopt;
    return *it;
}

std::optional<std::pair<QString, std::optional<quint16>>>
HotkeyManager::modifierKeyCode(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return std::pair{trimmed, modifierNameKeyCode(trimmed)};
}

QSet<quint16> HotkeyManager::hotkeyKeyCodes(const QString& hotkey, std::optional<quint16> keyCode) {
    QSet<quint16> codes;
    if (keyCode) codes.insert(*keyCode);
    const std::pair<const char*, std::array<quint16, 2>> pairs[] = {
        {"⌘", {54, 55}}, {"⌃", {59, 62}}, {"⌥", {58, 61}}, {"⇧", {56, 60}}};
    for (const auto& [glyph, keys] : pairs)
        if (hotkey.contains(QString::fromUtf8(glyph))) codes.unite({keys[0], keys[1]});
    const bool fn = hotkey == QStringLiteral("Fn");
    if (hotkey.startsWith(u'L') || hotkey.startsWith(u'R') || fn || hotkey == QStringLiteral("⇪"))
        if (const auto code = modifierNameKeyCode(hotkey)) codes.insert(*code);
    if (fn) codes.insert(HotkeyTapState::fnKeyCode);
    return codes;
}

std::optional<std::pair<QString, quint64>> HotkeyManager::modifierKey(quint16 keyCode) {
    for (const auto& entry : modifierTable)
        if (entry.keyCode == keyCode) return std::pair{QString::fromUtf8(entry.name), entry.flag};
    return std::nullopt;
}

const QSet<quint16>& HotkeyManager::modifierKeyCodes() {
    static const QSet<quint16> codes = [] {
        QSet<quint16> c;
        for (const auto& entry : modifierTable) c.insert(entry.keyCode);
        return c;
    }();
    return codes;
}

std::optional<QString> HotkeyManager::comboString(quint64 flags, quint16 keyCode) {
    const auto name = macKeyName(keyCode);
    if (!name) return std::nullopt;
    QString combo;
    for (const auto& [flag, glyph] : glyphs)
        if (flags & flag) {
            combo += QString::fromUtf8(glyph);
            combo += u' ';
        }
    combo += *name;
    return combo;
}

QString HotkeyManager::comboString(const InputEvent& event) {
    if (modifierKeyCodes().contains(event.keyCode)) return {};
    return comboString(event.flags, event.keyCode).value_or(QString());
}

std::optional<quint16> HotkeyManager::loneModifierKeyCode(const QString& hotkey) {
    if (hotkey == QStringLiteral("Fn")) return HotkeyTapState::fnKeyCode;
    return modifierNameKeyCode(hotkey);
}

double HotkeyManager::holdThresholdSeconds(const QString& hotkey) {
    // A lone modifier ("R⌥") holds its glyph in its name but is no combination.
    if (hotkey == QStringLiteral("Fn") || modifierNameKeyCode(hotkey)) return 0.5;
    for (const auto& [flag, glyph] : glyphs)
        if (hotkey.contains(QString::fromUtf8(glyph))) return 0.8;
    return 0.5;
}

std::optional<TapHotkey> HotkeyManager::comboKey(const QString& hotkey) {
    if (modifierNameKeyCode(hotkey)) return std::nullopt;
    QStringList parts = hotkey.split(u' ');
    const QString name = parts.takeLast();
    TapHotkey key;
    for (const QString& part : parts) {
        const auto glyph = std::find_if(glyphs.begin(), glyphs.end(),
                                        [&](const auto& g) { return part == QString::fromUtf8(g.second); });
        if (glyph == glyphs.end()) return std::nullopt;
        key.flags |= glyph->first;
    }
    const auto& names = keyNames();
    const auto found = std::find_if(names.begin(), names.end(), [&](const QString& n) { return n == name; });
    if (found == names.end()) return std::nullopt;
    key.keyCode = found.key();
    return key;
}

QList<TapHotkey> HotkeyManager::swallowableKeys(const HotkeySet& set) {
    QList<TapHotkey> keys;
    for (const QString& hotkey : {set.transcript, set.qa, set.prompt, set.screenshot, set.qaDestination})
        if (const auto key = comboKey(hotkey); key && !keys.contains(*key)) keys << *key;
    return keys;
}

} // namespace ostrel
