// Threads, catalogs and conversation settings of the Codex bridge: thread start and resume, the
// account probe, the model and thread lists, model and approval-mode changes, the hand-off to the
// Codex application, forgetting a conversation and letting an idle app-server go.

#include "providers/CodexAppServerBridge.h"

#include "foundation/StoreFolder.h"
#include "providers/CursorAgentSupport.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "providers/ProviderHandoff.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QJsonArray>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

using Kind = CodexAppServerError::Kind;

QuickAnswerRouteBlockedError codexBlock(QuickAnswerRouteBlock::Kind kind) {
    return QuickAnswerRouteBlockedError(QuickAnswerRouteBlock{kind, QuickAnswerProviderID::codex});
}

QuickAnswerRouteBlockedError unavailable() {
    return QuickAnswerRouteBlockedError(QuickAnswerRouteBlock::conversationUnavailable());
}

std::optional<QuickAnswerModelOption> modelOption(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject entry = value.toObject();
    const QJsonValue id = entry.value(u"id"_s);
    if (!id.isString() || id.toString().isEmpty()) return std::nullopt;
    QuickAnswerModelOption option;
    option.providerID = QuickAnswerProviderID::codex;
    option.id = id.toString();
    const QJsonValue name = entry.value(u"displayName"_s);
    option.displayName = name.isString() && !name.toString().isEmpty() ? name.toString() : option.id;
    for (const QJsonValue& effort : entry.value(u"supportedReasoningEfforts"_s).toArray())
        if (const QJsonValue e = effort.toObject().value(u"reasoningEffort"_s); effort.isObject() && e.isString())
            option.supportedEfforts << e.toString();
    if (const QJsonValue d = entry.value(u"defaultReasoningEffort"_s); d.isString() && !d.toString().isEmpty())
        option.defaultEffort = d.toString();
    for (const QJsonValue& modality : entry.value(u"inputModalities"_s).toArray())
        if (modality.isString()) option.inputModalities << modality.toString();
    option.isDefault = entry.value(u"isDefault"_s).toBool(false);
    option.isHidden = entry.value(u"hidden"_s).toBool(false);
    if (const QJsonValue d = entry.value(u"description"_s); d.isString()) option.summary = d.toString();
    return option;
}

QJsonObject settingsParams(const QString& threadID, const std::optional<QuickAnswerModelSelection>& selection,
                           const std::optional<CodexApprovalWireProfile>& profile) {
    QJsonObject params{{u"threadId"_s, threadID}};
    if (selection) {
        params.insert(u"model"_s, selection->modelID);
        params.insert(u"effort"_s, selection->effort && !selection->effort->isEmpty() ? QJsonValue(*selection->effort)
                                                                                      : QJsonValue(QJsonValue::Null));
    }
    if (profile) {
        params.insert(u"approvalPolicy"_s, profile->approvalPolicy);
        params.insert(u"approvalsReviewer"_s, profile->approvalsReviewer);
        params.insert(u"sandboxPolicy"_s, profile->sandboxPolicy);
    }
    return params;
}

} // namespace

// ---- threads

QCoro::Task<QString> CodexAppServerBridge::startThread(QuickAnswerProviderTurnRequest request, QString cwd,
                                                       SessionPtr s) {
    const CodexApprovalWireProfile profile = CodexApprovalWireProfile::forMode(request.approvalMode);
    const QJsonObject params{{u"model"_s, request.modelID},
                             {u"sandbox"_s, profile.threadSandbox},
                             {u"approvalPolicy"_s, profile.approvalPolicy},
                             {u"approvalsReviewer"_s, profile.approvalsReviewer},
                             {u"ephemeral"_s, false},
                             {u"cwd"_s, cwd},
                             {u"developerInstructions"_s, request.developerInstructions}};
    QJsonValue reply;
    std::optional<CodexAppServerError> failure;
    try {
        auto starting = send(u"thread/start"_s, params, s, 60);
        reply = co_await std::move(starting);
    } catch (const CodexAppServerError& e) {
        failure = e.classified(request.modelID);
    }
    if (failure) throw *failure;
    const QJsonValue id = reply.toObject().value(u"thread"_s).toObject().value(u"id"_s);
    if (!id.isString() || id.toString().isEmpty())
        throw CodexAppServerError::protocolFailure(u"thread/start returned no thread id"_s);
    co_return id.toString();
}

