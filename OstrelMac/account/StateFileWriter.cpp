#include "account/StateFileWriter.h"

#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

namespace ostrel {

FileWriteError::FileWriteError(Case c, QString path, QString reason)
    : Error(QStringLiteral("Could not write %1: %2").arg(path, reason)), case_(c), path_(std::move(path)) {}

StateFileWriter& StateFileWriter::shared() {
    return ServiceRegistry::instance().resolve<StateFileWriter>([] { return std::make_shared<DiskStateFileWriter>(); });
}

namespace {

FileWriteError::Case caseFor(QFileDevice::FileError error, int savedErrno) {
    // Qt reports a full device as a resource error; errno tells the rest apart.
    if (error == QFileDevice::ResourceError || savedErrno == ENOSPC || savedErrno == EDQUOT)
        return FileWriteError::Case::outOfSpace;
    if (savedErrno == EROFS) return FileWriteError::Case::volumeReadOnly;
    if (error == QFileDevice::PermissionsError || savedErrno == EACCES || savedErrno == EPERM)
        return FileWriteError::Case::noPermission;
    return FileWriteError::Case::unknown;
}

[[noreturn]] void fail(const QSaveFile& file, const QString& path, int savedErrno) {
    throw FileWriteError(caseFor(file.error(), savedErrno), path, file.errorString());
}

} // namespace

void DiskStateFileWriter::writeAtomically(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        const int savedErrno = errno;
        throw FileWriteError(caseFor(QFileDevice::NoError, savedErrno), path,
                             QStringLiteral("could not create its folder"));
    }
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) fail(file, path, errno);
    if (file.write(bytes) != bytes.size()) {
        const int savedErrno = errno;
        file.cancelWriting();
        fail(file, path, savedErrno);
    }
    errno = 0;
    if (!file.commit()) fail(file, path, errno);
}

} // namespace ostrel
