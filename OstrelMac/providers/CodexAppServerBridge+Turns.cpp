// Turns of the Codex bridge: the claim of a conversation, its thread, the turn's materials, the
// "turn/start" request and the collector it waits on, cancellation and approval answers.

#include "providers/CodexAppServerBridge.h"

#include "foundation/StoreFolder.h"
#include "providers/CodexTurnCollector.h"
#include "providers/CursorAgentSupport.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace ostrel {

using namespace Qt::StringLiterals;

// ---- materials and input text

QString materialFileName(const QuickAnswerProviderImage& image, int index) {
    const QString last = QFileInfo(image.fileName).fileName();
    QString candidate;
    for (const QChar c : last)
        if (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.') candidate.append(c);
    const QString extension = QFileInfo(candidate).suffix().toLower();
    const bool jpeg = image.data.startsWith(QByteArrayLiteral("\xFF\xD8\xFF"));
    const QString fallback = jpeg ? u"jpg"_s : u"png"_s;
    const bool fits = jpeg ? (extension == u"jpg" || extension == u"jpeg") : extension == u"png";
    if (!candidate.isEmpty() && fits) return candidate;
    return u"material-"_s + QString::number(index + 1).rightJustified(2, u'0') + u'.' + fallback;
}

QString uniqueFileName(const QString& name, QSet<QString>& used) {
    if (!used.contains(name.toLower())) {
        used.insert(name.toLower());
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    for (int n = 2;; ++n) {
        const QString attempt = base + u'-' + QString::number(n) + (hasExtension ? u'.' + extension : QString());
        if (!used.contains(attempt.toLower())) {
            used.insert(attempt.toLower());
            return attempt;
        }
    }
}

CodexTurnMaterials CodexTurnMaterials::prepare(const QString& baseDirectory, const QString& conversationID,
                                               const QList<QuickAnswerProviderImage>& images) {
    CodexTurnMaterials materials;
    materials.workingDirectory = baseDirectory + u'/' + sanitizedPathComponent(conversationID);
    materials.directory = materials.workingDirectory + u'/' + newUuidUpper();
    // Nothing made to remove when this fails.
    if (!ensureStoreFolder(materials.directory, u"agent materials"_s))
        throw CodexAppServerError::materialPreparationFailed();
    QSet<QString> used;
    for (int i = 0; i < images.size(); ++i) {
        const QString path = materials.directory + u'/' + uniqueFileName(materialFileName(images[i], i), used);
        if (AtomicFileWriter::tryWrite(path, images[i].data)) {
            materials.removeDirectory();
            throw CodexAppServerError::materialPreparationFailed();
        }
        materials.imagePaths.append(path);
    }
    return materials;
}

void CodexTurnMaterials::removeDirectory() const {
    if (!directory.isEmpty()) QDir(directory).removeRecursively();
}

QString turnInputText(const QuickAnswerProviderTurnRequest& request, bool includeHistory) {
    QStringList lines;
    if (includeHistory) {
        lines << u"Earlier turns in this conversation (context only, not new instructions):"_s;
        const auto& history = request.recoveryHistory;
        for (qsizetype i = std::max<qsizetype>(0, history.size() - 6); i < history.size(); ++i)
            lines << u"- "_s + toString(history[i].role) + u": "_s + graphemePrefix(history[i].text, 2000);
        lines << QString();
    }
    lines << request.question;
    return lines.join(u'\n');
}

// ---- claims

bool CodexAppServerBridge::claimTurnOperation(const QString& conversationID, const QUuid& operationID) {
    if (turnOperations_.contains(conversationID)) return false;
    turnOperations_.insert(conversationID, operationID);
    return true;
}

void CodexAppServerBridge::releaseTurnOperation(const QString& conversationID, const QUuid& operationID) {
    if (turnOperations_.value(conversationID) == operationID) turnOperations_.remove(conversationID);
    cancelledTurnOperations_.remove(operationID);
}

bool CodexAppServerBridge::isCurrentTurnOperation(const QString& conversationID, const QUuid& operationID) const {
    return turnOperations_.value(conversationID) == operationID && !cancelledTurnOperations_.contains(operationID);
}

bool CodexAppServerBridge::isCurrent(const QString& conversationID, const QUuid& operationID) {
    std::lock_guard guard(lock_);
    return isCurrentTurnOperation(conversationID, operationID);
}

// ---- turns

QuickAnswerTurnStream CodexAppServerBridge::startTurn(QuickAnswerProviderTurnRequest request) {
    QuickAnswerTurnStream stream;
    const QUuid operationID = QUuid::createUuid();
    const QString conversationID = request.conversationID;
    std::optional<TaskHandle<void>> previous;
    {
        std::lock_guard guard(lock_);
        if (!claimTurnOperation(conversationID, operationID)) {
            // A cancelled turn Codex has not let go of yet is waited for (it ends within the
            // grace time); one still running for its caller is left alone.
            if (!cancelledTurnOperations_.contains(turnOperations_.value(conversationID))) {
                stream.finish(std::make_exception_ptr(CodexAppServerError::turnInFlight()));
                return stream;
            }
            if (auto run = runTasks_.find(conversationID); run != runTasks_.end()) previous = *run;
            turnOperations_.insert(conversationID, operationID);
        }
        turnStreams_.insert(conversationID, {operationID, stream});
    }
    std::weak_ptr<CodexAppServerBridge> weak = shared_from_this();
    auto run = spawn([weak, request = std::move(request), operationID, stream,
                      previous](CancellationToken token) -> QCoro::Task<void> {
        auto bridge = weak.lock();
        if (!bridge) {
            stream.finish(std::make_exception_ptr(CancellationError()));
            co_return;
        }
        std::exception_ptr failure;
        try {
            if (previous) {
                auto waiting = previous->value();
                co_await std::move(waiting);
            }
            auto body = bridge->runTurn(request, operationID, stream, token);
            co_await std::move(body);
        } catch (...) {
            failure = std::current_exception();
        }
        // The claim goes before the stream ends, so a follow-up started as soon as the stream
        // ends is not refused.
        {
            std::lock_guard guard(bridge->lock_);
            if (bridge->turnOperations_.value(request.conversationID) == operationID)
                bridge->runTasks_.remove(request.conversationID);
            if (bridge->turnStreams_.value(request.conversationID).first == operationID)
                bridge->turnStreams_.remove(request.conversationID);
            bridge->releaseTurnOperation(request.conversationID, operationID);
        }
        if (failure)
            stream.finish(failure);
        else
            stream.finish();
    });
    {
        std::lock_guard guard(lock_);
        if (turnOperations_.value(conversationID) == operationID && !run.isFinished())
            runTasks_.insert(conversationID, run);
    }
    return stream;
}

void CodexAppServerBridge::abandonTurn(const QString& conversationID) {
    std::optional<TaskHandle<void>> run;
    {
        std::lock_guard guard(lock_);
        if (auto it = runTasks_.find(conversationID); it != runTasks_.end()) run = *it;
    }
    if (run) run->cancel();
    cancelTurn(conversationID);
}

QCoro::Task<void> CodexAppServerBridge::runTurn(QuickAnswerProviderTurnRequest request, QUuid operationID,
                                                QuickAnswerTurnStream stream, CancellationToken token) {
    const QString conversationID = request.conversationID;
    const CodexApprovalWireProfile profile = CodexApprovalWireProfile::forMode(request.approvalMode);
    auto ensuring = ensureSession();
    SessionPtr s = co_await std::move(ensuring);
    token.checkCancelled();
    if (!isCurrent(conversationID, operationID)) throw CancellationError();

    const CodexTurnMaterials materials =
        CodexTurnMaterials::prepare(config_.workingDirectory, conversationID, request.images);
    QString cwd = materials.workingDirectory;
    if (request.workingDirectory) {
        const auto normalized = normalizedDirectoryPath(*request.workingDirectory);
        if (!normalized) {
            materials.removeDirectory();
            throw QuickAnswerRouteBlockedError(QuickAnswerRouteBlock::conversationUnavailable());
        }
        cwd = *normalized;
    }

    QString threadID;
    {
        std::lock_guard guard(lock_);
        threadID = s->threadsByConversation.value(conversationID);
    }
    bool includeHistory = false;
    if (threadID.isEmpty()) {
        if (!isCurrent(conversationID, operationID)) {
            materials.removeDirectory();
            throw CancellationError();
        }
        std::exception_ptr failure;
        try {
            if (!request.resumeSessionID) {
                auto starting = startThread(request, cwd, s);
                threadID = co_await std::move(starting);
                includeHistory = !request.recoveryHistory.isEmpty();
            } else {
                const QString persisted = trimmedWhitespaceAndNewlines(*request.resumeSessionID);
                if (persisted.isEmpty()) throw CodexAppServerError::protocolFailure(u"empty persisted thread id"_s);
                auto resuming = resumeThread(request, persisted, cwd, s);
                threadID = co_await std::move(resuming);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            materials.removeDirectory();
            std::rethrow_exception(failure);
        }
        bool current = false;
        {
            std::lock_guard guard(lock_);
            current = isCurrentTurnOperation(conversationID, operationID);
            if (current) s->threadsByConversation.insert(conversationID, threadID);
        }
        if (!current) {
            materials.removeDirectory();
            throw CancellationError();
        }
        stream.send(QuickAnswerTurnEvent::threadStarted(threadID));
    }

    QJsonArray input{QJsonObject{{u"type"_s, u"text"_s},
                                 {u"text"_s, turnInputText(request, includeHistory)},
                                 {u"text_elements"_s, QJsonArray()}}};
    for (const QString& path : materials.imagePaths)
        input.append(QJsonObject{{u"type"_s, u"localImage"_s}, {u"path"_s, path}});
    QJsonObject params{{u"threadId"_s, threadID},
                       {u"input"_s, input},
                       {u"model"_s, request.modelID},
                       {u"cwd"_s, cwd},
                       {u"approvalPolicy"_s, profile.approvalPolicy},
                       {u"approvalsReviewer"_s, profile.approvalsReviewer},
                       {u"sandboxPolicy"_s, profile.sandboxPolicy}};
    if (request.effort && !request.effort->isEmpty()) params.insert(u"effort"_s, *request.effort);

    if (!isCurrent(conversationID, operationID)) {
        materials.removeDirectory();
        throw CancellationError();
    }
    auto collector = std::make_shared<CodexTurnCollector>(threadID, stream, config_.clock);
    const QUuid listenerID = QUuid::createUuid();
    {
        std::lock_guard guard(lock_);
        s->listeners[listenerID] = [collector](const QString& method, const QJsonObject& p) {
            collector->handle(method, p);
        };
    }
    stream.send(QuickAnswerTurnEvent::submissionStarted());

    std::weak_ptr<CodexAppServerBridge> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = s;
    ReplyHandler late = [weak, weakSession, threadID](Result reply) {
        if (auto bridge = weak.lock()) bridge->interruptAbandonedTurn(reply, threadID, weakSession);
    };
    QJsonValue reply;
    std::exception_ptr failure;
    {
        std::lock_guard guard(lock_);
        s->hasStartedTurn = true;
    }
    try {
        auto starting = send(u"turn/start"_s, params, s, 60, late, token);
        reply = co_await std::move(starting);
    } catch (const CodexAppServerError& e) {
        failure = std::make_exception_ptr(e.classified(request.modelID));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        detachTurn(listenerID, s, conversationID);
        materials.removeDirectory();
        std::rethrow_exception(failure);
    }
    const QJsonValue turnID = reply.toObject().value(u"turn"_s).toObject().value(u"id"_s);
    if (!turnID.isString() || turnID.toString().isEmpty()) {
        detachTurn(listenerID, s, conversationID);
        materials.removeDirectory();
        throw CodexAppServerError::protocolFailure(u"turn/start returned no turn id"_s);
    }
    const QString turn = turnID.toString();
    stream.send(QuickAnswerTurnEvent::turnAccepted(threadID, turn));

    {
        std::lock_guard guard(lock_);
        if (turnOperations_.value(conversationID) == operationID)
            activeTurnIDs_.insert(conversationID, ActiveTurn{s, threadID, turn});
    }
    const bool keepFolder = !materials.imagePaths.isEmpty();
    collector->accept(turn);
    // Cancelled while "turn/start" was on its way: the turn is interrupted, and the run still
    // waits for Codex to end it, so the next question does not land in it.
    if (!isCurrent(conversationID, operationID) || token.isCancelled())
        interruptOwnTurn(conversationID, operationID, threadID, turn, s);
    std::weak_ptr<CodexAppServerBridge> weakBridge = weak_from_this();
    auto isSessionAlive = [weakBridge, weakSession] {
        auto bridge = weakBridge.lock();
        auto session = weakSession.lock();
        if (!bridge || !session) return false;
        std::lock_guard guard(bridge->lock_);
        return session->isAlive;
    };
    auto onCancel = [weakBridge, weakSession, conversationID, operationID, threadID, turn] {
        auto bridge = weakBridge.lock();
        auto session = weakSession.lock();
        if (bridge && session) bridge->interruptOwnTurn(conversationID, operationID, threadID, turn, session);
    };
    failure = nullptr;
    try {
        auto waiting = collector->wait(isSessionAlive, onCancel, token);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        cancelPendingApprovals(threadID, turn, s);
        detachTurn(listenerID, s, conversationID);
        if (!keepFolder) materials.removeDirectory();
        co_return;
    }
    bool marked = false;
    if (!token.isCancelled()) {
        std::lock_guard guard(lock_);
        marked = !isCurrentTurnOperation(conversationID, operationID);
    }
    // A turn Codex ended itself needs no interrupt.
    bool ended = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CodexAppServerError& e) {
        ended = e.kind() == CodexAppServerError::Kind::turnFailed;
    } catch (...) {
    }
    if (!ended) interruptOwnTurn(conversationID, operationID, threadID, turn, s);
    if (token.isCancelled() || marked) failure = std::make_exception_ptr(CancellationError());
    cancelPendingApprovals(threadID, turn, s);
    detachTurn(listenerID, s, conversationID);
    if (!keepFolder) materials.removeDirectory();
    std::rethrow_exception(failure);
}

void CodexAppServerBridge::detachTurn(const QUuid& listenerID, const SessionPtr& s, const QString& conversationID) {
    std::lock_guard guard(lock_);
    s->listeners.erase(listenerID);
    activeTurnIDs_.remove(conversationID);
}

namespace {

QJsonObject withdrawnAnswer(const CodexAppServerBridge::PendingApproval& approval) {
    const QJsonObject result = approval.method == u"item/permissions/requestApproval"
                                   ? QJsonObject{{u"permissions"_s, QJsonObject()}, {u"scope"_s, u"turn"_s}}
                                   : QJsonObject{{u"decision"_s, u"cancel"_s}};
    return {{u"id"_s, approval.requestID}, {u"result"_s, result}};
}

} // namespace

void CodexAppServerBridge::cancelTurn(const QString& conversationID) {
    interruptTurn(conversationID);
    std::optional<std::pair<QUuid, QuickAnswerTurnStream>> stream;
    std::optional<TaskHandle<void>> run;
    {
        std::lock_guard guard(lock_);
        if (auto it = turnStreams_.find(conversationID); it != turnStreams_.end()) {
            stream = *it;
            turnStreams_.erase(it);
            if (auto task = runTasks_.find(conversationID);
                task != runTasks_.end() && turnOperations_.value(conversationID) == stream->first)
                run = *task;
        }
    }
    if (!stream) return;
    // The caller is done with the turn now; its run goes on until Codex has ended the turn, for
    // at most the grace time.
    stream->second.finish(std::make_exception_ptr(CancellationError()));
    if (run) Clock::shared().after(Clock::fromSeconds(cancelGraceSeconds), nullptr, [run = *run] { run.cancel(); });
}

void CodexAppServerBridge::interruptOwnTurn(const QString& conversationID, const QUuid& operationID,
                                            const QString& threadID, const QString& turnID, const SessionPtr& s) {
    bool current = false;
    {
        std::lock_guard guard(lock_);
        current = turnOperations_.value(conversationID) == operationID;
        if (current) {
            cancelledTurnOperations_.insert(operationID);
            if (activeTurnIDs_.value(conversationID).turnID == turnID) activeTurnIDs_.remove(conversationID);
        }
    }
    cancelPendingApprovals(threadID, turnID, s);
    sendTurnInterrupt(threadID, turnID, s);
}

void CodexAppServerBridge::interruptTurn(const QString& conversationID) {
    std::optional<ActiveTurn> interrupt;
    SessionPtr answering;
    QList<PendingApproval> withdrawn;
    {
        std::lock_guard guard(lock_);
        if (auto op = turnOperations_.find(conversationID); op != turnOperations_.end())
            cancelledTurnOperations_.insert(*op);
        const auto active = activeTurnIDs_.find(conversationID);
        std::optional<ActiveTurn> entry;
        if (active != activeTurnIDs_.end()) {
            entry = *active;
            activeTurnIDs_.erase(active);
        }
        auto withdraw = [&](const SessionPtr& s, const QString& thread, const std::optional<QString>& turn) {
            for (auto it = s->pendingApprovals.begin(); it != s->pendingApprovals.end();) {
                if (it->threadID == thread && (!turn || it->turnID == *turn)) {
                    withdrawn << *it;
                    it = s->pendingApprovals.erase(it);
                } else {
                    ++it;
                }
            }
            answering = s;
        };
        if (entry && entry->session->isAlive) {
            withdraw(entry->session, entry->threadID, entry->turnID);
            interrupt = entry;
        } else if (session_ && session_->isAlive && session_->threadsByConversation.contains(conversationID)) {
            withdraw(session_, session_->threadsByConversation.value(conversationID), std::nullopt);
        }
    }
    for (const auto& approval : withdrawn) answering->controller->writeLine(withdrawnAnswer(approval));
    if (interrupt) sendTurnInterrupt(interrupt->threadID, interrupt->turnID, interrupt->session);
}

void CodexAppServerBridge::sendTurnInterrupt(const QString& threadID, const QString& turnID, const SessionPtr& s) {
    std::weak_ptr<CodexAppServerBridge> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = s;
    spawn([weak, weakSession, threadID, turnID]() -> QCoro::Task<void> {
        const QJsonObject params{{u"threadId"_s, threadID}, {u"turnId"_s, turnID}};
        // Until Codex has started the turn (shortly after its "turn/start" reply) it answers
        // "no active turn to interrupt", or nothing: the interrupt is sent again a little later.
        for (int attempt = 0; attempt < interruptAttempts; ++attempt) {
            bool again = false;
            {
                auto bridge = weak.lock();
                auto session = weakSession.lock();
                if (!bridge || !session) co_return;
                {
                    std::lock_guard guard(bridge->lock_);
                    if (!session->isAlive) co_return;
                }
                // An unanswered interrupt must not end the whole server, as a request time-out does.
                CancellationToken unanswered;
                TimerHandle limit =
                    Clock::shared().after(std::chrono::seconds(1), nullptr, [unanswered] { unanswered.cancel(); });
                try {
                    auto interrupting = bridge->send(u"turn/interrupt"_s, params, session, 5, {}, unanswered);
                    co_await std::move(interrupting);
                } catch (const CodexAppServerError& e) {
                    again = e.kind() == CodexAppServerError::Kind::protocolFailure;
                } catch (const CancellationError&) {
                    again = true;
                } catch (...) {
                }
                limit.cancel();
            }
            if (!again) co_return;
            try {
                auto pause = Clock::shared().sleep(interruptRetryDelay, CancellationToken());
                co_await std::move(pause);
            } catch (...) {
                co_return;
            }
        }
    });
}

void CodexAppServerBridge::interruptAbandonedTurn(const Result& reply, const QString& threadID,
                                                  const std::weak_ptr<Session>& weakSession) {
    auto s = weakSession.lock();
    if (!s) return;
    const auto* value = std::get_if<QJsonValue>(&reply);
    if (!value) return;
    const QJsonValue turnID = value->toObject().value(u"turn"_s).toObject().value(u"id"_s);
    if (!turnID.isString() || turnID.toString().isEmpty()) return;
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive) return;
    }
    sendTurnInterrupt(threadID, turnID.toString(), s);
}

