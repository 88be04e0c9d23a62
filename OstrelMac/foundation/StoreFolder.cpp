#include "foundation/StoreFolder.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace ostrel {

namespace {

// The folder as it stands below the program's own folder, which names no user; its own name alone
// for a folder elsewhere.
QString shownFolder(const QString& folder) {
    const QString cleaned = AppPaths::clean(QDir(folder).absolutePath());
    if (const std::optional<QString> own = AppPaths::ownFolderOf(cleaned))
        return QFileInfo(*own).fileName() + cleaned.mid(own->size());
    return QFileInfo(cleaned).fileName();
}

QString reason(int error) {
    switch (error) {
    case ELOOP:
        return QStringLiteral("a link stands in its place or on its way");
    case ENOTDIR:
        return QStringLiteral("something that is no folder stands in its place or on its way");
    case EPERM:
        return QStringLiteral("it belongs to another user");
    default:
        return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("it cannot be used");
    }
}

} // namespace

bool ensureStoreFolder(const QString& folder, const QString& store) {
    errno = 0;
    if (AppPaths::ensureDirectory(folder, 0700)) return true;
    const int error = errno;
    AppLogger::shared().log(AppLogger::Level::error, AppLogger::Event::storeFolderRefused,
                            {{QStringLiteral("store"), store},
                             {QStringLiteral("folder"), shownFolder(folder)},
                             {QStringLiteral("error"), reason(error)}});
    errno = error; // for the caller's own message
    return false;
}

} // namespace ostrel
