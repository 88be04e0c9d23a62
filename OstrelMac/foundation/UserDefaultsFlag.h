#pragma once
// Readers of feature switches that are on unless the user turned them off. They read the user
// defaults at every call and keep nothing, so a change in a settings pane counts at the next read.

#include <QString>

namespace ostrel {

class UserDefaults;

// The stored value's Boolean reading; true when the key holds no value.
bool userDefaultsFlag(const QString& key);
bool userDefaultsFlag(const QString& key, const UserDefaults& defaults);

// "settings.beta.enhancedVoiceInput": materials captured during a dictation.
bool enhancedVoiceInputEnabled();
bool enhancedVoiceInputEnabled(const UserDefaults& defaults);

// "settings.beta.qaCaptureBadge": the capture badge of Quick Answer recordings.
bool qaCaptureBadgeEnabled();

// "dictaline.deixisMinConfidence" within 0...1; 0.5 when absent or out of range.
double deixisMinConfidence();
double deixisMinConfidence(const UserDefaults& defaults);

} // namespace ostrel