QCoro::Task<QString> CodexAppServerBridge::resumeThread(QuickAnswerProviderTurnRequest request, QString threadID,
                                                        QString cwd, SessionPtr s) {
    bool writerLocks = false;
    QString codexHome;
    {
        std::lock_guard guard(lock_);
        writerLocks = s->supportsWriterLocks;
        codexHome = s->codexHome;
    }
    if (request.workingDirectory) {
        if (!writerLocks) throw codexBlock(QuickAnswerRouteBlock::Kind::externalOwnerUnknown);
        const QJsonObject readParams{{u"threadId"_s, threadID}, {u"includeTurns"_s, false}};
        auto reading = send(u"thread/read"_s, readParams, s, 60);
        const QJsonValue read = co_await std::move(reading);
        const QJsonValue thread = read.toObject().value(u"thread"_s);
        if (!read.isObject() || !thread.isObject()) throw unavailable();
        const auto record = codexExternalSession(thread.toObject(), true, codexHome);
        if (!record || record->sessionID != threadID || record->cwd != cwd) throw unavailable();
        using enum QuickAnswerDestinationAvailability;
        if (record->availability == busy) throw codexBlock(QuickAnswerRouteBlock::Kind::writerHeld);
        if (record->availability != liveIdle && record->availability != resumable)
            throw codexBlock(QuickAnswerRouteBlock::Kind::externalOwnerUnknown);
    }
    const CodexApprovalWireProfile profile = CodexApprovalWireProfile::forMode(request.approvalMode);
    const QJsonObject params{{u"threadId"_s, threadID},
                             {u"model"_s, request.modelID},
                             {u"sandbox"_s, profile.threadSandbox},
                             {u"approvalPolicy"_s, profile.approvalPolicy},
                             {u"approvalsReviewer"_s, profile.approvalsReviewer},
                             {u"cwd"_s, cwd},
                             {u"developerInstructions"_s, request.developerInstructions}};
    QJsonValue reply;
    std::exception_ptr failure;
    try {
        auto resuming = send(u"thread/resume"_s, params, s, 60);
        reply = co_await std::move(resuming);
    } catch (const CodexAppServerError& e) {
        if (e.kind() == Kind::protocolFailure && e.payload().contains(u"active writer"_s, Qt::CaseInsensitive))
            failure = std::make_exception_ptr(codexBlock(QuickAnswerRouteBlock::Kind::writerHeld));
        else
            failure = std::make_exception_ptr(e.classified(request.modelID));
    }
    if (failure) std::rethrow_exception(failure);
    const QJsonValue id = reply.toObject().value(u"thread"_s).toObject().value(u"id"_s);
    if (!id.isString() || id.toString() != threadID)
        throw CodexAppServerError::protocolFailure(u"thread/resume returned a different thread"_s);
    co_return threadID;
}

// ---- account and catalogs

QCoro::Task<void> CodexAppServerBridge::connectionStatus() {
    auto ensuring = ensureSession();
    SessionPtr s = co_await std::move(ensuring);
    QJsonValue result;
    std::optional<CodexAppServerError> failure;
    try {
        auto reading = send(u"account/read"_s, QJsonObject(), s, 60);
        result = co_await std::move(reading);
    } catch (const CodexAppServerError& e) {
        failure = e.kind() == Kind::protocolFailure && CodexAppServerError::isSignInMessage(e.payload())
                      ? CodexAppServerError::notSignedIn()
                      : e;
    }
    if (failure) throw *failure;
    if (!result.isObject()) throw CodexAppServerError::protocolFailure(u"account/read returned no object"_s);
    const QJsonValue type = result.toObject().value(u"account"_s).toObject().value(u"type"_s);
    if (!type.isString() || type.toString().isEmpty()) throw CodexAppServerError::notSignedIn();
}

QCoro::Task<QList<QuickAnswerModelOption>> CodexAppServerBridge::modelOptions() {
    auto ensuring = ensureSession();
    SessionPtr s = co_await std::move(ensuring);
    QList<QuickAnswerModelOption> options;
    QSet<QString> seenModels, seenCursors;
    std::optional<QString> cursor;
    for (int pages = 0;;) {
        QJsonObject params{{u"includeHidden"_s, false}, {u"limit"_s, 100}};
        if (cursor) params.insert(u"cursor"_s, *cursor);
        auto listing = send(u"model/list"_s, params, s, 60);
        const QJsonValue result = co_await std::move(listing);
        if (!result.isObject()) throw CodexAppServerError::protocolFailure(u"model/list returned no object"_s);
        const QJsonObject page = result.toObject();
        for (const QJsonValue& entry : page.value(u"data"_s).toArray()) {
            auto option = modelOption(entry);
            if (!option || seenModels.contains(option->id)) continue;
            seenModels.insert(option->id);
            options.append(std::move(*option));
        }
        const QJsonValue next = page.value(u"nextCursor"_s);
        if (!next.isString() || next.toString().isEmpty() || seenCursors.contains(next.toString())) break;
        seenCursors.insert(next.toString());
        if (++pages == 20) break;
        cursor = next.toString();
    }
    co_return options;
}

