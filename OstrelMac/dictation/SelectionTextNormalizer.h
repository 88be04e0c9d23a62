#pragma once
// Window keys and source labels compared as the same place: "App — Title #12" and "App #12" name
// one window, whatever its title says now.

#include <QString>
#include <optional>

namespace ostrel {

// Trimmed; for a key ending in "#<digits>", the part before the first " — " and that suffix.
// nullopt for a blank or absent key.
std::optional<QString> normalizeSelectionText(const std::optional<QString>& key);

} // namespace ostrel
