#include "runtime/FileUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

void removeItemQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace ostrel
