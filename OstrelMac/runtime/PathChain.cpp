#include "runtime/PathChain.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ostrel {

PathChain::Fd& PathChain::Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

PathChain::Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int PathChain::Fd::release() { return std::exchange(fd_, -1); }

QByteArray PathChain::joined(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

namespace {

// As the system bounds a chain of links.
constexpr int kMaxLinks = 40;

// A path ending in "/" or "." names a folder: it keeps a last "." that says so.
QList<QByteArray> componentsOf(const QByteArray& path) {
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".") parts.append(part);
    if (path.endsWith('/') || path == "." || path.endsWith("/.")) parts.append(".");
    return parts;
}

// Whether the group `gid` is this user's own: their primary group, named after them, with no
// other member, listed or by their primary group. A system that gives each user such a group
// (with umask 002) leaves the user's folders writable by it, which lets no one else in.
bool groupIsTheUsersAlone(gid_t gid) {
    static std::mutex mutex;
    static auto* known = new QHash<gid_t, bool>; // never destroyed: a walk may run during exit
    std::lock_guard lock(mutex);
    if (const auto it = known->constFind(gid); it != known->constEnd()) return *it;
    const uid_t uid = ::geteuid();
    bool alone = false;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* me = nullptr;
    struct group gr {};
    struct group* group = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &me) == 0 && me && me->pw_gid == gid) {
        const QByteArray name(me->pw_name);
        std::vector<char> groupBuffer(65536);
        if (::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group) == 0 && group &&
            name == group->gr_name) {
            alone = true;
            for (char** member = group->gr_mem; member && *member; ++member)
                if (name != *member) alone = false;
            // Anyone else whose primary group it is.
            ::setpwent();
            struct passwd entry {};
            struct passwd* next = nullptr;
            std::vector<char> entryBuffer(16384);
            while (alone && ::getpwent_r(&entry, entryBuffer.data(), entryBuffer.size(), &next) == 0 && next)
                if (next->pw_gid == gid && next->pw_uid != uid) alone = false;
            ::endpwent();
        }
    }
    known->insert(gid, alone);
    return alone;
}

} // namespace

bool PathChain::othersCanWrite(const struct stat& folder) {
    if ((folder.st_mode & S_IWOTH) != 0) return true;
    return (folder.st_mode & S_IWGRP) != 0 && !groupIsTheUsersAlone(folder.st_gid);
}

QByteArray PathChain::Walk::path() const { return name == "." ? folderPath : joined(folderPath, name); }

bool PathChain::userOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool PathChain::entryIsSafeIn(const struct stat& folder, const struct stat& entry) {
    if (!userOrRoot(folder.st_uid)) return false;
    if (!othersCanWrite(folder)) return true;
    return (folder.st_mode & S_ISVTX) != 0 && userOrRoot(entry.st_uid);
}

bool PathChain::safeToMakeIn(const struct stat& folder) {
    struct stat mine {};
    mine.st_uid = ::geteuid();
    return entryIsSafeIn(folder, mine);
}

QByteArray PathChain::physicalPath(int fd) {
    char buffer[PATH_MAX + 1];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), buffer, PATH_MAX);
    if (n <= 0 || buffer[0] != '/') return {};
    return QByteArray(buffer, int(n));
}

