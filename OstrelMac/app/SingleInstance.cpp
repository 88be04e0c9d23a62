#include "app/SingleInstance.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr qint64 maxMessageBytes = 64 * 1024;

bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

} // namespace

QStringList SingleInstance::socketPaths() {
    const AppPaths& paths = AppPaths::shared();
    QStringList out{QDir(paths.temporary()).filePath(u"instance.sock"_s)};
    const QString fallback = QDir(paths.cachesTemporary()).filePath(u"instance.sock"_s);
    if (fallback != out.front()) out << fallback;
    return out;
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

bool SingleInstance::forwardToRunningInstance(const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    bool connected = false;
    for (const QString& path : socketPaths()) {
        socket.connectToServer(path);
        if ((connected = socket.waitForConnected(timeoutMs))) break;
        socket.abort();
    }
    if (!connected) return false;
    QByteArray message;
    // An empty argument would be a blank line, which ends the list.
    for (const QString& argument : arguments)
        if (!argument.isEmpty()) message += argument.toUtf8().replace('\n', ' ') + '\n';
    message += '\n'; // the end of the list
    socket.write(message.left(maxMessageBytes));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The first program answers once it took the list.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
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
        if (!answered) return true;
    }
    return false;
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
        // What is left is a socket file of a program that is gone.
        QLocalServer::removeServer(path);
        auto server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(path)) {
            problems_ << u"cannot listen on %1: %2"_s.arg(path, server->errorString());
            continue;
        }
        server_ = std::move(server);
        listeningPath_ = path;
        break;
    }
    if (!server_) return ListenOutcome::failed;
    QFile::setPermissions(listeningPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(*socket)) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            readFrom(socket);
        }
    });
    return ListenOutcome::listening;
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
    socket->write("ok\n");
    socket->flush();
    const QList<QUrl> urls = urlsIn(*arguments);
    if (urls.isEmpty()) {
        if (onReopen) onReopen();
    } else if (onURLs) {
        onURLs(urls);
    }
}

} // namespace ostrel
