#pragma once
// A Unix-domain socket file made in a folder held open (AppPaths::openDirectory): bound in that
// very folder even when its path leads elsewhere by now, and given its mode on the file made,
// never through a path that a link could take to another file.

#include <QByteArray>
#include <optional>
#include <sys/types.h>

namespace ostrel {

class SocketFile {
public:
    // A file's device and inode: the socket file made, told from one put in its place.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct Bound {
        int fd = -1; // a stream socket, close-on-exec, bound (not yet listening)
        Identity file;
    };

    // A new stream socket bound at `name` (a bare name) in the folder `folderFd`, its file given
    // `mode`. fd -1, with errno, when that fails: EADDRINUSE when something is at the name, ELOOP
    // when what the name holds right after the bind is not a socket file of this user's.
    static Bound bindIn(int folderFd, const QByteArray& name, mode_t mode);

    // The socket file at `name` in `folderFd`, a link not followed; nullopt when there is none.
    static std::optional<Identity> socketIn(int folderFd, const QByteArray& name);

    // Removes the socket file at `name` in `folderFd` (`only` that file, when given); anything
    // else there is left.
    static void removeIn(int folderFd, const QByteArray& name, std::optional<Identity> only = std::nullopt);
};

} // namespace ostrel
