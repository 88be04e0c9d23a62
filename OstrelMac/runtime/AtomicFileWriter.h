#pragma once
// The one way a stored file is replaced. The bytes go to a private temporary file in the same
// folder; every write is checked, the file is synced and its size compared before it is renamed
// over the old one. Buffered writers (QSaveFile among them) can report success after a flush
// that failed on a full disk, which leaves a 0-byte file behind; here a failure at any step
// removes the temporary file, keeps the old file as it was and throws. A link at the path is
// replaced by the new file, never written through, even when it appears during the write.
//
// Every file the program writes in its own folders is opened through this header: whole files
// with AtomicFileWriter, files that grow line by line with AppendFile. Either way the file's
// own name is opened inside its opened folder and never followed; a link on the folder's way is
// followed only when it and what it leads to are the user's own or the system's (a data folder
// kept on another disk), never into another user's folder (AppPaths::openDirectory). A link
// found in a file's place is replaced, or refused when it cannot be removed, with a warning; the
// file it names is never touched.

#include "runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace ostrel {

class AtomicFileWriteError : public Error {
public:
    // `step` says what failed ("write", "sync", "rename", …); `errnoValue` is the system's code
    // (0 when there is none, as for a size mismatch).
    AtomicFileWriteError(QString path, QString step, int errnoValue);

    const QString& path() const { return path_; }
    const QString& step() const { return step_; }
    int errnoValue() const { return errno_; }
    // "<step>: <what the system said>", without the path.
    QString reason() const;
    // ENOSPC, EDQUOT or EFBIG: the bytes do not fit.
    bool isOutOfSpace() const;

private:
    QString path_;
    QString step_;
    int errno_;
};

class AtomicFileWriter {
public:
    // How far a write goes before it counts as done. A stored file is synced, and its folder
    // after the rename. A scratch file, read back soon by this program and removed after (a
    // picture handed to a reader by its path), is left to the system's own write-back: nothing
    // waits for the disk.
    enum class Durability { synced, scratch };

    // Replaces `path` with `bytes`, the file getting `mode`. A missing folder is created
    // private (0700). Throws AtomicFileWriteError; the old file then stays untouched.
    static void write(const QString& path, const QByteArray& bytes, mode_t mode = 0600,
                      Durability durability = Durability::synced);

    // The same, reporting a failure as its description instead of throwing.
    static std::optional<QString> tryWrite(const QString& path, const QByteArray& bytes, mode_t mode = 0600,
                                           Durability durability = Durability::synced);

    // Writes a new file at `path` the same way, but only while nothing has its name: a file, a
    // folder or a link there (a dangling one too) makes it fail (step "exists", EEXIST) and is
    // left as it was. Reports a failure as its description.
    static std::optional<QString> tryCreate(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

    // Replaces the file `name` in the folder `dirFd` (opened and checked by the caller, and kept
    // by it) the same way, synced, only while that name still holds the regular file (`device`,
    // `inode`) the caller checked: a state file written through the link the user made to it.
    // Throws AtomicFileWriteError (step "changed" when something else took the name); `path`
    // names the file in errors.
    static void replaceInFolder(int dirFd, const QString& path, const QByteArray& name, const QByteArray& bytes,
                                mode_t mode, dev_t device, ino_t inode);

    // Tests only: called on the writing thread just before a synced write's file is synced, with
    // its path, so a test can hold the disk there. None by default.
    using SyncHook = void (*)(const QString& path);
    static void setSyncHook(SyncHook hook);
};

// A file opened for appending, by its own name inside its folder. A missing file is created
// with `mode` (whatever the umask). A link in its place is removed and a new file made there;
// anything else that is no regular file (a FIFO, a folder, a device) is refused. Opened
// non-blocking, so a FIFO put in its place cannot stall the writer.
class AppendFile {
public:
    explicit AppendFile(const QString& path, mode_t mode = 0600);
    // The same by `name` inside the folder `dirFd` already opened (AppPaths::openDirectory), which
    // stays the caller's; `folder` only names it in warnings. For a writer that keeps its folder
    // and its file open between writes.
    AppendFile(int dirFd, const QString& folder, const QByteArray& name, mode_t mode = 0600);
    ~AppendFile();

    // Tests only: called on the opening thread when a file is opened by its path, with the path,
    // so a test can hold the disk there. None by default.
    static void setOpenHook(AtomicFileWriter::SyncHook hook);
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why it could not be opened: the system's code (ELOOP when a link kept coming back or could
    // not be removed; EINVAL, ENXIO or EISDIR for an item that is no regular file).
    int openError() const { return error_; }
    // Whether a link stood in the file's place and was replaced by a new file.
    bool replacedLink() const { return replacedLink_; }
    // Whether the file was made by this opening.
    bool created() const { return created_; }
    // The opened file's identity, to tell whether its name still leads to it.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // Its size when it was opened.
    qint64 sizeAtOpen() const { return sizeAtOpen_; }

    // Appends `bytes` with one write. One cut short (a full disk) is cut back off, so the file
    // never ends in a torn piece. False when the bytes are not all in the file.
    bool append(const QByteArray& bytes);

    // Appends whole lines, each ending in a line feed, in as few writes as the system takes. What
    // a full disk cuts short is cut back to its last whole line. The bytes of the lines now in the
    // file (all of them on success).
    qsizetype appendLines(const QByteArray& lines);

private:
    void open(int dirFd, const QString& folder, const QByteArray& name, mode_t mode);

    int fd_ = -1;
    int error_ = 0;
    bool replacedLink_ = false;
    bool created_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    qint64 sizeAtOpen_ = 0;
};

} // namespace ostrel
