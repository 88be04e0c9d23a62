#pragma once
// One running program per user: the first start listens on a local socket in the user's private
// runtime folder (0600, and a peer of another user is refused); a later start hands its
// ostrel:// arguments to the first over that socket and exits. When the runtime folder cannot
// hold the socket (its "Ostrel" is a file, or the path is too long for a socket) the private
// temporary folder under the caches is used instead, and what failed is told.
//
// The socket alone is no guard: at the descriptor limit the local server closes itself and
// removes its file. So the first start also holds a lock on "instance.lock" beside the socket
// for its whole life (a later start that finds it held is a second copy, socket or not), serves
// a bounded number of connections that each end after a short idle time, and listens again when
// it finds its server closed or its socket file removed or replaced.
//
// The socket and its lock are made in the folder as it was reached at the start and held open,
// never through its path: a folder put in its place later (another user's, once a clean-up took
// the one held) gets nothing. Listening again reaches the folder afresh (as the start does)
// once the one held has been moved or removed, and makes nothing when that is refused.
//
// A clean-up that takes the folder takes the lock with it, and a start made before this program
// listens again finds neither. So listening again takes the lock again with the socket, and the
// folder is watched, so that is done at once. A start that took the lock first (or a copy that
// holds the lock at the other socket path) is a second copy: the two settle. This program asks
// it over its socket; the one started later hands what it was started with to the other, lets
// go of its lock and socket, and ends.
//
// A program that is quitting takes no start: from the quit's request on it refuses, and once its
// loop has ended it stops listening. A later start that meets it waits until it is gone (its
// lock is let go) and then runs itself.

#include "platform/FileServices.h"
#include "runtime/Clock.h"
#include "runtime/PathChain.h"
#include "runtime/SocketFile.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace ostrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class ListenOutcome {
        listening,       // this is the first program
        anotherInstance, // a running program answered on the socket
        failed,          // no folder could hold the socket: problems() says why
    };
    enum class HandOverOutcome {
        taken,    // the running program answered that it took the arguments
        notTaken, // it did not answer so, or still holds its lock without listening
        ended,    // it has gone meanwhile (it was quitting): this start may listen itself
    };

    // Watches for a quit asked for, and for the application's loop to end.
    SingleInstance();
    ~SingleInstance() override;

    // Where the socket may be, in the order tried: "instance.sock" in the private temporary
    // folder, then in the one under the caches.
    static QStringList socketPaths();
    // The longest socket path the system takes, in bytes.
    static constexpr qsizetype maxSocketPathBytes = 107;
    // Connections served at once; a later one is closed at once until one ends.
    static constexpr int maxConnections = 16;
    // A connection that has not sent its whole message by then is closed.
    static constexpr std::chrono::seconds idleTimeout{5};
    // How often the server is checked to be still listening on the socket file it made, with its
    // lock still the file at its name, while no watch of its folder tells of a change there.
    static constexpr std::chrono::seconds listenCheckInterval{2};
    // With the folder watched, the check that finds what no change there tells: a copy at the
    // other socket path.
    static constexpr std::chrono::seconds watchedCheckInterval{30};
    // A second copy that has not answered by then (it is still starting) is asked again at a
    // later check.
    static constexpr std::chrono::seconds settleTimeout{30};

    // The lock file that guards a socket path: "instance.lock" in the same folder.
    static QString lockPathFor(const QString& socketPath);

    // Hands `arguments` to the running program. While it refuses the connection (all are taken,
    // or it is quitting) or does not listen (it has just taken the lock, or is ending), this
    // tries again for about `timeoutMs`, and stops early when nobody listens or holds the lock.
    static HandOverOutcome forwardToRunningInstance(const QStringList& arguments, int timeoutMs = 6000);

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
    // Connections open now.
    int openConnections() const { return openConnections_; }
    // Whether the server listens now (it is listened again at its folder's change when watched,
    // else within listenCheckInterval).
    bool isListening() const { return server_ && server_->isListening(); }
    // A quit was asked for: starts are refused for the rest of this turn, and taken again on the
    // next one when the loop goes on (a window refused the quit).
    void quitRequested();
    // The program is quitting: closes the server and every connection, and listens no more.
    void stopTaking();

    // What this program was started with: handed to the other copy if this one gives way to it.
    void setStartArguments(QStringList arguments) { startArguments_ = std::move(arguments); }
    // Watches the socket's folder, so that a clean-up taking it is met at once rather than at the
    // next check; checks then come only every watchedCheckInterval.
    void watchWith(FileServices& files);
    // This program met a second copy and gave way to it (it took this start's arguments): the
    // program ends. onGaveWay is called then.
    bool hasGivenWay() const { return gaveWay_; }
    std::function<void()> onGaveWay;

    // The ostrel:// URLs a later start handed over, in order.
    std::function<void(const QList<QUrl>& urls)> onURLs;
    // A later start without URLs: the user started the program again.
    std::function<void()> onReopen;

    // The URLs among command-line arguments.
    static QList<QUrl> urlsIn(const QStringList& arguments);
    // The arguments of a message as received so far (one per line, a blank line ends the list);
    // nullopt while the list has not ended.
    static std::optional<QStringList> messageArguments(const QByteArray& received);
    // The message that hands `arguments` over.
    static QByteArray messageOf(const QStringList& arguments);

    // Where a copy stands in the order of starts (its start since boot in clock ticks, then its
    // process id): of two copies that meet, the one started later gives way.
    struct StartOrder {
        quint64 ticks = 0;
        qint64 pid = 0;
        friend auto operator<=>(const StartOrder&, const StartOrder&) = default;
    };
    static StartOrder thisStart();
    // What a copy sends to a second one it met (a line no argument can be, then its arguments),
    // and that line read back.
    static QByteArray settleMessage(const StartOrder& order, const QStringList& arguments);
    static std::optional<StartOrder> settleSender(const QString& firstLine);

