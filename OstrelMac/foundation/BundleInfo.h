#pragma once
// Reading typed values of the application's Info.json.

#include "runtime/Bundle.h"

#include <QString>
#include <optional>

namespace ostrel {

// The key's value when it is present and text.
inline std::optional<QString> bundleInfoString(const Bundle& bundle, const QString& key) {
    const auto value = bundle.infoValue(key);
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    return value->toString();
}

} // namespace ostrel
