#include "gaze/ContextSharingMode.h"

#include "runtime/UserDefaults.h"

namespace ostrel {

QString toString(ContextSharingMode mode) {
    switch (mode) {
    case ContextSharingMode::minimal:
        return QStringLiteral("minimal");
    case ContextSharingMode::balanced:
        return QStringLiteral("balanced");
    case ContextSharingMode::full:
        return QStringLiteral("full");
    }
    return QStringLiteral("balanced");
}

std::optional<ContextSharingMode> contextSharingModeFromString(const QString& text) {
    for (auto mode : {ContextSharingMode::minimal, ContextSharingMode::balanced, ContextSharingMode::full})
        if (toString(mode) == text) return mode;
    return std::nullopt;
}

ContextSharingMode currentContextSharingMode() {
    const std::optional<QString> stored =
        UserDefaults::standard().stringForKey(QStringLiteral("settings.contextSharing"));
    if (!stored) return ContextSharingMode::balanced;
    return contextSharingModeFromString(*stored).value_or(ContextSharingMode::balanced);
}

} // namespace ostrel
