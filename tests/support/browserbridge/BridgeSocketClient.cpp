#include "support/browserbridge/BridgeSocketClient.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

sockaddr_un addressOf(const QString& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::strncpy(addr.sun_path, bytes.constData(), sizeof addr.sun_path - 1);
    return addr;
}

bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::optional<QByteArray> lineFrom(int fd, QByteArray& buffer, int ms) {
    for (;;) {
        const qsizetype nl = buffer.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            return line;
        }
        if (fd < 0 || !waitReadable(fd, ms)) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, n);
    }
}

void writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0 && fd >= 0) {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= std::size_t(n);
    }
}

} // namespace

BridgeSocketClient::BridgeSocketClient(const QString& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = addressOf(path);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) close();
}

BridgeSocketClient::~BridgeSocketClient() { close(); }

std::optional<QByteArray> BridgeSocketClient::readLine(int ms) { return lineFrom(fd_, buffer_, ms); }

bool BridgeSocketClient::seesEnd(int ms) {
    if (fd_ < 0 || !waitReadable(fd_, ms)) return false;
    char c;
    return ::read(fd_, &c, 1) == 0;
}

void BridgeSocketClient::write(const QByteArray& bytes) { writeAll(fd_, bytes); }

void BridgeSocketClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

BridgeSocketServer::BridgeSocketServer(const QString& path) : path_(path) {
    listenFD_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = addressOf(path);
    ::unlink(addr.sun_path);
    if (::bind(listenFD_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFD_, 4) != 0) {
        ::close(listenFD_);
        listenFD_ = -1;
    }
}

BridgeSocketServer::~BridgeSocketServer() {
    if (fd_ >= 0) ::close(fd_);
    if (listenFD_ >= 0) ::close(listenFD_);
    ::unlink(QFile::encodeName(path_).constData());
}

bool BridgeSocketServer::accept(int ms) {
    if (listenFD_ < 0 || !waitReadable(listenFD_, ms)) return false;
    fd_ = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

std::optional<QByteArray> BridgeSocketServer::readLine(int ms) { return lineFrom(fd_, buffer_, ms); }

void BridgeSocketServer::write(const QByteArray& bytes) { writeAll(fd_, bytes); }

} // namespace ostrel::test
