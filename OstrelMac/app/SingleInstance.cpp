#include "app/SingleInstance.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/QuitRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr qint64 maxMessageBytes = 64 * 1024;
constexpr char socketName[] = "instance.sock";
constexpr char lockName[] = "instance.lock";

bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

} // namespace

std::optional<SingleInstance::FileIdentity> SingleInstance::fileAt(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mode & S_IFMT};
}

std::unique_ptr<QLocalServer> SingleInstance::listenIn(int folder, const QByteArray& name, SocketFile::Identity& made,
                                                       QString& error) {
    // A socket file of a program that is gone, or whatever was put in its place.
    ::unlinkat(folder, name.constData(), 0);
    const SocketFile::Bound bound = SocketFile::bindIn(folder, name, 0600);
    if (bound.fd < 0 || ::listen(bound.fd, 50) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (bound.fd >= 0) {
            ::close(bound.fd);
            SocketFile::removeIn(folder, name, bound.file);
        }
        return nullptr;
    }
    // The server takes the socket over. It names its file through the folder's descriptor, which
    // lives as long as the server, and removes it that way when it closes.
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(qintptr(bound.fd))) {
        error = server->errorString();
        ::close(bound.fd);
        SocketFile::removeIn(folder, name, bound.file);
        return nullptr;
    }
    made = bound.file;
    return server;
}

QStringList SingleInstance::socketPaths() {
    const AppPaths& paths = AppPaths::shared();
    // At the start, before any turn: the folder is made here once.
    QStringList out{QDir(paths.makeTemporary()).filePath(u"instance.sock"_s)};
    const QString fallback = QDir(paths.cachesTemporary()).filePath(u"instance.sock"_s);
    if (fallback != out.front()) out << fallback;
    return out;
}

QString SingleInstance::lockPathFor(const QString& socketPath) {
    return QDir(QFileInfo(socketPath).path()).filePath(u"instance.lock"_s);
}

QList<QUrl> SingleInstance::urlsIn(const QStringList& arguments) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        // The scheme is case-sensitive here, and QUrl lower-cases it: check the text as received.
        if (!argument.startsWith(u"ostrel:"_s)) continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == u"ostrel"_s) urls << url;
    }
    return urls;
}

std::optional<QStringList> SingleInstance::messageArguments(const QByteArray& received) {
    // The list ends at the first blank line, the very first line too: however the bytes arrive,
    // the same message gives the same list.
    const qsizetype end = received.startsWith('\n') ? 0 : received.indexOf("\n\n");
    if (end < 0) return std::nullopt;
    QStringList arguments;
    for (const QByteArray& line : received.left(std::max<qsizetype>(end, 0)).split('\n'))
        if (!line.isEmpty()) arguments << QString::fromUtf8(line);
    return arguments;
}

namespace {

enum class HandOver { taken, refused, unanswered };

// Whether a program holds the lock of any socket path: a running one, or one still ending.
bool anyLockHeld() {
    for (const QString& path : SingleInstance::socketPaths())
        if (FileLock::probeExclusive(SingleInstance::lockPathFor(path)) == FileLock::Probe::held) return true;
    return false;
}

// Waits of `step` that run out are added to `spent`, so a limit on it holds on any clock.
class HandOverAttempt {
public:
    static constexpr int step = 250;

    HandOverAttempt(int& spent, int limit) : spent_(spent), limit_(limit) {}

    // `reached` is set when the program took the connection.
    HandOver run(const QString& path, const QByteArray& message, bool& reached) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!counted(socket, socket.waitForConnected(step))) return HandOver::refused;
        reached = true;
        socket.write(message);
        QByteArray answer;
        while (socket.state() == QLocalSocket::ConnectedState) {
            if (spent_ >= limit_) return HandOver::unanswered;
            if (socket.bytesToWrite() > 0) {
                counted(socket, socket.waitForBytesWritten(step));
                continue;
            }
            if (counted(socket, socket.waitForReadyRead(step))) answer += socket.read(3 - answer.size());
            if (answer == "ok\n") {
                socket.disconnectFromServer();
                return HandOver::taken;
            }
            if (answer.size() == 3) break; // no answer of this program
        }
        return HandOver::refused;
    }

private:
    bool counted(const QLocalSocket& socket, bool done) {
        if (!done &&
            (socket.error() == QLocalSocket::SocketTimeoutError || socket.state() != QLocalSocket::UnconnectedState))
            spent_ += step;
        return done;
    }

    int& spent_;
    int limit_;
};

} // namespace

