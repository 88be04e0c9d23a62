#pragma once
// The one way a stored file is read. The file is opened without blocking and read only when it
// is a regular file of bounded size, so a FIFO, a device or a huge file in a store's place
// cannot hang or exhaust the program. Below the program's own folders no link is followed, the
// way their files are written (AtomicFileWriter): the folder is opened a component at a time
// (AppPaths::openDirectory) and the file's own name inside it, never followed.

#include <QByteArray>
#include <QString>

class QFile;

namespace ostrel {

class RegularFileReader {
public:
    // Files the program keeps are small; 64 MiB is far above any of them.
    static constexpr qint64 kDefaultMaxBytes = qint64(64) << 20;

    // Which links on the path are followed.
    enum class Links {
        // None: for a file the program keeps, wherever its store lies. The folder is opened through
        // AppPaths::openDirectory (inside the program's own folders no link, above them only the
        // user's or the system's) and the file's own name is never followed.
        none,
        // As the system follows them, for a file the user chose or another program keeps (the
        // program's installation, a paper library): their links are theirs to lay out. Below the
        // program's own folders none the same, whoever named the file.
        followedOutsideOwnFolders,
    };

    struct Result {
        // `link`: a link stands in the file's place or on its way, where none is followed.
        enum class Status { ok, missing, notRegular, tooLarge, link, failed };
        Status status = Status::failed;
        QByteArray bytes;
        QString error; // why it could not be read; empty when ok or missing

        bool ok() const { return status == Status::ok; }
        bool missing() const { return status == Status::missing; }
        // Something stands in the file's place that is not to be read: a link, a FIFO, a folder,
        // a device or a file over the bound. Not a missing file, nor a failing disk.
        bool refused() const {
            return status == Status::notRegular || status == Status::tooLarge || status == Status::link;
        }
    };

    static Result read(const QString& path, qint64 maxBytes = kDefaultMaxBytes,
                       Links links = Links::followedOutsideOwnFolders);

    // Reads the file open at `fd` (left open, read from where it stands) with read()'s checks;
    // what fails is told of `path`.
    static Result readOpen(int fd, const QString& path, qint64 maxBytes = kDefaultMaxBytes);

    // Opens a regular file in `file` for reading piece by piece; the same checks as read(), with
    // no size limit (the caller reads only as much as it keeps). `bytes` stays empty.
    static Result open(const QString& path, QFile& file, Links links = Links::followedOutsideOwnFolders);
};

} // namespace ostrel