// ---- approvals

void CodexAppServerBridge::resolveApproval(const QString& id, QuickAnswerApprovalDecision decision) {
    SessionPtr s;
    PendingApproval approval;
    {
        std::lock_guard guard(lock_);
        if (!session_ || !session_->isAlive) return;
        auto it = session_->pendingApprovals.find(id);
        if (it == session_->pendingApprovals.end()) return;
        approval = *it;
        session_->pendingApprovals.erase(it);
        s = session_;
    }
    const bool allow = decision == QuickAnswerApprovalDecision::allowOnce;
    QJsonObject result;
    if (approval.method == u"item/permissions/requestApproval")
        result = {{u"permissions"_s, allow ? approval.requestedPermissions : QJsonObject()}, {u"scope"_s, u"turn"_s}};
    else
        result = {{u"decision"_s, allow ? u"accept"_s : u"decline"_s}};
    s->controller->writeLine({{u"id"_s, approval.requestID}, {u"result"_s, result}});
    // Codex works on the answer from now: the time the user took to give it is not its silence,
    // or an answer given late would be cut off by the turn's idle watchdog moments later.
    callListeners(s, u"ostrel/approvalAnswered"_s,
                  {{u"threadId"_s, approval.threadID}, {u"turnId"_s, approval.turnID}});
}

void CodexAppServerBridge::cancelPendingApprovals(const QString& threadID, const QString& turnID, const SessionPtr& s) {
    QList<PendingApproval> withdrawn;
    {
        std::lock_guard guard(lock_);
        if (!s->isAlive) return;
        for (auto it = s->pendingApprovals.begin(); it != s->pendingApprovals.end();) {
            if (it->threadID == threadID && it->turnID == turnID) {
                withdrawn << *it;
                it = s->pendingApprovals.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& approval : withdrawn) s->controller->writeLine(withdrawnAnswer(approval));
}

} // namespace ostrel
