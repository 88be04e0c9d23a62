#include "app/SingleInstance.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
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
#include <limits>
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

QByteArray SingleInstance::messageOf(const QStringList& arguments) {
    QByteArray message;
    // An empty argument would be a blank line, which ends the list.
    for (const QString& argument : arguments)
        if (!argument.isEmpty()) message += argument.toUtf8().replace('\n', ' ') + '\n';
    message += '\n'; // the end of the list
    return message.left(maxMessageBytes);
}

SingleInstance::StartOrder SingleInstance::thisStart() {
    static const StartOrder order = [] {
        StartOrder start{std::numeric_limits<quint64>::max(), qint64(::getpid())};
        // The start time is the 22nd field; the name before it (the 2nd, in parentheses) may
        // hold spaces and parentheses itself.
        QFile stat(u"/proc/self/stat"_s);
        if (!stat.open(QIODevice::ReadOnly)) return start;
        const QByteArray text = stat.read(4096);
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
        bool ok = false;
        const quint64 ticks = fields.size() > 19 ? fields[19].toULongLong(&ok) : 0;
        if (ok) start.ticks = ticks;
        return start;
    }();
    return order;
}

QByteArray SingleInstance::settleMessage(const StartOrder& order, const QStringList& arguments) {
    // No argument holds a NUL, so no start's list begins with one.
    return QByteArray(1, '\0') + "settle " + QByteArray::number(order.ticks) + ' ' + QByteArray::number(order.pid) +
           '\n' + messageOf(arguments);
}

std::optional<SingleInstance::StartOrder> SingleInstance::settleSender(const QString& firstLine) {
    const QStringList words = firstLine.split(u' ');
    if (words.size() != 3 || words[0] != QStringView(u"\0settle", 7)) return std::nullopt;
    bool ticksOk = false, pidOk = false;
    const StartOrder order{words[1].toULongLong(&ticksOk), words[2].toLongLong(&pidOk)};
    if (!ticksOk || !pidOk) return std::nullopt;
    return order;
}

namespace {

enum class HandOver { taken, refused, unanswered };

enum class LockTaken { taken, held, failed };

// A look at the lock (another start's, or a running copy's at the other socket path) holds it for
// a moment: a lock that is free again after such a look is tried again.
LockTaken takeLock(FileLock& lock) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (lock.tryLock()) return LockTaken::taken;
        switch (FileLock::probeExclusive(lock.path())) {
        case FileLock::Probe::held:
            return LockTaken::held;
        case FileLock::Probe::failed:
            return LockTaken::failed;
        case FileLock::Probe::missing:
        case FileLock::Probe::free:
            break;
        }
    }
    return LockTaken::failed;
}

// The lock file in the folder open as `folder`, named through it.
QString lockIn(int folder) { return u"/proc/self/fd/%1/"_s.arg(folder) + QLatin1String(lockName); }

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
    const QByteArray message = messageOf(arguments);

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

SingleInstance::~SingleInstance() {
    watch_.reset();
    dropSettle();
    dropServer();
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
    watch_.reset();
    dropSettle();
    // Closing removes the socket file, and the connections go with the server: a later start
    // waiting on one learns at once, and waits for the lock.
    dropServer();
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
    // Nor holds a lock at any: a running program whose socket a clean-up took listens again soon.
    for (const QString& path : paths)
        if (FileLock::probeExclusive(lockPathFor(path)) == FileLock::Probe::held) return ListenOutcome::anotherInstance;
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
        auto lock = std::make_unique<FileLock>(lockIn(held.get()));
        switch (takeLock(*lock)) {
        case LockTaken::taken:
            break;
        case LockTaken::held:
            return ListenOutcome::anotherInstance;
        case LockTaken::failed:
            problems_ << u"cannot lock %1, so this start is not guarded against a second one"_s.arg(lockPathFor(path));
            lock.reset();
            break;
        }
        // A running program took the lock at another path meanwhile (it listens there again).
        for (const QString& other : paths)
            if (lock && other != path && !lock->holdsFileAt(lockPathFor(other)) &&
                FileLock::probeExclusive(lockPathFor(other)) == FileLock::Probe::held)
                return ListenOutcome::anotherInstance;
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
    paths_ = paths;
    // Read at the start: the GUI thread reads no file later.
    thisStart();
    serve();
    scheduleCheck();
    return ListenOutcome::listening;
}

