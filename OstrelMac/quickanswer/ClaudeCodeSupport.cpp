#include "quickanswer/ClaudeCodeSupport.h"

#include "foundation/Loc.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/ProcessLauncher.h"

#include <QFileInfo>
#include <QPointer>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

QString describe(ClaudeCodeSessionError::Kind kind, const QString& payload, int status) {
    using enum ClaudeCodeSessionError::Kind;
    switch (kind) {
    case processExited:
        return u"Claude Code exited with status %1"_s.arg(status) + (payload.isEmpty() ? QString() : u": "_s + payload);
    case requestTimedOut:
        return u"Claude Code did not answer %1 in time"_s.arg(payload);
    case protocolFailure:
        return u"Claude Code protocol failure: %1"_s.arg(payload);
    case turnFailed:
        return u"the Claude Code turn failed: %1"_s.arg(payload);
    case modelUnavailable:
        return u"the Claude model %1 is unavailable"_s.arg(payload);
    case permissionModeUnsupported:
        return u"Claude Code refused the permission mode %1"_s.arg(payload);
    case notInstalled:
        return u"Claude Code is not installed"_s;
    case launchFailed:
        return u"Claude Code could not start"_s;
    case notSignedIn:
        return u"Claude Code is not signed in"_s;
    case budgetExhausted:
        return u"Claude Code hit its cost cap"_s;
    case resumeFailed:
        return u"Claude Code could not resume the session"_s;
    case materialPreparationFailed:
        return u"the Claude Code working folder could not be prepared"_s;
    case tooManyConversations:
        return u"too many conversations are answering"_s;
    }
    return {};
}

QString agentDescription(AgentBridgeError::Kind kind) {
    using enum AgentBridgeError::Kind;
    switch (kind) {
    case processFailed:
    case claudeRejected:
        return u"Claude Code could not answer. Run `claude` in Terminal, use `/login`, then retry this question."_s;
    case notInstalled:
        return u"Claude Code CLI is not installed. Install Claude Code, then run `claude` in Terminal and use `/login`."_s;
    case processLaunchFailed:
        return u"Claude Code could not start. Reinstall the CLI, then run `claude` in Terminal and use `/login`."_s;
    case budgetExhausted:
        return u"Claude Code hit the per-question cost cap before finishing. Retry the question."_s;
    case invalidStream:
        return u"Claude Code returned an unreadable response. Update Claude Code and retry."_s;
    case materialPreparationFailed:
        return u"Ostrel could not prepare the Zotero material folder. Check free disk space and retry."_s;
    case sessionRegistryFailed:
        return u"Ostrel could not save the Claude Code paper session. Check Application Support permissions and retry."_s;
    case timedOut:
        return u"Claude Code stopped after 120 seconds. Retry the question or shorten it."_s;
    case promptTooLong:
        return u"This question and its paper materials are too long for Claude Code. Shorten the question and retry."_s;
    case notSignedIn:
        return Loc::shared().t(u"claude.error.notSignedIn"_s);
    }
    return {};
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Children on the main loop through the process launcher.
class LauncherController final : public AgentProcessControlling {
public:
    ~LauncherController() override {
        if (launcher_) launcher_->deleteLater();
    }

    void launch(const LaunchRequest& request, Callbacks callbacks) override {
        auto* launcher = new ProcessLauncher();
        launcher_ = launcher;
        auto shared = std::make_shared<Callbacks>(std::move(callbacks));
        QObject::connect(launcher, &ProcessLauncher::standardOutputLine, launcher, [shared](const QString& line) {
            if (shared->onLine) shared->onLine(line.toUtf8());
        });
        QObject::connect(launcher, &ProcessLauncher::lineDropped, launcher,
                         [shared](QProcess::ProcessChannel channel, qsizetype bytes) {
                             if (channel == QProcess::StandardOutput && shared->onLineDropped)
                                 shared->onLineDropped(bytes);
                         });
        QObject::connect(launcher, &ProcessLauncher::standardErrorBytes, launcher, [shared](const QByteArray& bytes) {
            if (shared->onStandardError) shared->onStandardError(bytes);
        });
        QObject::connect(launcher, &ProcessLauncher::exited, launcher,
                         [shared](const ProcessLauncher::ExitStatus& status) {
                             if (shared->onExit) shared->onExit(status.exitCode.value_or(status.signal.value_or(-1)));
                         });
        ProcessLauncher::LaunchOptions options;
        options.program = request.executable;
        options.arguments = request.arguments;
        options.environment = request.environment;
        options.workingDirectory = request.workingDirectory;
        options.maxLineBytes = maximumLineBytes;
        options.endsWithParent = true;
        options.ownProcessGroup = true;
        options.nullStandardInput = request.nullStandardInput;
        launcher->launch(options);
    }
    void writeLine(const QByteArray& line) override {
        onMain([line](ProcessLauncher* l) { l->write(line.endsWith('\n') ? line : line + '\n'); });
    }
    void closeStandardInput() override {
        onMain([](ProcessLauncher* l) { l->closeStandardInput(); });
    }
    void terminate() override {
        onMain([](ProcessLauncher* l) { l->terminate(); });
    }

private:
    void onMain(std::function<void(ProcessLauncher*)> fn) {
        QPointer<ProcessLauncher> launcher = launcher_;
        if (!launcher) return;
        auto main = Executor::main();
        if (main->isCurrent()) {
            fn(launcher);
            return;
        }
        main->post([launcher, fn] {
            if (launcher) fn(launcher);
        });
    }
    QPointer<ProcessLauncher> launcher_;
};

} // namespace

