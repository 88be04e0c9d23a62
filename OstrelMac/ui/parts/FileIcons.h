#pragma once
// The icon of a file or folder: the desktop's by its type, or the program's own document
// symbol where the desktop has none to give (no icon theme installed).

#include <QIcon>
#include <QString>

namespace ostrel {

QIcon fileIcon(const QString& path);

} // namespace ostrel
