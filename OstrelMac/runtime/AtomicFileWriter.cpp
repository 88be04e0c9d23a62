#include "runtime/AtomicFileWriter.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

// Where the file is, in warnings: its folder's name and its own, no path that names the user.
QByteArray shownName(const QString& folder, const QByteArray& name) {
    return QFile::encodeName(QFileInfo(folder).fileName()) + '/' + name;
}

void warnLinkReplaced(const QByteArray& shown) {
    qWarning("ostrel: a link stood in place of %s; a new file replaced it and the file it names was not touched",
             shown.constData());
}

// The file's folder, absolute and cleaned (created private when missing), and its own name.
// The step that failed ("name" or "folder") with errno set, or nothing.
std::optional<QString> splitPath(const QString& path, QString& folder, QByteArray& name) {
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    folder = info.absolutePath();
    name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        errno = EISDIR;
        return QStringLiteral("name");
    }
    if (!QFileInfo(folder).isDir()) {
        errno = 0;
        if (!AppPaths::ensureDirectory(folder, 0700)) return QStringLiteral("folder");
    }
    return std::nullopt;
}

// A link on the folder's way is followed only when it is the user's own and leads to their own
// folder (a data folder on another disk), never into a folder of another user.
int openFolder(const QString& folder) { return AppPaths::openDirectory(folder); }

bool isLinkAt(int dirFd, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Moves the finished temporary file to `name`, only if nothing has that name: the rename refuses
// a taken name in one step; a file system without that rename gets a hard link, which refuses it
// too, and the temporary name is removed after.
bool renameNoReplace(int dirFd, const QByteArray& from, const QByteArray& to) {
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) != 0) return false;
    ::unlinkat(dirFd, from.constData(), 0);
    return true;
}

std::atomic<AtomicFileWriter::SyncHook> syncHook{nullptr};
std::atomic<AtomicFileWriter::SyncHook> appendHook{nullptr};

} // namespace

AtomicFileWriteError::AtomicFileWriteError(QString path, QString step, int errnoValue)
    : Error(describe(path, step, errnoValue)), path_(std::move(path)), step_(std::move(step)), errno_(errnoValue) {}

QString AtomicFileWriteError::reason() const { return step_ + QStringLiteral(": ") + why(errno_); }

bool AtomicFileWriteError::isOutOfSpace() const { return errno_ == ENOSPC || errno_ == EDQUOT || errno_ == EFBIG; }

namespace {

// Makes the temporary file beside `name` in `temp.dirFd` and writes it whole, closed, and
// synced unless scratch; the rename is the caller's.
void writeTemporary(TemporaryFile& temp, const QString& path, const QByteArray& name, const QByteArray& bytes,
                    mode_t mode, AtomicFileWriter::Durability durability) {
    using Durability = AtomicFileWriter::Durability;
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
    if (durability == Durability::synced) {
        if (const AtomicFileWriter::SyncHook hook = syncHook.load()) hook(path);
        if (::fsync(temp.fd) != 0) throw AtomicFileWriteError(path, QStringLiteral("sync"), errno);
    }
    struct stat st {};
    if (::fstat(temp.fd, &st) != 0) throw AtomicFileWriteError(path, QStringLiteral("size"), errno);
    if (st.st_size != off_t(bytes.size())) throw AtomicFileWriteError(path, QStringLiteral("size"), 0);
    const int fd = std::exchange(temp.fd, -1);
    if (::close(fd) != 0) throw AtomicFileWriteError(path, QStringLiteral("close"), errno);
}

void writeThroughTemporary(const QString& path, const QByteArray& bytes, mode_t mode,
                           AtomicFileWriter::Durability durability, bool replace) {
    using Durability = AtomicFileWriter::Durability;
    // Everything happens by name inside the one opened folder: a link in the file's place is
    // replaced by the rename (or, without `replace`, refuses it), never followed, whenever it
    // was put there.
    QString folder;
    QByteArray name;
    if (const std::optional<QString> step = splitPath(path, folder, name))
        throw AtomicFileWriteError(path, *step, errno);

    TemporaryFile temp;
    temp.dirFd = openFolder(folder);
    if (temp.dirFd < 0) throw AtomicFileWriteError(path, QStringLiteral("folder"), errno);
    writeTemporary(temp, path, name, bytes, mode, durability);

    if (!replace) {
        if (!renameNoReplace(temp.dirFd, temp.name, name)) {
            const int e = errno;
            throw AtomicFileWriteError(path, e == EEXIST ? QStringLiteral("exists") : QStringLiteral("rename"), e);
        }
        temp.keep = true;
    } else {
        const bool overLink = isLinkAt(temp.dirFd, name);
        if (::renameat(temp.dirFd, temp.name.constData(), temp.dirFd, name.constData()) != 0)
            throw AtomicFileWriteError(path, QStringLiteral("rename"), errno);
        temp.keep = true;
        if (overLink) warnLinkReplaced(shownName(folder, name));
    }

    // The rename itself reaches the disk only when the folder is synced; the new file is in
    // place either way, so a folder that cannot be synced is no failure of this write.
    if (durability == Durability::synced) ::fsync(temp.dirFd);
}

} // namespace

void AtomicFileWriter::setSyncHook(SyncHook hook) { syncHook.store(hook); }

