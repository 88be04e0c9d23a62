#include "providers/CodexProcessController.h"

#include "providers/CodexAppServerBridge.h"
#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "runtime/Executor.h"
#include "runtime/ProcessLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace ostrel {

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

CodexAppServerExecutable CodexAppServerExecutable::resolve(const std::optional<QString>& overridePath,
                                                           const QStringList& candidatePaths,
                                                           const QStringList& searchPath) {
    if (overridePath && !overridePath->isEmpty()) {
        if (isExecutableFile(*overridePath)) return {*overridePath, {}};
        throw CodexAppServerError::notInstalled();
    }
    for (const QString& candidate : candidatePaths)
        if (isExecutableFile(candidate)) return {candidate, {}};
    // Found here rather than through env, which would start, and fail, in place of a program
    // that is not there. Relative folders of PATH are skipped: they depend on where the program
    // happens to be started.
    for (const QString& folder : searchPath)
        if (QDir::isAbsolutePath(folder))
            if (const QString path = QDir(folder).filePath(QStringLiteral("codex")); isExecutableFile(path))
                return {path, {}};
    throw CodexAppServerError::notInstalled();
}

CodexAppServerExecutable CodexAppServerExecutable::resolveDefault() {
    const QString home = AppPaths::shared().home();
    const Environment& environment = Environment::shared();
    return resolve(environment.value(QStringLiteral("OSTREL_CODEX_PATH")),
                   {home + QStringLiteral("/.local/bin/codex"), QStringLiteral("/usr/local/bin/codex")},
                   environment.value(QStringLiteral("PATH")).value_or(QString()).split(u':', Qt::SkipEmptyParts));
}

FoundationCodexProcessController::~FoundationCodexProcessController() {
    // Destroying the launcher kills a child still running.
    if (launcher_) launcher_->deleteLater();
}

void FoundationCodexProcessController::launch(const CodexProcessSpecification& spec,
                                              std::function<void(const QByteArray&)> onStandardOutput,
                                              std::function<void(const QByteArray&)> onStandardError,
                                              std::function<void(int)> onTermination) {
    auto* launcher = new ProcessLauncher();
    QObject::connect(launcher, &ProcessLauncher::standardOutputChunk, launcher,
                     [onStandardOutput](const QByteArray& bytes) { onStandardOutput(bytes); });
    QObject::connect(launcher, &ProcessLauncher::standardErrorBytes, launcher,
                     [onStandardError](const QByteArray& bytes) { onStandardError(bytes); });
    QObject::connect(launcher, &ProcessLauncher::exited, launcher,
                     [onTermination](const ProcessLauncher::ExitStatus& status) {
                         onTermination(status.exitCode.value_or(status.signal.value_or(-1)));
                     });
    ProcessLauncher::LaunchOptions options;
    options.program = spec.executable;
    options.arguments = spec.arguments;
    options.environment = spec.environment;
    options.workingDirectory = spec.currentDirectory;
    options.rawStandardOutput = true;
    options.endsWithParent = true;
    options.ownProcessGroup = true;
    try {
        launcher->launch(options);
    } catch (...) {
        delete launcher;
        throw;
    }
    launcher_ = launcher;
    *inputOpen_ = true;
}

void FoundationCodexProcessController::onMain(std::function<void(ProcessLauncher*)> fn) {
    auto main = Executor::main();
    if (main->isCurrent()) {
        if (launcher_) fn(launcher_);
        return;
    }
    // Posted in call order, so lines written from one thread keep their order and stay whole.
    QPointer<ProcessLauncher> launcher = launcher_;
    main->post([launcher, fn] {
        if (launcher) fn(launcher);
    });
}

void FoundationCodexProcessController::writeLine(const QJsonObject& message) {
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line.append('\n');
    onMain([open = inputOpen_, line](ProcessLauncher* launcher) {
        if (*open) launcher->write(line);
    });
}

void FoundationCodexProcessController::closeStandardInput() {
    onMain([open = inputOpen_](ProcessLauncher* launcher) {
        if (!*open) return;
        *open = false;
        launcher->closeStandardInput();
    });
}

void FoundationCodexProcessController::terminate() {
    onMain([open = inputOpen_](ProcessLauncher* launcher) {
        if (*open) {
            *open = false;
            launcher->closeStandardInput();
        }
        launcher->terminate();
    });
}

QList<QByteArray> CodexJSONLFramer::append(QByteArrayView bytes) {
    QList<QByteArray> lines;
    if (overflowed_) return lines;
    pending_.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = pending_.indexOf('\n', start);
        if (newline < 0) break;
        qsizetype end = newline;
        if (end - start > cap_) {
            overflowed_ = true;
            pending_.clear();
            return lines;
        }
        if (end > start && pending_.at(end - 1) == '\r') --end;
        bool blank = true;
        for (qsizetype i = start; i < end && blank; ++i) blank = pending_.at(i) == ' ' || pending_.at(i) == '\t';
        if (!blank) lines.append(pending_.sliced(start, end - start));
        start = newline + 1;
    }
    pending_.remove(0, start);
    if (pending_.size() > cap_) {
        overflowed_ = true;
        pending_.clear();
    }
    return lines;
}

} // namespace ostrel