PathChain::Walk PathChain::walk(const QByteArray& path, const LinkRule& allowLink) {
    Walk w;
    QList<QByteArray> pending = componentsOf(path);
    // How many of the pending components at the front a link named.
    qsizetype fromLinks = 0;
    const auto fail = [&w](Problem problem, int err = 0) {
        w.problem = problem;
        w.err = err;
        return std::move(w);
    };
    const auto enter = [&w](int fd, QByteArray at) {
        Fd next(fd);
        if (next.get() < 0 || ::fstat(next.get(), &w.folderSt) != 0) return false;
        w.folder = std::move(next);
        w.folderPath = std::move(at);
        return true;
    };
    if (!path.startsWith('/') || !enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), QByteArray("/")))
        return fail(Problem::failed, path.startsWith('/') ? errno : EINVAL);
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        const bool namedByLink = fromLinks > 0;
        if (fromLinks > 0) --fromLinks;
        if (name == ".") continue;
        if (name == "..") {
            // Every folder above this one was passed by name since the walk was last at "/".
            const qsizetype slash = w.folderPath.lastIndexOf('/');
            if (w.folderPath != "/" && !enter(::openat(w.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC),
                                              slash > 0 ? w.folderPath.left(slash) : QByteArray("/")))
                return fail(Problem::failed, errno);
            continue;
        }
        const QByteArray at = joined(w.folderPath, name);
        struct stat entry {};
        if (::fstatat(w.folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                w.where = at;
                return fail(Problem::failed, errno);
            }
            w.name = name;
            w.exists = false;
            w.missingInLink = namedByLink;
            return w;
        }
        const auto refuse = [&](Problem problem) {
            w.where = at;
            w.whereIn = w.folderSt;
            return fail(problem);
        };
        if (S_ISLNK(entry.st_mode)) {
            // Another user who can replace a link on the way chooses what the chain leads to.
            if (!entryIsSafeIn(w.folderSt, entry)) return refuse(Problem::othersCanChange);
            if (allowLink && !allowLink(at, w.links)) return refuse(Problem::linkRefused);
            if (++w.links > kMaxLinks) return refuse(Problem::loop);
            char buffer[PATH_MAX + 1];
            const ssize_t n = ::readlinkat(w.folder.get(), name.constData(), buffer, PATH_MAX);
            if (n <= 0) {
                w.where = at;
                return fail(Problem::failed, n == 0 ? ENOENT : errno);
            }
            const QByteArray target(buffer, int(n));
            const QList<QByteArray> parts = componentsOf(target);
            pending = parts + pending;
            fromLinks += parts.size();
            if (target.startsWith('/') && !enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), QByteArray("/")))
                return fail(Problem::failed, errno);
            continue;
        }
        if (pending.isEmpty()) {
            w.name = name;
            w.exists = true;
            w.entrySt = entry;
            return w;
        }
        if (!S_ISDIR(entry.st_mode)) return refuse(Problem::notFolder);
        // Another user who can rename a folder on the way can put one of their own there.
        if (!entryIsSafeIn(w.folderSt, entry)) return refuse(Problem::othersCanChange);
        if (!enter(::openat(w.folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), at)) {
            w.where = at;
            return fail(errno == ELOOP ? Problem::changed : Problem::failed, errno);
        }
        if (w.folderSt.st_dev != entry.st_dev || w.folderSt.st_ino != entry.st_ino) {
            w.where = at;
            return fail(Problem::changed);
        }
    }
    // The way ends in the folder reached, passed by name (or "/").
    w.name = ".";
    w.exists = true;
    w.entrySt = w.folderSt;
    return w;
}

QString PathChain::whyReplaceable(const QByteArray& path, const struct stat& folder) {
    const QString where = QFile::decodeName(path);
    const qsizetype slash = path.lastIndexOf('/');
    const QString holder = QFile::decodeName(slash > 0 ? path.left(slash) : QByteArray("/"));
    if (!userOrRoot(folder.st_uid))
        return QStringLiteral("the way to it passes %1, which another user can replace: %2 belongs to uid %3")
            .arg(where, holder)
            .arg(folder.st_uid);
    return QStringLiteral("the way to it passes %1, which another user can replace: others can write %2")
        .arg(where, holder);
}

QString PathChain::reason(const Walk& walk) {
    const QString where = QFile::decodeName(walk.where);
    switch (walk.problem) {
    case Problem::none:
        return QString();
    case Problem::othersCanChange:
        return whyReplaceable(walk.where, walk.whereIn);
    case Problem::linkRefused:
        return QStringLiteral("the way to it passes the link %1, which is not followed").arg(where);
    case Problem::loop:
        return QStringLiteral("the links on the way to it lead round without end (at %1)").arg(where);
    case Problem::notFolder:
        return QStringLiteral("%1 on the way to it is not a folder").arg(where);
    case Problem::changed:
        return QStringLiteral("%1 on the way to it changed while it was looked at").arg(where);
    case Problem::failed:
        return QStringLiteral("%1 on the way to it could not be opened (%2)")
            .arg(where.isEmpty() ? QStringLiteral("a folder") : where, QString::fromLocal8Bit(std::strerror(walk.err)));
    }
    return QString();
}

} // namespace ostrel
