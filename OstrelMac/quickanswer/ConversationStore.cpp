#include "quickanswer/ConversationStore.h"

#include "backend/BackendManager.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isBlank(const QString& text) { return trimmedWhitespaceAndNewlines(text).isEmpty(); }

QString describe(QAConversationError::Kind kind) {
    switch (kind) {
    case QAConversationError::Kind::invalidSessionID:
        return QStringLiteral("The conversation id is not valid.");
    case QAConversationError::Kind::invalidTurnID:
        return QStringLiteral("The turn id is blank.");
    case QAConversationError::Kind::sessionClosed:
        return QStringLiteral("The conversation is closed.");
    case QAConversationError::Kind::turnInFlight:
        return QStringLiteral("Another turn of the conversation is running.");
    }
    return {};
}

// The conversation model of a new session: the preferred agent provider's stored model and
// mode, else the backend with the automatic mode.
std::shared_ptr<QuickAnswerConversationViewModel> makeViewModel(const QString& id, const QString& groupId) {
    UserDefaults& defaults = UserDefaults::standard();
    QuickAnswerModelSelection selection = QuickAnswerModelSelection::placeholder();
    QuickAnswerModelMode mode = QuickAnswerModelMode::automatic;
    if (const auto provider = QuickAnswerProviderChoice::preferredAgentProvider(defaults)) {
        if (const auto stored = QuickAnswerModelSelection::load(*provider, defaults)) {
            selection = *stored;
            mode = QuickAnswerModelModes::load(*provider, defaults);
        } else {
            selection.providerID = *provider;
            selection.modelDisplayName = displayName(*provider);
        }
    }
    return std::make_shared<QuickAnswerConversationViewModel>(id, QStringList{groupId}, std::move(selection), mode,
                                                              defaults);
}

} // namespace

QAConversationError::QAConversationError(Kind k) : Error(describe(k)), kind(k) {}

// ---- History and ledger ----

QList<QAAttentionHistoryMessage> ConversationHistory::providerMessages() const {
    QList<QAAttentionHistoryMessage> messages;
    for (const Entry& entry : entries) {
        messages.append({QStringLiteral("user"), entry.question});
        if (!entry.answer.isEmpty()) messages.append({QStringLiteral("assistant"), entry.answer});
    }
    if (messages.size() > lastMessages) messages = messages.mid(messages.size() - lastMessages);
    return messages;
}

void ConversationHistory::replace(const QList<QAAttentionHistoryMessage>& messages) {
    entries.clear();
    std::optional<QString> pending;
    for (const QAAttentionHistoryMessage& message : messages) {
        if (message.role == QLatin1String("user")) {
            if (pending) entries.append({newUuidUpper(), *pending, QString()});
            pending = message.content;
        } else if (pending) {
            entries.append({newUuidUpper(), *pending, message.content});
            pending.reset();
        }
    }
    if (pending) entries.append({newUuidUpper(), *pending, QString()});
    trimToPolicy();
}

void ConversationHistory::upsert(const QString& turnID, const QString& question, const QString& answer) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.turnID == turnID; });
    if (it != entries.end()) {
        it->question = question;
        it->answer = answer;
    } else {
        entries.append({turnID, question, answer});
    }
    trimToPolicy();
}

void ConversationHistory::trimToPolicy() {
    const qsizetype keep = std::max(lastMessages / 2, 0);
    if (entries.size() > keep) entries = entries.mid(entries.size() - keep);
}

void SessionMaterialLedger::record(const QString& id) {
    if (activeDLMaterialIdSet.contains(id)) return;
    activeDLMaterialIdSet.insert(id);
    activeDLMaterialIds.append(id);
}

