#pragma once
// A link in place of a state file (the settings, the secrets file, the identity and namespace
// pointers) that the user made to a file of their own kept elsewhere, as a dotfile manager does.
// It is followed only to a regular file owned by this user whose folder is owned by this user or
// root and writable by no one else; the file is then read there and replaced atomically in its
// own folder, so the link stays. The link, and every link and folder it leads through, is
// walked one step at a time from the root, and each must lie where only this user or root can
// replace it: in a folder of theirs that no one else may write, or in a sticky one as an entry
// of theirs. Any other link (another user's file, a file in a folder others can write or in the
// program's own folders, a chain through a link or folder others can change, a folder, a FIFO,
// a device, nothing, a loop) is refused: nothing it leads to is read or written, the link is
// renamed "<name>.link-<UTC time>", and the user is told once a run.
//
// Only these files take links: every folder below the program's own folders, and every other
// file in them, still refuses one.

#include "runtime/RegularFileReader.h"

#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace ostrel {

class Clock;

class StateFileLink {
public:
    // Why a link was refused.
    enum class Refusal { otherOwner, openFolder, ownFolders, notRegular, missing, loop, changed };
    static QString toString(Refusal refusal);
    static std::optional<Refusal> refusalFromString(const QString& text);

    struct Resolution {
        enum class Kind { noLink, followed, refused };
        Kind kind = Kind::noLink;
        QString target; // followed: the file it leads to; refused: what the link names
        Refusal refusal = Refusal::changed;
    };

    // A refused link, once it was set aside.
    struct Refused {
        QString path;   // the state file's place
        QString target; // what the link named
        Refusal refusal;
        QString setAsidePath;
    };

    // What stands at `path`: no link (a file, nothing, or something the caller's own checks
    // refuse), a link that is followed, or one that is refused.
    static Resolution resolve(const QString& path);

    // Reads the file through a followed link, else as RegularFileReader::read does. A refused
    // link reads as Status::link. `found` (optional) gets what stood there.
    static RegularFileReader::Result read(const QString& path, qint64 maxBytes = RegularFileReader::kDefaultMaxBytes,
                                          Resolution* found = nullptr);

    // Replaces the file with `bytes`: through a followed link in the file's own folder, its mode
    // the stricter of its own and `mode`; else a refused link is set aside first (and told) and a
    // new file with `mode` is written in its place. A failure as its description.
    static std::optional<QString> write(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

    // Renames the link at `path` to "<path>.link-<UTC time>" and tells the user, once a run for
    // that place; the file it leads to is untouched. The new path, or nullopt when the rename
    // failed.
    static std::optional<QString> setAside(const QString& path, const Resolution& refused, const Clock& clock);

    // Posted (user info "path") each time a refused link is set aside; the observer takes the
    // refusals to show with takeUntold().
    static inline const QString refusedNotification = QStringLiteral("com.ostrel.stateFileLinkRefused");
    // The refusals set aside and not yet taken, oldest first; each is taken once.
    static QList<Refused> takeUntold();
};

} // namespace ostrel
