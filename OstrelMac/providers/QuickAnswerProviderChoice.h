#pragma once
// What the providers know of the four answer providers of Quick Answer (the type itself is
// history/QuickAnswerProviderID.h): their names, which of them are switched on, and the user's
// choice among them. Any thread.

#include "history/QuickAnswerProviderID.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class UserDefaults;

QString displayNameKey(QuickAnswerProviderID provider);
QString displayName(QuickAnswerProviderID provider);

// The backend and Codex always; Claude Code unless switched off in the defaults; Cursor never.
bool isEnabled(QuickAnswerProviderID provider, const UserDefaults& defaults);

// "settings.quickAnswer." + raw value + suffix (".modelID", ".modelDisplayName", ".effort", ".modelMode").
QString settingsKey(QuickAnswerProviderID provider, const QString& suffix);

// The standing instructions every agent turn of the provider carries.
QString developerInstructions(QuickAnswerProviderID provider);

struct QuickAnswerProviderChoice {
    static inline const QString answerProvidersKey = QStringLiteral("settings.quickAnswer.answerProviders");
    static inline const QString claudeCodeEnabledKey = QStringLiteral("quickAnswer.providers.claudeCode.enabled");

    // The stored providers in order, unknown words and repeats dropped; a stored value that is
    // not a list of strings reads as empty.
    static QList<QuickAnswerProviderID> configuredProviders(const UserDefaults& defaults);
    static std::optional<QuickAnswerProviderID> preferredAgentProvider(const UserDefaults& defaults);
    // One agent provider, or an empty list for the backend or none.
    static void saveDefaultAnswerProvider(std::optional<QuickAnswerProviderID> provider, UserDefaults& defaults);
};

} // namespace ostrel