SingleInstance::HandOverOutcome SingleInstance::forwardToRunningInstance(const QStringList& arguments, int timeoutMs) {
    QByteArray message;
    // An empty argument would be a blank line, which ends the list.
    for (const QString& argument : arguments)
        if (!argument.isEmpty()) message += argument.toUtf8().replace('\n', ' ') + '\n';
    message += '\n'; // the end of the list
    message = message.left(maxMessageBytes);

    // Only the running program's "ok" says it took the list. A start it refuses (all its
    // connections are taken, or it is quitting), or one that comes between its lock and its
    // listening, tries again for a while.
    constexpr int pause = 100;
    int spent = 0;
    HandOverAttempt attempt(spent, timeoutMs);
    int endedLooks = 0;
    while (spent < timeoutMs) {
        bool reached = false;
        for (const QString& path : socketPaths()) {
            switch (attempt.run(path, message, reached)) {
            case HandOver::taken:
                return HandOverOutcome::taken;
            case HandOver::unanswered:
                // The list was sent and the program may still read it: it is not sent again.
                return HandOverOutcome::notTaken;
            case HandOver::refused:
                break;
            }
        }
        // Nobody takes a connection and nobody holds the lock, at two looks a pause apart: the
        // program has ended. (One look may fall between another start's lock and its listening.)
        if (!reached && !anyLockHeld()) {
            if (++endedLooks == 2) return HandOverOutcome::ended;
        } else {
            endedLooks = 0;
        }
        Clock::shared().blockFor(std::chrono::milliseconds(pause));
        spent += pause;
    }
    return HandOverOutcome::notTaken;
}

bool SingleInstance::waitForRunningInstanceToEnd(int timeoutMs) {
    constexpr int step = 250;
    for (int waited = 0; waited < timeoutMs; waited += step) {
        bool answered = false;
        for (const QString& path : socketPaths()) {
            QLocalSocket probe;
            probe.connectToServer(path);
            if (!probe.waitForConnected(step)) continue;
            answered = true;
            // The running program keeps the connection open until it is gone.
            probe.waitForDisconnected(step);
            break;
        }
        // A program that lost its socket still holds its lock until it is gone.
        for (const QString& path : socketPaths()) {
            if (answered) break;
            answered = FileLock::probeExclusive(lockPathFor(path)) == FileLock::Probe::held;
            if (answered) Clock::shared().blockFor(std::chrono::milliseconds(step));
        }
        if (!answered) return true;
    }
    return false;
}

SingleInstance::SingleInstance() {
    connect(&QuitRequest::instance(), &QuitRequest::requested, this, &SingleInstance::quitRequested);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Made before the program's own tear-down is connected, so it comes first: that may run
        // the loop's work while it waits.
        connect(app, &QCoreApplication::aboutToQuit, this, &SingleInstance::stopTaking);
    }
}

void SingleInstance::quitRequested() {
    if (std::exchange(quitRequested_, true)) return;
    // The loop ends after this turn; a quit that a window refuses lets it go on, and then the
    // next turn takes starts again.
    QMetaObject::invokeMethod(
        this, [this] { quitRequested_ = false; }, Qt::QueuedConnection);
}

void SingleInstance::stopTaking() {
    stopped_ = true;
    listenCheck_.cancel();
    // Closing removes the socket file, and the connections go with the server: a later start
    // waiting on one learns at once, and waits for the lock.
    server_.reset();
}

SingleInstance::ListenOutcome SingleInstance::listen() {
    problems_.clear();
    const QStringList paths = socketPaths();
    // Someone answers at any of them: that program is the running one. (Listening would replace
    // its socket.)
    for (const QString& path : paths) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return ListenOutcome::anotherInstance;
        }
    }
    for (const QString& path : paths) {
        const QFileInfo folder(QFileInfo(path).path());
        if (!folder.isDir()) {
            problems_ << u"%1 is not a folder%2, so the socket cannot be made there"_s.arg(
                folder.filePath(), folder.exists() ? u" (it is a file)"_s : QString());
            continue;
        }
        if (QFile::encodeName(path).size() > maxSocketPathBytes) {
            problems_ << u"the socket path %1 is longer than the %2 bytes a socket path may have"_s.arg(
                path, QString::number(maxSocketPathBytes));
            continue;
        }
        // Everything below is made in the folder held here, whatever its path leads to later.
        QString why;
        PathChain::Fd held(AppPaths::openEnsuredDirectory(folder.filePath(), 0700, &why));
        if (held.get() < 0) {
            problems_ << u"cannot use %1: %2"_s.arg(folder.filePath(), why);
            continue;
        }
        // The guard: held by a running program even when its socket is gone.
        const QString heldPath = u"/proc/self/fd/%1/"_s.arg(held.get());
        auto lock = std::make_unique<FileLock>(heldPath + QLatin1String(lockName));
        if (!lock->tryLock()) {
            if (FileLock::probeExclusive(lock->path()) == FileLock::Probe::held) return ListenOutcome::anotherInstance;
            problems_ << u"cannot lock %1, so this start is not guarded against a second one"_s.arg(lockPathFor(path));
            lock.reset();
        }
        SocketFile::Identity made;
        QString error;
        std::unique_ptr<QLocalServer> server = listenIn(held.get(), socketName, made, error);
        if (!server) {
            problems_ << u"cannot listen on %1: %2"_s.arg(path, error);
            continue;
        }
        folder_ = std::move(held);
        server_ = std::move(server);
        socketFile_ = FileIdentity{made.device, made.inode, S_IFSOCK};
        lock_ = std::move(lock);
        listeningPath_ = path;
        break;
    }
    if (!server_) return ListenOutcome::failed;
    serve();
    listenCheck_ = Clock::shared().every(listenCheckInterval, this, [this] { checkListening(); });
    return ListenOutcome::listening;
}

