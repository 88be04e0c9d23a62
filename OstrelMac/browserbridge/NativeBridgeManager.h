#pragma once
// The application side of the browser bridge: a Unix-domain stream socket that the bridge
// program connects to. Commands go out as one JSON line each; every reply line is handed to the
// sender waiting for the command of the same id.
//
// The socket lives in the user's private runtime folder, is created 0600 and accepts only peers
// of this user (SO_PEERCRED); a foreign peer is closed and never replaces the current client.
// It is made in the folder as reached at its start (AppPaths::openEnsuredDirectory), never
// through a path another user could lead elsewhere.
// The published flags change on the main thread; runningNow()/connectedNow() read them from any.

#include "browserbridge/BrowserCommand.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/ObservableObject.h"
#include "runtime/PathChain.h"
#include "runtime/Published.h"
#include "runtime/SocketFile.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ostrel {

class NativeBridgeError : public Error {
public:
    NativeBridgeError(int code, QString description) : Error(std::move(description)), code_(code) {}
    static QString domain() { return QStringLiteral("NativeBridge"); }
    int code() const { return code_; }

private:
    int code_;
};

class NativeBridgeManager : public ObservableObject {
    Q_OBJECT
public:
    // The uid of the process at the other end of a connected socket, or nullopt when unknown.
    using PeerCredentialReader = std::function<std::optional<uid_t>(int fd)>;

    // Starts a connection's reader thread; throws std::system_error when none can be made.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Longest reply line kept; a longer one is dropped (its command then times out).
    static constexpr qsizetype kMaxLineBytes = qsizetype(64) * 1024 * 1024;
    // Connections read at once: the client and the replaced ones that may still answer. A
    // connection past it closes the oldest replaced one (logged), so a flood of connections
    // holds this many threads and descriptors, never more.
    static constexpr std::size_t kMaxConnections = 8;
    // What an unfinished reply line may hold: the current client's up to kMaxLineBytes, so its
    // replies always have room, and a replaced connection's this much (it may still answer a
    // command sent before it was replaced). A replaced connection that holds more drops that
    // line, and a line past its room is dropped like an over-long one; memory a connection no
    // longer needs is given back.
    static constexpr qsizetype kOwnLineBytes = qsizetype(1) * 1024 * 1024;
    static constexpr qsizetype kMaxBufferedBytes = kMaxLineBytes + qsizetype(kMaxConnections - 1) * kOwnLineBytes;
    // A connection that has not taken in a command this long after it was queued is dropped:
    // its peer stopped reading.
    static constexpr std::chrono::seconds kDrainTimeout{5};

    explicit NativeBridgeManager(QString socketPath = defaultSocketPath(), Clock& clock = Clock::shared(),
                                 PeerCredentialReader peerUid = socketPeerUid, ThreadStarter startThread = {});
    ~NativeBridgeManager() override;

    static NativeBridgeManager& shared();
    // "ostrel_bridge.sock" in the private temporary folder (the runtime folder when there is one);
    // the bridge program computes the same path.
    static QString defaultSocketPath();
    static std::optional<uid_t> socketPeerUid(int fd);

    // Throws NativeBridgeError 1 to 3. Does nothing while listening.
    void start();
    void stop();
    // Throws NativeBridgeError 4 (not started), 6 (time-out) or 7 (an id already pending).
    // Never waits for the peer: the line is queued to the client's connection thread, which
    // writes it as the peer reads. (Its callers, the browser delivery and the tab lookup, run on
    // the main thread.)
    QCoro::Task<BrowserResponse> sendCommand(BrowserCommand command, double timeout);
    // True when a client is or becomes connected within `timeout` seconds.
    QCoro::Task<bool> waitForConnection(double timeout);

    bool runningNow() const;
    bool connectedNow() const;
    const QString& socketPath() const { return socketPath_; }
    // How many peers have been taken as the client so far (foreign ones are not).
    quint64 clientsAccepted() const;
    // Connections whose reader still runs (the client among them).
    std::size_t connectionsOpen() const;
    // Bytes held for unfinished reply lines, all connections together.
    qsizetype bufferedBytes() const { return bufferedBytes_.load(); }

    Published<bool> isRunning{this, false};
    Published<std::optional<QString>> lastError{this};
    Published<bool> bridgeConnected{this, false};

private:
    struct Pending;
    struct Connection;
    struct Client {
        std::shared_ptr<Connection> connection;
        std::thread thread;
    };

    void acceptLoop(int serverFD);
    void takeClient(int fd);
    void makeRoom();
    void serve(const std::shared_ptr<Connection>& connection);
    void handleLine(const QByteArray& line);
    void publishFlags();
    void dropUndrained(const std::weak_ptr<Connection>& connection, quint64 queuedUpTo);

    QString socketPath_;
    Clock& clock_;
    PeerCredentialReader peerUid_;
    ThreadStarter startThread_;

    std::mutex startMutex_; // start() and stop() one at a time
    std::atomic<int> serverFD_{-1};
    std::atomic<int> clientFD_{-1};
    std::thread acceptThread_;
    std::optional<SocketFile::Identity> boundFile_; // the socket file this instance made
    PathChain::Fd boundFolder_;                     // the folder it made it in

    std::mutex pendingLock_;
    std::vector<std::pair<QString, std::shared_ptr<Pending>>> pending_;
    std::vector<std::shared_ptr<Pending>> connectionWaiters_;
    // Held only briefly (never across a write or read): the connections, the current one, and
    // shutting a connection down before its thread closes it.
    mutable std::mutex clientsMutex_;
    std::vector<Client> clients_;
    std::shared_ptr<Connection> current_;
    quint64 nextSerial_ = 0;
    quint64 connectionsClosedForRoom_ = 0;
    std::atomic<qsizetype> bufferedBytes_{0};
};

} // namespace ostrel