ClaudeCodeSessionError::ClaudeCodeSessionError(Kind kind, QString payload, int status)
    : QuickAnswerProviderErrorDescribing(describe(kind, payload, status)), kind_(kind), payload_(std::move(payload)),
      status_(status) {}

QString ClaudeCodeSessionError::messageKey() const {
    using enum Kind;
    switch (kind_) {
    case processExited:
        return u"claude.error.processExited"_s;
    case requestTimedOut:
        return u"claude.error.timedOut"_s;
    case protocolFailure:
        return u"claude.error.protocolFailure"_s;
    case turnFailed:
        return u"claude.error.turnFailed"_s;
    case modelUnavailable:
        return u"claude.error.modelUnavailable"_s;
    case permissionModeUnsupported:
        return u"claude.error.permissionModeUnsupported"_s;
    case notInstalled:
        return u"claude.error.notInstalled"_s;
    case launchFailed:
        return u"claude.error.launchFailed"_s;
    case notSignedIn:
        return u"claude.error.notSignedIn"_s;
    case budgetExhausted:
        return u"claude.error.budgetExhausted"_s;
    case resumeFailed:
        return u"claude.error.resumeFailed"_s;
    case materialPreparationFailed:
        return u"claude.error.materialPreparationFailed"_s;
    case tooManyConversations:
        return u"claude.error.tooManyConversations"_s;
    }
    return {};
}

QString ClaudeCodeSessionError::code() const {
    using enum Kind;
    switch (kind_) {
    case processExited:
        return u"process_exited_"_s + QString::number(status_);
    case requestTimedOut:
        return u"timeout_"_s + payload_;
    case protocolFailure:
        return u"protocol_failure"_s;
    case turnFailed:
        return u"turn_failed"_s;
    case modelUnavailable:
        return u"model_unavailable"_s;
    case permissionModeUnsupported:
        return u"permission_mode_unsupported"_s;
    case notInstalled:
        return u"not_installed"_s;
    case launchFailed:
        return u"launch_failed"_s;
    case notSignedIn:
        return u"not_signed_in"_s;
    case budgetExhausted:
        return u"budget_exhausted"_s;
    case resumeFailed:
        return u"resume_failed"_s;
    case materialPreparationFailed:
        return u"material_preparation_failed"_s;
    case tooManyConversations:
        return u"too_many_conversations"_s;
    }
    return {};
}

std::optional<ProviderConnectionState> ClaudeCodeSessionError::connectionState() const {
    if (kind_ == Kind::notInstalled) return ProviderConnectionState::of(ProviderConnectionState::Kind::notInstalled);
    if (kind_ == Kind::notSignedIn) return ProviderConnectionState::of(ProviderConnectionState::Kind::notSignedIn);
    return std::nullopt;
}

QString ClaudeCodeSessionError::localizedDescription() const {
    const QString text = Loc::shared().t(messageKey());
    return kind_ == Kind::processExited ? withExitReason(text, payload_) : text;
}

