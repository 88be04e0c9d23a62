#pragma once
// The Codex answer provider: one long-lived "codex app-server" child for every conversation,
// spoken to in one JSON object per line on its standard input and output (requests, replies,
// notifications and the server's own approval requests). Each Quick Answer conversation maps to
// a Codex thread of that child; a turn starts on the thread and streams the server's
// notifications back as turn events. One lock guards the bridge and every session record and is
// never held across an await, a write to the child, a callback or a log call; a turn's collector
// has its own lock. Children, time-outs and watchdogs live on the main loop and the shared clock.

#include "providers/AgentStandardError.h"
#include "providers/CodexProcessController.h"
#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ostrel {

class CodexAppServerError : public QuickAnswerProviderErrorDescribing {
public:
    enum class Kind {
        serverExited,
        requestTimedOut,
        protocolFailure,
        turnFailed,
        modelUnavailable,
        notInstalled,
        launchFailed,
        notSignedIn,
        materialPreparationFailed,
        // Nothing but retry notices for the idle time: Codex cannot reach its service.
        serviceUnreachable,
        // The conversation's previous turn is still running.
        turnInFlight,
    };

    // `reason`: the last line the child wrote to standard error, when it ended before answering.
    static CodexAppServerError serverExited(int status, QString reason = {}) {
        return {Kind::serverExited, std::move(reason), status};
    }
    static CodexAppServerError requestTimedOut(QString what) { return {Kind::requestTimedOut, std::move(what), 0}; }
    static CodexAppServerError protocolFailure(QString reason) { return {Kind::protocolFailure, std::move(reason), 0}; }
    static CodexAppServerError turnFailed(QString reason) { return {Kind::turnFailed, std::move(reason), 0}; }
    static CodexAppServerError modelUnavailable(QString modelID) {
        return {Kind::modelUnavailable, std::move(modelID), 0};
    }
    static CodexAppServerError notInstalled() { return {Kind::notInstalled, {}, 0}; }
    static CodexAppServerError launchFailed() { return {Kind::launchFailed, {}, 0}; }
    static CodexAppServerError notSignedIn() { return {Kind::notSignedIn, {}, 0}; }
    static CodexAppServerError materialPreparationFailed() { return {Kind::materialPreparationFailed, {}, 0}; }
    static CodexAppServerError serviceUnreachable(QString notice) {
        return {Kind::serviceUnreachable, std::move(notice), 0};
    }
    static CodexAppServerError turnInFlight() { return {Kind::turnInFlight, {}, 0}; }

    Kind kind() const { return kind_; }
    // The method, reason or model id of the cases that carry one.
    const QString& payload() const { return payload_; }
    int status() const { return status_; }

    QString messageKey() const override;
    QString code() const override;
    std::optional<ProviderConnectionState> connectionState() const override;
    QString localizedDescription() const override;

    // Whether a server message says the user is not signed in.
    static bool isSignInMessage(const QString& message);
    // A server error of a request about `modelID` made specific: an unknown model, a sign-in.
    CodexAppServerError classified(const QString& modelID) const;

    friend bool operator==(const CodexAppServerError& a, const CodexAppServerError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_ && a.status_ == b.status_;
    }

private:
    CodexAppServerError(Kind kind, QString payload, int status);
    Kind kind_;
    QString payload_;
    int status_;
};

struct CodexThreadPage {
    QList<QuickAnswerExternalSession> sessions; // in the server's order
    std::optional<QString> nextCursor;
};

// The files of one turn: its images in a fresh folder under the conversation's folder.
struct CodexTurnMaterials {
    QString workingDirectory; // the conversation's folder
    QString directory;        // the turn's folder
    QStringList imagePaths;

    // Throws materialPreparationFailed, leaving no turn folder behind.
    static CodexTurnMaterials prepare(const QString& baseDirectory, const QString& conversationID,
                                      const QList<QuickAnswerProviderImage>& images);
    void removeDirectory() const;
};

// The name an image is written under: its own bare name when that fits its data, else
// "material-NN.png" or ".jpg".
QString materialFileName(const QuickAnswerProviderImage& image, int index);
// `name`, or "base-2.ext", "base-3.ext", … when a name equal but for letter case was used.
QString uniqueFileName(const QString& name, QSet<QString>& used);
// The question, after the last six turns of the recovery history when asked for.
QString turnInputText(const QuickAnswerProviderTurnRequest& request, bool includeHistory);