void SingleInstance::serve() {
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { takeConnections(); });
}

void SingleInstance::takeConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (openConnections_ >= maxConnections) {
            // Refused at once, so a flood holds no more descriptors than the bound.
            if (!std::exchange(refusing_, true))
                AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::localConnectionRefused,
                                        {{u"endpoint"_s, u"single_instance"_s}, {u"reason"_s, u"connection_limit"_s}});
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++openConnections_;
        connect(socket, &QObject::destroyed, this, [this] {
            if (--openConnections_ < maxConnections) refusing_ = false;
        });
        // A later start is done within moments; a connection still open after a while is closed.
        QPointer<QLocalSocket> guarded(socket);
        Clock::shared().after(idleTimeout, socket, [guarded] {
            if (guarded) guarded->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstance::checkListening() {
    if (!server_ || stopped_) return;
    // The server closed itself (at the descriptor limit it does, removing its file), or its file
    // was removed or replaced under it (a clean-up of the runtime folder), which leaves it
    // listening where nobody reaches it. The lock still keeps a second copy out, and listening
    // again makes this one reachable again.
    const char* reason = nullptr;
    if (!server_->isListening()) {
        reason = "server_closed";
    } else if (const std::optional<FileIdentity> file = fileAt(listeningPath_); !file) {
        reason = "socket_file_gone";
    } else if (*file != socketFile_) {
        reason = "socket_file_replaced";
    }
    if (!reason) return;
    // Closing removes the socket file from the folder held, so it comes before the new one is made.
    server_->close();
    const QString path = listeningPath_;
    // The folder held while it is still where it was; once it was moved or removed (a clean-up of
    // the runtime folder, say) it is reached afresh and made again as at the start, and a folder
    // that is refused then, another user's put in its place, gets nothing.
    QString error;
    PathChain::Fd folder(AppPaths::openEnsuredDirectory(QFileInfo(path).path(), 0700, &error));
    SocketFile::Identity made;
    std::unique_ptr<QLocalServer> server;
    if (folder.get() >= 0) server = listenIn(folder.get(), socketName, made, error);
    const bool ok = server != nullptr;
    // A refusal is told once, not at every check that meets it again.
    if (ok || error != relistenRefused_)
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::singleInstanceRelisten,
                                {{u"file"_s, QFileInfo(path).fileName()},
                                 {u"reason"_s, QString::fromLatin1(reason)},
                                 {u"ok"_s, ok},
                                 {u"error"_s, ok ? QString() : error}});
    relistenRefused_ = ok ? QString() : error;
    if (!ok) return; // tried again at the next check
    server_ = std::move(server);
    folder_ = std::move(folder);
    socketFile_ = FileIdentity{made.device, made.inode, S_IFSOCK};
    serve();
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > maxMessageBytes) {
        socket->abort();
        return;
    }
    const std::optional<QStringList> arguments = messageArguments(buffer);
    if (!arguments) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    if (refuses()) {
        socket->abort();
        return;
    }
    // Answered on a later turn of the loop: a quit asked for in this turn (a signal handled after
    // this connection) ends the loop first, and the later start then runs itself.
    QPointer<QLocalSocket> guarded(socket);
    QMetaObject::invokeMethod(
        this,
        [this, guarded, arguments = *arguments] {
            if (guarded) answer(guarded, arguments);
        },
        Qt::QueuedConnection);
}

void SingleInstance::answer(QLocalSocket* socket, const QStringList& arguments) {
    if (refuses()) {
        socket->abort();
        return;
    }
    socket->write("ok\n");
    socket->flush();
    const QList<QUrl> urls = urlsIn(arguments);
    if (urls.isEmpty()) {
        if (onReopen) onReopen();
    } else if (onURLs) {
        onURLs(urls);
    }
}

} // namespace ostrel
