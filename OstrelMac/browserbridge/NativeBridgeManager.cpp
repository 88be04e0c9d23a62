#include "browserbridge/NativeBridgeManager.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Executor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/SocketFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

namespace {

// A connection's unfinished reply line, within the room the connection has now. What it holds
// counts in the manager's total. Its memory is mapped for it alone, so that what it gives back
// goes back to the system: freed to malloc on a reader thread it would stay in that thread's
// arena.
class LineBuffer {
public:
    static constexpr qsizetype kKeptBytes = 64 * 1024; // kept after a line, for the next one

    explicit LineBuffer(std::atomic<qsizetype>& total) : total_(total) {}
    ~LineBuffer() { release(); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // Appends, unless the line would pass its room or no memory is left for it: then nothing.
    bool append(const char* data, qsizetype n) {
        const qsizetype need = size_ + n;
        if (need > room_) return false;
        if (need > charged_ && !grow(std::min(std::max({need, 2 * charged_, kKeptBytes}), room_))) return false;
        std::memcpy(data_ + size_, data, std::size_t(n));
        size_ = need;
        return true;
    }
    // The line, without a copy; valid until the buffer changes.
    QByteArray line() const { return QByteArray::fromRawData(data_, size_); }
    // Empties the buffer, keeping only a small block.
    void clear() {
        size_ = 0;
        if (charged_ > kKeptBytes) release();
    }
    // A line that holds more than the new room is given up; true when one was.
    bool setRoom(qsizetype room) {
        room_ = room;
        if (charged_ <= room_) return false;
        const bool dropped = !isEmpty();
        release();
        return dropped;
    }
    void release() {
        if (!data_) return;
        ::munmap(data_, std::size_t(charged_));
        total_.fetch_sub(charged_);
        data_ = nullptr;
        size_ = 0;
        charged_ = 0;
    }

private:
    // Rooms are whole pages, so the rounded capacity stays within the room.
    bool grow(qsizetype capacity) {
        static const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
        capacity = (capacity + page - 1) / page * page;
        void* grown =
            data_ ? ::mremap(data_, std::size_t(charged_), std::size_t(capacity), MREMAP_MAYMOVE)
                  : ::mmap(nullptr, std::size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) return false;
        data_ = static_cast<char*>(grown);
        total_.fetch_add(capacity - charged_);
        charged_ = capacity;
        return true;
    }

    std::atomic<qsizetype>& total_;
    char* data_ = nullptr;
    qsizetype size_ = 0;
    qsizetype charged_ = 0; // mapped
    qsizetype room_ = NativeBridgeManager::kMaxLineBytes;
};

} // namespace

struct NativeBridgeManager::Pending {
    AsyncChannel<BrowserResponse> reply;
    AsyncChannel<bool> connected;
};

// One peer. Only its own thread reads, writes and closes `fd`; another thread may shut it down
// (under clientsMutex_, while it has not ended), which ends that thread.
struct NativeBridgeManager::Connection {
    Connection(int socket, int wake, std::atomic<qsizetype>& buffered) : fd(socket), wakeFD(wake), line(buffered) {}
    ~Connection() { ::close(wakeFD); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a line for the connection's thread and wakes it; false once the connection is
    // closing. `end` is how many bytes will have been written once this line has.
    bool enqueue(const QByteArray& line, quint64* end) {
        {
            std::lock_guard lock(outLock_);
            if (closing_) return false;
            out_.append(line);
            queued_ += quint64(line.size());
            *end = queued_;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFD, &one, sizeof one);
        return true;
    }
    bool hasOutput() {
        std::lock_guard lock(outLock_);
        return outStart_ < out_.size();
    }
    // Writes what the socket takes now, never waiting; false when the peer is gone.
    bool flush() {
        std::lock_guard lock(outLock_);
        while (outStart_ < out_.size()) {
            const ssize_t n = ::send(fd, out_.constData() + outStart_, std::size_t(out_.size() - outStart_),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            outStart_ += n;
            written.fetch_add(quint64(n));
        }
        out_ = QByteArray();
        outStart_ = 0;
        return true;
    }
    // Refuses further lines and frees the queued ones.
    void close() {
        std::lock_guard lock(outLock_);
        closing_ = true;
        out_ = QByteArray();
        outStart_ = 0;
    }

    // The client's line has room up to the cap, a replaced connection's its own part only.
    // Waits while the connection's thread hands a line on.
    void setLineRoom(qsizetype room) {
        std::lock_guard lock(lineLock);
        if (line.setRoom(room)) discarding = true;
    }

    const int fd;
    const int wakeFD;   // an eventfd: new output is queued
    bool ended = false; // under clientsMutex_: the thread closes or has closed `fd`
    std::atomic<quint64> written{0};
    // The unfinished reply line, appended to and handed on by the connection's thread and cut
    // down by the accept thread when the connection is replaced.
    std::mutex lineLock;
    LineBuffer line;
    bool discarding = false; // inside a line that is dropped (too long, or no room for it)

private:
    std::mutex outLock_;
    QByteArray out_;
    qsizetype outStart_ = 0;
    quint64 queued_ = 0;
    bool closing_ = false;
};

namespace {

QString errnoText(int err) { return QString::number(err); }

void logBridgeConnection(AppLogger::Level level, const char* reason, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("endpoint"), QStringLiteral("browser_bridge"));
    extra.insert(QStringLiteral("reason"), QString::fromLatin1(reason));
    AppLogger::shared().log(level, AppLogger::Event::localConnectionRefused, extra);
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
        // Older clients that were replaced still run their threads: end them too.
        for (Client& c : clients_) {
            if (!c.connection->ended) ::shutdown(c.connection->fd, SHUT_RDWR);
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
    const QFileInfo where(socketPath_);
    const QByteArray name = QFile::encodeName(where.fileName());
    const auto bindFailed = [this](const QString& why) {
        return NativeBridgeError(2, QStringLiteral("Failed to bind socket at ") + socketPath_ + QStringLiteral(": ") +
                                        why);
    };
    // The bridge program connects by the path.
    if (QFile::encodeName(socketPath_).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        throw bindFailed(errnoText(ENAMETOOLONG));
    // The socket is made in the folder reached here and given its mode there, whatever the path
    // to it leads to by then; a folder another user could put in its place is refused.
    QString why;
    PathChain::Fd folder(AppPaths::openEnsuredDirectory(where.path(), 0700, &why));
    if (folder.get() < 0) {
        const int err = errno;
        throw bindFailed(errnoText(err) + QStringLiteral(" (") + why + QStringLiteral(")"));
    }
    // A socket file left by an earlier run; anything else at the name is left alone (bind then
    // fails and says so).
    SocketFile::removeIn(folder.get(), name);
    // Only this user may connect; the folder is private too.
    const SocketFile::Bound bound = SocketFile::bindIn(folder.get(), name, 0600);
    if (bound.fd < 0) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            throw NativeBridgeError(1, QStringLiteral("Failed to create socket: ") + errnoText(err));
        throw bindFailed(errnoText(err));
    }
    const int fd = bound.fd;
    if (::listen(fd, 1) != 0) {
        const int err = errno;
        ::close(fd);
        SocketFile::removeIn(folder.get(), name, bound.file);
        throw NativeBridgeError(3, QStringLiteral("Failed to listen on socket: ") + errnoText(err));
    }
    serverFD_.store(fd);
    try {
        acceptThread_ = startThread_([this, fd] { acceptLoop(fd); });
    } catch (const std::exception& error) {
        serverFD_.store(-1);
        ::close(fd);
        SocketFile::removeIn(folder.get(), name, bound.file);
        throw NativeBridgeError(3, QStringLiteral("Failed to listen on socket: ") + QString::fromUtf8(error.what()));
    }
    boundFile_ = bound.file;
    boundFolder_ = std::move(folder);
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
        std::lock_guard lock(clientsMutex_);
        // The connection's thread sees the end of the stream and closes the descriptor.
        if (current_ && !current_->ended) ::shutdown(current_->fd, SHUT_RDWR);
        current_.reset();
        clientFD_.store(-1);
    }
    // Only the socket file this instance bound, from the folder it made it in: a newer copy's
    // socket at the path stays, and so does whatever another folder put at the path holds.
    if (boundFile_) {
        SocketFile::removeIn(boundFolder_.get(), QFile::encodeName(QFileInfo(socketPath_).fileName()), boundFile_);
        boundFile_.reset();
        boundFolder_ = PathChain::Fd();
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
    return std::size_t(
        std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.connection->ended; }));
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
        const int fd = ::accept4(serverFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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

// Joins the threads that have ended and, at the bound, ends the oldest replaced connection and
// waits for its thread, so the new one never makes a thread more than the bound.
void NativeBridgeManager::makeRoom() {
    std::optional<Client> evicted;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->connection->ended) {
                if (it->thread.joinable()) it->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        if (clients_.size() < kMaxConnections) return;
        const auto oldest =
            std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.connection != current_; });
        if (oldest == clients_.end()) return;
        if (!oldest->connection->ended) ::shutdown(oldest->connection->fd, SHUT_RDWR);
        evicted = std::move(*oldest);
        clients_.erase(oldest);
        ++connectionsClosedForRoom_;
        // One line for the first and then for every tenfold, so a flood does not flood the log.
        const quint64 n = connectionsClosedForRoom_;
        quint64 power = 1;
        while (power * 10 <= n) power *= 10;
        if (n == power)
            logBridgeConnection(AppLogger::Level::warn, "connection_limit", {{QStringLiteral("count"), qint64(n)}});
    }
    if (evicted->thread.joinable()) evicted->thread.join();
}

void NativeBridgeManager::takeClient(int fd) {
    makeRoom();
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int err = errno;
        logBridgeConnection(AppLogger::Level::error, "eventfd_failed", {{QStringLiteral("error"), errnoText(err)}});
        ::close(fd);
        return;
    }
    auto connection = std::make_shared<Connection>(fd, wake, bufferedBytes_);
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(clientsMutex_);
        previous = current_;
    }
    // Before the new client reads anything, so the bound holds at every moment. (Outside
    // clientsMutex_: the previous connection's thread may be handing a line on.)
    if (previous) previous->setLineRoom(kOwnLineBytes);
    bool started = true;
    {
        std::lock_guard lock(clientsMutex_);
        try {
            // Started under the lock, so the thread finds its entry when it ends.
            std::thread thread = startThread_([this, connection] { serve(connection); });
            clients_.push_back(Client{connection, std::move(thread)});
            ++nextSerial_;
            current_ = connection;
            clientFD_.store(fd);
        } catch (const std::exception& error) {
            // No thread for this connection: it is refused, and the server goes on.
            logBridgeConnection(AppLogger::Level::error, "thread_start_failed",
                                {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
            ::close(fd);
            started = false;
        }
    }
    if (!started) {
        // The previous client is still the client, with the client's room.
        if (previous) previous->setLineRoom(kMaxLineBytes);
        return;
    }
    std::vector<std::shared_ptr<Pending>> waiters;
    {
        std::lock_guard lock(pendingLock_);
        waiters.swap(connectionWaiters_);
    }
    publishFlags();
    for (auto& w : waiters) w->connected.send(true);
}

// The connection's own thread: reads reply lines and writes the queued commands as the peer
// takes them, waiting on neither.
void NativeBridgeManager::serve(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    char chunk[65536];
    for (;;) {
        pollfd fds[2] = {{c.fd, short(POLLIN | (c.hasOutput() ? POLLOUT : 0)), 0}, {c.wakeFD, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(c.wakeFD, &count, sizeof count);
        }
        if ((fds[0].revents & POLLOUT) && !c.flush()) break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        const char* data = chunk;
        const char* const end = chunk + n;
        std::lock_guard lineLock(c.lineLock);
        LineBuffer& buffer = c.line;
        while (data < end) {
            const char* nl = static_cast<const char*>(std::memchr(data, '\n', std::size_t(end - data)));
            const qsizetype length = (nl ? nl : end) - data;
            if (!c.discarding) {
                if (nl && buffer.isEmpty()) {
                    handleLine(QByteArray::fromRawData(data, length));
                } else if (buffer.append(data, length)) {
                    if (nl) {
                        handleLine(buffer.line());
                        buffer.clear();
                    }
                } else {
                    buffer.release();
                    c.discarding = true;
                }
            }
            if (!nl) break;
            c.discarding = false;
            data = nl + 1;
        }
    }
    {
        std::lock_guard lineLock(c.lineLock);
        c.line.release();
    }
    c.close();
    bool wasCurrent = false;
    {
        std::lock_guard lock(clientsMutex_);
        if (current_ == connection) {
            current_.reset();
            clientFD_.store(-1);
            wasCurrent = true;
        }
        c.ended = true; // joined by the accept loop or the destructor
    }
    if (wasCurrent) publishFlags();
    ::close(c.fd);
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

// A peer that has not taken in a line by its drain time stopped reading: it is shut down, which
// ends its thread and frees what was queued for it.
void NativeBridgeManager::dropUndrained(const std::weak_ptr<Connection>& connection, quint64 queuedUpTo) {
    const std::shared_ptr<Connection> c = connection.lock();
    if (!c || c->written.load() >= queuedUpTo) return;
    {
        std::lock_guard lock(clientsMutex_);
        if (c->ended) return;
        ::shutdown(c->fd, SHUT_RDWR);
    }
    logBridgeConnection(AppLogger::Level::warn, "not_reading");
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
    // Queued for the client's thread, never written here. A line that cannot be sent ends by the
    // time-out like a command sent with no client.
    std::shared_ptr<Connection> client;
    {
        std::lock_guard lock(clientsMutex_);
        client = current_;
    }
    quint64 queuedUpTo = 0;
    if (client && client->enqueue(line, &queuedUpTo)) {
        clock_.after(kDrainTimeout, this,
                     [this, weak = std::weak_ptr<Connection>(client), queuedUpTo] { dropUndrained(weak, queuedUpTo); });
    }
    client.reset();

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
