#pragma once
// The one way a stored file is replaced. The bytes go to a private temporary file in the same
// folder; every write is checked, the file is synced and its size compared before it is renamed
// over the old one. Buffered writers (QSaveFile among them) can report success after a flush
// that failed on a full disk, which leaves a 0-byte file behind; here a failure at any step
// removes the temporary file, keeps the old file as it was and throws. A link at the path is
// replaced by the new file, never written through, even when it appears during the write.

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
    // Replaces `path` with `bytes`, the file getting `mode`. A missing folder is created
    // private (0700). Throws AtomicFileWriteError; the old file then stays untouched.
    static void write(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

    // The same, reporting a failure as its description instead of throwing.
    static std::optional<QString> tryWrite(const QString& path, const QByteArray& bytes, mode_t mode = 0600);
};

} // namespace ostrel