QCoro::Task<CodexThreadPage> CodexAppServerBridge::listThreads(std::optional<QString> cursor) {
    auto ensuring = ensureSession();
    SessionPtr s = co_await std::move(ensuring);
    QJsonObject params{{u"limit"_s, 100}, {u"archived"_s, false}, {u"sortKey"_s, u"updated_at"_s}};
    if (cursor) params.insert(u"cursor"_s, *cursor);
    auto listing = send(u"thread/list"_s, params, s, 60);
    const QJsonValue result = co_await std::move(listing);
    bool writerLocks = false;
    QString codexHome;
    {
        std::lock_guard guard(lock_);
        writerLocks = s->supportsWriterLocks;
        codexHome = s->codexHome;
    }
    co_return threadListPage(result, writerLocks, codexHome);
}

// ---- settings

std::optional<std::pair<CodexAppServerBridge::SessionPtr, QString>>
CodexAppServerBridge::liveThread(const QString& conversationID) {
    std::lock_guard guard(lock_);
    if (!session_ || !session_->isAlive || !session_->threadsByConversation.contains(conversationID))
        return std::nullopt;
    return std::pair(session_, session_->threadsByConversation.value(conversationID));
}

QCoro::Task<void> CodexAppServerBridge::setModel(QString conversationID, QuickAnswerModelSelection selection) {
    if (selection.providerID != QuickAnswerProviderID::codex) co_return;
    const auto live = liveThread(conversationID);
    if (!live) co_return;
    const QJsonObject params = settingsParams(live->second, selection, std::nullopt);
    auto updating = send(u"thread/settings/update"_s, params, live->first, 60);
    co_await std::move(updating);
}

QCoro::Task<void> CodexAppServerBridge::setApprovalMode(QString conversationID, QuickAnswerApprovalMode mode) {
    const CodexApprovalWireProfile profile = CodexApprovalWireProfile::forMode(mode);
    const auto live = liveThread(conversationID);
    if (!live) co_return;
    const QJsonObject params = settingsParams(live->second, std::nullopt, profile);
    auto updating = send(u"thread/settings/update"_s, params, live->first, 60);
    co_await std::move(updating);
}

QCoro::Task<std::optional<QuickAnswerHandoffTarget>>
CodexAppServerBridge::handoffTarget(QString conversationID, QString threadID, QuickAnswerModelSelection selection,
                                    QuickAnswerApprovalMode mode) {
    if (selection.providerID == QuickAnswerProviderID::codex) {
        const CodexApprovalWireProfile profile = CodexApprovalWireProfile::forMode(mode);
        const QString persisted = trimmedWhitespaceAndNewlines(threadID);
        if (persisted.isEmpty()) throw CodexAppServerError::protocolFailure(u"empty persisted thread id"_s);
        auto ensuring = ensureSession();
        SessionPtr s = co_await std::move(ensuring);
        QString mapped;
        {
            std::lock_guard guard(lock_);
            mapped = s->threadsByConversation.value(conversationID);
        }
        if (!mapped.isEmpty() && mapped != persisted)
            throw CodexAppServerError::protocolFailure(u"conversation is mapped to a different Codex thread"_s);
        if (mapped.isEmpty()) {
            QString folder = config_.workingDirectory + u'/' + sanitizedPathComponent(conversationID);
            QuickAnswerProviderTurnRequest request;
            const auto binding = QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
            if (binding && binding->workspacePath) {
                const auto normalized = normalizedDirectoryPath(*binding->workspacePath);
                if (!normalized) throw unavailable();
                folder = *normalized;
                request.workingDirectory = *normalized;
            }
            // The workspace the user chose is theirs to lay out; the conversation's own folder is ours.
            const bool made =
                request.workingDirectory ? QDir().mkpath(folder) : ensureStoreFolder(folder, u"agent materials"_s);
            if (!made) throw CodexAppServerError::materialPreparationFailed();
            request.conversationID = conversationID;
            request.modelID = selection.modelID;
            request.effort = selection.effort;
            request.approvalMode = mode;
            request.resumeSessionID = persisted;
            request.developerInstructions = developerInstructions(QuickAnswerProviderID::codex);
            auto resuming = resumeThread(request, persisted, folder, s);
            mapped = co_await std::move(resuming);
            {
                std::lock_guard guard(lock_);
                s->threadsByConversation.insert(conversationID, mapped);
            }
        }
        const QJsonObject params = settingsParams(mapped, selection, profile);
        auto updating = send(u"thread/settings/update"_s, params, s, 60);
        co_await std::move(updating);
    }
    SessionPtr current;
    {
        std::lock_guard guard(lock_);
        if (session_ && session_->supportsWriterLocks) current = session_;
    }
    if (current) {
        auto releasing = releaseSession(current);
        co_await std::move(releasing);
    }
    const auto link = codexThreadDeepLink(threadID);
    if (!link) co_return std::nullopt;
    co_return QuickAnswerHandoffTarget{QuickAnswerHandoffTarget::Kind::deepLink, *link};
}

