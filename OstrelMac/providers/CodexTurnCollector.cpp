#include "providers/CodexTurnCollector.h"

#include "providers/CodexAppServerBridge.h"
#include "runtime/Executor.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

bool isWaitingForNetwork(const QString& notice) {
    return notice.contains(QLatin1String("waiting for network"), Qt::CaseInsensitive);
}

} // namespace

CodexTurnCollector::CodexTurnCollector(QString threadID, QuickAnswerTurnStream stream,
                                       std::function<Clock::Duration()> clock)
    : threadID_(std::move(threadID)), stream_(std::move(stream)), clock_(std::move(clock)), lastActivity_(clock_()) {}

void CodexTurnCollector::handle(const QString& method, const QJsonObject& params) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
    }
    if (method == u"ostrel/serverExited") {
        const QJsonValue status = params.value(u"status"_s);
        const int code = status.isDouble() ? status.toInt() : -1;
        finish(std::make_exception_ptr(code == 127 ? CodexAppServerError::notInstalled()
                                                   : CodexAppServerError::serverExited(code)));
        return;
    }
    if (method == u"ostrel/protocolFailure") {
        finish(std::make_exception_ptr(CodexAppServerError::protocolFailure(params.value(u"message"_s).toString())));
        return;
    }
    if (const QJsonValue thread = params.value(u"threadId"_s); thread.isString() && thread.toString() != threadID_)
        return;
    std::optional<QString> turn;
    if (const QJsonValue t = params.value(u"turnId"_s); t.isString())
        turn = t.toString();
    else if (const QJsonValue id = params.value(u"turn"_s).toObject().value(u"id"_s); id.isString())
        turn = id.toString();
    QList<QuickAnswerProgressEvent> progress;
    std::optional<QString> offline;
    {
        std::lock_guard guard(lock_);
        if (!turnID_) {
            buffered_.append({method, params});
            return;
        }
        if (turn && *turn != *turnID_) return;
        const bool retrying =
            (method == u"error" && params.value(u"willRetry"_s).toBool(false)) || method == u"warning";
        if (retrying) {
            const QJsonValue notice = method == u"warning" ? params.value(u"message"_s)
                                                           : params.value(u"error"_s).toObject().value(u"message"_s);
            if (method == u"error" || !retryNotice_) retryNotice_ = notice.toString();
            // Past its numbered retries Codex only waits for a network to come back, saying so
            // once a minute: nothing more can happen in this turn until then.
            if (method == u"error" && isWaitingForNetwork(notice.toString())) offline = notice.toString();
        } else {
            lastActivity_ = clock_();
            retryNotice_.reset();
        }
        progress = progressDecoder_.decode(method, params);
    }
    for (auto& event : progress) stream_.send(QuickAnswerTurnEvent::progress(std::move(event)));
    if (offline) {
        finish(std::make_exception_ptr(CodexAppServerError::serviceUnreachable(*offline)));
        return;
    }

    if (method == u"item/agentMessage/delta") {
        const QString delta = params.value(u"delta"_s).toString();
        if (delta.isEmpty()) return;
        {
            std::lock_guard guard(lock_);
            if (ended_) return;
            text_ += delta;
        }
        stream_.send(QuickAnswerTurnEvent::delta(delta));
    } else if (method == u"model/rerouted") {
        const QString model = params.value(u"toModel"_s).toString();
        if (!model.isEmpty()) stream_.send(QuickAnswerTurnEvent::rerouted(model));
    } else if (method == u"ostrel/approvalRequested") {
        const QJsonValue approval = params.value(u"approval"_s);
        if (!approval.isObject()) return;
        try {
            stream_.send(
                QuickAnswerTurnEvent::approvalRequested(QuickAnswerApprovalRequest::fromJson(approval.toObject())));
        } catch (const DecodingError&) {
        }
    } else if (method == u"turn/completed") {
        const QJsonValue turnValue = params.value(u"turn"_s);
        if (!turnValue.isObject()) return;
        const QJsonObject t = turnValue.toObject();
        const QJsonValue statusValue = t.value(u"status"_s);
        const QString status = statusValue.isString() ? statusValue.toString() : u"failed"_s;
        if (status == u"completed") {
            QString text;
            {
                std::lock_guard guard(lock_);
                text = text_;
            }
            finish(text);
            return;
        }
        const QJsonValue message = t.value(u"error"_s).toObject().value(u"message"_s);
        finish(
            std::make_exception_ptr(CodexAppServerError::turnFailed(message.isString() ? message.toString() : status)));
    }
}

void CodexTurnCollector::accept(const QString& turnID) {
    QList<std::pair<QString, QJsonObject>> replay;
    {
        std::lock_guard guard(lock_);
        turnID_ = turnID;
        replay.swap(buffered_);
    }
    for (const auto& [method, params] : replay) handle(method, params);
}

void CodexTurnCollector::finish(std::variant<QString, std::exception_ptr> outcome) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        ended_ = true;
        if (auto* text = std::get_if<QString>(&outcome)) text_ = *text;
    }
    if (auto* error = std::get_if<std::exception_ptr>(&outcome))
        waiter_.finish(*error);
    else
        waiter_.finish();
}

QCoro::Task<void> CodexTurnCollector::wait(std::function<bool()> isSessionAlive, std::function<void()> onCancel,
                                           CancellationToken token) {
    CancellationToken watchdog;
    std::weak_ptr<CodexTurnCollector> weak = weak_from_this();
    spawn([weak, isSessionAlive, watchdog]() -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto watch = self->watchIdle(isSessionAlive, watchdog);
        self.reset();
        co_await std::move(watch);
    });
    auto registration = token.onCancel([weak, onCancel] {
        if (onCancel) Executor::main()->post(onCancel);
        if (auto self = weak.lock()) self->finish(std::make_exception_ptr(CancellationError()));
    });
    try {
        co_await waiter_.next();
    } catch (...) {
        watchdog.cancel();
        throw;
    }
    watchdog.cancel();
    QString text;
    {
        std::lock_guard guard(lock_);
        text = text_;
    }
    stream_.send(QuickAnswerTurnEvent::completed(text));
}

QCoro::Task<void> CodexTurnCollector::watchIdle(std::function<bool()> isSessionAlive, CancellationToken token) {
    std::weak_ptr<CodexTurnCollector> weak = weak_from_this();
    for (;;) {
        if (token.isCancelled()) co_return;
        try {
            co_await Clock::shared().sleep(std::chrono::milliseconds(500), token);
        } catch (const CancellationError&) {
            co_return;
        }
        if (token.isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        if (!isSessionAlive()) {
            self->finish(std::make_exception_ptr(CodexAppServerError::serverExited(-1)));
            co_return;
        }
        bool idle = false;
        std::optional<QString> notice;
        {
            std::lock_guard guard(self->lock_);
            idle = self->clock_() - self->lastActivity_ >= Clock::fromSeconds(idleTimeoutSeconds);
            notice = self->retryNotice_;
        }
        if (idle) {
            self->finish(std::make_exception_ptr(notice ? CodexAppServerError::serviceUnreachable(*notice)
                                                        : CodexAppServerError::requestTimedOut(u"turn"_s)));
            co_return;
        }
    }
}

} // namespace ostrel
