#pragma once
// The four answer providers of Quick Answer: the backend and three local coding agents. History
// items name them in their delivery records; their names, switches and settings are with the
// providers (providers/QuickAnswerProviderChoice.h). Any thread.

#include "runtime/json/EnumText.h"

#include <array>

namespace ostrel {

enum class QuickAnswerProviderID { ostrelBackend, codex, claudeCode, cursor };
constexpr auto enumText(QuickAnswerProviderID) {
    using enum QuickAnswerProviderID;
    return std::to_array<EnumCase<QuickAnswerProviderID>>(
        {{ostrelBackend, "ostrel_backend"}, {codex, "codex"}, {claudeCode, "claude_code"}, {cursor, "cursor"}});
}

inline constexpr std::array<QuickAnswerProviderID, 4> allQuickAnswerProviders{
    QuickAnswerProviderID::ostrelBackend, QuickAnswerProviderID::codex, QuickAnswerProviderID::claudeCode,
    QuickAnswerProviderID::cursor};
// The local agents, in the order every all-bridges operation walks them.
inline constexpr std::array<QuickAnswerProviderID, 3> agentProviders{
    QuickAnswerProviderID::codex, QuickAnswerProviderID::claudeCode, QuickAnswerProviderID::cursor};

} // namespace ostrel
