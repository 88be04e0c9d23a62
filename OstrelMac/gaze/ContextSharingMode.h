#pragma once
// How much of the screen a Quick Answer question shares, from "settings.contextSharing":
// "minimal" (the selection and the question's own screenshots only), "balanced" (the default)
// or "full", which collect the same.

#include <QString>
#include <optional>

namespace ostrel {

enum class ContextSharingMode { minimal, balanced, full };

QString toString(ContextSharingMode mode);
std::optional<ContextSharingMode> contextSharingModeFromString(const QString& text);
// The stored mode; absent or unknown text reads as balanced.
ContextSharingMode currentContextSharingMode();

} // namespace ostrel
