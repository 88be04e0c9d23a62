#include "app/SingleInstance.h"

#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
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

QString SingleInstance::socketPath() { return QDir(AppPaths::shared().temporary()).filePath(u"instance.sock"_s); }

QList<QUrl> SingleInstance::urlsIn(const QStringList& arguments) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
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
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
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

bool SingleInstance::listen() {
    const QString path = socketPath();
    // Someone answers: that program is the running one. (Listening would replace its socket.)
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return false;
        }
    }
    // What is left is a socket file of a program that is gone.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
    return true;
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
