#pragma once
// What the Claude Code bridges stand on: the session bridge's and the paper runner's error types,
// how the `claude` program is found, the paper run's command line and environment, and the
// child process controller both bridges start their children through. Any thread unless noted.

#include "providers/AgentStandardError.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ClaudeCodeSessionError : public QuickAnswerProviderErrorDescribing {
public:
    enum class Kind {
        processExited,
        requestTimedOut,
        protocolFailure,
        turnFailed,
        modelUnavailable,
        permissionModeUnsupported,
        notInstalled,
        launchFailed,
        notSignedIn,
        budgetExhausted,
        resumeFailed,
        materialPreparationFailed,
        // Every live session is answering, so none can give way to a new conversation.
        tooManyConversations
    };

    // `reason`: the last line the child wrote to standard error, when it ended before answering.
    static ClaudeCodeSessionError processExited(int status, QString reason = {}) {
        return {Kind::processExited, std::move(reason), status};
    }
    static ClaudeCodeSessionError requestTimedOut(QString what) { return {Kind::requestTimedOut, std::move(what), 0}; }
    static ClaudeCodeSessionError protocolFailure(QString text) { return {Kind::protocolFailure, std::move(text), 0}; }
    static ClaudeCodeSessionError turnFailed(QString text) { return {Kind::turnFailed, std::move(text), 0}; }
    static ClaudeCodeSessionError modelUnavailable(QString model) {
        return {Kind::modelUnavailable, std::move(model), 0};
    }
    static ClaudeCodeSessionError permissionModeUnsupported(QString mode) {
        return {Kind::permissionModeUnsupported, std::move(mode), 0};
    }
    static ClaudeCodeSessionError of(Kind kind) { return {kind, {}, 0}; }

    Kind kind() const { return kind_; }
    const QString& payload() const { return payload_; }
    int status() const { return status_; }

    QString messageKey() const override;
    QString code() const override;
    std::optional<ProviderConnectionState> connectionState() const override;
    // The user's text of the message key; the payload stays in the description for the logs.
    QString localizedDescription() const override;

    friend bool operator==(const ClaudeCodeSessionError& a, const ClaudeCodeSessionError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_ && a.status_ == b.status_;
    }

private:
    ClaudeCodeSessionError(Kind kind, QString payload, int status);
    Kind kind_;
    QString payload_;
    int status_;
};

// What a paper run's child wrote to standard error: every byte counted, the last 64 KiB kept.
struct AgentProcessDiagnostic {
    qint64 byteCount = 0;
    QString tail; // empty when the tail is not valid UTF-8

    friend bool operator==(const AgentProcessDiagnostic&, const AgentProcessDiagnostic&) = default;
};

// The paper lane's one-shot runs fail with this; its description is what the user is shown.
class AgentBridgeError : public Error {
public:
    enum class Kind {
        processFailed,
        claudeRejected,
        notInstalled,
        processLaunchFailed,
        budgetExhausted,
        invalidStream,
        materialPreparationFailed,
        sessionRegistryFailed,
        timedOut,
        // The prompt does not fit on the command line even with its materials' texts cut.
        promptTooLong,
        // Claude Code is signed out (it answered with its own sign-in error).
        notSignedIn
    };

    static AgentBridgeError processFailed(int exitCode, AgentProcessDiagnostic diagnostic) {
        return {Kind::processFailed, exitCode, std::move(diagnostic)};
    }
    static AgentBridgeError claudeRejected(AgentProcessDiagnostic diagnostic) {
        return {Kind::claudeRejected, 0, std::move(diagnostic)};
    }
    static AgentBridgeError of(Kind kind) { return {kind, 0, {}}; }

    Kind kind() const { return kind_; }
    int exitCode() const { return exitCode_; }
    const AgentProcessDiagnostic& diagnostic() const { return diagnostic_; }
    // The case's name, for logs ("processFailed").
    QString caseName() const;
    // The case with its values, for the failure file ("processFailed(exitCode: 1, ...)").
    QString rendering() const;

    friend bool operator==(const AgentBridgeError& a, const AgentBridgeError& b) {
        return a.kind_ == b.kind_ && a.exitCode_ == b.exitCode_ && a.diagnostic_ == b.diagnostic_;
    }

private:
    AgentBridgeError(Kind kind, int exitCode, AgentProcessDiagnostic diagnostic);
    Kind kind_;
    int exitCode_;
    AgentProcessDiagnostic diagnostic_;
};

// The `claude` program: found directly, or through /usr/bin/env with the prefix "claude".
struct AgentExecutable {
    QString executablePath;
    QStringList argumentPrefix;

    // OSTREL_CLAUDE_PATH when it names an executable file, then ~/.local/bin/claude, then
    // /usr/local/bin/claude, then /usr/bin/env. Throws AgentBridgeError notInstalled.
    static AgentExecutable resolve(const QString& home, const QProcessEnvironment& environment);
    // The same for this process's home and environment.
    static AgentExecutable resolve();

    friend bool operator==(const AgentExecutable&, const AgentExecutable&) = default;
};

// A paper run's arguments after the program's prefix: print mode with the prompt, stream-json
// out, only reading inside `directory`, the cost cap, and the session to resume.
QStringList agentArguments(const QString& prompt, const QString& directory,
                           const std::optional<QString>& resumeSessionID);
// The environment without CLAUDECODE and without every name beginning with CLAUDE_.
QProcessEnvironment agentEnvironment(const QProcessEnvironment& environment);
// The session children's environment: the filtered one with auto memory switched off.
QProcessEnvironment claudeSessionEnvironment(const QProcessEnvironment& environment);

// One child of a Claude Code bridge. launch() on the main thread; the callbacks arrive there,
// every output line before the exit. The other calls from any thread.
class AgentProcessControlling {
public:
    struct LaunchRequest {
        QString executable;
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
        bool nullStandardInput = false;
    };
    struct Callbacks {
        std::function<void(const QByteArray& line)> onLine; // without its line feed
        std::function<void(qsizetype bytes)> onLineDropped; // a line over 16 MiB was thrown away
        std::function<void(const QByteArray& bytes)> onStandardError;
        std::function<void(int status)> onExit; // the exit code, or the signal's number
    };
    static constexpr qsizetype maximumLineBytes = 16 * 1024 * 1024;

    virtual ~AgentProcessControlling() = default;
    // Throws when the child cannot start; no callback follows then.
    virtual void launch(const LaunchRequest& request, Callbacks callbacks) = 0;
    // One line; dropped when the child is gone or its input closed.
    virtual void writeLine(const QByteArray& line) = 0;
    virtual void closeStandardInput() = 0;
    // SIGTERM, then SIGKILL 0.2 s later if the child still runs; nothing once it ended.
    virtual void terminate() = 0;

    // Children through the process launcher, each ended with its parent.
    static std::unique_ptr<AgentProcessControlling> makeDefault();
};

} // namespace ostrel