QList<QString> SessionMaterialLedger::merged(const QList<QString>& ids) const {
    QList<QString> out = activeDLMaterialIds;
    QSet<QString> seen = activeDLMaterialIdSet;
    for (const QString& id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    return out;
}

// ---- Store ----

ConversationStore& ConversationStore::shared() {
    assertMainThread();
    return ServiceRegistry::instance().resolve<ConversationStore>();
}

// Ids come from peers and stored records: surrounding white space and line breaks are no part of them.
std::shared_ptr<QAConversationSession> ConversationStore::activeSession(const QString& id) const {
    const QString trimmed = trimmedWhitespaceAndNewlines(id);
    if (trimmed.isEmpty() || !active || active->id != trimmed) return nullptr;
    return active;
}

std::shared_ptr<QAConversationSession> ConversationStore::session(const QString& id) const {
    const QString trimmed = trimmedWhitespaceAndNewlines(id);
    if (trimmed.isEmpty()) return nullptr;
    if (active && active->id == trimmed) return active;
    return draining.value(trimmed);
}

std::shared_ptr<QAConversationSession> ConversationStore::openSession() {
    assertMainThread();
    if (!active) active = std::make_shared<QAConversationSession>(newUuidUpper(), newUuidUpper());
    return active;
}

void ConversationStore::closeSession(const QString& id, std::optional<bool> detach, bool notifySessionEnd) {
    assertMainThread();
    if (isBlank(id) || !active || active->id != id) return;
    const std::shared_ptr<QAConversationSession> closing = std::exchange(active, nullptr);
    if (closing->state == QAConversationSession::State::open) closing->state = QAConversationSession::State::closing;
    const bool detaching = detach.value_or(!isQACloseCancelsStreamEnabled());
    if (!detaching) closing->viewModel->cancelStreamingTurns();

    const std::shared_ptr<QATurnHandle> running = closing->firstTurnInFlight();
    if (!running) {
        finalizeClose(closing, notifySessionEnd);
        return;
    }
    draining.insert(closing->id, closing);
    // The store outlives every session; the session is held weakly so a closure it keeps
    // never keeps it alive.
    std::weak_ptr<QAConversationSession> weak = closing;
    closing->onDrained = [this, weak, notifySessionEnd] {
        if (const auto session = weak.lock()) finalizeClose(session, notifySessionEnd);
    };
    running->cancel(detaching);
}

void ConversationStore::finalizeClose(const std::shared_ptr<QAConversationSession>& session, bool notifySessionEnd) {
    if (session->state == QAConversationSession::State::closed) return;
    session->state = QAConversationSession::State::closed;
    session->turns.clear();
    session->viewModel->isStreaming.set(false);
    draining.remove(session->id);
    if (!notifySessionEnd || session->didNotifySessionEnd) return;
    session->didNotifySessionEnd = true;
    if (endBackendSession) {
        endBackendSession(session->id);
        return;
    }
    spawn([id = session->id](CancellationToken) -> QCoro::Task<void> {
        auto end = BackendManager::shared().endDictalineSession(id);
        co_await std::move(end);
    });
}

// ---- Session ----

QAConversationSession::QAConversationSession(QString sessionID, QString group)
    : QAConversationSession(sessionID, group, makeViewModel(sessionID, group)) {}

QAConversationSession::QAConversationSession(QString sessionID, QString group,
                                             std::shared_ptr<QuickAnswerConversationViewModel> model)
    : id(std::move(sessionID)), groupId(std::move(group)), viewModel(std::move(model)) {
    viewModel->addConversationAlias(groupId);
}

bool QAConversationSession::hasTurnInFlight() const { return firstTurnInFlight() != nullptr; }

std::shared_ptr<QATurnHandle> QAConversationSession::firstTurnInFlight() const {
    for (const auto& handle : turns)
        if (handle->isInFlight()) return handle;
    return nullptr;
}

std::shared_ptr<QATurnHandle> QAConversationSession::beginTurn(const QString& turnID, QATurnHandle::Kind kind) {
    assertMainThread();
    if (isBlank(turnID)) throw QAConversationError(QAConversationError::Kind::invalidTurnID);
    if (state != State::open) throw QAConversationError(QAConversationError::Kind::sessionClosed);
    if (hasTurnInFlight()) throw QAConversationError(QAConversationError::Kind::turnInFlight);
    auto handle = std::make_shared<QATurnHandle>(turnID, kind, shared_from_this());
    turns.insert(turnID, handle);
    viewModel->isStreaming.set(hasTurnInFlight());
    return handle;
}

void QAConversationSession::settle() {
    viewModel->isStreaming.set(hasTurnInFlight());
    if (state != State::closing || hasTurnInFlight()) return;
    // Taken out first: it runs once, even when finalising settles again.
    if (auto drained = std::exchange(onDrained, nullptr)) drained();
}

void QAConversationSession::recordFinishedTurn(const QATurnRecord& record) {
    if (const auto shown = viewModel->streamViewModel(record.turnID)) {
        shown->complete(record.answer);
        viewModel->setQuestion(record.turnID, record.question);
    } else {
        auto stream = std::make_shared<QAStreamViewModel>();
        stream->complete(record.answer);
        viewModel->appendTurn(record.turnID, record.question, stream, record.chips, std::nullopt, false);
    }
    history.upsert(record.turnID, record.question, record.answer);
}

std::optional<ZoteroLaneIdentity>
QAConversationSession::resolvePrimaryDocumentIdentity(const std::optional<ZoteroLaneIdentity>& candidate,
                                                      const std::optional<ZoteroLaneIdentity>& fallback) {
    if (primaryDocumentIdentity) return primaryDocumentIdentity;
    const std::optional<ZoteroLaneIdentity> chosen = candidate ? candidate : fallback;
    if (chosen) primaryDocumentIdentity = chosen;
    return chosen;
}

// ---- Turn handle ----

QATurnHandle::QATurnHandle(QString id, Kind k, const std::shared_ptr<QAConversationSession>& owner)
    : turnID(std::move(id)), sessionID(owner ? owner->id : QString()), groupID(owner ? owner->groupId : QString()),
      kind(k), session(owner) {}

void QATurnHandle::freezeCapture(const QList<QString>& turnIDs, const QDateTime& at) {
    capture->dlCurrentTurnIds = turnIDs;
    capture->frozenAt = at;
}

std::shared_ptr<QAConversationSession> QATurnHandle::activeSession() const {
    const auto owner = session.lock();
    if (!owner || !isInFlight() || owner->state != QAConversationSession::State::open) return nullptr;
    if (ConversationStore::shared().activeSession(sessionID) != owner) return nullptr;
    if (owner->turns.value(turnID).get() != this) return nullptr;
    return owner;
}

std::shared_ptr<QAConversationSession> QATurnHandle::owningSession() const {
    const auto owner = session.lock();
    if (!owner || !isInFlight() || owner->state == QAConversationSession::State::closed) return nullptr;
    if (ConversationStore::shared().session(sessionID) != owner) return nullptr;
    if (owner->turns.value(turnID).get() != this) return nullptr;
    return owner;
}

void QATurnHandle::finish(const QATurnRecord& record) {
    assertMainThread();
    const auto owner = owningSession();
    if (!owner) return;
    // Held for the call: settling may finalise the session, which lets go of its handles.
    const auto keep = weak_from_this().lock();
    phase = Phase::finished;
    owner->recordFinishedTurn(record);
    owner->settle();
}

void QATurnHandle::fail() {
    assertMainThread();
    const auto owner = owningSession();
    if (!owner) return;
    const auto keep = weak_from_this().lock();
    phase = Phase::failed;
    owner->settle();
}

void QATurnHandle::cancel(bool detach) {
    assertMainThread();
    if (!isInFlight()) return;
    cancelPolicy = detach ? ConversationStore::CancelPolicy::detach : ConversationStore::CancelPolicy::cancel;
    if (detach) return;
    phase = Phase::cancelled;
    if (streamTask) streamTask->cancel();
    // Held for the call: settling may finalise the session, which lets go of its handles.
    const auto keep = weak_from_this().lock();
    if (const auto owner = session.lock()) owner->settle();
}

} // namespace ostrel
