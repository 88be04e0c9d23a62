#include "runtime/SocketFile.h"
#include "runtime/PathChain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ostrel;

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(encoded(path).constData(), &st);
    return st;
}

bool connects(const QString& path) {
    PathChain::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, encoded(path).constData(), sizeof addr.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Sets the umask for the life of the object.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

// The folder held open is renamed away and another put at its path before the socket is bound:
// the socket goes into the folder held, with the mode asked for whatever the umask, and the
// folder now at the path gets nothing.
TEST(SocketFile, IsMadeInTheFolderHeldWithItsModeWhateverItsPathLeadsToNow) {
    QTemporaryDir dir;
    const QString held = dir.filePath("run"), moved = dir.filePath("run.old");
    ASSERT_TRUE(QDir().mkpath(held));
    PathChain::Fd folder(::open(encoded(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    ASSERT_EQ(::rename(encoded(held).constData(), encoded(moved).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(held));

    const Umask none(0);
    const SocketFile::Bound bound = SocketFile::bindIn(folder.get(), "app.sock", 0600);
    ASSERT_GE(bound.fd, 0) << std::strerror(errno);
    PathChain::Fd socket(bound.fd);
    ASSERT_EQ(::listen(socket.get(), 1), 0);
    EXPECT_EQ(QDir(held).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    const struct stat st = statOf(moved + "/app.sock");
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ((SocketFile::Identity{st.st_dev, st.st_ino}), bound.file);
    EXPECT_TRUE(connects(moved + "/app.sock"));

    // Removed only while it is the file made.
    EXPECT_EQ(SocketFile::socketIn(folder.get(), "app.sock"), bound.file);
    SocketFile::removeIn(folder.get(), "app.sock", SocketFile::Identity{st.st_dev, st.st_ino + 1});
    EXPECT_TRUE(S_ISSOCK(statOf(moved + "/app.sock").st_mode));
    SocketFile::removeIn(folder.get(), "app.sock", bound.file);
    EXPECT_EQ(SocketFile::socketIn(folder.get(), "app.sock"), std::nullopt);
}

// Whatever stands at the name is neither replaced nor given the mode, a link to a file above all;
// and removing takes only a socket file.
TEST(SocketFile, WhatStandsAtTheNameIsLeftAsItIs) {
    QTemporaryDir dir;
    const QString file = dir.filePath("public.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("public");
    }
    ASSERT_EQ(::chmod(encoded(file).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(file, dir.filePath("link.sock")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder.sock")));
    PathChain::Fd folder(::open(encoded(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"link.sock", "folder.sock", "public.txt"}) {
        SCOPED_TRACE(name);
        SocketFile::removeIn(folder.get(), name);
        errno = 0;
        const SocketFile::Bound bound = SocketFile::bindIn(folder.get(), name, 0600);
        EXPECT_EQ(bound.fd, -1);
        EXPECT_EQ(errno, EADDRINUSE);
    }
    EXPECT_TRUE(S_ISLNK(statOf(dir.filePath("link.sock")).st_mode));
    EXPECT_TRUE(S_ISDIR(statOf(dir.filePath("folder.sock")).st_mode));
    EXPECT_EQ(statOf(file).st_mode & 07777, 0644u);
    for (const char* name : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SocketFile::bindIn(folder.get(), name, 0600).fd, -1);
        EXPECT_EQ(errno, EINVAL);
    }
}
