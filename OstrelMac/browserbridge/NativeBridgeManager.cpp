#include "browserbridge/NativeBridgeManager.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Executor.h"
#include "runtime/ServiceRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

struct NativeBridgeManager::Pending {
    AsyncChannel<BrowserResponse> reply;
    AsyncChannel<bool> connected;
};

namespace {

QString errnoText(int err) { return QString::number(err); }

// Writes all of `data`, completing short writes and retrying interrupted ones. MSG_NOSIGNAL keeps a
// gone peer from raising SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// Removes a socket file left by an earlier run; anything else at the path is left alone (bind
// then fails and says so).
void removeStaleSocket(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.constData());
}

} // namespace

NativeBridgeManager::NativeBridgeManager(QString socketPath, Clock& clock, PeerCredentialReader peerUid,
                                         ThreadStarter startThread)
    : socketPath_(std::move(socketPath)), clock_(clock), peerUid_(std::move(peerUid)),
      startThread_(startThread ? std::move(startThread) : ThreadStarter([](std::function<void()> body) {
          return std::thread(std::move(body));
      })) {
    // A write to a bridge that went away must never end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

NativeBridgeManager::~NativeBridgeManager() {
    stop();
    std::vector<Client> clients;
    {
        std::lock_guard lock(clientsMutex_);
        // Older clients that were replaced still run their read loops: end them too. A loop marks
        // its client ended under this lock before it closes the descriptor.
        for (Client& c : clients_) {
            if (!c.ended) ::shutdown(c.fd, SHUT_RDWR);
        }
        clients.swap(clients_);
    }
    for (Client& c : clients) {
        if (c.thread.joinable()) c.thread.join();
    }
}

NativeBridgeManager& NativeBridgeManager::shared() {
    return ServiceRegistry::instance().resolve<NativeBridgeManager>(
        [] { return std::make_shared<NativeBridgeManager>(); });
}

QString NativeBridgeManager::defaultSocketPath() {
    return AppPaths::shared().temporary() + QStringLiteral("/ostrel_bridge.sock");
}

std::optional<uid_t> NativeBridgeManager::socketPeerUid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred.uid;
}

void NativeBridgeManager::start() {
    std::lock_guard startLock(startMutex_);
    if (serverFD_.load() >= 0) return;
    const QByteArray path = QFile::encodeName(socketPath_);
    AppPaths::ensureDirectory(QFileInfo(socketPath_).path());
    removeStaleSocket(path);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw NativeBridgeError(1, QStringLiteral("Failed to create socket: ") + errnoText(errno));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const bool fits = std::size_t(path.size()) < sizeof addr.sun_path;
    std::memcpy(addr.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof addr.sun_path - 1));
    if (!fits || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = fits ? errno : ENAMETOOLONG;
        ::close(fd);
        throw NativeBridgeError(2, QStringLiteral("Failed to bind socket at ") + socketPath_ + QStringLiteral(": ") +
                                       errnoText(err));
    }
    // Only this user may connect; the folder is private too.
    if (::chmod(path.constData(), 0600) != 0 || ::listen(fd, 1) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.constData());
        throw NativeBridgeError(3, QStringLiteral("Failed to listen on socket: ") + errnoText(err));
    }
    boundFile_ = fileIdentity(path);
    serverFD_.store(fd);
    try {
        acceptThread_ = startThread_([this, fd] { acceptLoop(fd); });
    } catch (const std::exception& error) {
        serverFD_.store(-1);
        ::close(fd);
        ::unlink(path.constData());
        boundFile_.reset();
        throw NativeBridgeError(3, QStringLiteral("Failed to listen on socket: ") + QString::fromUtf8(error.what()));
    }
    publishFlags();
}

void NativeBridgeManager::stop() {
    std::lock_guard startLock(startMutex_);
    const int fd = serverFD_.exchange(-1);
    if (fd >= 0) {
        // Closing alone does not wake a waiting accept on Linux; shutting the socket down does.
        ::shutdown(fd, SHUT_RDWR);
        if (acceptThread_.joinable()) acceptThread_.join();
        ::close(fd);
    }
    {
        std::lock_guard lock(writeMutex_);
        const int client = clientFD_.exchange(-1);
        // The read loop that owns the descriptor sees the end of the stream and closes it.
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
    }
    // Only the socket file this instance bound: a newer copy's socket at the path stays.
    if (boundFile_) {
        const QByteArray path = QFile::encodeName(socketPath_);
        if (fileIdentity(path) == boundFile_) ::unlink(path.constData());
        boundFile_.reset();
    }
    publishFlags();
}

