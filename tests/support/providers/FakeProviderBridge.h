#pragma once
// A scripted agent bridge for tests. Each startTurn plays the next queued script (or a plain
// completion): events, waits on the clock, a wait for the user's approval, and a failure. Every
// call is recorded. Scripts play on the main thread; startTurn, cancelTurn and
// forgetConversation may come from any thread (read what they record after the turn has ended).

#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Clock.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ostrel::test {

class FakeProviderBridge : public QuickAnswerProviderBridging {
public:
    struct Delay {
        Clock::Duration duration;
    };
    // Sends approvalRequested and waits until the request is resolved.
    struct AwaitApproval {
        QuickAnswerApprovalRequest request;
    };
    struct Fail {
        std::exception_ptr error;
    };
    using Step = std::variant<QuickAnswerTurnEvent, Delay, AwaitApproval, Fail>;
    using Script = QList<Step>;

    explicit FakeProviderBridge(QuickAnswerProviderID provider = QuickAnswerProviderID::codex) : provider_(provider) {}
    ~FakeProviderBridge() override;

    // Queued scripts, one per startTurn, in order.
    void queueTurn(Script script) { scripts_.append(std::move(script)); }

    // What the asynchronous requirements answer.
    std::exception_ptr connectionError;
    QList<QuickAnswerModelOption> models;
    std::exception_ptr modelsError;
    std::exception_ptr setApprovalModeError;
    // How long a model or approval-mode change takes on the clock; none answers at once.
    std::optional<Clock::Duration> settingsDelay;
    std::optional<QuickAnswerHandoffTarget> handoff;
    std::exception_ptr handoffError;

    // What was asked.
    QList<QuickAnswerProviderTurnRequest> requests;
    QStringList cancelledConversations;
    // Conversations whose stream the consumer gave up on (each is cancelled as well).
    QStringList abandonedConversations;
    QStringList forgottenConversations;
    QList<QPair<QString, QuickAnswerApprovalDecision>> approvals;
    QList<QPair<QString, QuickAnswerModelSelection>> modelChanges;
    QList<QPair<QString, QuickAnswerApprovalMode>> approvalModeChanges;
    // "begin <value>" and "end <value>" of every model and approval-mode change, in order.
    QStringList settingsLog;
    int shutdownCount = 0;
    // Turns whose script has not finished.
    int runningTurns() const;

    QuickAnswerProviderID providerID() const override { return provider_; }
    QCoro::Task<void> connectionStatus() override;
    QCoro::Task<QList<QuickAnswerModelOption>> modelOptions() override;
    QuickAnswerTurnStream startTurn(QuickAnswerProviderTurnRequest request) override;
    void cancelTurn(const QString& conversationID) override;
    void abandonTurn(const QString& conversationID) override;
    void forgetConversation(const QString& conversationID) override;
    void resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) override;
    QCoro::Task<void> setModel(QString conversationID, QuickAnswerModelSelection selection) override;
    QCoro::Task<void> setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) override;
    QCoro::Task<std::optional<QuickAnswerHandoffTarget>> handoffTarget(QString conversationID, QString sessionID,
                                                                       QuickAnswerModelSelection selection,
                                                                       QuickAnswerApprovalMode approvalMode) override;
    void shutdown() override { ++shutdownCount; }

private:
    struct Turn;
    static QCoro::Task<void> play(std::shared_ptr<Turn> turn, Script script);
    QCoro::Task<void> settle(QString value);

    QuickAnswerProviderID provider_;
    mutable std::mutex mutex_;
    QList<Script> scripts_;
    QList<std::shared_ptr<Turn>> turns_;
};

} // namespace ostrel::test
