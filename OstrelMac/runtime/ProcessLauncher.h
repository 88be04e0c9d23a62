#pragma once
// Child processes. A launcher runs one child at a time (it may be launched again after the child
// exited) and lives on a thread with an event loop, normally the GUI thread.
//
// Standard output arrives as lines: split on the byte "\n", each whole line decoded as UTF-8
// (invalid bytes become U+FFFD), with a cap on a single line (longer lines are dropped and
// reported through lineDropped); an unterminated last line is delivered when the child exits,
// before exited(). Standard error is read continuously, so a chatty child never blocks on a full
// pipe: it is delivered as lines too and its last bytes are kept for error messages.
//
// terminate() sends SIGTERM and, if the child is still alive 0.2 s later on Clock::shared(),
// SIGKILL. Destroying a launcher kills a running child (and its group, when it leads one).
//
// runToCompletion() is for short commands: it blocks the calling thread (any thread, no event
// loop needed) until the child exits or the time-out passes, when the child is killed. Both
// outputs are drained while it runs; standard error may instead go to the null device.

#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/LineFramer.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>

namespace ostrel {

class ProcessLaunchError : public Error {
public:
    ProcessLaunchError(QString program, QString reason)
        : Error(QStringLiteral("cannot launch %1: %2").arg(program, reason)), program_(std::move(program)) {}
    const QString& program() const { return program_; }

private:
    QString program_;
};

class ProcessLauncher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds killDelay{200};

    struct LaunchOptions {
        QString program; // a path, or a name looked up in PATH
        QStringList arguments;
        std::optional<QProcessEnvironment> environment; // nullopt: this process's environment
        QString workingDirectory;                       // empty: this process's
        qsizetype maxLineBytes = 16 * 1024 * 1024;      // per line, standard output and error alike
        qsizetype standardErrorTailBytes = 64 * 1024;
        // The child gets SIGTERM when the thread that started it ends (Linux), so a long-lived
        // helper never outlives a crashed parent.
        bool endsWithParent = false;
        // The child reads the null device instead of a pipe.
        bool nullStandardInput = false;
        // Standard output as the chunks read (standardOutputChunk), for a caller that frames the
        // stream itself; nothing is buffered then.
        bool rawStandardOutput = false;
        // The child leads a process group of its own, and terminate(), kill() and the destructor
        // signal the whole group: a launcher script that does not pass a signal on leaves no
        // grandchild running. The group is signalled again at the kill deadline even when the
        // child itself has already exited.
        bool ownProcessGroup = false;
    };

    // Exactly one of the two is set once the child has exited.
    struct ExitStatus {
        std::optional<int> exitCode;
        std::optional<int> signal;
    };

    struct RunResult {
        std::optional<int> exitCode;
        std::optional<int> signal;
        QByteArray standardOutput;
        QByteArray standardError;
        bool timedOut = false;
        bool truncated = false;             // output beyond the capture cap was read and thrown away
        std::optional<QString> launchError; // the child never started
    };

    explicit ProcessLauncher(QObject* parent = nullptr);
    ~ProcessLauncher() override;

    // Starts the child; throws ProcessLaunchError when it cannot start or a child is running.
    void launch(const LaunchOptions& options);

    bool isRunning() const;
    qint64 processId() const;
    // Queues bytes for the child's standard input; false when no child is running.
    bool write(const QByteArray& bytes);
    void closeStandardInput();
    // SIGTERM now, SIGKILL after killDelay if the child is still alive. Repeated calls keep the
    // first deadline.
    void terminate();
    void kill();

    std::optional<ExitStatus> exitStatus() const { return exitStatus_; }
    QByteArray standardErrorTail() const { return stderrTail_; }

    static RunResult runToCompletion(const QString& program, const QStringList& arguments,
                                     std::chrono::milliseconds timeout, const QByteArray& standardInput = {},
                                     const std::optional<QProcessEnvironment>& environment = std::nullopt,
                                     const QString& workingDirectory = {}, bool discardStandardError = false);

signals:
    void standardOutputLine(const QString& line);
    void standardOutputChunk(const QByteArray& bytes);
    void standardErrorLine(const QString& line);
    // Every read of standard error as it came, before it is cut into lines.
    void standardErrorBytes(const QByteArray& bytes);
    // A line over maxLineBytes was thrown away.
    void lineDropped(QProcess::ProcessChannel channel, qsizetype bytes);
    void exited(const ostrel::ProcessLauncher::ExitStatus& status);

private:
    void readStandardOutput();
    void readStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    // Emits the items; false when the launcher was destroyed by a receiver.
    bool deliver(QProcess::ProcessChannel channel, const QList<LineFramer::Item>& items);
    void keepTail(const QByteArray& bytes);
    void stopKillTimer();
    void signalChild(int signal);

    QProcess* process_ = nullptr;
    // The child's process group while it leads one (its pid), else 0.
    qint64 processGroup_ = 0;
    TimerHandle killTimer_;
    bool killPending_ = false;
    bool rawStdout_ = false;
    LineFramer stdout_{0};
    LineFramer stderr_{0};
    qsizetype tailCap_ = 0;
    QByteArray stderrTail_;
    std::optional<ExitStatus> exitStatus_;
};

} // namespace ostrel