bool NativeBridgeManager::runningNow() const { return serverFD_.load() >= 0; }

bool NativeBridgeManager::connectedNow() const { return clientFD_.load() >= 0; }

quint64 NativeBridgeManager::clientsAccepted() const {
    std::lock_guard lock(clientsMutex_);
    return nextSerial_;
}

std::size_t NativeBridgeManager::connectionsOpen() const {
    std::lock_guard lock(clientsMutex_);
    return std::size_t(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.ended; }));
}

void NativeBridgeManager::publishFlags() {
    QPointer<NativeBridgeManager> self(this);
    Executor::main()->post([self] {
        if (!self) return;
        self->isRunning.set(self->runningNow());
        if (self->isRunning.get()) self->lastError.set(std::nullopt);
        self->bridgeConnected.set(self->connectedNow());
    });
}

void NativeBridgeManager::acceptLoop(int serverFD) {
    const uid_t ownUid = ::getuid();
    for (;;) {
        const int fd = ::accept4(serverFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EBADF || errno == EINVAL) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Retrying at once would spin; the server stays up.
                clock_.blockFor(std::chrono::milliseconds(50));
            }
            continue;
        }
        const std::optional<uid_t> peer = peerUid_ ? peerUid_(fd) : std::nullopt;
        if (!peer || *peer != ownUid) {
            ::close(fd); // a foreign peer never becomes the client
            continue;
        }
        takeClient(fd);
    }
}

// Joins the readers that have ended and, at the bound, ends the oldest replaced connection and
// waits for its reader, so the new one never makes a thread more than the bound.
void NativeBridgeManager::makeRoom() {
    std::optional<Client> evicted;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->ended) {
                if (it->thread.joinable()) it->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        if (clients_.size() < kMaxConnections) return;
        const int current = clientFD_.load();
        const auto oldest =
            std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd != current; });
        if (oldest == clients_.end()) return;
        // A reader marks its client ended under this lock before it closes the descriptor.
        if (!oldest->ended) ::shutdown(oldest->fd, SHUT_RDWR);
        evicted = std::move(*oldest);
        clients_.erase(oldest);
        ++connectionsClosedForRoom_;
        // One line for the first and then for every tenfold, so a flood does not flood the log.
        const quint64 n = connectionsClosedForRoom_;
        quint64 power = 1;
        while (power * 10 <= n) power *= 10;
        if (n == power)
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::localConnectionRefused,
                                    {{QStringLiteral("endpoint"), QStringLiteral("browser_bridge")},
                                     {QStringLiteral("reason"), QStringLiteral("connection_limit")},
                                     {QStringLiteral("count"), qint64(n)}});
    }
    if (evicted->thread.joinable()) evicted->thread.join();
}

void NativeBridgeManager::takeClient(int fd) {
    makeRoom();
    {
        std::lock_guard writeLock(writeMutex_);
        clientFD_.store(fd);
    }
    {
        std::lock_guard lock(clientsMutex_);
        const quint64 serial = nextSerial_;
        try {
            // Started under the lock, so the reader finds its entry when it ends.
            clients_.push_back(Client{serial, fd, false, startThread_([this, fd, serial] { readLoop(fd, serial); })});
            ++nextSerial_;
        } catch (const std::exception& error) {
            // No thread for this connection: it is refused, and the server goes on.
            AppLogger::shared().log(AppLogger::Level::error, AppLogger::Event::localConnectionRefused,
                                    {{QStringLiteral("endpoint"), QStringLiteral("browser_bridge")},
                                     {QStringLiteral("reason"), QStringLiteral("thread_start_failed")},
                                     {QStringLiteral("error"), QString::fromUtf8(error.what())}});
            {
                std::lock_guard writeLock(writeMutex_);
                int expected = fd;
                clientFD_.compare_exchange_strong(expected, -1);
            }
            ::close(fd);
            publishFlags();
            return;
        }
    }
    std::vector<std::shared_ptr<Pending>> waiters;
    {
        std::lock_guard lock(pendingLock_);
        waiters.swap(connectionWaiters_);
    }
    publishFlags();
    for (auto& w : waiters) w->connected.send(true);
}