void SingleInstance::watchWith(FileServices& files) {
    files_ = &files;
    watchFolder();
    // What changed before the watch was set.
    checkListening();
}

void SingleInstance::watchFolder() {
    watch_.reset();
    if (!files_ || listeningPath_.isEmpty() || stopped_ || gaveWay_) return;
    // The folder its path leads to now, which was just reached: any change there has the check
    // find out what it was.
    watch_ = files_->watchFolder(QFileInfo(listeningPath_).path(), Executor::main(), [this] { checkListening(); });
}

void SingleInstance::scheduleCheck() {
    listenCheck_.cancel();
    if (listeningPath_.isEmpty() || stopped_ || gaveWay_ || settle_) return;
    // Watched, a change in the folder calls the check; unwatched (no watch could be set, or the
    // folder is not reached now) it comes often.
    const bool watched = watch_ && server_ && server_->isListening();
    listenCheck_ =
        Clock::shared().after(watched ? watchedCheckInterval : listenCheckInterval, this, [this] { checkListening(); });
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

bool SingleInstance::guarded() const { return lock_ && lock_->holdsFileAt(lockIn(folder_.get())); }

void SingleInstance::checkListening() {
    if (listeningPath_.isEmpty() || stopped_ || gaveWay_ || settle_) return;
    // The server closed itself (at the descriptor limit it does, removing its file), or its file
    // was removed or replaced under it (a clean-up of the runtime folder), which leaves it
    // listening where nobody reaches it; or its lock went (a clean-up took the folder, or the
    // file), which lets a later start in. Listening again makes this copy reachable and guarded
    // again.
    const char* reason = nullptr;
    if (!server_ || !server_->isListening()) {
        reason = relistenReason_ ? relistenReason_ : "server_closed";
    } else if (const std::optional<FileIdentity> file = fileAt(listeningPath_); !file) {
        reason = "socket_file_gone";
    } else if (*file != socketFile_) {
        reason = "socket_file_replaced";
    } else if (lock_ && !guarded()) {
        reason = fileAt(lockPathFor(listeningPath_)) ? "lock_file_replaced" : "lock_file_gone";
    }
    if (reason) {
        relisten(reason);
        return;
    }
    lookForOtherCopy();
}

void SingleInstance::relisten(const char* reason) {
    relistenReason_ = reason;
    dropServer();
    const QString path = listeningPath_;
    // The folder held while it is still where it was; once it was moved or removed (a clean-up of
    // the runtime folder, say) it is reached afresh and made again as at the start, and a folder
    // that is refused then, another user's put in its place, gets nothing.
    QString error;
    PathChain::Fd folder;
    SocketFile::Identity made;
    std::unique_ptr<QLocalServer> server;
    for (int round = 0;; ++round) {
        folder = PathChain::Fd(AppPaths::openEnsuredDirectory(QFileInfo(path).path(), 0700, &error));
        if (folder.get() < 0) break;
        // Watched before anything is made there: a clean-up still under way may take that too.
        watchFolder();
        // The guard first, as at the start: the lock held while it is still the file there, else
        // the lock of the file there now.
        if (!lock_ || !lock_->holdsFileAt(lockIn(folder.get()))) {
            auto lock = std::make_unique<FileLock>(lockIn(folder.get()));
            switch (takeLock(*lock)) {
            case LockTaken::taken:
                lock_ = std::move(lock);
                break;
            case LockTaken::held:
                // A start took it while this copy had none: the two settle, and this one listens
                // again once the other has gone.
                settleWith(path);
                return;
            case LockTaken::failed:
                lock_.reset(); // unguarded, as a start that cannot lock
                break;
            }
        }
        server = listenIn(folder.get(), socketName, made, error);
        // The clean-up removed the folder just reached, before anything could be made in it: the
        // folder is reached (and made) afresh.
        struct stat st {};
        const bool removed = ::fstat(folder.get(), &st) == 0 && st.st_nlink == 0;
        if (server || !removed || round == 2) break;
    }
    const bool ok = server != nullptr;
    // A refusal is told once, not at every check that meets it again.
    if (ok || error != relistenRefused_)
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::singleInstanceRelisten,
                                {{u"file"_s, QFileInfo(path).fileName()},
                                 {u"reason"_s, QString::fromLatin1(reason)},
                                 {u"ok"_s, ok},
                                 {u"error"_s, ok ? QString() : error}});
    relistenRefused_ = ok ? QString() : error;
    if (!ok) {
        // Tried again at the next check: a folder refused (another user's) is not watched.
        watch_.reset();
        scheduleCheck();
        return;
    }
    relistenReason_ = nullptr;
    server_ = std::move(server);
    folder_ = std::move(folder);
    socketFile_ = FileIdentity{made.device, made.inode, S_IFSOCK};
    serve();
    // A copy at the other socket path, started while this one had no lock, is met now.
    lookForOtherCopy();
}

