#include "runtime/FileUtilities.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

void removeItemQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

namespace {

constexpr int kMaxDepth = 64;

// Works on descriptors below the root, so a folder swapped for a link mid-walk is not followed.
int tightenAt(int parentFd, const char* name, int depth) {
    struct stat st {};
    // The root itself may be a link the user made (a data folder on another disk).
    const bool root = depth == 0;
    if (::fstatat(parentFd, name, &st, root ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : 1;
    if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & 077) == 0) return 0;
        return ::fchmodat(parentFd, name, st.st_mode & 07700, 0) == 0 ? 0 : 1;
    }
    if (!S_ISDIR(st.st_mode)) return 0;
    int failures = 0;
    if ((st.st_mode & 07777) != 0700 && ::fchmodat(parentFd, name, 0700, 0) != 0) ++failures;
    if (depth >= kMaxDepth) return failures;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | (root ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return failures + 1;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return failures + 1;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
        failures += tightenAt(fd, child, depth + 1);
    }
    ::closedir(dir);
    return failures;
}

} // namespace

int tightenPrivateTree(const QString& root) {
    if (root.isEmpty()) return 0;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QDir(root).absolutePath()));
    return tightenAt(AT_FDCWD, native.constData(), 0);
}

int tightenPrivateTreeIn(int folderFd) { return folderFd < 0 ? 1 : tightenAt(folderFd, ".", 0); }

bool ensurePrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 07700) == 0;
    ::close(fd);
    return ok;
}

QString withResolvedFolder(const QString& path) {
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return info.filePath();
    return folder == QLatin1String("/") ? folder + info.fileName() : folder + QLatin1Char('/') + info.fileName();
}

QString nonRegularItemKind(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return QStringLiteral("symbolic link");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("folder");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("FIFO");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("socket");
    return QStringLiteral("device");
}

std::optional<QString> moveItemAside(const QString& path, const QDateTime& now) {
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const auto taken = [](const QString& candidate) {
        struct stat st {};
        return ::lstat(QFile::encodeName(candidate).constData(), &st) == 0;
    };
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; taken(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!renameBeside(path, target)) return std::nullopt;
    return target;
}

bool renameBeside(const QString& path, const QString& target) {
    const QFileInfo from(AppPaths::clean(QFileInfo(path).absoluteFilePath()));
    const QFileInfo to(AppPaths::clean(QFileInfo(target).absoluteFilePath()));
    if (from.absolutePath() != to.absolutePath()) {
        errno = EXDEV;
        return false;
    }
    const int folder = AppPaths::openDirectory(from.absolutePath());
    if (folder < 0) return false;
    const bool renamed = ::renameat(folder, QFile::encodeName(from.fileName()).constData(), folder,
                                    QFile::encodeName(to.fileName()).constData()) == 0;
    const int e = errno;
    ::close(folder);
    errno = e;
    return renamed;
}

} // namespace ostrel
