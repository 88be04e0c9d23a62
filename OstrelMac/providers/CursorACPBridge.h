#pragma once
// The Cursor answer provider: at most one long-lived "cursor-agent acp" child per permission
// tier, spoken to in JSON-RPC 2.0 lines on its standard input and output. Each Quick Answer
// conversation maps to one agent session; a turn prompts it and streams the agent's updates and
// permission requests back as turn events. One lock guards every map and process record; a
// turn's collector has its own lock, taken after the bridge's. Any thread; children, time-outs
// and watchdogs live on the main loop and the shared clock.

#include "providers/AgentStandardError.h"
#include "providers/CursorAgentSupport.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Task.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ostrel {

// One child of the bridge. Launch from the main thread; the other calls from any thread.
class CursorProcessControlling {
public:
    struct LaunchRequest {
        QString executable;
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
    };
    virtual ~CursorProcessControlling() = default;
    // Lines of standard output (each at most 16 MiB), the bytes of standard error and the exit
    // status, on the main thread. Throws when the child cannot start.
    virtual void launch(const LaunchRequest& spec, std::function<void(const QByteArray& line)> onLine,
                        std::function<void(const QByteArray& bytes)> onStandardError,
                        std::function<void(int status)> onExit) = 0;
    virtual void writeLine(const QByteArray& line) = 0;
    virtual void closeStandardInput() = 0;
    // SIGTERM, then SIGKILL 0.2 s later.
    virtual void terminate() = 0;
};

class CursorTurnCollector;

class CursorACPBridge final : public QuickAnswerProviderBridging, public std::enable_shared_from_this<CursorACPBridge> {
public:
    struct Configuration {
        std::function<std::unique_ptr<CursorProcessControlling>()> processFactory;
        std::function<CursorAgentExecutable()> executableResolver;
        CursorWorkspaceLayout layout;
        double requestTimeout = 60;
        double turnIdleTimeout = 300;
        double cancelGracePeriod = 5;
        double idleRecycleInterval = 600;
        double catalogCacheInterval = 300;
        double statusTimeout = 30;
    };

    explicit CursorACPBridge(Configuration configuration);
    ~CursorACPBridge() override;

    // The application's bridge: real children, the agent found on this machine, the tree under
    // Application Support.
    static std::shared_ptr<CursorACPBridge> makeShared();
    static QString defaultWorkspaceDirectory();
    static std::unique_ptr<CursorProcessControlling> makeProcessController();

    QuickAnswerProviderID providerID() const override { return QuickAnswerProviderID::cursor; }
    QCoro::Task<void> connectionStatus() override;
    QCoro::Task<QList<QuickAnswerModelOption>> modelOptions() override;
    QuickAnswerTurnStream startTurn(QuickAnswerProviderTurnRequest request) override;
    void cancelTurn(const QString& conversationID) override;
    void forgetConversation(const QString& conversationID) override;
    void resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) override;
    QCoro::Task<void> setModel(QString conversationID, QuickAnswerModelSelection selection) override;
    QCoro::Task<void> setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) override;
    QCoro::Task<std::optional<QuickAnswerHandoffTarget>> handoffTarget(QString, QString, QuickAnswerModelSelection,
                                                                       QuickAnswerApprovalMode) override {
        co_return std::nullopt;
    }
    void shutdown() override;

    // Runs the idle check now (the recycler runs it every 30 s).
    void recycleIdleProcesses();

    struct PendingApproval {
        QJsonValue requestID;
        QString sessionID;
        std::optional<QString> allowOnceOptionID;
        std::optional<QString> rejectOnceOptionID;
    };

