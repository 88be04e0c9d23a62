#include "hotkeys/HotkeyLabels.h"

#include "foundation/Loc.h"

#include <QStringList>

#include <array>
#include <utility>

namespace ostrel {

namespace {

struct Translator {
    const Loc& loc;
    const std::optional<QString>& code;
    QString operator()(const char* key) const {
        const QString k = QString::fromLatin1(key);
        return code ? loc.t(k, code) : loc.t(k);
    }
};

// The modifier glyphs in the order a PC shortcut names them (Ctrl+Alt+Shift+Super).
constexpr std::array<std::pair<const char*, const char*>, 4> modifierOrder{{
    {"⌃", "Ctrl"},
    {"⌥", "Alt"},
    {"⇧", "Shift"},
    {"⌘", "Super"},
}};

std::optional<QString> modifierName(const QString& glyph) {
    for (const auto& [g, name] : modifierOrder)
        if (glyph == QString::fromUtf8(g)) return QString::fromLatin1(name);
    return std::nullopt;
}

QString keyName(const QString& key, const Translator& tr) {
    if (const auto modifier = modifierName(key)) return *modifier;
    // The Mac names of keys a PC keyboard labels otherwise.
    if (key == u"Return") return QStringLiteral("Enter");
    if (key == u"Enter") return QStringLiteral("Num Enter"); // the keypad's
    if (key == u"Delete") return QStringLiteral("Backspace");
    if (key == u"FwdDel") return QStringLiteral("Delete");
    if (key == u"PgUp") return QStringLiteral("Page Up");
    if (key == u"PgDn") return QStringLiteral("Page Down");
    if (key == u"Space") return tr("keys.space");
    if (key == u"⇪") return QStringLiteral("Caps Lock");
    if (key == u"Fn" || key == u"fn") return QStringLiteral("Fn");
    return key;
}

} // namespace

QString keyCapLabel(const QString& key, const Loc* loc, const std::optional<QString>& languageCode) {
    return keyName(key, Translator{loc ? *loc : Loc::shared(), languageCode});
}

QString hotkeyLabel(const QString& hotkey, const Loc* loc, const std::optional<QString>& languageCode) {
    const Translator tr{loc ? *loc : Loc::shared(), languageCode};
    if (hotkey.isEmpty()) return hotkey;
    // A lone modifier with its side: "L⌥", "R⌃".
    if (hotkey.size() == 2 && (hotkey[0] == u'L' || hotkey[0] == u'R'))
        if (const auto modifier = modifierName(hotkey.mid(1)))
            return tr(hotkey[0] == u'L' ? "keys.left" : "keys.right").replace(QStringLiteral("%@"), *modifier);
    QStringList parts = hotkey.split(u' ');
    const QString key = parts.takeLast();
    QStringList names;
    for (const auto& [glyph, name] : modifierOrder)
        if (parts.contains(QString::fromUtf8(glyph))) names << QString::fromLatin1(name);
    // Anything but modifier glyphs before the key: not a hotkey this program writes.
    if (names.size() != parts.size()) return hotkey;
    names << keyName(key, tr);
    return names.join(u'+');
}

} // namespace ostrel
