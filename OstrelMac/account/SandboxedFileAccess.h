#pragma once
// The application's data root and the namespace folders below it. Every per-namespace store
// reaches its files through a SandboxedFileAccess, which hands out only paths at or below its
// namespace folder:
//
//   <root>/namespaces/<directoryName>/history, memory, dictionary, profile.json, ...
//   <root>/_system/identity-state.json
//
// Paths are joined as text and checked textually (".." and "." resolved without consulting the
// disk), so a path is judged the same whether or not it exists yet.

#include "account/Namespace.h"
#include "runtime/AppPaths.h"
#include "runtime/Error.h"

#include <QString>
#include <memory>

namespace ostrel {

class SandboxedFileAccessError : public Error {
public:
    enum class Case { namespaceHasNoDirectory, pathEscapesSandbox };

    explicit SandboxedFileAccessError(Case c);
    Case errorCase() const { return case_; }
    bool operator==(const SandboxedFileAccessError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// A folder could not be made (or a path is taken by something that is not a folder).
class FileSystemError : public Error {
public:
    // `errnoValue`: the system's code, when known.
    FileSystemError(QString path, QString reason, int errnoValue = 0)
        : Error(QStringLiteral("%1: %2").arg(path, reason)), path_(std::move(path)), errno_(errnoValue) {}
    const QString& path() const { return path_; }
    int errnoValue() const { return errno_; }

private:
    QString path_;
    int errno_ = 0;
};

// <Application Support>/Ostrel; creates nothing.
QString applicationSupportRoot(const AppPaths& paths = AppPaths::shared());

class SandboxedFileAccess {
public:
    explicit SandboxedFileAccess(QString rootDirectory) : rootDirectory_(std::move(rootDirectory)) {}

    // The access of a namespace's folder, which is created when missing (a failure to create it
    // is left for the first writer to meet). Throws namespaceHasNoDirectory for signedOut,
    // touching nothing.
    static std::shared_ptr<SandboxedFileAccess> forNamespace(const Namespace& ns,
                                                             const AppPaths& paths = AppPaths::shared());

    const QString& rootDirectory() const { return rootDirectory_; }

    // The root joined with `relativePath` ("memory/audit.sqlite" as is), returned unnormalised.
    // Throws pathEscapesSandbox when its normalised form is neither the root nor below it.
    // Touches no file.
    QString url(const QString& relativePath) const;

    // url(relativePath), created with its parents. Throws pathEscapesSandbox (creating nothing)
    // or FileSystemError with the system's code.
    QString ensureDirectory(const QString& relativePath) const;

private:
    QString rootDirectory_;
};

} // namespace ostrel