QCoro::Task<void> CodexAppServerBridge::releaseSession(SessionPtr s) {
    bool allowed = false;
    {
        std::lock_guard guard(lock_);
        allowed = turnOperations_.isEmpty() && s->pending.empty() && s->pendingApprovals.isEmpty();
        if (allowed) {
            s->isReleasing = true;
            if (session_ == s) session_.reset();
            releasing_.removeIf([](const std::weak_ptr<Session>& w) { return w.expired(); });
            releasing_.append(s);
        }
    }
    if (!allowed) throw codexBlock(QuickAnswerRouteBlock::Kind::conversationBusy);
    auto alive = [this, s] {
        std::lock_guard guard(lock_);
        return s->isAlive;
    };
    // Polls until the exit handling has seen the child end; a shutdown ends the polls.
    const CancellationToken lifetime = lifetime_;
    auto waitForExit = [alive, lifetime](int rounds) -> QCoro::Task<void> {
        for (int i = 0; i < rounds && alive() && !lifetime.isCancelled(); ++i) {
            try {
                auto sleeping = Clock::shared().sleep(std::chrono::milliseconds(20), lifetime);
                co_await std::move(sleeping);
            } catch (const CancellationError&) {
            }
        }
    };
    s->controller->closeStandardInput();
    auto first = waitForExit(100);
    co_await std::move(first);
    if (alive() && !lifetime.isCancelled()) {
        s->controller->terminate();
        auto second = waitForExit(50);
        co_await std::move(second);
    }
    if (lifetime.isCancelled()) co_return;
    if (alive()) throw CodexAppServerError::requestTimedOut(u"release"_s);
}

void CodexAppServerBridge::forgetConversation(const QString& conversationID) {
    cancelTurn(conversationID);
    SessionPtr s;
    bool removed = false;
    {
        std::lock_guard guard(lock_);
        if (session_) {
            removed = session_->threadsByConversation.remove(conversationID) > 0;
            s = session_;
        }
        activeTurnIDs_.remove(conversationID);
    }
    bool writerLocks = false;
    if (removed) {
        std::lock_guard guard(lock_);
        writerLocks = s->supportsWriterLocks;
    }
    if (!removed || !writerLocks) return;
    std::weak_ptr<CodexAppServerBridge> weak = weak_from_this();
    spawn([weak, s, lifetime = lifetime_]() -> QCoro::Task<void> {
        auto bridge = weak.lock();
        if (!bridge) co_return;
        auto releasing = bridge->releaseWhenIdle(s, lifetime);
        bridge.reset();
        co_await std::move(releasing);
    });
}

QCoro::Task<void> CodexAppServerBridge::releaseWhenIdle(SessionPtr s, CancellationToken token) {
    auto self = shared_from_this();
    for (int round = 0; round < 100; ++round) {
        bool idle = false, stop = false;
        {
            std::lock_guard guard(lock_);
            idle = s->threadsByConversation.isEmpty() && turnOperations_.isEmpty() && s->pending.empty();
            stop = !s->isAlive || !s->threadsByConversation.isEmpty();
        }
        if (idle) {
            try {
                auto releasing = releaseSession(s);
                co_await std::move(releasing);
            } catch (...) {
            }
            co_return;
        }
        if (stop) co_return;
        try {
            auto sleeping = Clock::shared().sleep(std::chrono::milliseconds(50), token);
            co_await std::move(sleeping);
        } catch (const CancellationError&) {
            co_return;
        }
        if (token.isCancelled()) co_return;
    }
}

} // namespace ostrel
