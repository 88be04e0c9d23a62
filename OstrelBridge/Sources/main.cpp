// OstrelBridge: the browser extension's native-messaging host. The browser starts it with the
// extension's port on standard input and output (frames of a 4-byte little-endian length and
// UTF-8 JSON); it connects to the application's bridge socket (one JSON object a line) and relays
// in strict turn: a command line from the socket out as a frame, then the next frame back to the
// socket as the reply line.
//
// The socket is the application's, in this user's private runtime folder; a socket owned by any
// other user is refused. Every line already read is relayed in order, never dropped.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double APP_CONNECT_TIMEOUT_SECONDS = 10.0;
constexpr double CONNECT_RETRY_INTERVAL_SECONDS = 2.0;
constexpr std::uint32_t kMaxIncomingFrame = 1048575;
// A command line longer than this is not one of ours.
constexpr qsizetype kMaxLineBytes = qsizetype(64) * 1024 * 1024;

// A process of its own without the application's runtime: it keeps real time, through POSIX.
double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void pauseSeconds(double seconds) {
    timespec left{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

const double startedAt = monotonicSeconds();
std::atomic<int> sockFD{-1};
std::atomic<bool> isConnected{false};
std::string socketPath;

void logLine(const std::string& text) {
    const std::string line = "[OstrelBridge] " + text + "\n";
    // One write per line; a failing standard error is no reason to stop.
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

double elapsedSeconds() { return monotonicSeconds() - startedAt; }

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

// The same place the application puts it: the runtime folder, else the private temporary
// folder under the caches.
std::string computeSocketPath() {
    if (std::string runtime = absoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime + "/Ostrel/ostrel_bridge.sock";
    std::string caches = absoluteEnv("XDG_CACHE_HOME");
    if (caches.empty()) {
        const char* home = std::getenv("HOME");
        caches = std::string(home ? home : "") + "/.cache";
    }
    return caches + "/Ostrel/tmp/ostrel_bridge.sock";
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = fd == 1 ? ::write(fd, data, size) : ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false at end of input or on an error.
bool readExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void scheduleRetry();

void connectOnce() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logLine("socket() failed: " + std::to_string(errno));
        scheduleRetry();
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        logLine("connect() failed: " + std::to_string(err));
        scheduleRetry();
        return;
    }
    // Only a server of this user: commands carry local file paths and page text.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        logLine("connect() failed: " + std::to_string(EACCES) + " (socket owned by another user)");
        scheduleRetry();
        return;
    }
    sockFD.store(fd);
    isConnected.store(true);
    logLine("Connected to " + socketPath);
}

void deadlinePassed() {
    logLine("App socket unavailable after " + std::to_string(static_cast<int>(APP_CONNECT_TIMEOUT_SECONDS)) +
            "s, exiting");
    std::_Exit(2);
}

void scheduleRetry() {
    isConnected.store(false);
    if (!(elapsedSeconds() < APP_CONNECT_TIMEOUT_SECONDS)) deadlinePassed();
    std::thread([] {
        pauseSeconds(CONNECT_RETRY_INTERVAL_SECONDS);
        connectOnce();
    }).detach();
}

// The socket's bytes read so far; kept across calls so that lines that arrive together are all
// relayed, in order.
QByteArray socketBuffer;
qsizetype socketScanned = 0; // the buffer's first bytes, known to hold no line feed

std::optional<QJsonObject> readSocketMessage(int fd) {
    char chunk[65536];
    for (;;) {
        const qsizetype nl = socketBuffer.indexOf('\n', socketScanned);
        if (nl >= 0) {
            const QByteArray line = socketBuffer.left(nl);
            socketBuffer.remove(0, nl + 1);
            socketScanned = 0;
            if (line.isEmpty()) continue;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
            return doc.object();
        }
        socketScanned = socketBuffer.size();
        if (socketBuffer.size() > kMaxLineBytes) return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        socketBuffer.append(chunk, n);
    }
}

void writeSocketMessage(int fd, const QJsonObject& object) {
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    writeAll(fd, line.constData(), std::size_t(line.size()));
}

std::optional<QJsonObject> readNativeMessage() {
    unsigned char header[4];
    if (!readExactly(0, reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    const std::uint32_t length = std::uint32_t(header[0]) | (std::uint32_t(header[1]) << 8) |
                                 (std::uint32_t(header[2]) << 16) | (std::uint32_t(header[3]) << 24);
    if (length == 0 || length > kMaxIncomingFrame) return std::nullopt;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(0, body.data(), length)) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

void writeNativeMessage(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const auto length = static_cast<std::uint32_t>(text.size());
    QByteArray frame;
    frame.reserve(text.size() + 4);
    for (int shift = 0; shift < 32; shift += 8) frame.append(char((length >> shift) & 0xFF));
    frame.append(text);
    writeAll(1, frame.constData(), std::size_t(frame.size()));
}

} // namespace

int main() {
    // A peer gone away shows as a failed write, never as a signal that kills the relay.
    std::signal(SIGPIPE, SIG_IGN);
    socketPath = computeSocketPath();

    connectOnce();
    while (!isConnected.load()) {
        if (elapsedSeconds() >= APP_CONNECT_TIMEOUT_SECONDS) deadlinePassed();
        pauseSeconds(0.2);
    }
    const int fd = sockFD.load();
    logLine("Ready - bridging socket <-> Chrome native messaging");

    for (;;) {
        const std::optional<QJsonObject> command = readSocketMessage(fd);
        if (!command) {
            logLine("Socket closed, exiting");
            return 0;
        }
        const QJsonValue action = command->value(QStringLiteral("action"));
        const std::string actionText =
            command->contains(QStringLiteral("action"))
                ? (action.isString() ? action.toString().toStdString()
                                     : QJsonDocument::fromVariant(QVariantList{action.toVariant()})
                                           .toJson(QJsonDocument::Compact)
                                           .mid(1)
                                           .chopped(1)
                                           .toStdString())
                : std::string("unknown");
        logLine("-> Chrome: " + actionText);
        writeNativeMessage(*command);
        const std::optional<QJsonObject> reply = readNativeMessage();
        if (!reply) {
            logLine("Chrome stdin closed, exiting");
            return 0;
        }
        writeSocketMessage(fd, *reply);
    }
}
