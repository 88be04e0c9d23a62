#pragma once
// The paper lane's agent runner: one `claude` print-mode run per question, in the item's
// material folder, resuming the paper's stored Claude session. A resumed run that fails before
// any text is tried once more from a fresh session with the recent dialogue in its prompt; both
// attempts share a 120 s deadline. A new question about the same document replaces the running
// one. Any thread; runs, children and time-outs live on the main loop and the shared clock.

#include "quickanswer/AgentMaterialStore.h"
#include "quickanswer/AgentTurn.h"
#include "quickanswer/ClaudeCodeSupport.h"
#include "runtime/SerialQueue.h"
#include "runtime/Task.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

// Document key to Claude Code session id, kept in "agent-sessions.json". The file is written on
// the registry's own queue, one change after another in the order they were asked for.
class AgentSessionRegistry {
public:
    // Reads the file; a missing or unreadable one is an empty registry.
    explicit AgentSessionRegistry(QString filePath);

    std::optional<QString> session(const QString& key) const;
    // Stores (or, with none, removes) the key's session and writes the file; the registry holds
    // the change once the file does. On failure the registry is as it was and the task throws.
    QCoro::Task<void> set(QString key, std::optional<QString> sessionID);

private:
    void save(const QMap<QString, QString>& sessions) const;
    QString path_;
    mutable std::mutex lock_;
    QMap<QString, QString> sessions_;
    SerialQueue queue_{QStringLiteral("com.ostrel.agent-sessions")}; // last: drained before the rest goes
};

class AgentBridge : public std::enable_shared_from_this<AgentBridge> {
public:
    struct Configuration {
        std::function<std::unique_ptr<AgentProcessControlling>()> processFactory;
        std::function<AgentExecutable()> executableResolver; // throws when there is none
        QString supportDirectory;                            // Application Support/Ostrel
        double timeout = 120;
    };

    explicit AgentBridge(Configuration configuration);

    // The application's runner, made on first use.
    static std::shared_ptr<AgentBridge> shared();

    // Starts the run at once. Events: the session, text deltas, then done with the result; or an
    // AgentBridgeError, or a CancellationError when cancelled or replaced.
    AgentEventStream stream(AgentTurn turn);
    // Cancels the run of that turn, if it still runs.
    void cancel(const QUuid& generation);

    // "<library>/<attachment key>" of the turn's document.
    static QString documentKey(const AgentTurn& turn);

private:
    struct Execution;
    using ExecutionPtr = std::shared_ptr<Execution>;
    struct AttemptFailure {
        AgentBridgeError error;
        bool emittedDelta = false;
    };

    QCoro::Task<void> run(AgentTurn turn, ExecutionPtr execution, CancellationToken token);
    QCoro::Task<AgentResult> runAttempt(PreparedAgentMaterial material, std::optional<QString> resumeSessionID,
                                        ExecutionPtr execution, double timeLeft, CancellationToken token);
    bool isCurrent(const ExecutionPtr& execution) const;
    void remove(const ExecutionPtr& execution);
    void finish(const ExecutionPtr& execution, std::exception_ptr error, const std::optional<AgentResult>& result);
    void deliver(const ExecutionPtr& execution, AgentEvent event);
    void cancelExecution(const ExecutionPtr& execution);

    Configuration config_;
    mutable std::mutex lock_;
    QHash<QString, ExecutionPtr> activeByKey_;
    QHash<QUuid, ExecutionPtr> activeByGeneration_;
    AgentSessionRegistry registry_;
    AgentMaterialStore materialStore_;
};

} // namespace ostrel