void AtomicFileWriter::write(const QString& path, const QByteArray& bytes, mode_t mode, Durability durability) {
    writeThroughTemporary(path, bytes, mode, durability, true);
}

void AtomicFileWriter::replaceInFolder(int dirFd, const QString& path, const QByteArray& name, const QByteArray& bytes,
                                       mode_t mode, dev_t device, ino_t inode) {
    TemporaryFile temp;
    temp.dirFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (temp.dirFd < 0) throw AtomicFileWriteError(path, QStringLiteral("folder"), errno);
    writeTemporary(temp, path, name, bytes, mode, Durability::synced);
    // The folder is this user's alone, so only their own programs can change the name between
    // this look and the rename.
    struct stat st {};
    if (::fstatat(temp.dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != device || st.st_ino != inode)
        throw AtomicFileWriteError(path, QStringLiteral("changed"), ESTALE);
    if (::renameat(temp.dirFd, temp.name.constData(), temp.dirFd, name.constData()) != 0)
        throw AtomicFileWriteError(path, QStringLiteral("rename"), errno);
    temp.keep = true;
    ::fsync(temp.dirFd);
}

std::optional<QString> AtomicFileWriter::tryCreate(const QString& path, const QByteArray& bytes, mode_t mode) {
    try {
        writeThroughTemporary(path, bytes, mode, Durability::synced, false);
        return std::nullopt;
    } catch (const AtomicFileWriteError& error) {
        return error.description();
    }
}

std::optional<QString> AtomicFileWriter::tryWrite(const QString& path, const QByteArray& bytes, mode_t mode,
                                                  Durability durability) {
    try {
        write(path, bytes, mode, durability);
        return std::nullopt;
    } catch (const AtomicFileWriteError& error) {
        return error.description();
    }
}

void AppendFile::setOpenHook(AtomicFileWriter::SyncHook hook) { appendHook.store(hook); }

AppendFile::AppendFile(const QString& path, mode_t mode) {
    if (const AtomicFileWriter::SyncHook hook = appendHook.load()) hook(path);
    QString folder;
    QByteArray name;
    if (splitPath(path, folder, name)) {
        error_ = errno != 0 ? errno : ENOTDIR;
        return;
    }
    const int dirFd = openFolder(folder);
    if (dirFd < 0) {
        error_ = errno;
        return;
    }
    open(dirFd, folder, name, mode);
    ::close(dirFd);
}

AppendFile::AppendFile(int dirFd, const QString& folder, const QByteArray& name, mode_t mode) {
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        error_ = EISDIR;
        return;
    }
    open(dirFd, folder, name, mode);
}

void AppendFile::open(int dirFd, const QString& folder, const QByteArray& name, mode_t mode) {
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A few rounds: a name that changes under the writer settles or is given up on.
    for (int round = 0; round < 4; ++round) {
        bool created = false;
        int fd = ::openat(dirFd, name.constData(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dirFd, name.constData(), flags | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST) { // something took the name meanwhile
                error_ = EEXIST;
                continue;
            }
            created = fd >= 0;
        }
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                error_ = errno;
            else if (!S_ISREG(st.st_mode))
                error_ = EINVAL;
            else if (created && ::fchmod(fd, mode) != 0) // the umask narrowed the rights given
                error_ = errno;
            else
                error_ = 0;
            if (error_ == 0) {
                fd_ = fd;
                created_ = created;
                device_ = st.st_dev;
                inode_ = st.st_ino;
                sizeAtOpen_ = qint64(st.st_size);
            } else {
                ::close(fd);
            }
            break;
        }
        error_ = errno;
        if (error_ != ELOOP || !isLinkAt(dirFd, name)) break;
        // The link itself goes; the next round makes a new file in its place.
        if (::unlinkat(dirFd, name.constData(), 0) != 0) {
            error_ = errno;
            qWarning("ostrel: a link stands in place of %s and could not be removed (%s); nothing was written",
                     shownName(folder, name).constData(), std::strerror(error_));
            error_ = ELOOP;
            break;
        }
        replacedLink_ = true;
        warnLinkReplaced(shownName(folder, name));
    }
    if (fd_ < 0 && error_ == 0) error_ = ELOOP; // links kept coming back
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::append(const QByteArray& bytes) {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const ssize_t n = ::write(fd_, bytes.constData(), size_t(bytes.size()));
    if (n == ssize_t(bytes.size())) return true;
    if (n > 0) {
        const int cut = ::ftruncate(fd_, st.st_size);
        (void)cut; // nothing more can be done about it
    }
    return false;
}

qsizetype AppendFile::appendLines(const QByteArray& lines) {
    if (fd_ < 0) return 0;
    const char* data = lines.constData();
    qsizetype written = 0;
    while (written < lines.size()) {
        const ssize_t n = ::write(fd_, data + written, size_t(lines.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    if (written == lines.size()) return written;
    // The torn end of the last line goes; the lines before it stay.
    const qsizetype whole = written > 0 ? lines.lastIndexOf('\n', written - 1) + 1 : 0;
    if (whole < written) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_size >= off_t(written - whole)) {
            const int cut = ::ftruncate(fd_, st.st_size - off_t(written - whole));
            (void)cut; // nothing more can be done about it
        }
    }
    return whole;
}

} // namespace ostrel
