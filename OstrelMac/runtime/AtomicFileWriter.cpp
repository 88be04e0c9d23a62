#include "runtime/AtomicFileWriter.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ostrel {

namespace {

QString why(int errnoValue) {
    return errnoValue != 0 ? QString::fromLocal8Bit(std::strerror(errnoValue))
                           : QStringLiteral("the written size does not match");
}

QString describe(const QString& path, const QString& step, int errnoValue) {
    return QStringLiteral("could not write %1 (%2): %3").arg(path, step, why(errnoValue));
}

// Closes the folder and removes the temporary file whatever happens after it was made.
struct TemporaryFile {
    int dirFd = -1;
    QByteArray name;
    int fd = -1;
    bool keep = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.isEmpty()) ::unlinkat(dirFd, name.constData(), 0);
        if (dirFd >= 0) ::close(dirFd);
    }
};

// Creates a fresh private file named "<prefix><random>" in the folder, never through a link.
int createTemporary(int dirFd, const QByteArray& prefix, QByteArray& name) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 8; ++i) name += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)];
        const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

AtomicFileWriteError::AtomicFileWriteError(QString path, QString step, int errnoValue)
    : Error(describe(path, step, errnoValue)), path_(std::move(path)), step_(std::move(step)), errno_(errnoValue) {}

QString AtomicFileWriteError::reason() const { return step_ + QStringLiteral(": ") + why(errno_); }

bool AtomicFileWriteError::isOutOfSpace() const { return errno_ == ENOSPC || errno_ == EDQUOT || errno_ == EFBIG; }

void AtomicFileWriter::write(const QString& path, const QByteArray& bytes, mode_t mode) {
    // Everything happens by name inside the one opened folder: a link in the file's place is
    // replaced by the rename, never followed, whenever it was put there.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = info.absolutePath();
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") throw AtomicFileWriteError(path, QStringLiteral("name"), EISDIR);
    if (!QFileInfo(folder).isDir()) {
        errno = 0;
        if (!AppPaths::ensureDirectory(folder, 0700)) throw AtomicFileWriteError(path, QStringLiteral("folder"), errno);
    }

    TemporaryFile temp;
    // The folder itself may be a link the user made (a data folder on another disk).
    temp.dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp.dirFd < 0) throw AtomicFileWriteError(path, QStringLiteral("folder"), errno);
    temp.fd = createTemporary(temp.dirFd, "." + name + ".tmp-", temp.name);
    if (temp.fd < 0) {
        const int e = errno;
        temp.name.clear();
        throw AtomicFileWriteError(path, QStringLiteral("create"), e);
    }
    // The umask narrowed the rights given at creation.
    if (::fchmod(temp.fd, mode) != 0) throw AtomicFileWriteError(path, QStringLiteral("mode"), errno);

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(temp.fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw AtomicFileWriteError(path, QStringLiteral("write"), errno);
        }
        if (n == 0) throw AtomicFileWriteError(path, QStringLiteral("write"), ENOSPC);
        data += n;
        left -= n;
    }
    if (::fsync(temp.fd) != 0) throw AtomicFileWriteError(path, QStringLiteral("sync"), errno);
    struct stat st {};
    if (::fstat(temp.fd, &st) != 0) throw AtomicFileWriteError(path, QStringLiteral("size"), errno);
    if (st.st_size != off_t(bytes.size())) throw AtomicFileWriteError(path, QStringLiteral("size"), 0);
    const int fd = std::exchange(temp.fd, -1);
    if (::close(fd) != 0) throw AtomicFileWriteError(path, QStringLiteral("close"), errno);

    if (::renameat(temp.dirFd, temp.name.constData(), temp.dirFd, name.constData()) != 0)
        throw AtomicFileWriteError(path, QStringLiteral("rename"), errno);
    temp.keep = true;

    // The rename itself reaches the disk only when the folder is synced; the new file is in
    // place either way, so a folder that cannot be synced is no failure of this write.
    ::fsync(temp.dirFd);
}

std::optional<QString> AtomicFileWriter::tryWrite(const QString& path, const QByteArray& bytes, mode_t mode) {
    try {
        write(path, bytes, mode);
        return std::nullopt;
    } catch (const AtomicFileWriteError& error) {
        return error.description();
    }
}

} // namespace ostrel
