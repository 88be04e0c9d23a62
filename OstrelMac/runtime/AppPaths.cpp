#include "runtime/AppPaths.h"

#include "runtime/FileUtilities.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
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

AppPaths& AppPaths::shared() { return ServiceRegistry::instance().resolve<AppPaths>(); }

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

void AppPaths::setTestRoot(const QString& dir) {
    ServiceRegistry::instance().install<AppPaths>(std::make_shared<AppPaths>(forRoot(dir)));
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

bool AppPaths::ensureDirectory(const QString& path, mode_t mode) {
    if (path.isEmpty()) return false;
    const QString cleaned = clean(QDir(path).absolutePath());
    struct stat st {};
    const QByteArray native = QFile::encodeName(cleaned);
    // A folder already there as asked is only looked at: the folders are asked for on the GUI
    // thread, where a make that waits on a busy disk would hold it up.
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == mode) return true;
    const QStringList parts = cleaned.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) return false;
    }
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // mkdir applies the umask; set the exact mode on the folder asked for.
    if ((st.st_mode & 07777) != mode && ::chmod(native.constData(), mode) != 0) return false;
    return true;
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
    const std::pair<const char*, QString> folders[] = {
        {"data", applicationSupport_},
        {"configuration", configuration_},
        {"cache", caches_},
        {"runtime", temporary_},
        {"runtime", caches_ + QStringLiteral("/tmp")},
    };
    QStringList problems;
    QStringList seen;
    for (const auto& [kind, path] : folders) {
        if (path.isEmpty() || seen.contains(path)) continue;
        seen << path;
        struct stat st {};
        // Not there: made private when first needed.
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0) continue;
        // A link of the user's own (a folder kept elsewhere) leads to what must be theirs too; one
        // another user put there is never followed.
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid()) {
                problems << QStringLiteral("its %1 folder %2: a link of another user (uid %3) stands in its place")
                                .arg(QLatin1String(kind), path, QString::number(st.st_uid));
                continue;
            }
            if (::stat(name.constData(), &st) != 0) continue;
        }
        if (st.st_uid != ::geteuid())
            problems << QStringLiteral("its %1 folder %2: it belongs to another user (uid %3)")
                            .arg(QLatin1String(kind), path, QString::number(st.st_uid));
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
