#pragma once
// The onboarding setting: true once the user finished onboarding; absent reads as false.

#include "runtime/UserDefaults.h"

#include <QString>

namespace ostrel {

inline const QString onboardingCompletedKey = QStringLiteral("onboarding.completed");

inline bool onboardingCompleted(const UserDefaults& defaults) { return defaults.boolForKey(onboardingCompletedKey); }

} // namespace ostrel