AgentBridgeError::AgentBridgeError(Kind kind, int exitCode, AgentProcessDiagnostic diagnostic)
    : Error(agentDescription(kind)), kind_(kind), exitCode_(exitCode), diagnostic_(std::move(diagnostic)) {}

QString AgentBridgeError::caseName() const {
    using enum Kind;
    switch (kind_) {
    case processFailed:
        return u"processFailed"_s;
    case claudeRejected:
        return u"claudeRejected"_s;
    case notInstalled:
        return u"notInstalled"_s;
    case processLaunchFailed:
        return u"processLaunchFailed"_s;
    case budgetExhausted:
        return u"budgetExhausted"_s;
    case invalidStream:
        return u"invalidStream"_s;
    case materialPreparationFailed:
        return u"materialPreparationFailed"_s;
    case sessionRegistryFailed:
        return u"sessionRegistryFailed"_s;
    case timedOut:
        return u"timedOut"_s;
    case promptTooLong:
        return u"promptTooLong"_s;
    case notSignedIn:
        return u"notSignedIn"_s;
    }
    return {};
}

QString AgentBridgeError::rendering() const {
    const QString diagnostic =
        u"diagnostic: (byteCount: %1, tail: %2 characters)"_s.arg(diagnostic_.byteCount).arg(diagnostic_.tail.size());
    if (kind_ == Kind::processFailed) return u"processFailed(exitCode: %1, %2)"_s.arg(exitCode_).arg(diagnostic);
    if (kind_ == Kind::claudeRejected) return u"claudeRejected(%1)"_s.arg(diagnostic);
    return caseName();
}

AgentExecutable AgentExecutable::resolve(const QString& home, const QProcessEnvironment& environment) {
    const QString override = environment.value(u"OSTREL_CLAUDE_PATH"_s);
    if (!override.isEmpty() && isExecutableFile(override)) return {override, {}};
    for (const QString& path : {home + u"/.local/bin/claude"_s, u"/usr/local/bin/claude"_s})
        if (isExecutableFile(path)) return {path, {}};
    if (isExecutableFile(u"/usr/bin/env"_s)) return {u"/usr/bin/env"_s, {u"claude"_s}};
    throw AgentBridgeError::of(AgentBridgeError::Kind::notInstalled);
}

AgentExecutable AgentExecutable::resolve() {
    return resolve(AppPaths::shared().home(), QProcessEnvironment::systemEnvironment());
}

QStringList agentArguments(const QString& prompt, const QString& directory,
                           const std::optional<QString>& resumeSessionID) {
    QString folder = directory;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    QStringList arguments{u"-p"_s,
                          prompt,
                          u"--output-format"_s,
                          u"stream-json"_s,
                          u"--include-partial-messages"_s,
                          u"--verbose"_s,
                          u"--strict-mcp-config"_s,
                          u"--mcp-config"_s,
                          u"{\"mcpServers\":{}}"_s,
                          u"--setting-sources"_s,
                          QString(),
                          u"--tools"_s,
                          u"Read"_s,
                          u"--allowedTools"_s,
                          u"Read("_s + folder + u"/**)"_s,
                          u"--add-dir"_s,
                          folder,
                          u"--max-budget-usd"_s,
                          u"6"_s};
    if (resumeSessionID) arguments << u"--resume"_s << *resumeSessionID;
    return arguments;
}

QProcessEnvironment agentEnvironment(const QProcessEnvironment& environment) {
    QProcessEnvironment filtered;
    for (const QString& name : environment.keys())
        if (name != u"CLAUDECODE" && !name.startsWith(u"CLAUDE_")) filtered.insert(name, environment.value(name));
    return filtered;
}

QProcessEnvironment claudeSessionEnvironment(const QProcessEnvironment& environment) {
    QProcessEnvironment filtered = agentEnvironment(environment);
    filtered.insert(u"CLAUDE_CODE_DISABLE_AUTO_MEMORY"_s, u"1"_s);
    return filtered;
}

std::unique_ptr<AgentProcessControlling> AgentProcessControlling::makeDefault() {
    return std::make_unique<LauncherController>();
}

} // namespace ostrel
