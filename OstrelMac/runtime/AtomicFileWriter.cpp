#include "runtime/AtomicFileWriter.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

QString why(int errnoValue) {
    return errnoValue != 0 ? QString::fromLocal8Bit(std::strerror(errnoValue))
                           : QStringLiteral("the written size does not match");
}

QString describe(const QString& path, const QString& step, int errnoValue) {
    return QStringLiteral("could not write %1 (%2): %3").arg(path, step, why(errnoValue));
}

// Removes the temporary file whatever happens after it was made.
struct TemporaryFile {
    QByteArray path;
    int fd = -1;
    bool keep = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.isEmpty()) ::unlink(path.constData());
    }
};

} // namespace

AtomicFileWriteError::AtomicFileWriteError(QString path, QString step, int errnoValue)
    : Error(describe(path, step, errnoValue)), path_(std::move(path)), step_(std::move(step)), errno_(errnoValue) {}

QString AtomicFileWriteError::reason() const { return step_ + QStringLiteral(": ") + why(errno_); }

bool AtomicFileWriteError::isOutOfSpace() const { return errno_ == ENOSPC || errno_ == EDQUOT || errno_ == EFBIG; }

void AtomicFileWriter::write(const QString& path, const QByteArray& bytes, mode_t mode) {
    // A link is written through, as the file it names is the stored one.
    const QFileInfo given(path);
    const QString resolved = given.isSymLink() ? given.canonicalFilePath() : QString();
    const QFileInfo info(resolved.isEmpty() ? given.absoluteFilePath() : resolved);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        errno = 0;
        if (!AppPaths::ensureDirectory(folder, 0700)) throw AtomicFileWriteError(path, QStringLiteral("folder"), errno);
    }

    TemporaryFile temp;
    temp.path = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    // mkostemp makes the file 0600 whatever the umask.
    temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
    if (temp.fd < 0) {
        const int e = errno;
        temp.path.clear();
        throw AtomicFileWriteError(path, QStringLiteral("create"), e);
    }
    if (mode != 0600 && ::fchmod(temp.fd, mode) != 0) throw AtomicFileWriteError(path, QStringLiteral("mode"), errno);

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
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) throw AtomicFileWriteError(path, QStringLiteral("close"), errno);

    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    if (::rename(temp.path.constData(), target.constData()) != 0)
        throw AtomicFileWriteError(path, QStringLiteral("rename"), errno);
    temp.keep = true;

    // The rename itself reaches the disk only when the folder is synced; the new file is in
    // place either way, so a folder that cannot be synced is no failure of this write.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