class CodexTurnCollector;

class CodexAppServerBridge final : public QuickAnswerProviderBridging,
                                   public std::enable_shared_from_this<CodexAppServerBridge> {
public:
    struct Configuration {
        std::function<std::unique_ptr<CodexProcessControlling>()> processFactory;
        // Called at every bring-up, so a Codex installed or moved later is found.
        std::function<CodexAppServerExecutable()> executableResolver;
        QString workingDirectory;
        // The source of "now" for turn activity.
        std::function<Clock::Duration()> clock;
    };

    struct PendingApproval {
        QJsonValue requestID; // the server's, number or string
        QString method;
        QString threadID;
        QString turnID;
        QJsonObject requestedPermissions;
    };

    explicit CodexAppServerBridge(Configuration configuration);
    ~CodexAppServerBridge() override;

    // The application's bridge (made on first use from the service registry).
    static CodexAppServerBridge& shared();
    static std::shared_ptr<CodexAppServerBridge> sharedPointer();
    static std::shared_ptr<CodexAppServerBridge> makeShared();
    // Application Support/Ostrel/codex-quickanswer.
    static QString defaultWorkingDirectory();

    QuickAnswerProviderID providerID() const override { return QuickAnswerProviderID::codex; }
    QCoro::Task<void> connectionStatus() override;
    QCoro::Task<QList<QuickAnswerModelOption>> modelOptions() override;
    // A conversation whose previous turn was cancelled but still runs in Codex waits for it to end
    // (at most cancelGraceSeconds); one whose previous turn still runs uncancelled is refused with
    // turnInFlight.
    QuickAnswerTurnStream startTurn(QuickAnswerProviderTurnRequest request) override;
    // Ends the caller's stream at once (cancelled) and interrupts the turn in Codex, retrying
    // while Codex has not yet started it.
    void cancelTurn(const QString& conversationID) override;

    static constexpr double cancelGraceSeconds = 10;
    static constexpr int interruptAttempts = 8;
    static constexpr std::chrono::milliseconds interruptRetryDelay{250};
    void forgetConversation(const QString& conversationID) override;
    void resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) override;
    QCoro::Task<void> setModel(QString conversationID, QuickAnswerModelSelection selection) override;
    QCoro::Task<void> setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) override;
    QCoro::Task<std::optional<QuickAnswerHandoffTarget>> handoffTarget(QString conversationID, QString threadID,
                                                                       QuickAnswerModelSelection selection,
                                                                       QuickAnswerApprovalMode mode) override;
    // Closes the input of the live and releasing children and ends them.
    void shutdown() override;

    // The consumer of a turn's stream gave up: the run's task is cancelled as well as the turn,
    // so a late "turn/start" reply still interrupts the turn on the server.
    void abandonTurn(const QString& conversationID) override;

    // One page of up to 100 threads, newest first; throws CodexAppServerError.
    QCoro::Task<CodexThreadPage> listThreads(std::optional<QString> cursor);

    // Whether the Codex named by a user agent ("…/major.minor.patch") keeps thread writer locks:
    // from 0.147 on.
    static bool supportsWriterLocks(const QString& userAgent);
    // A thread record of the server as an outside session; none for a thread that is not offered
    // (not a UUID, ephemeral, closed to direct input, a sub-thread or sub-agent, no absolute folder).
    static std::optional<QuickAnswerExternalSession>
    codexExternalSession(const QJsonObject& thread, bool probeWriterLock, const QString& codexHome);
    // The result of "thread/list": its offered threads in order and the next cursor. Throws
    // protocolFailure for a result without a "data" array of objects.
    static CodexThreadPage threadListPage(const QJsonValue& result, bool probeWriterLock, const QString& codexHome);