void SingleInstance::lookForOtherCopy() {
    QList<std::pair<QString, QString>> others; // a socket path and its lock's
    for (const QString& path : paths_)
        if (path != listeningPath_) others.append({path, lockPathFor(path)});
    if (others.isEmpty()) {
        otherCopyLookedFor(std::nullopt);
        return;
    }
    const std::optional<std::pair<quint64, quint64>> own = lock_ ? lock_->heldFile() : std::nullopt;
    const quint64 round = ++lookRound_;
    GlobalQueues::utility().async([self = QPointer<SingleInstance>(this), others, own, round] {
        std::optional<QString> found;
        for (const auto& [path, lockPath] : others) {
            // The same folder reached another way holds this copy's own lock.
            const std::optional<FileIdentity> file = fileAt(lockPath);
            if (!file || (own && file->device == own->first && file->inode == own->second)) continue;
            if (FileLock::probeExclusive(lockPath) == FileLock::Probe::held) {
                found = path;
                break;
            }
        }
        if (const std::shared_ptr<Executor> main = Executor::main())
            main->post([self, found, round] {
                if (self && round == self->lookRound_) self->otherCopyLookedFor(found);
            });
    });
}

void SingleInstance::otherCopyLookedFor(const std::optional<QString>& path) {
    if (listeningPath_.isEmpty() || stopped_ || gaveWay_ || settle_) return;
    if (path)
        settleWith(*path);
    else
        scheduleCheck();
}

void SingleInstance::settleWith(const QString& path) {
    dropSettle();
    listenCheck_.cancel();
    settle_ = std::make_unique<QLocalSocket>();
    settleAnswer_.clear();
    QLocalSocket* socket = settle_.get();
    const QByteArray message = settleMessage(thisStart(), startArguments_);
    connect(socket, &QLocalSocket::connected, this, [socket, message] { socket->write(message); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        settleAnswer_ += socket->readAll();
        if (settleAnswer_.size() > maxMessageBytes + 8) socket->abort();
    });
    // Ended on a later turn (a connection refused is told inside connectToServer), by the first
    // of the two signals, and never a later round's.
    const auto ended = [this, round = ++settleRound_] {
        if (round == settleRound_) settled();
    };
    connect(socket, &QLocalSocket::disconnected, this, ended, Qt::QueuedConnection);
    connect(socket, &QLocalSocket::errorOccurred, this, ended, Qt::QueuedConnection);
    QPointer<QLocalSocket> guardedSocket(socket);
    settleLimit_ = Clock::shared().after(settleTimeout, this, [guardedSocket] {
        if (guardedSocket) guardedSocket->abort();
    });
    socket->connectToServer(path);
}

