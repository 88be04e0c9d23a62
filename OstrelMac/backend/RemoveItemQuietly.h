#pragma once
// Removes a file, a link or a whole folder, ignoring every failure (a missing item included).
// Header-only so the diagnostics below the backend client can use it too.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace ostrel {

inline void removeItemQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // A link is removed itself, never the folder it points to.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace ostrel
