#include "capture/ROIScreenshotCaptureRequest.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace ostrel {

ROIScreenshotCaptureRequest::ROIScreenshotCaptureRequest(Completion completion, std::function<void()> finishOwnership)
    : completion_(std::move(completion)), finishOwnership_(std::move(finishOwnership)) {}

bool ROIScreenshotCaptureRequest::isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

bool ROIScreenshotCaptureRequest::isFinished() const {
    std::lock_guard lock(lock_);
    return finished_;
}

std::optional<CGRect> ROIScreenshotCaptureRequest::capturedRect() const {
    std::lock_guard lock(lock_);
    return rect_;
}

std::optional<QString> ROIScreenshotCaptureRequest::temporaryFilePath() const {
    std::lock_guard lock(lock_);
    return temporaryFilePath_;
}

void ROIScreenshotCaptureRequest::deleteFile(const std::optional<QString>& path) {
    if (path && QFile::exists(*path)) QFile::remove(*path); // a failed removal is of no consequence
}

std::optional<CGRect> ROIScreenshotCaptureRequest::parseGeometry(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s*$)"));
    const auto match = pattern.match(line);
    if (!match.hasMatch()) return std::nullopt;
    bool ok[4] = {};
    const qlonglong w = match.captured(1).toLongLong(&ok[0]);
    const qlonglong h = match.captured(2).toLongLong(&ok[1]);
    const qlonglong x = match.captured(3).toLongLong(&ok[2]);
    const qlonglong y = match.captured(4).toLongLong(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || w <= 0 || h <= 0) return std::nullopt;
    return CGRect(double(x), double(y), double(w), double(h));
}

void ROIScreenshotCaptureRequest::run(QStringList command, double delaySeconds) {
    auto self = shared_from_this();
    // The folder the tool writes into is made first, off the GUI thread (a cleaner of the runtime
    // folder may have taken it); the tool's launcher needs an event loop: it lives on the GUI
    // thread.
    GlobalQueues::userInitiated().async([self, command = std::move(command), delaySeconds] {
        AppPaths::shared().makeTemporary();
        auto main = Executor::main();
        if (!main) {
            self->finish(std::nullopt);
            return;
        }
        main->post([self, command, delaySeconds] {
            if (delaySeconds > 0)
                Clock::shared().after(Clock::fromSeconds(delaySeconds), nullptr,
                                      [self, command] { self->start(command); });
            else
                self->start(command);
        });
    });
}

void ROIScreenshotCaptureRequest::start(const QStringList& command) {
    auto self = shared_from_this();
    const QString path =
        QDir(AppPaths::shared().temporary())
            .filePath(QStringLiteral("ostrel_roi_") + uuidUpper(QUuid::createUuid()) + QStringLiteral(".png"));
    if (command.isEmpty()) {
        GlobalQueues::userInitiated().async([self] { self->finish(std::nullopt); });
        return;
    }
    ProcessLauncher::LaunchOptions options;
    options.program = command.front();
    options.arguments = command.mid(1);
    options.arguments << path;
    options.maxLineBytes = 4096;

    std::unique_lock lock(lock_);
    if (finished_) {
        // Cancelled before the tool started.
        lock.unlock();
        deleteFile(path);
        return;
    }
    temporaryFilePath_ = path;
    // Owned by the application object, so a tool still waiting when the program quits is killed.
    auto* launcher = new ProcessLauncher(QCoreApplication::instance());
    QObject::connect(launcher, &ProcessLauncher::standardOutputLine, launcher, [self](const QString& line) {
        if (const auto rect = parseGeometry(line)) {
            std::lock_guard guard(self->lock_);
            self->rect_ = rect;
        }
    });
    QObject::connect(launcher, &ProcessLauncher::exited, launcher,
                     [self, launcher, path](const ProcessLauncher::ExitStatus& status) {
                         launcher->deleteLater();
                         const bool written = status.exitCode == 0 && QFile::exists(path);
                         GlobalQueues::userInitiated().async([self, written, path] {
                             self->finish(written ? std::optional<QString>(path) : std::nullopt);
                         });
                     });
    try {
        launcher->launch(options);
    } catch (const ProcessLaunchError&) {
        lock.unlock();
        delete launcher;
        GlobalQueues::userInitiated().async([self] { self->finish(std::nullopt); });
        return;
    }
    QPointer<ProcessLauncher> running(launcher);
    terminate_ = [running] {
        auto main = Executor::main();
        if (main)
            main->post([running] {
                if (running) running->terminate();
            });
    };
}

void ROIScreenshotCaptureRequest::finish(std::optional<QString> path) {
    Completion completion;
    std::function<void()> finishOwnership;
    std::optional<QString> toDelete;
    {
        std::lock_guard lock(lock_);
        if (finished_) {
            if (!cancelled_) return;
            // A file that arrives after a cancel belongs to no one.
            toDelete = path ? path : temporaryFilePath_;
        } else {
            finished_ = true;
            completion = std::move(completion_);
            finishOwnership = std::move(finishOwnership_);
            terminate_ = nullptr; // dropped, not run: the tool has ended
            if (!path) toDelete = temporaryFilePath_;
            temporaryFilePath_.reset();
            completion_ = nullptr;
            finishOwnership_ = nullptr;
        }
    }
    deleteFile(toDelete);
    if (finishOwnership) finishOwnership();
    if (completion) completion(path);
}

void ROIScreenshotCaptureRequest::cancel() {
    Completion completion;
    std::function<void()> finishOwnership;
    std::function<void()> terminate;
    std::optional<QString> path;
    {
        std::lock_guard lock(lock_);
        if (finished_) return;
        finished_ = true;
        cancelled_ = true;
        completion = std::move(completion_);
        finishOwnership = std::move(finishOwnership_);
        terminate = std::move(terminate_);
        completion_ = nullptr;
        finishOwnership_ = nullptr;
        terminate_ = nullptr;
        path = temporaryFilePath_; // stays set for a late exit
    }
    if (terminate) terminate();
    deleteFile(path);
    if (finishOwnership) finishOwnership();
    if (completion) completion(std::nullopt);
}

} // namespace ostrel