void SingleInstance::dropSettle() {
    settleLimit_.cancel();
    settleAnswer_.clear();
    if (!settle_) return;
    settle_->disconnect(this);
    settle_.release()->deleteLater();
}

void SingleInstance::settled() {
    if (!settle_) return;
    // A refused connection was never open and has nothing to read.
    const QByteArray answer = settleAnswer_ + (settle_->isOpen() ? settle_->readAll() : QByteArray());
    dropSettle();
    if (stopped_ || gaveWay_) return;
    if (answer.startsWith("yield\n")) {
        if (const std::optional<QStringList> handed = messageArguments(answer.mid(6))) {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::singleInstanceSettled,
                                    {{u"outcome"_s, u"stayed"_s}});
            // It let go of its lock before the connection ended: this copy listens in its place.
            if (!server_ || !server_->isListening())
                relisten(relistenReason_ ? relistenReason_ : "server_closed");
            else
                scheduleCheck();
            take(*handed);
            return;
        }
    } else if (answer.endsWith('\n')) {
        // It stays (it was started first), or it is a program that took this as a start's list.
        giveWay();
        return;
    }
    // No answer: it is quitting, or still starting. It is asked again at a later check.
    scheduleCheck();
}

void SingleInstance::giveWay() {
    gaveWay_ = true;
    listenCheck_.cancel();
    watch_.reset();
    dropSettle();
    // The lock goes first: the copy that stays finds it free once the connection ends, which
    // closing the server does, after removing the socket file.
    lock_.reset();
    dropServer();
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::singleInstanceSettled,
                            {{u"outcome"_s, u"gave_way"_s}});
    if (onGaveWay) onGaveWay();
}

void SingleInstance::dropServer() {
    if (!server_) return;
    // Closing removes the file at the server's name, which names it through the folder held. A
    // file put there since is not this copy's to remove: that name is made to lead nowhere first.
    if (server_->isListening() && folder_.get() >= 0) {
        const std::optional<SocketFile::Identity> there = SocketFile::socketIn(folder_.get(), socketName);
        if (!there || FileIdentity{there->device, there->inode, S_IFSOCK} != socketFile_) {
            const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (nothing >= 0) {
                ::dup3(nothing, folder_.get(), O_CLOEXEC);
                ::close(nothing);
            }
        }
    }
    server_.reset();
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
    const bool settle = buffer.startsWith('\0');
    QMetaObject::invokeMethod(
        this,
        [this, guarded, settle, arguments = *arguments] {
            if (!guarded) return;
            if (settle)
                answerSettle(guarded, arguments);
            else
                answer(guarded, arguments);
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
    take(arguments);
}

void SingleInstance::answerSettle(QLocalSocket* socket, const QStringList& lines) {
    const std::optional<StartOrder> other = lines.isEmpty() ? std::nullopt : settleSender(lines.front());
    if (refuses() || !other || other->pid == thisStart().pid) {
        socket->abort();
        return;
    }
    if (*other < thisStart()) {
        // Started first, it stays: this copy hands over what it was started with and ends.
        socket->write("yield\n" + messageOf(startArguments_));
        socket->flush();
        giveWay(); // closing the server ends this connection too
        return;
    }
    socket->write("stay\n");
    socket->flush();
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::singleInstanceSettled,
                            {{u"outcome"_s, u"stayed"_s}});
    take(lines.mid(1));
}

void SingleInstance::take(const QStringList& arguments) {
    const QList<QUrl> urls = urlsIn(arguments);
    if (urls.isEmpty()) {
        if (onReopen) onReopen();
    } else if (onURLs) {
        onURLs(urls);
    }
}

} // namespace ostrel
