#include "runtime/RegularFileReader.h"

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

RegularFileReader::Result failure(RegularFileReader::Result::Status status, const QString& path, const QString& why) {
    RegularFileReader::Result r;
    r.status = status;
    r.error = QStringLiteral("%1: %2").arg(path, why);
    return r;
}

QString systemText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Non-blocking, so opening a FIFO with no writer returns at once instead of waiting.
int openNonBlocking(const QString& path, RegularFileReader::Links links, RegularFileReader::Result* failed) {
    using Status = RegularFileReader::Result::Status;
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const QString absolute = AppPaths::clean(QDir(path).absolutePath());
    const bool noLinks = links == RegularFileReader::Links::none || AppPaths::ownFolderOf(absolute);
    int fd = -1;
    int e = 0;
    if (!noLinks) {
        fd = ::open(QFile::encodeName(path).constData(), flags);
        e = errno;
    } else {
        // The folder as it is written to, and the file's own name inside it, never followed.
        const QFileInfo info(absolute);
        const int dirFd = AppPaths::openDirectory(info.absolutePath());
        e = errno;
        if (dirFd >= 0) {
            fd = ::openat(dirFd, QFile::encodeName(info.fileName()).constData(), flags | O_NOFOLLOW);
            e = errno;
            ::close(dirFd);
        }
    }
    if (fd < 0) {
        if (e == ENOENT || e == ENOTDIR) {
            failed->status = Status::missing;
        } else if (noLinks && e == ELOOP) {
            *failed = failure(Status::link, path, QStringLiteral("a link stands in its place or on its way"));
        } else {
            *failed = failure(Status::failed, path, systemText(e));
        }
    }
    return fd;
}

} // namespace

RegularFileReader::Result RegularFileReader::open(const QString& path, QFile& file, Links links) {
    using Status = Result::Status;
    Result r;
    const int fd = openNonBlocking(path, links, &r);
    if (fd < 0) return r;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return failure(Status::failed, path, systemText(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(Status::notRegular, path, QStringLiteral("not a regular file"));
    }
    // A regular file never blocks; the flag only mattered for the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(Status::failed, path, file.errorString());
    }
    r.status = Status::ok;
    return r;
}

RegularFileReader::Result RegularFileReader::read(const QString& path, qint64 maxBytes, Links links) {
    Result missing;
    const int fd = openNonBlocking(path, links, &missing);
    if (fd < 0) return missing;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return readOpen(fd, path, maxBytes);
}

RegularFileReader::Result RegularFileReader::readOpen(int fd, const QString& path, qint64 maxBytes) {
    using Status = Result::Status;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(Status::failed, path, systemText(errno));
    if (!S_ISREG(st.st_mode)) return failure(Status::notRegular, path, QStringLiteral("not a regular file"));
    if (st.st_size > maxBytes)
        return failure(Status::tooLarge, path, QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(maxBytes));

    Result r;
    r.bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(Status::failed, path, systemText(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read; the cap holds all the same.
        if (r.bytes.size() + n > maxBytes)
            return failure(Status::tooLarge, path, QStringLiteral("more than %1 bytes").arg(maxBytes));
        r.bytes.append(buffer, qsizetype(n));
    }
    r.status = Status::ok;
    return r;
}

} // namespace ostrel
