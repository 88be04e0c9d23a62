#pragma once
// Files as the desktop sees them: watching a folder for changes, where a downloaded file came
// from, and advisory locks between processes.

#include "runtime/Executor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

// A running watch; destroying it (or cancel()) ends it, after which no event is delivered.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    virtual void cancel() = 0;
};

class FileServices {
public:
    virtual ~FileServices() = default;

    // Calls `onChange` on `queue` after entries of the folder were written, renamed, grown or
    // had their attributes changed, or the folder itself was removed or moved (several changes
    // may come as one call; after a removal no more come). Null when the folder cannot be opened.
    virtual std::unique_ptr<FolderWatch> watchFolder(const QString& folder, std::shared_ptr<Executor> queue,
                                                     std::function<void()> onChange) = 0;

    // The addresses and senders recorded when the file was downloaded or received, in their
    // order; nullopt when the file carries no such record.
    virtual std::optional<QStringList> downloadOrigins(const QString& path) const = 0;

    // The raw bytes of a file's extended attribute; none when it has none (or it is empty) or
    // the file cannot be read. A name in no namespace of the file system is read in the user
    // namespace ("user." + name).
    virtual std::optional<QByteArray> extendedAttribute(const QString& path, const QString& name) const;
};

// An advisory lock on a file, held from a successful tryLock() until unlock() or destruction.
// Other processes that use the same locks on the same file see it; nothing else is stopped.
class FileLock {
public:
    explicit FileLock(QString path) : path_(std::move(path)) {}
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing (0600). False when another holder has it, or it cannot be
    // opened, a link at its last component included (never followed). `exclusive` false takes a
    // shared lock.
    bool tryLock(bool exclusive = true);
    void unlock();
    bool isLocked() const { return fd_ >= 0; }
    // Whether the file held locked is still the one at `path` (a link there is not followed):
    // false once it was removed or another was put in its place, and while nothing is held.
    bool holdsFileAt(const QString& path) const;
    // The device and inode of the file held locked; nullopt while nothing is held.
    std::optional<std::pair<quint64, quint64>> heldFile() const;

    // Whether another process holds an exclusive lock on an existing file, without creating,
    // writing or keeping it: opened read-only, not through a link at its last component.
    enum class Probe { missing, free, held, failed };
    static Probe probeExclusive(const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};

} // namespace ostrel
