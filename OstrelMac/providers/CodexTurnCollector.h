#pragma once
// Listens to the app-server's notifications for one Codex turn and turns them into the events of
// its stream: answer pieces, progress, reroutes and approval requests, then the end. Notifications
// of the turn's thread that come before the turn id is known are kept and replayed once it is.
// The turn also ends when the server dies or after 300 s without a notification; the server's
// retry notices ("error" with willRetry, "warning") are no sign of progress, and a turn that heard
// nothing else for that long ends as unable to reach the service, as it does at once when the
// server says it is waiting for the network. Any thread.

#include "providers/ProviderProgressDecoders.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ostrel {

class CodexTurnCollector : public std::enable_shared_from_this<CodexTurnCollector> {
public:
    static constexpr double idleTimeoutSeconds = 300;

    CodexTurnCollector(QString threadID, QuickAnswerTurnStream stream, std::function<Clock::Duration()> clock);

    void handle(const QString& method, const QJsonObject& params);
    void accept(const QString& turnID);
    // The first outcome wins: the answer text, or an error.
    void finish(std::variant<QString, std::exception_ptr> outcome);
    // Until the turn ends: yields `completed` and returns, or throws the turn's error. A cancelled
    // token runs `onCancel` once (posted to the main loop) and throws the cancellation error.
    QCoro::Task<void> wait(std::function<bool()> isSessionAlive, std::function<void()> onCancel,
                           CancellationToken token);

private:
    QCoro::Task<void> watchIdle(std::function<bool()> isSessionAlive, CancellationToken token);

    CodexQuickAnswerProgressDecoder progressDecoder_;
    const QString threadID_;
    QuickAnswerTurnStream stream_;
    std::function<Clock::Duration()> clock_;
    std::mutex lock_;
    std::optional<QString> turnID_;
    QList<std::pair<QString, QJsonObject>> buffered_;
    QString text_;
    bool ended_ = false;
    Clock::Duration lastActivity_;
    // The latest retry notice since the last real activity, if any.
    std::optional<QString> retryNotice_;
    // Finished once, when the outcome is set: a plain finish for success, with the error else.
    AsyncChannel<bool> waiter_;
};

} // namespace ostrel