private:
    // A file's device, inode and type: the socket file this program made, told from one put in
    // its place.
    struct FileIdentity {
        dev_t device;
        ino_t inode;
        mode_t type;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };
    // The file at `path` itself (a link is not followed), or nullopt when there is none.
    static std::optional<FileIdentity> fileAt(const QString& path);
    // A server listening on a socket made at `name` in the open folder `folder`; nullptr, with
    // the error in `error`, when none could be made.
    static std::unique_ptr<QLocalServer> listenIn(int folder, const QByteArray& name, SocketFile::Identity& made,
                                                  QString& error);

    void readFrom(class QLocalSocket* socket);
    void answer(class QLocalSocket* socket, const QStringList& arguments);
    void answerSettle(class QLocalSocket* socket, const QStringList& lines);
    void take(const QStringList& arguments);
    bool refuses() const { return quitRequested_ || stopped_ || gaveWay_; }
    void serve();
    void takeConnections();
    void checkListening();
    void relisten(const char* reason);
    // Whether the lock held is the file at its name in the folder held.
    bool guarded() const;
    // Asks the copy listening at `path` to settle with this one.
    void settleWith(const QString& path);
    void settled();
    void dropSettle();
    // Looks for a copy holding the lock at another socket path off the GUI thread (opening a
    // file is no work of its), then settles with it or schedules the next check.
    void lookForOtherCopy();
    void otherCopyLookedFor(const std::optional<QString>& path);
    void giveWay();
    // Closes the server, removing its socket file only while it is the one made.
    void dropServer();
    void watchFolder();
    void scheduleCheck();

    std::unique_ptr<FileLock> lock_;
    // The folder the socket is in, held for as long as the server: the server removes its file
    // through it when it closes.
    PathChain::Fd folder_;
    std::unique_ptr<QLocalServer> server_;
    QString listeningPath_;
    QStringList problems_;
    int openConnections_ = 0;
    bool refusing_ = false;
    bool quitRequested_ = false;             // a quit was asked for, and the loop has not gone on since
    bool stopped_ = false;                   // the loop has ended
    std::optional<FileIdentity> socketFile_; // the file of the socket listened on
    QString relistenRefused_;                // why listening again failed last, told once
    TimerHandle listenCheck_;
    QStringList paths_; // the socket paths as the start found them
    QStringList startArguments_;
    bool gaveWay_ = false;
    FileServices* files_ = nullptr;
    std::unique_ptr<FolderWatch> watch_;
    // Settling with a second copy: the connection, and its answer so far.
    std::unique_ptr<QLocalSocket> settle_;
    quint64 settleRound_ = 0;
    quint64 lookRound_ = 0; // the newest look for another copy; an older one's answer is old news
    QByteArray settleAnswer_;
    TimerHandle settleLimit_;
    // Why this copy is listening again, until it does.
    const char* relistenReason_ = nullptr;
};

} // namespace ostrel
