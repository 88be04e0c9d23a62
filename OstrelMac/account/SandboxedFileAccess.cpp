#include "account/SandboxedFileAccess.h"

#include "foundation/StoreFolder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

namespace ostrel {

SandboxedFileAccessError::SandboxedFileAccessError(Case c)
    : Error(c == Case::namespaceHasNoDirectory ? QStringLiteral("SandboxedFileAccessError.namespaceHasNoDirectory")
                                               : QStringLiteral("SandboxedFileAccessError.pathEscapesSandbox")),
      case_(c) {}

QString applicationSupportRoot(const AppPaths& paths) { return paths.applicationSupport(); }

std::shared_ptr<SandboxedFileAccess> SandboxedFileAccess::forNamespace(const Namespace& ns, const AppPaths& paths) {
    const std::optional<QString> name = ns.directoryName();
    if (!name) throw SandboxedFileAccessError(SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    const QString folder = applicationSupportRoot(paths) + QStringLiteral("/namespaces/") + *name;
    ensureStoreFolder(folder, QStringLiteral("namespace")); // the stores inside fail on their own
    return std::make_shared<SandboxedFileAccess>(folder);
}

QString SandboxedFileAccess::url(const QString& relativePath) const {
    const QString candidate = rootDirectory_.endsWith(QLatin1Char('/'))
                                  ? rootDirectory_ + relativePath
                                  : rootDirectory_ + QLatin1Char('/') + relativePath;
    if (AppPaths::isInside(rootDirectory_, candidate)) return candidate;
    throw SandboxedFileAccessError(SandboxedFileAccessError::Case::pathEscapesSandbox);
}

QString SandboxedFileAccess::ensureDirectory(const QString& relativePath) const {
    const QString path = url(relativePath);
    if (!ensureStoreFolder(path, relativePath)) {
        const int error = errno;
        throw FileSystemError(path, QStringLiteral("could not create the folder"), error);
    }
    return path;
}

} // namespace ostrel
