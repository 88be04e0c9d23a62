#include "runtime/SocketFile.h"

#include "runtime/PathChain.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

namespace {

// The open `fd` as a path, which the system resolves to what it has open.
QByteArray pathOf(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }

} // namespace

SocketFile::Bound SocketFile::bindIn(int folderFd, const QByteArray& name, mode_t mode) {
    Bound bound;
    if (folderFd < 0 || name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        errno = EINVAL;
        return bound;
    }
    // The folder is named by its descriptor, so the socket is made in it and nowhere a path to
    // it may lead now.
    const QByteArray address = pathOf(folderFd) + '/' + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::size_t(address.size()) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return bound;
    }
    std::memcpy(addr.sun_path, address.constData(), std::size_t(address.size()));
    PathChain::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return bound;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return bound;
    // The mode goes on the file at the name, opened without following a link, once it is seen to
    // be a socket file of this user's: the one just made, as no one else can write the folder.
    const auto removeMade = [&] {
        const int err = errno;
        ::unlinkat(folderFd, name.constData(), 0);
        errno = err;
    };
    PathChain::Fd file(::openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        if (errno == ENOENT) errno = ELOOP;
        return bound;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = ELOOP;
        return bound;
    }
    if (::chmod(pathOf(file.get()).constData(), mode) != 0) {
        removeMade();
        return bound;
    }
    bound.file = Identity{st.st_dev, st.st_ino};
    bound.fd = socket.release();
    return bound;
}

std::optional<SocketFile::Identity> SocketFile::socketIn(int folderFd, const QByteArray& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

void SocketFile::removeIn(int folderFd, const QByteArray& name, std::optional<Identity> only) {
    const std::optional<Identity> there = socketIn(folderFd, name);
    if (there && (!only || *there == *only)) ::unlinkat(folderFd, name.constData(), 0);
}

} // namespace ostrel
