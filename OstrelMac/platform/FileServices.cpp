#include "platform/FileServices.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ostrel {

std::optional<QByteArray> FileServices::extendedAttribute(const QString& path, const QString& name) const {
    const bool namespaced = name.startsWith(u"user.") || name.startsWith(u"trusted.") ||
                            name.startsWith(u"security.") || name.startsWith(u"system.");
    const QByteArray key = (namespaced ? name : QStringLiteral("user.") + name).toUtf8();
    const QByteArray native = QFile::encodeName(path);
    const ssize_t size = ::getxattr(native.constData(), key.constData(), nullptr, 0);
    if (size <= 0) return std::nullopt;
    QByteArray value(size, '\0');
    const ssize_t got = ::getxattr(native.constData(), key.constData(), value.data(), size_t(size));
    if (got != size) return std::nullopt; // changed between the two reads
    return value;
}

FileLock::~FileLock() { unlock(); }

bool FileLock::tryLock(bool exclusive) {
    if (fd_ >= 0) return true;
    const QByteArray native = QFile::encodeName(path_);
    // Never through a link at its last component: the lock is taken on this file or not at all.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

FileLock::Probe FileLock::probeExclusive(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Probe::missing : Probe::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Probe::held : Probe::failed;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return Probe::free;
}

bool FileLock::holdsFileAt(const QString& path) const {
    struct stat held {
    }, there{};
    if (fd_ < 0 || ::fstat(fd_, &held) != 0) return false;
    if (::lstat(QFile::encodeName(path).constData(), &there) != 0) return false;
    return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

std::optional<std::pair<quint64, quint64>> FileLock::heldFile() const {
    struct stat held {};
    if (fd_ < 0 || ::fstat(fd_, &held) != 0) return std::nullopt;
    return std::pair<quint64, quint64>(held.st_dev, held.st_ino);
}

void FileLock::unlock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace ostrel
