#pragma once
// The Claude Code answer provider: one long-lived `claude` child per Quick Answer conversation
// (at most three live), spoken to in stream-json lines with its control channel. A turn writes
// the question as one user message and streams the child's records back as turn events; the
// child's tool permission requests become approval requests. One lock guards every map and
// session record; a turn's collector has its own lock, taken after the bridge's. Any thread;
// children, time-outs and watchdogs live on the main loop and the shared clock.

#include "providers/AgentStandardError.h"
#include "providers/ProviderHandoff.h"
#include "providers/QuickAnswerMCPStatusReading.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/AgentStreamJSONParser.h"
#include "quickanswer/ClaudeCodeSupport.h"
#include "runtime/AsyncChannel.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel {

class ClaudeTurnCollector;

class ClaudeCodeSessionBridge final : public QuickAnswerProviderBridging,
                                      public QuickAnswerMCPStatusReading,
                                      public std::enable_shared_from_this<ClaudeCodeSessionBridge> {
public:
    struct Configuration {
        std::function<std::unique_ptr<AgentProcessControlling>()> processFactory;
        std::function<AgentExecutable()> executableResolver; // throws when there is none
        QString workingDirectory;
        std::function<ClaudeDesktopDeepLink::Availability()> desktopAvailability;
        double controlTimeout = 60;
        double turnIdleTimeout = 300;
        double idleRecycleInterval = 600;
        double recyclerInterval = 30;
        double releaseGracePeriod = 5;
        double catalogCacheInterval = 30;
        double statusTimeout = 30;
        double interruptTimeout = 5;
        // How long a session whose turn ended before its result may take to write that result.
        double drainTimeout = 5;
        int maximumLiveSessions = 3;
    };

    struct Account {
        bool isLoggedIn = false;
        std::optional<QString> authMethod;
        std::optional<QString> subscriptionType;
    };

    explicit ClaudeCodeSessionBridge(Configuration configuration);
    ~ClaudeCodeSessionBridge() override;

    // The application's bridge: real children, the program found on this machine, the folder
    // under Application Support.
    static std::shared_ptr<ClaudeCodeSessionBridge> makeShared();
    static QString defaultWorkingDirectory();

    // A session child's arguments after the program's prefix. The program refuses to let root
    // skip permissions, so `mayBypassPermissions` (false for root) leaves that choice out.
    static QStringList sessionArguments(const QString& sessionID, bool resumed, const QString& modelID,
                                        const std::optional<QString>& effort, const QString& permissionMode,
                                        const QString& systemPrompt, bool mayBypassPermissions = true);
    // The catalog probe's arguments after the program's prefix.
    static QStringList probeArguments();
    // One element of the "models" list of the initialize answer.
    static std::optional<QuickAnswerModelOption> claudeModelOption(const QJsonValue& element);
    // The status command's output: the first JSON object in it with a Boolean "loggedIn".
    static std::optional<Account> claudeAccount(const QByteArray& output);

    QuickAnswerProviderID providerID() const override { return QuickAnswerProviderID::claudeCode; }
    QCoro::Task<void> connectionStatus() override;
    QCoro::Task<QList<QuickAnswerModelOption>> modelOptions() override;
    QuickAnswerTurnStream startTurn(QuickAnswerProviderTurnRequest request) override;
    void cancelTurn(const QString& conversationID) override;
    void forgetConversation(const QString& conversationID) override;
    void resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) override;
    QCoro::Task<void> setModel(QString conversationID, QuickAnswerModelSelection selection) override;
    QCoro::Task<void> setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) override;
    QCoro::Task<std::optional<QuickAnswerHandoffTarget>> handoffTarget(QString conversationID, QString sessionID,
                                                                       QuickAnswerModelSelection selection,
                                                                       QuickAnswerApprovalMode approvalMode) override;
    void shutdown() override;
    QCoro::Task<QuickAnswerMCPStatus> mcpStatus(QString conversationID) override;

    // Runs the idle check now (the recycler runs it every 30 s).
    QCoro::Task<void> recycleIdleSessions();

    struct PendingApproval {
        QString requestID;
        QJsonObject input;
    };

