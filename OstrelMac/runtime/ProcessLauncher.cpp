#include "runtime/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr qsizetype kCaptureCap = 32 * 1024 * 1024;

void capture(QByteArray& into, const QByteArray& bytes, bool& truncated) {
    const qsizetype room = kCaptureCap - into.size();
    if (bytes.size() > room) truncated = true;
    into.append(bytes.first(std::max<qsizetype>(0, std::min(room, bytes.size()))));
}

} // namespace

ProcessLauncher::ProcessLauncher(QObject* parent) : QObject(parent) {}

ProcessLauncher::~ProcessLauncher() {
    killTimer_.cancel();
    if (processGroup_ > 0) ::kill(pid_t(-processGroup_), SIGKILL);
    if (!process_) return;
    // No signal may reach receivers from a half-destroyed launcher.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

void ProcessLauncher::launch(const LaunchOptions& options) {
    if (isRunning()) throw ProcessLaunchError(options.program, QStringLiteral("a child is already running"));
    if (process_) {
        process_->disconnect(this);
        process_->deleteLater();
    }
    // A group still being ended goes at once: the new child must not inherit its deadline.
    if (killPending_ && processGroup_ > 0) ::kill(pid_t(-processGroup_), SIGKILL);
    stopKillTimer();
    processGroup_ = 0;
    exitStatus_.reset();
    stderrTail_.clear();
    tailCap_ = options.standardErrorTailBytes;
    stdout_ = LineFramer(options.maxLineBytes);
    rawStdout_ = options.rawStandardOutput;
    stderr_ = LineFramer(options.maxLineBytes);

    process_ = new QProcess(this);
    process_->setProgram(options.program);
    process_->setArguments(options.arguments);
    if (options.environment) process_->setProcessEnvironment(*options.environment);
    if (!options.workingDirectory.isEmpty()) process_->setWorkingDirectory(options.workingDirectory);
    if (options.nullStandardInput) process_->setStandardInputFile(QProcess::nullDevice());
    const bool endsWithParent = options.endsWithParent;
    const bool ownGroup = options.ownProcessGroup;
    if (endsWithParent || ownGroup)
        process_->setChildProcessModifier([endsWithParent, ownGroup] {
            if (ownGroup) ::setpgid(0, 0);
            if (endsWithParent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
    connect(process_, &QProcess::readyReadStandardOutput, this, &ProcessLauncher::readStandardOutput);
    connect(process_, &QProcess::readyReadStandardError, this, &ProcessLauncher::readStandardError);
    connect(process_, &QProcess::finished, this, &ProcessLauncher::onFinished);
    process_->start();
    if (!process_->waitForStarted(-1)) {
        const QString reason = process_->errorString();
        process_->disconnect(this);
        process_->deleteLater();
        process_ = nullptr;
        throw ProcessLaunchError(options.program, reason);
    }
    if (ownGroup) processGroup_ = process_->processId();
}

bool ProcessLauncher::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

qint64 ProcessLauncher::processId() const { return isRunning() ? process_->processId() : 0; }

bool ProcessLauncher::write(const QByteArray& bytes) {
    if (!isRunning()) return false;
    return process_->write(bytes) == bytes.size();
}

void ProcessLauncher::closeStandardInput() {
    if (process_) process_->closeWriteChannel();
}

void ProcessLauncher::signalChild(int signal) {
    if (processGroup_ > 0)
        ::kill(pid_t(-processGroup_), signal);
    else if (signal == SIGKILL)
        process_->kill();
    else
        process_->terminate();
}

void ProcessLauncher::terminate() {
    // A group outlives its leader: what the child left running is ended too.
    if (!isRunning() && processGroup_ <= 0) return;
    signalChild(SIGTERM);
    if (killPending_) return;
    killPending_ = true;
    QProcess* child = process_;
    killTimer_ = Clock::shared().after(killDelay, this, [this, child] {
        killPending_ = false;
        if (child != process_) return;
        if (processGroup_ > 0) {
            ::kill(pid_t(-processGroup_), SIGKILL);
            if (!isRunning()) processGroup_ = 0;
        } else if (isRunning()) {
            process_->kill();
        }
    });
}

void ProcessLauncher::kill() {
    if (isRunning() || processGroup_ > 0) signalChild(SIGKILL);
    if (!isRunning()) processGroup_ = 0;
}

bool ProcessLauncher::deliver(QProcess::ProcessChannel channel, const QList<LineFramer::Item>& items) {
    QPointer<ProcessLauncher> alive(this);
    for (const auto& item : items) {
        if (item.dropped())
            emit lineDropped(channel, item.droppedBytes);
        else if (channel == QProcess::StandardOutput)
            emit standardOutputLine(QString::fromUtf8(item.line));
        else
            emit standardErrorLine(QString::fromUtf8(item.line));
        if (!alive) return false;
    }
    return true;
}

void ProcessLauncher::keepTail(const QByteArray& bytes) {
    stderrTail_.append(bytes);
    if (stderrTail_.size() > tailCap_) stderrTail_.remove(0, stderrTail_.size() - tailCap_);
}

void ProcessLauncher::readStandardOutput() {
    QProcess* p = process_;
    if (!p) return;
    if (rawStdout_) {
        if (const QByteArray bytes = p->readAllStandardOutput(); !bytes.isEmpty()) emit standardOutputChunk(bytes);
        return;
    }
    deliver(QProcess::StandardOutput, stdout_.feed(p->readAllStandardOutput()));
}

void ProcessLauncher::readStandardError() {
    QProcess* p = process_;
    if (!p) return;
    const QByteArray bytes = p->readAllStandardError();
    keepTail(bytes);
    if (!bytes.isEmpty()) {
        QPointer<ProcessLauncher> alive(this);
        emit standardErrorBytes(bytes);
        if (!alive) return;
    }
    deliver(QProcess::StandardError, stderr_.feed(bytes));
}

void ProcessLauncher::stopKillTimer() {
    killTimer_.cancel();
    killPending_ = false;
}

void ProcessLauncher::onFinished(int exitCode, QProcess::ExitStatus status) {
    // A group's deadline stands while members other than the child may still be running; an
    // empty group is forgotten, so its id, free for reuse, is never signalled.
    if (processGroup_ > 0 && ::kill(pid_t(-processGroup_), 0) != 0) processGroup_ = 0;
    if (processGroup_ <= 0) stopKillTimer();
    QProcess* p = process_;
    // Everything the child wrote comes before exited(); a receiver may destroy us on any line.
    if (rawStdout_) {
        QPointer<ProcessLauncher> alive(this);
        if (const QByteArray bytes = p->readAllStandardOutput(); !bytes.isEmpty()) emit standardOutputChunk(bytes);
        if (!alive) return;
    } else if (!deliver(QProcess::StandardOutput, stdout_.feed(p->readAllStandardOutput()) + stdout_.finish()))
        return;
    const QByteArray err = p->readAllStandardError();
    keepTail(err);
    if (!err.isEmpty()) {
        QPointer<ProcessLauncher> alive(this);
        emit standardErrorBytes(err);
        if (!alive) return;
    }
    if (!deliver(QProcess::StandardError, stderr_.feed(err) + stderr_.finish())) return;
    ExitStatus exit;
    // After a crash exit QProcess reports the signal number as the exit code.
    if (status == QProcess::NormalExit)
        exit.exitCode = exitCode;
    else
        exit.signal = exitCode;
    exitStatus_ = exit;
    emit exited(exit);
}

ProcessLauncher::RunResult ProcessLauncher::runToCompletion(const QString& program, const QStringList& arguments,
                                                            std::chrono::milliseconds timeout,
                                                            const QByteArray& standardInput,
                                                            const std::optional<QProcessEnvironment>& environment,
                                                            const QString& workingDirectory,
                                                            bool discardStandardError) {
    RunResult result;
    QDeadlineTimer deadline(timeout);
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    if (environment) p.setProcessEnvironment(*environment);
    if (!workingDirectory.isEmpty()) p.setWorkingDirectory(workingDirectory);
    if (discardStandardError) p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(-1)) {
        result.launchError = p.errorString();
        return result;
    }
    if (!standardInput.isEmpty()) p.write(standardInput);
    p.closeWriteChannel();

    auto drain = [&] {
        capture(result.standardOutput, p.readAllStandardOutput(), result.truncated);
        capture(result.standardError, p.readAllStandardError(), result.truncated);
    };
    while (p.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            result.timedOut = true;
            p.kill();
            p.waitForFinished(5000);
            break;
        }
        // Short slices so the buffers are emptied while the child keeps writing.
        p.waitForFinished(int(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
        drain();
    }
    drain();
    if (p.state() == QProcess::NotRunning) {
        if (p.exitStatus() == QProcess::NormalExit)
            result.exitCode = p.exitCode();
        else
            result.signal = p.exitCode();
    }
    return result;
}

} // namespace ostrel
