#include "runtime/AppPaths.h"

#include "runtime/FileUtilities.h"
#include "runtime/PathChain.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ostrel {

namespace {

const QString kAppFolder = QStringLiteral("Ostrel");

// An XDG base directory: used only when set to an absolute path.
QString xdgDir(const Environment& env, const char* name, const QString& fallback) {
    const auto v = env.value(QString::fromLatin1(name));
    if (v && QDir::isAbsolutePath(*v)) return AppPaths::clean(*v);
    return fallback;
}

// One of the program's own folders, reached through a way no one else can change (PathChain) and
// held open: what is opened below it is inside the folder that was checked, whatever is changed
// on the way to it later, and the way is not walked again for every file.
struct HeldRoot {
    PathChain::Fd fd;    // O_PATH
    QByteArray physical; // where it was when checked
};

// The own folders of the installed instance and those held open, read on every folder opened from
// any thread. Never destroyed: the log's thread still opens its folder while exit() runs the
// static destructors.
std::mutex installedMutex;
QStringList& installedOwnFolders() {
    static auto* folders = new QStringList;
    return *folders;
}
QHash<QString, std::shared_ptr<const HeldRoot>>& heldRoots() {
    static auto* held = new QHash<QString, std::shared_ptr<const HeldRoot>>;
    return *held;
}

void publishOwnFolders(const AppPaths& paths) {
    QStringList folders = paths.ownFolders();
    std::lock_guard lock(installedMutex);
    installedOwnFolders() = std::move(folders);
    // A folder that stays the program's own keeps what was checked of it.
    QHash<QString, std::shared_ptr<const HeldRoot>>& held = heldRoots();
    for (auto it = held.begin(); it != held.end();)
        it = installedOwnFolders().contains(it.key()) ? std::next(it) : held.erase(it);
}

} // namespace

AppPaths::AppPaths() : AppPaths(Environment::shared()) {}

AppPaths::AppPaths(const Environment& env) {
    home_ = clean(env.value(QStringLiteral("HOME"), QDir::homePath()));
    applicationSupport_ =
        xdgDir(env, "XDG_DATA_HOME", home_ + QStringLiteral("/.local/share")) + QLatin1Char('/') + kAppFolder;
    caches_ = xdgDir(env, "XDG_CACHE_HOME", home_ + QStringLiteral("/.cache")) + QLatin1Char('/') + kAppFolder;
    configuration_ = xdgDir(env, "XDG_CONFIG_HOME", home_ + QStringLiteral("/.config")) + QLatin1Char('/') + kAppFolder;
    downloads_ = xdgDir(env, "XDG_DOWNLOAD_DIR", home_ + QStringLiteral("/Downloads"));
    const QString runtimeDir = xdgDir(env, "XDG_RUNTIME_DIR", QString());
    temporary_ = runtimeDir.isEmpty() ? caches_ + QStringLiteral("/tmp") : runtimeDir + QLatin1Char('/') + kAppFolder;
}

AppPaths& AppPaths::shared() {
    return ServiceRegistry::instance().resolve<AppPaths>([] {
        auto paths = std::make_shared<AppPaths>();
        publishOwnFolders(*paths);
        return paths;
    });
}

void AppPaths::install(std::shared_ptr<AppPaths> paths) {
    publishOwnFolders(*paths);
    ServiceRegistry::instance().install<AppPaths>(std::move(paths));
}

std::optional<QString> AppPaths::ownFolderOf(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const QString cleaned = clean(QDir(path).absolutePath());
    std::optional<QString> innermost;
    std::lock_guard lock(installedMutex);
    for (const QString& folder : installedOwnFolders())
        if (isInside(folder, cleaned) && (!innermost || folder.size() > innermost->size())) innermost = folder;
    return innermost;
}

