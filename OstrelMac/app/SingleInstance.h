#pragma once
// One running program per user: the first start listens on a local socket in the user's private
// runtime folder (0600, and a peer of another user is refused); a later start hands its
// ostrel:// arguments to the first over that socket and exits. When the runtime folder cannot
// hold the socket (its "Ostrel" is a file, or the path is too long for a socket) the private
// temporary folder under the caches is used instead, and what failed is told.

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
    enum class ListenOutcome {
        listening,       // this is the first program
        anotherInstance, // a running program answered on the socket
        failed,          // no folder could hold the socket: problems() says why
    };

    // Where the socket may be, in the order tried: "instance.sock" in the private temporary
    // folder, then in the one under the caches.
    static QStringList socketPaths();
    // The longest socket path the system takes, in bytes.
    static constexpr qsizetype maxSocketPathBytes = 107;

    // Hands `arguments` to the running program; false when none answers.
    static bool forwardToRunningInstance(const QStringList& arguments, int timeoutMs = 2000);

    // Waits, at most about `timeoutMs`, until no program answers at the socket any more (a
    // relaunch waits for the program it replaces); false when one still answers.
    static bool waitForRunningInstanceToEnd(int timeoutMs = 10000);

    // Listens at the first usable socket path. A stale socket file of a program that is gone is
    // replaced.
    ListenOutcome listen();
    // The socket listened on (empty until listening).
    QString listeningPath() const { return listeningPath_; }
    // What went wrong with each path that could not be used, in the order tried.
    const QStringList& problems() const { return problems_; }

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
    QString listeningPath_;
    QStringList problems_;
};

} // namespace ostrel
