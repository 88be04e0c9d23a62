#include "foundation/UserDefaultsFlag.h"

#include "runtime/UserDefaults.h"

namespace ostrel {

bool userDefaultsFlag(const QString& key, const UserDefaults& defaults) {
    if (!defaults.object(key)) return true;
    return defaults.boolForKey(key);
}

bool userDefaultsFlag(const QString& key) { return userDefaultsFlag(key, UserDefaults::standard()); }

bool enhancedVoiceInputEnabled(const UserDefaults& defaults) {
    return userDefaultsFlag(QStringLiteral("settings.beta.enhancedVoiceInput"), defaults);
}

bool enhancedVoiceInputEnabled() { return enhancedVoiceInputEnabled(UserDefaults::standard()); }

bool qaCaptureBadgeEnabled() { return userDefaultsFlag(QStringLiteral("settings.beta.qaCaptureBadge")); }

double deixisMinConfidence(const UserDefaults& defaults) {
    constexpr double fallback = 0.5;
    const QString key = QStringLiteral("dictaline.deixisMinConfidence");
    // Only a stored number counts: a text that reads as one ("0.7") is not a stored number.
    const std::optional<QVariant> stored = defaults.object(key);
    if (!stored || (stored->typeId() != QMetaType::Double && stored->typeId() != QMetaType::LongLong)) return fallback;
    const double value = defaults.doubleForKey(key);
    // The comparison is false for NaN, so it falls back too.
    return value >= 0.0 && value <= 1.0 ? value : fallback;
}

double deixisMinConfidence() { return deixisMinConfidence(UserDefaults::standard()); }

} // namespace ostrel