AppPaths AppPaths::forRoot(const QString& dir) {
    const QString root = clean(QDir(dir).absolutePath());
    QHash<QString, QString> vars{
        {QStringLiteral("HOME"), root + QStringLiteral("/home")},
        {QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data")},
        {QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache")},
        {QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config")},
    };
    return AppPaths(Environment(std::move(vars)));
}

void AppPaths::setTestRoot(const QString& dir) { install(std::make_shared<AppPaths>(forRoot(dir))); }

QStringList AppPaths::ownFolders() const {
    QStringList folders;
    for (const QString& folder : {applicationSupport_, configuration_, caches_, temporary_})
        if (!folder.isEmpty() && !folders.contains(folder)) folders << folder;
    return folders;
}

QString AppPaths::makeTemporary() const {
    ensureDirectory(temporary_, 0700);
    return temporary_;
}

QString AppPaths::cachesTemporary() const {
    const QString path = caches_ + QStringLiteral("/tmp");
    ensureDirectory(path, 0700);
    return path;
}

namespace {

// Opens `name` inside the folder `dirFd`, making it with `makeMode` when missing. A link there
// is followed only when `linksAllowed` and it and the folder it leads to are this user's or the
// system's (/home as a link to /var/home).
int openStep(int dirFd, const QByteArray& name, std::optional<mode_t> makeMode, bool linksAllowed) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    for (int round = 0; round < 2; ++round) {
        const int fd = ::openat(dirFd, name.constData(), flags | O_NOFOLLOW);
        if (fd >= 0) return fd;
        if (errno == ENOENT && makeMode) {
            if (::mkdirat(dirFd, name.constData(), *makeMode) != 0 && errno != EEXIST) return -1;
            continue; // opened as it now is, whatever took the name meanwhile
        }
        if (errno != ELOOP && errno != ENOTDIR) return -1;
        struct stat link {};
        if (::fstatat(dirFd, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (!S_ISLNK(link.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (!linksAllowed || !PathChain::userOrRoot(link.st_uid)) {
            errno = ELOOP;
            return -1;
        }
        const int target = ::openat(dirFd, name.constData(), flags);
        if (target < 0) return -1;
        struct stat st {};
        if (::fstat(target, &st) != 0 || !PathChain::userOrRoot(st.st_uid)) {
            ::close(target);
            errno = ELOOP;
            return -1;
        }
        return target;
    }
    errno = ELOOP;
    return -1;
}

QString madeIn(const QByteArray& folder, const struct stat& st) {
    const QString where = QFile::decodeName(folder);
    if (!PathChain::userOrRoot(st.st_uid))
        return QStringLiteral("it would be made in %1, which belongs to uid %2").arg(where).arg(st.st_uid);
    return QStringLiteral("it would be made in %1, which others can write").arg(where);
}

// Walks to the own folder `root` (PathChain) and holds it open, making what is missing with
// `makeMode`. nullptr with errno when that fails: ELOOP, and the reason in `why`, when another
// user could change the way to it.
std::shared_ptr<const HeldRoot> reachRoot(const QString& root, std::optional<mode_t> makeMode, QString* why) {
    const QByteArray path = QFile::encodeName(root);
    // Each round makes one missing folder or finds something changed meanwhile.
    for (int round = 0; round < 64; ++round) {
        PathChain::Walk w = PathChain::walk(path);
        if (!w.ok()) {
            using Problem = PathChain::Problem;
            if (why && (w.problem == Problem::othersCanChange || w.problem == Problem::loop))
                *why = PathChain::reason(w);
            errno = w.problem == Problem::failed ? w.err : w.problem == Problem::notFolder ? ENOTDIR : ELOOP;
            return nullptr;
        }
        if (!w.exists) {
            // Made where another user could rename it away and put their own in its place.
            if (!PathChain::safeToMakeIn(w.folderSt)) {
                if (why) *why = madeIn(w.folderPath, w.folderSt);
                errno = ELOOP;
                return nullptr;
            }
            // A link the user made that leads nowhere yet is not made to lead somewhere.
            if (!makeMode || w.missingInLink) {
                errno = ENOENT;
                return nullptr;
            }
            if (::mkdirat(w.folder.get(), w.name.constData(), *makeMode) != 0 && errno != EEXIST) return nullptr;
            continue;
        }
        if (!S_ISDIR(w.entrySt.st_mode)) {
            errno = ENOTDIR;
            return nullptr;
        }
        if (w.name != "." && !PathChain::entryIsSafeIn(w.folderSt, w.entrySt)) {
            if (why) *why = PathChain::whyReplaceable(w.path(), w.folderSt);
            errno = ELOOP;
            return nullptr;
        }
        auto held = std::make_shared<HeldRoot>();
        held->fd =
            PathChain::Fd(::openat(w.folder.get(), w.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (held->fd.get() < 0 || ::fstat(held->fd.get(), &st) != 0) {
            if (errno == ELOOP || errno == ENOENT) continue; // replaced meanwhile
            return nullptr;
        }
        if (st.st_dev != w.entrySt.st_dev || st.st_ino != w.entrySt.st_ino) continue;
        held->physical = PathChain::physicalPath(held->fd.get());
        return held;
    }
    errno = ELOOP;
    return nullptr;
}

// The own folder `root` held open: the one checked before while it is still where it was, else
// reached afresh (and kept, for a folder of the installed instance).
std::shared_ptr<const HeldRoot> heldRoot(const QString& root, std::optional<mode_t> makeMode, QString* why) {
    bool installed = false;
    std::shared_ptr<const HeldRoot> held;
    {
        std::lock_guard lock(installedMutex);
        installed = installedOwnFolders().contains(root);
        if (installed) held = heldRoots().value(root);
    }
    if (held && !held->physical.isEmpty() && PathChain::physicalPath(held->fd.get()) == held->physical) return held;
    held = reachRoot(root, makeMode, why);
    if (held && installed) {
        std::lock_guard lock(installedMutex);
        if (installedOwnFolders().contains(root)) heldRoots().insert(root, held);
    }
    return held;
}

// A folder outside the program's own: each link on the way is weighed by openStep.
int openOutside(const QString& cleaned, std::optional<mode_t> makeMode) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString& part : cleaned.split(u'/', Qt::SkipEmptyParts)) {
        if (fd < 0) break;
        const int next = openStep(fd, QFile::encodeName(part), makeMode, true);
        const int e = errno;
        ::close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

int openFolder(const QString& path, std::optional<mode_t> makeMode, QString* why = nullptr) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QString cleaned = AppPaths::clean(QDir(path).absolutePath());
    const std::optional<QString> own = AppPaths::ownFolderOf(cleaned);
    if (!own) return openOutside(cleaned, makeMode);
    const std::shared_ptr<const HeldRoot> root = heldRoot(*own, makeMode, why);
    if (!root) return -1;
    // Inside the own folder no link is followed.
    const QStringList parts = cleaned.mid(own->size()).split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return ::openat(root->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = -1;
    for (const QString& part : parts) {
        const int next = openStep(fd < 0 ? root->fd.get() : fd, QFile::encodeName(part), makeMode, false);
        const int e = errno;
        if (fd >= 0) ::close(fd);
        errno = e;
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

} // namespace

int AppPaths::openDirectory(const QString& path) { return openFolder(path, std::nullopt); }

bool AppPaths::ensureDirectory(const QString& path, mode_t mode) {
    const int fd = openEnsuredDirectory(path, mode);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int AppPaths::openEnsuredDirectory(const QString& path, mode_t mode, QString* why) {
    QString unsafe;
    int fd = openFolder(path, mode, &unsafe);
    struct stat st {};
    // The mode is set on the folder opened, never through a link that could be swapped meanwhile,
    // and a folder of another user is left as it is. One already there as asked is only opened:
    // the folders are asked for on the GUI thread, where a make that waits on a busy disk would
    // hold it up. mkdir applied the umask.
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        errno = EPERM;
    }
    if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
    if (ok) return fd;
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (why) {
        if (!unsafe.isEmpty())
            *why = unsafe;
        else if (e == EPERM)
            *why = QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
        else if (e == ELOOP)
            *why = QStringLiteral("a link stands on the way to it, which is not followed");
        else
            *why = QString::fromLocal8Bit(std::strerror(e));
    }
    errno = e;
    return -1;
}

int AppPaths::makeStoresPrivate() const {
    int failures = 0;
    for (const QString& root : {applicationSupport_, configuration_}) {
        if (root.isEmpty()) continue;
        // Tightened from the folder opened, never by a path that may lead elsewhere.
        const int fd = ensureDirectory(root, 0700) ? openDirectory(root) : -1;
        if (fd < 0) {
            ++failures;
            continue;
        }
        failures += tightenPrivateTreeIn(fd);
        ::close(fd);
    }
    return failures;
}

QStringList AppPaths::foreignFolders() const {
    struct Folder {
        const char* kind;
        QString path;
        QString root; // the root it is made in; empty for a root
    };
    const Folder folders[] = {
        {"data", applicationSupport_, {}},
        {"configuration", configuration_, {}},
        {"cache", caches_, {}},
        {"runtime", temporary_, {}},
        {"runtime", caches_ + QStringLiteral("/tmp"), {}},
        // Inside the roots nothing is the user's to lay out: a link there, even their own, would
        // take the program's files (and the modes it sets) to wherever it leads.
        {"logs", applicationSupport_ + QStringLiteral("/logs"), applicationSupport_},
        {"namespaces", applicationSupport_ + QStringLiteral("/namespaces"), applicationSupport_},
        {"diagnostics", applicationSupport_ + QStringLiteral("/diagnostics"), applicationSupport_},
        {"materials", caches_ + QStringLiteral("/materials"), caches_},
        {"materials", caches_ + QStringLiteral("/dictaline-materials"), caches_},
    };
    // What is wrong with what stands at `path` itself; nothing for a folder not there yet (made
    // private when first needed).
    const auto wrongInPlace = [](const QString& path, bool isRoot) -> std::optional<QString> {
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0) return std::nullopt;
        // A root that is a link of the user's own (a folder kept elsewhere), or of root's as on the
        // way to it (a configuration tree the system lays out), leads to what must be theirs too;
        // one another user put there is never followed.
        if (S_ISLNK(st.st_mode)) {
            if (!PathChain::userOrRoot(st.st_uid))
                return QStringLiteral("a link of another user (uid %1) stands in its place").arg(st.st_uid);
            if (!isRoot) return QStringLiteral("a link stands in its place");
            if (::stat(name.constData(), &st) != 0) return std::nullopt;
        }
        if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
        return std::nullopt;
    };
    QStringList problems;
    QStringList seen;
    QStringList refused;
    for (const Folder& folder : folders) {
        const QString& path = folder.path;
        const QString& root = folder.root;
        // What lies in a folder already named is left unsaid.
        if (path.isEmpty() || seen.contains(path) ||
            std::any_of(refused.cbegin(), refused.cend(), [&](const QString& r) { return isInside(r, path); }))
            continue;
        seen << path;
        std::optional<QString> why = wrongInPlace(path, root.isEmpty());
        // A root is reached, or would be made, only where no one else can change the way to it.
        // Checked here, it is held for what the program opens in it next.
        if (!why && root.isEmpty()) {
            QString unsafe;
            if (!heldRoot(path, std::nullopt, &unsafe) && !unsafe.isEmpty()) why = unsafe;
        }
        if (!why) continue;
        problems << QStringLiteral("its %1 folder %2: %3").arg(QLatin1String(folder.kind), path, *why);
        refused << path;
    }
    return problems;
}

bool AppPaths::isBareName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

std::optional<QString> AppPaths::joinBare(const QString& dir, const QString& name) {
    if (!isBareName(name)) return std::nullopt;
    return clean(dir + QLatin1Char('/') + name);
}

std::optional<QString> AppPaths::joinInside(const QString& dir, const QString& relative) {
    if (dir.isEmpty() || relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(QChar(0)))
        return std::nullopt;
    const QString root = clean(dir);
    const QString path = clean(root + QLatin1Char('/') + relative);
    const QString prefix = root.endsWith(u'/') ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.size() == prefix.size()) return std::nullopt;
    return path;
}

bool AppPaths::isInside(const QString& dir, const QString& path) {
    if (dir.isEmpty() || path.isEmpty()) return false;
    const QString root = clean(dir);
    const QString cleaned = clean(path);
    const QString prefix = root.endsWith(u'/') ? root : root + QLatin1Char('/');
    return cleaned == root || cleaned.startsWith(prefix);
}

QString AppPaths::safeComponent(const QString& raw, int maxBytes) {
    QString out;
    out.reserve(raw.size());
    for (const QChar c : raw) {
        const bool unsafe = c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
        out.append(unsafe ? QChar(u'_') : c);
    }
    // Cut whole characters until the UTF-8 form fits; never split a surrogate pair. Each
    // character takes at least one byte, so no more than `maxBytes` of them can fit.
    if (out.size() > maxBytes) out.truncate(std::max(maxBytes, 0));
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    while (!out.isEmpty() && out.toUtf8().size() > maxBytes) {
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    }
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return QStringLiteral("_");
    return out;
}

QString AppPaths::clean(const QString& path) { return QDir::cleanPath(path); }

} // namespace ostrel