void NativeBridgeManager::readLoop(int fd, quint64 serial) {
    QByteArray buffer;
    qsizetype scanned = 0;   // the buffer's first bytes, known to hold no line feed
    bool discarding = false; // inside a line longer than the cap
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, n);
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = buffer.indexOf('\n', std::max(start, scanned));
            if (nl < 0) break;
            if (!discarding && nl - start <= kMaxLineBytes) handleLine(buffer.mid(start, nl - start));
            discarding = false;
            start = nl + 1;
        }
        buffer.remove(0, start);
        scanned = buffer.size();
        if (buffer.size() > kMaxLineBytes) {
            buffer.clear();
            scanned = 0;
            discarding = true;
        }
    }
    {
        std::lock_guard lock(writeMutex_);
        int expected = fd;
        if (clientFD_.compare_exchange_strong(expected, -1)) publishFlags();
    }
    {
        std::lock_guard lock(clientsMutex_);
        for (Client& c : clients_) {
            if (c.serial == serial) c.ended = true; // joined by the accept loop or the destructor
        }
    }
    ::close(fd);
}

void NativeBridgeManager::handleLine(const QByteArray& line) {
    if (line.isEmpty()) return;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return;
    const QJsonObject object = doc.object();
    if (object.isEmpty() || !object.value(QStringLiteral("id")).isString()) return;
    BrowserResponse response;
    try {
        response = BrowserResponse::fromJson(object);
    } catch (const DecodingError&) {
        return;
    }
    std::shared_ptr<Pending> entry;
    {
        std::lock_guard lock(pendingLock_);
        const auto it =
            std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == response.id; });
        if (it == pending_.end()) return;
        entry = it->second;
        pending_.erase(it);
    }
    entry->reply.send(std::move(response));
}

bool NativeBridgeManager::writeLine(const QByteArray& line) {
    std::lock_guard lock(writeMutex_);
    const int fd = clientFD_.load();
    if (fd < 0) return false;
    return sendAll(fd, line.constData(), std::size_t(line.size()));
}

QCoro::Task<BrowserResponse> NativeBridgeManager::sendCommand(BrowserCommand command, double timeout) {
    if (serverFD_.load() < 0) throw NativeBridgeError(4, QStringLiteral("Bridge not started — call start() first"));
    if (command.id.isEmpty()) {
        command.id = toString(command.action) + QLatin1Char('_') + QString::number(clock_.now().toMSecsSinceEpoch());
    }
    QByteArray line = command.encoded();
    line.append('\n');
    const QString id = command.id;

    auto entry = std::make_shared<Pending>();
    {
        std::lock_guard lock(pendingLock_);
        const bool taken = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == id; });
        if (taken) throw NativeBridgeError(7, QStringLiteral("Command id already pending: ") + id);
        pending_.emplace_back(id, entry);
    }
    // A failed write ends by the time-out like a command sent with no client.
    writeLine(line);

    const auto seconds = static_cast<long long>(timeout);
    clock_.after(Clock::fromSeconds(timeout), this, [this, id, entry, seconds] {
        {
            std::lock_guard lock(pendingLock_);
            const auto it =
                std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.second == entry; });
            if (it == pending_.end()) return;
            pending_.erase(it);
        }
        entry->reply.finish(std::make_exception_ptr(NativeBridgeError(
            6, QStringLiteral("Command timed out after ") + QString::number(seconds) + QStringLiteral("s"))));
    });
    std::optional<BrowserResponse> reply = co_await entry->reply.next();
    if (!reply) {
        throw NativeBridgeError(6, QStringLiteral("Command timed out after ") + QString::number(seconds) +
                                       QStringLiteral("s"));
    }
    co_return std::move(*reply);
}

QCoro::Task<bool> NativeBridgeManager::waitForConnection(double timeout) {
    auto waiter = std::make_shared<Pending>();
    {
        std::lock_guard lock(pendingLock_);
        if (clientFD_.load() >= 0) co_return true;
        connectionWaiters_.push_back(waiter);
    }
    // Each waiter has its own timer, so a second wait never leaves the first unanswered.
    clock_.after(Clock::fromSeconds(timeout), this, [this, waiter] {
        {
            std::lock_guard lock(pendingLock_);
            const auto it = std::find(connectionWaiters_.begin(), connectionWaiters_.end(), waiter);
            if (it == connectionWaiters_.end()) return;
            connectionWaiters_.erase(it);
        }
        waiter->connected.send(false);
    });
    const std::optional<bool> connected = co_await waiter->connected.next();
    co_return connected.value_or(false);
}

} // namespace ostrel