private:
    using Result = std::variant<QJsonValue, std::exception_ptr>;
    // Why the bridge ended a process: its waiters are cancelled when the bridge let it go, and
    // fail as an exited process when it was ended for a failure of one request or turn.
    enum class Release { none, cancel, failure };

    struct ACPProcess {
        CursorPolicyTier tier = CursorPolicyTier::ask;
        std::unique_ptr<CursorProcessControlling> controller;
        qint64 nextRequestID = 1;
        std::map<qint64, std::function<void(Result)>> pending;
        bool isAlive = true;
        Release release = Release::none;
        QHash<QString, QString> sessionsByConversation;
        QHash<QString, QString> conversationsBySession;
        QHash<QString, QString> currentModelBySession;
        QHash<QString, QString> currentModeBySession;
        QHash<QString, PendingApproval> pendingApprovals;
        QDateTime lastActivity;
        std::optional<std::pair<QDateTime, QList<QuickAnswerModelOption>>> catalog;
        // The sign-in step the agent can take on its own (see signInWithoutAsking), once tried.
        std::optional<QString> silentAuthMethod;
        bool triedAuthentication = false;
        // Given a first question: until then (the handshake, the session and its settings) an
        // exit of its own is explained by the last line of standard error.
        bool hasPrompted = false;
        AgentStandardErrorTail standardError;
    };
    using Process = std::shared_ptr<ACPProcess>;

    QDateTime now() const;
    // A turn's wait for a starting process ends at its Stop; the start goes on for the others.
    QCoro::Task<Process> process(CursorPolicyTier tier, CancellationToken token = {});
    QCoro::Task<Process> launch(CursorPolicyTier tier);

public:
    // Of the "authMethods" of an agent's "initialize" answer, the one that needs no one to
    // sign in: an environment-variable method whose variables are all set ("vars": [{"name"}],
    // or the older "type": "env_var" with "varName", or an id "<name>-api-key" with
    // <NAME>_API_KEY set); a variable marked "optional": true may be unset. Other methods open a
    // browser or a terminal for the user, so they are left to the user's own sign-in.
    static std::optional<QString> signInWithoutAsking(const QJsonValue& authMethods,
                                                      const QProcessEnvironment& environment);

private:
    QCoro::Task<QJsonValue> send(Process process, QString method, QJsonObject params, bool unbounded = false,
                                 CancellationToken token = {});
    void notify(const Process& process, const QString& method, const QJsonObject& params);
    void writeMessage(const Process& process, const QJsonObject& message);
    void handleLine(const QByteArray& line, const Process& process);
    void handleMessage(const QJsonObject& message, const Process& process);
    void handleExit(int status, const Process& process);
    // Marks the process released (unless it already is) and ends it; false when it was already
    // gone or being released.
    bool endProcess(const Process& process, Release why);
    void prepareWorkspace() const;
    void ensureRecycler();

    void handleSessionUpdate(const QJsonObject& params, const Process& process);
    void handlePermissionRequest(const QJsonValue& id, const QJsonObject& params, const Process& process);

    QCoro::Task<void> runTurn(QuickAnswerProviderTurnRequest request, std::shared_ptr<CursorTurnCollector> collector,
                              CancellationToken token);
    // The start-up steps take the turn's stop token: a Stop ends their wait at once.
    QCoro::Task<QString> ensureSession(QuickAnswerProviderTurnRequest request, Process process,
                                       CancellationToken token);
    QCoro::Task<void> loadSession(QString sessionID, QString conversationID, QString folder, Process process,
                                  CancellationToken token = {});
    // "session/new"; an agent asking for a sign-in it can do without the user ("authenticate"
    // with its silent method) is asked once, then the request is sent again.
    QCoro::Task<QJsonValue> newSession(Process process, QJsonObject params, CancellationToken token = {});
    QCoro::Task<void> applyModel(QString modelID, QString sessionID, Process process, CancellationToken token = {});
    QCoro::Task<void> applyMode(QString sessionID, Process process, CancellationToken token);
    QCoro::Task<void> watchTurn(std::weak_ptr<CursorTurnCollector> collector, Process process, QString sessionID,
                                CancellationToken token);
    void cancelPendingApprovals(const QString& sessionID, const Process& process);
    // Moves the conversation to the session in this process, out of every other one.
    void bindSessionLocked(const QString& conversationID, const QString& sessionID, const Process& process);

    Configuration config_;
    mutable std::mutex lock_;
    std::map<CursorPolicyTier, Process> processes_;
    std::map<CursorPolicyTier, TaskHandle<Process>> bringUp_;
    QHash<QString, std::shared_ptr<CursorTurnCollector>> activeTurns_;
    // The turn of each conversation whose question the agent holds; a turn stopped there stays
    // until the agent answers its cancel or its process is ended, and the next turn of the
    // conversation waits for it.
    QHash<QString, std::shared_ptr<CursorTurnCollector>> promptsInFlight_;
    QHash<QString, QString> sessionIDsByConversation_;
    std::optional<TaskHandle<void>> recycler_;
};

} // namespace ostrel
