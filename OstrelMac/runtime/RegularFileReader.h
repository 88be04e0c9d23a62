#pragma once
// The one way a stored file is read. The file is opened without blocking and read only when it
// is a regular file of bounded size, so a FIFO, a device or a huge file in a store's place
// cannot hang or exhaust the program.

#include <QByteArray>
#include <QString>

class QFile;

namespace ostrel {

class RegularFileReader {
public:
    // Files the program keeps are small; 64 MiB is far above any of them.
    static constexpr qint64 kDefaultMaxBytes = qint64(64) << 20;

    struct Result {
        enum class Status { ok, missing, notRegular, tooLarge, failed };
        Status status = Status::failed;
        QByteArray bytes;
        QString error; // why it could not be read; empty when ok or missing

        bool ok() const { return status == Status::ok; }
        bool missing() const { return status == Status::missing; }
    };

    static Result read(const QString& path, qint64 maxBytes = kDefaultMaxBytes);

    // Opens a regular file in `file` for reading piece by piece; the same checks as read(), with
    // no size limit (the caller reads only as much as it keeps). `bytes` stays empty.
    static Result open(const QString& path, QFile& file);
};

} // namespace ostrel
