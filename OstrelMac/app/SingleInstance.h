#pragma once
// One running program per user: the first start listens on a local socket in the user's private
// runtime folder (0600, and a peer of another user is refused); a later start hands its
// ostrel:// arguments to the first over that socket and exits.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path: "instance.sock" in the private temporary folder.
    static QString socketPath();

    // Hands `arguments` to the running program; false when none answers.
    static bool forwardToRunningInstance(const QStringList& arguments, int timeoutMs = 2000);

    // Listens; false when another program already does (or the socket cannot be made). A stale
    // socket file of a program that is gone is replaced.
    bool listen();
    // The ostrel:// URLs a later start handed over, in order.
    std::function<void(const QList<QUrl>& urls)> onURLs;
    // A later start without URLs: the user started the program again.
    std::function<void()> onReopen;

    // The URLs among command-line arguments.
    static QList<QUrl> urlsIn(const QStringList& arguments);
    // The arguments of a message as received so far (one per line, a blank line ends the list);
    // nullopt while the list has not ended.
    static std::optional<QStringList> messageArguments(const QByteArray& received);

private:
    void readFrom(class QLocalSocket* socket);

    std::unique_ptr<QLocalServer> server_;
};

} // namespace ostrel
