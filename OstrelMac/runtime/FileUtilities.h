#pragma once
// Small file-system helpers shared by every layer.

#include <QString>

namespace ostrel {

// Removes a file, a link or a whole folder, ignoring every failure (a missing item included).
// A link is removed itself, never the folder it points to.
void removeItemQuietly(const QString& path);

} // namespace ostrel
