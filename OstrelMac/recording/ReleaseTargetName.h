#pragma once
// Short labels of a target application, for the release-target line and the progress widgets.

#include <QString>
#include <optional>

namespace ostrel {

// The fixed label of a well-known bundle id.
std::optional<QString> knownApplicationShortName(const QString& bundleID);

// The name with " for Desktop", " Desktop" and " Browser" removed, in that order.
QString strippingApplicationNameSuffixes(QString name);

// The release-target label: the bundle's fixed label; else the trimmed name's label when it is a
// known long name; else the name without its suffixes when shorter than 13 characters; else none.
std::optional<QString> releaseTargetShortName(const std::optional<QString>& bundleID, const QString& name);

} // namespace ostrel
