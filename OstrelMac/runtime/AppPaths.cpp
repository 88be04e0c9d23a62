#include "runtime/AppPaths.h"

#include "runtime/FileUtilities.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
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

// The own folders of the installed instance, read on every folder opened from any thread. Never
// destroyed: the log's thread still opens its folder while exit() runs the static destructors.
std::mutex installedMutex;
QStringList& installedOwnFolders() {
    static auto* folders = new QStringList;
    return *folders;
}

void publishOwnFolders(const AppPaths& paths) {
    QStringList folders = paths.ownFolders();
    std::lock_guard lock(installedMutex);
    installedOwnFolders() = std::move(folders);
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

QString AppPaths::temporary() const {
    ensureDirectory(temporary_, 0700);
    return temporary_;
}

QString AppPaths::cachesTemporary() const {
    const QString path = caches_ + QStringLiteral("/tmp");
    ensureDirectory(path, 0700);
    return path;
}

namespace {

// A link's owner and that of the folder it leads to: this user, or the system that laid out the
// paths above the user's folders (/home as a link to /var/home).
bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Opens `name` inside the folder `dirFd`, making it with `makeMode` when missing. A link there
// is followed only when `linksAllowed` and it and the folder it leads to are trusted.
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
        if (!linksAllowed || !trustedOwner(link.st_uid)) {
            errno = ELOOP;
            return -1;
        }
        const int target = ::openat(dirFd, name.constData(), flags);
        if (target < 0) return -1;
        struct stat st {};
        if (::fstat(target, &st) != 0 || !trustedOwner(st.st_uid)) {
            ::close(target);
            errno = ELOOP;
            return -1;
        }
        return target;
    }
    errno = ELOOP;
    return -1;
}

int openFolder(const QString& path, std::optional<mode_t> makeMode) {
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QString cleaned = AppPaths::clean(QDir(path).absolutePath());
    // Links are weighed up to the program's own folder; inside it none is followed.
    const std::optional<QString> own = AppPaths::ownFolderOf(cleaned);
    const qsizetype ownDepth = own ? own->split(u'/', Qt::SkipEmptyParts).size() : -1;
    const QStringList parts = cleaned.split(u'/', Qt::SkipEmptyParts);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (fd < 0) break;
        const int next = openStep(fd, QFile::encodeName(parts[i]), makeMode, ownDepth < 0 || i < ownDepth);
        const int e = errno;
        ::close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

} // namespace

int AppPaths::openDirectory(const QString& path) { return openFolder(path, std::nullopt); }

bool AppPaths::ensureDirectory(const QString& path, mode_t mode) {
    const int fd = openFolder(path, mode);
    if (fd < 0) return false;
    struct stat st {};
    // The mode is set on the folder opened, never through a link that could be swapped meanwhile,
    // and a folder of another user is left as it is. One already there as asked is only opened:
    // the folders are asked for on the GUI thread, where a make that waits on a busy disk would
    // hold it up. mkdir applied the umask.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        errno = EPERM;
    }
    if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

int AppPaths::makeStoresPrivate() const {
    int failures = 0;
    for (const QString& root : {applicationSupport_, configuration_}) {
        if (root.isEmpty()) continue;
        if (!ensureDirectory(root, 0700)) ++failures;
        failures += tightenPrivateTree(root);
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
    QStringList problems;
    QStringList seen;
    QStringList refused;
    for (const Folder& folder : folders) {
        // Named, not bound: a lambda below uses them, which clang refuses for structured bindings.
        const char* kind = folder.kind;
        const QString& path = folder.path;
        const QString& root = folder.root;
        if (path.isEmpty() || seen.contains(path) || refused.contains(root)) continue;
        seen << path;
        struct stat st {};
        // Not there: made private when first needed.
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0) continue;
        const auto refuse = [&](const QString& why) {
            problems << QStringLiteral("its %1 folder %2: %3").arg(QLatin1String(kind), path, why);
            refused << path;
        };
        // A root that is a link of the user's own (a folder kept elsewhere) leads to what must be
        // theirs too; one another user put there is never followed.
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid()) {
                refuse(QStringLiteral("a link of another user (uid %1) stands in its place").arg(st.st_uid));
                continue;
            }
            if (!root.isEmpty()) {
                refuse(QStringLiteral("a link stands in its place"));
                continue;
            }
            if (::stat(name.constData(), &st) != 0) continue;
        }
        if (st.st_uid != ::geteuid()) refuse(QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid));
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