private:
    using Result = std::variant<QJsonValue, std::exception_ptr>;
    using ReplyHandler = std::function<void(Result)>;
    using Listener = std::function<void(const QString& method, const QJsonObject& params)>;

    struct Session {
        std::shared_ptr<CodexProcessControlling> controller;
        CodexJSONLFramer framer;
        qint64 nextRequestID = 1;
        std::map<qint64, ReplyHandler> pending;
        std::map<QUuid, Listener> listeners;
        QHash<QString, QString> threadsByConversation;
        QHash<QString, PendingApproval> pendingApprovals;
        bool isAlive = true;
        bool supportsWriterLocks = false;
        bool isReleasing = false;
        // Sent a first "turn/start": until then (the handshake, the thread) an exit of its own is
        // explained by the last line of standard error.
        bool hasStartedTurn = false;
        AgentStandardErrorTail standardError;
        QString codexHome;
    };
    using SessionPtr = std::shared_ptr<Session>;

    struct ActiveTurn {
        SessionPtr session;
        QString threadID;
        QString turnID;
    };

    // ---- connection
    QCoro::Task<SessionPtr> ensureSession();
    QCoro::Task<SessionPtr> launchSession();
    QCoro::Task<QJsonValue> send(QString method, QJsonObject params, SessionPtr session, double timeoutSeconds,
                                 ReplyHandler onCancelledReply = {}, CancellationToken token = {});
    void handleStandardOutput(const QByteArray& bytes, const SessionPtr& session);
    void handleMessage(const QJsonObject& message, const SessionPtr& session);
    void handleServerRequest(const QJsonValue& id, const QString& method, const QJsonObject& params,
                             const SessionPtr& session);
    void handleServerExit(int status, const SessionPtr& session);
    void terminateSession(const SessionPtr& session);
    void callListeners(const SessionPtr& session, const QString& method, const QJsonObject& params);

    // ---- turns (claim, release and the check run with lock_ held)
    bool claimTurnOperation(const QString& conversationID, const QUuid& operationID);
    void releaseTurnOperation(const QString& conversationID, const QUuid& operationID);
    bool isCurrentTurnOperation(const QString& conversationID, const QUuid& operationID) const;
    bool isCurrent(const QString& conversationID, const QUuid& operationID);
    QCoro::Task<void> runTurn(QuickAnswerProviderTurnRequest request, QUuid operationID, QuickAnswerTurnStream stream,
                              CancellationToken token);
    void detachTurn(const QUuid& listenerID, const SessionPtr& session, const QString& conversationID);
    // Marks the turn cancelled, withdraws its approvals and interrupts it; the stream is left to
    // its run.
    void interruptTurn(const QString& conversationID);
    // Interrupts one run's own turn; the conversation's claim is marked only while it is still
    // that run's, so a run that was taken over never touches its successor.
    void interruptOwnTurn(const QString& conversationID, const QUuid& operationID, const QString& threadID,
                          const QString& turnID, const SessionPtr& session);
    void sendTurnInterrupt(const QString& threadID, const QString& turnID, const SessionPtr& session);
    void interruptAbandonedTurn(const Result& reply, const QString& threadID, const std::weak_ptr<Session>& session);

    // ---- threads
    QCoro::Task<QString> startThread(QuickAnswerProviderTurnRequest request, QString cwd, SessionPtr session);
    QCoro::Task<QString> resumeThread(QuickAnswerProviderTurnRequest request, QString threadID, QString cwd,
                                      SessionPtr session);

    // ---- approvals
    void cancelPendingApprovals(const QString& threadID, const QString& turnID, const SessionPtr& session);

    // ---- settings and release
    std::optional<std::pair<SessionPtr, QString>> liveThread(const QString& conversationID);
    QCoro::Task<void> releaseSession(SessionPtr session);
    QCoro::Task<void> releaseWhenIdle(SessionPtr session, CancellationToken token);

    Configuration config_;
    mutable std::mutex lock_;
    SessionPtr session_;
    std::optional<TaskHandle<SessionPtr>> bringUp_;
    QHash<QString, QUuid> turnOperations_;
    QSet<QUuid> cancelledTurnOperations_;
    QHash<QString, ActiveTurn> activeTurnIDs_;
    QHash<QString, TaskHandle<void>> runTasks_;
    // The caller's stream of each conversation's running turn, by its operation.
    QHash<QString, std::pair<QUuid, QuickAnswerTurnStream>> turnStreams_;
    QList<std::weak_ptr<Session>> releasing_;
    // Cancelled when the bridge shuts down or goes: ends the polls of a release.
    CancellationToken lifetime_;
};

} // namespace ostrel

namespace ostrel {

// A conversation id made into the folder name the agent bridges use for it (letters and digits of
// any script, "-" and "_" kept, anything else "_", at most 64 characters, "session" when empty).
QString conversationFolderName(const QString& conversationID);

} // namespace ostrel
