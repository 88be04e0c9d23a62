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

// The file's folder as shownFolder() has it, and its own name.
QString shownFile(const QString& path) {
    const QFileInfo info(AppPaths::clean(QDir(path).absolutePath()));
    return shownFolder(info.absolutePath()) + u'/' + info.fileName();
}

QString reason(const RegularFileReader::Result& read, qint64 maxBytes) {
    using Status = RegularFileReader::Result::Status;
    switch (read.status) {
    case Status::link:
        return QStringLiteral("a link stands in its place or on its way");
    case Status::notRegular:
        return QStringLiteral("it is no regular file");
    case Status::tooLarge:
        return QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
    case Status::ok:
    case Status::missing:
    case Status::failed:
        break;
    }
    // The reader's text starts with the path, which names the user.
    const qsizetype colon = read.error.lastIndexOf(QStringLiteral(": "));
    return colon >= 0 ? read.error.mid(colon + 2) : QStringLiteral("it cannot be read");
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

RegularFileReader::Result readStoredFile(const QString& path, const QString& store, qint64 maxBytes) {
    RegularFileReader::Result read = RegularFileReader::read(path, maxBytes, RegularFileReader::Links::none);
    if (read.ok() || read.missing()) return read;
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::storedFileRefused,
                            {{QStringLiteral("store"), store},
                             {QStringLiteral("file"), shownFile(path)},
                             {QStringLiteral("error"), reason(read, maxBytes)}});
    return read;
}

} // namespace ostrel