private:
    friend class ClaudeTurnCollector;
    using ControlResult = std::variant<QJsonObject, std::exception_ptr>;
    using Completion = std::function<void(ControlResult)>;

    struct Session {
        QString conversationID;
        QString sessionID;
        std::unique_ptr<AgentProcessControlling> controller;
        bool resumed = false;
        std::optional<QString> launchedEffort;
        bool isAlive = true;
        bool isReleasing = false;
        std::map<QString, Completion> pendingControl;
        std::vector<std::pair<QString, PendingApproval>> pendingApprovals; // in arrival order
        std::shared_ptr<ClaudeTurnCollector> turn;
        Clock::Duration lastActivity{};
        QString currentModelID;
        QString currentPermissionMode;
        bool needsRestart = false;
        bool reportedSessionID = false;
        bool sawTurnOutput = false;
        AgentStandardErrorTail standardError;
        // A turn ended before its result record: lines are dropped until a result arrives.
        bool draining = false;
        AsyncChannel<bool> ended; // finished when the child has ended
    };
    using SessionPtr = std::shared_ptr<Session>;

    Clock::Duration now() const;
    QString sessionFolder(const QString& conversationID) const;

    QCoro::Task<SessionPtr> ensureSession(QuickAnswerProviderTurnRequest request, CancellationToken token = {});
    QCoro::Task<SessionPtr> launchSession(QString conversationID, QString sessionID, bool resumed, QString modelID,
                                          std::optional<QString> effort, QString permissionMode,
                                          QString appendSystemPrompt);
    // Starts the child of `session` in `folder`; throws launchFailed.
    void startChild(const SessionPtr& session, const AgentExecutable& executable, const QStringList& arguments,
                    const QString& folder);
    QCoro::Task<void> makeRoom(QString conversationID);
    QCoro::Task<void> releaseSession(SessionPtr session);
    // True once the child has ended, false when `seconds` passed first.
    QCoro::Task<bool> waitEnded(SessionPtr session, double seconds);
    void ensureRecycler();

    void handleLine(const QByteArray& line, const SessionPtr& session);
    void handleLineDropped(const SessionPtr& session);
    void handleExit(int status, const SessionPtr& session);

    QCoro::Task<QJsonObject> sendControl(QString subtype, QJsonObject payload, SessionPtr session, double timeout,
                                         CancellationToken token = {});
    void writeLine(const SessionPtr& session, const QJsonObject& message);
    void handleControlMessage(const AgentControlMessage& message, const SessionPtr& session);
    void handleToolRequest(const QString& requestID, const QJsonObject& request, const SessionPtr& session);
    void denyPendingApprovals(const SessionPtr& session, const QString& reason);
    QCoro::Task<void> setSessionModel(SessionPtr session, QString modelID);
    QCoro::Task<void> setSessionPermissionMode(SessionPtr session, QString mode);
    void sendInterrupt(const SessionPtr& session);

    QCoro::Task<void> runTurn(QuickAnswerProviderTurnRequest request, std::shared_ptr<ClaudeTurnCollector> collector,
                              CancellationToken token);
    QCoro::Task<void> watchTurn(std::weak_ptr<ClaudeTurnCollector> collector, SessionPtr session,
                                CancellationToken token);
    // The turn is over: off its session (draining when it ended before its result) and out of
    // the active turns, its approvals denied.
    void closeTurn(const std::shared_ptr<ClaudeTurnCollector>& collector, const SessionPtr& session,
                   const QString& conversationID);

    // A one-shot command: its exit status and standard output; throws launchFailed or
    // requestTimedOut naming the first argument.
    QCoro::Task<std::pair<int, QByteArray>> runOneShot(AgentExecutable executable, QStringList arguments,
                                                       double timeout);
    AgentExecutable resolveExecutable() const; // throws notInstalled

    Configuration config_;
    mutable std::mutex lock_;
    std::map<QString, SessionPtr> sessions_;
    QHash<QString, std::shared_ptr<ClaudeTurnCollector>> activeTurns_;
    QHash<QString, QString> sessionIDsByConversation_;
    std::optional<std::pair<Clock::Duration, QList<QuickAnswerModelOption>>> catalogCache_;
    std::optional<TaskHandle<void>> recycler_;
    AsyncMutex spawnPermit_;
};

} // namespace ostrel
