#include "support/providers/FakeProviderBridge.h"

#include "runtime/Task.h"

#include <atomic>

namespace ostrel::test {

struct FakeProviderBridge::Turn {
    QString conversationID;
    QuickAnswerTurnStream stream;
    CancellationToken token;
    QStringList pendingApprovals;
    std::atomic<bool> finished{false};
};

FakeProviderBridge::~FakeProviderBridge() {
    std::lock_guard lock(mutex_);
    for (const auto& turn : turns_) turn->token.cancel();
}

int FakeProviderBridge::runningTurns() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& turn : turns_)
        if (!turn->finished) ++count;
    return count;
}

QCoro::Task<void> FakeProviderBridge::connectionStatus() {
    if (connectionError) std::rethrow_exception(connectionError);
    co_return;
}

QCoro::Task<QList<QuickAnswerModelOption>> FakeProviderBridge::modelOptions() {
    if (modelsError) std::rethrow_exception(modelsError);
    co_return QList<QuickAnswerModelOption>(models); // a copy: co_return moves from a member
}

QuickAnswerTurnStream FakeProviderBridge::startTurn(QuickAnswerProviderTurnRequest request) {
    auto turn = std::make_shared<Turn>();
    turn->conversationID = request.conversationID;
    Script script;
    {
        std::lock_guard lock(mutex_);
        requests.append(request);
        turns_.append(turn);
        script = scripts_.isEmpty() ? Script{QuickAnswerTurnEvent::completed({})} : scripts_.takeFirst();
    }
    spawn([turn, script](CancellationToken) -> QCoro::Task<void> {
        auto run = play(turn, script);
        co_await std::move(run);
    });
    return turn->stream;
}

QCoro::Task<void> FakeProviderBridge::play(std::shared_ptr<Turn> turn, Script script) {
    try {
        for (const Step& step : script) {
            turn->token.checkCancelled();
            if (const auto* event = std::get_if<QuickAnswerTurnEvent>(&step)) {
                turn->stream.send(*event);
            } else if (const auto* delay = std::get_if<Delay>(&step)) {
                auto sleep = Clock::shared().sleep(delay->duration, turn->token);
                co_await std::move(sleep);
            } else if (const auto* approval = std::get_if<AwaitApproval>(&step)) {
                turn->pendingApprovals.append(approval->request.id);
                turn->stream.send(QuickAnswerTurnEvent::approvalRequested(approval->request));
                while (turn->pendingApprovals.contains(approval->request.id)) {
                    auto wait = Clock::shared().sleep(std::chrono::milliseconds(10), turn->token);
                    co_await std::move(wait);
                }
            } else if (const auto* fail = std::get_if<Fail>(&step)) {
                turn->finished = true;
                turn->stream.finish(fail->error);
                co_return;
            }
        }
        turn->finished = true;
        turn->stream.finish();
    } catch (const CancellationError&) {
        turn->finished = true;
        turn->stream.finish(std::make_exception_ptr(CancellationError()));
    }
}

void FakeProviderBridge::cancelTurn(const QString& conversationID) {
    std::lock_guard lock(mutex_);
    cancelledConversations.append(conversationID);
    for (const auto& turn : turns_)
        if (turn->conversationID == conversationID && !turn->finished) turn->token.cancel();
}

void FakeProviderBridge::abandonTurn(const QString& conversationID) {
    {
        std::lock_guard lock(mutex_);
        abandonedConversations.append(conversationID);
    }
    cancelTurn(conversationID);
}

void FakeProviderBridge::forgetConversation(const QString& conversationID) {
    std::lock_guard lock(mutex_);
    forgottenConversations.append(conversationID);
    for (const auto& turn : turns_)
        if (turn->conversationID == conversationID && !turn->finished) turn->token.cancel();
}

void FakeProviderBridge::resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) {
    std::lock_guard lock(mutex_);
    approvals.append({id, decision});
    for (const auto& turn : turns_) turn->pendingApprovals.removeAll(id);
}

QCoro::Task<void> FakeProviderBridge::settle(QString value) {
    settingsLog.append(QStringLiteral("begin ") + value);
    if (settingsDelay) {
        auto wait = Clock::shared().sleep(*settingsDelay, CancellationToken());
        co_await std::move(wait);
    }
    settingsLog.append(QStringLiteral("end ") + value);
}

QCoro::Task<void> FakeProviderBridge::setModel(QString conversationID, QuickAnswerModelSelection selection) {
    auto settled = settle(selection.modelID);
    co_await std::move(settled);
    if (selection.providerID == provider_) modelChanges.append({conversationID, selection});
}

QCoro::Task<void> FakeProviderBridge::setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) {
    auto settled = settle(mode.rawValue);
    co_await std::move(settled);
    if (setApprovalModeError) std::rethrow_exception(setApprovalModeError);
    approvalModeChanges.append({conversationID, mode});
}

QCoro::Task<std::optional<QuickAnswerHandoffTarget>>
FakeProviderBridge::handoffTarget(QString, QString, QuickAnswerModelSelection selection, QuickAnswerApprovalMode) {
    if (selection.providerID != provider_) co_return std::nullopt;
    if (handoffError) std::rethrow_exception(handoffError);
    co_return std::optional<QuickAnswerHandoffTarget>(handoff);
}

} // namespace ostrel::test
