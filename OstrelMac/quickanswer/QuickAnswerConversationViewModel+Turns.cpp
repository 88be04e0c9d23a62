// The conversation model's turns as the conversation store drives them: aliases, the turn's
// stream model and question, and the stop of turns that still prepare their answer.

#include "quickanswer/QuickAnswerConversationViewModel.h"

#include "foundation/Loc.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "runtime/Text.h"

namespace ostrel {

QuickAnswerConversationViewModel::QuickAnswerConversationViewModel(QString id, const QList<QString>& aliases,
                                                                   QuickAnswerModelSelection selection,
                                                                   QuickAnswerModelMode mode, UserDefaults* defaults,
                                                                   QObject* parent)
    : QuickAnswerConversationViewModel(std::move(id), parent) {
    for (const QString& alias : aliases)
        if (!alias.isEmpty() && !conversationAliases.contains(alias)) conversationAliases.append(alias);
    modelSelection.set(std::move(selection));
    modelMode.set(mode == QuickAnswerModelMode::followProviderDefault ? QuickAnswerModelMode::manual : mode);
    bindingDefaults = defaults;
}

void QuickAnswerConversationViewModel::addConversationAlias(const QString& alias) {
    const QString trimmed = trimmedWhitespaceAndNewlines(alias);
    if (trimmed.isEmpty() || conversationAliases.contains(trimmed)) return;
    conversationAliases.append(trimmed);
}

std::shared_ptr<QAStreamViewModel> QuickAnswerConversationViewModel::streamViewModel(const QString& turnID) const {
    const QList<QuickAnswerConversationTurn>& all = turns.get();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (it->id == turnID) return it->streamVM;
    return nullptr;
}

void QuickAnswerConversationViewModel::setQuestion(const QString& turnID, const QString& question) {
    QList<QuickAnswerConversationTurn> all = turns.get();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->id == turnID) {
            it->question = question;
            turns.set(std::move(all));
            return;
        }
}

void QuickAnswerConversationViewModel::cancelStreamingTurns() {
    QList<QString> ids;
    for (const QuickAnswerConversationTurn& turn : turns.get())
        if (turn.streamVM && turn.streamVM->preparationCanceller) ids.append(turn.id);
    if (pendingModelPreparationTurnID && !ids.contains(*pendingModelPreparationTurnID))
        ids.append(*pendingModelPreparationTurnID);
    for (const QString& id : ids) cancelTurn(id);
}

void QuickAnswerConversationViewModel::cancelTurn(const QString& turnID) {
    if (trimmedWhitespaceAndNewlines(turnID).isEmpty()) return;
    cancelledPreparationTurnIDs.insert(turnID);
    if (pendingModelPreparationTurnID == turnID) pendingModelPreparationTurnID.reset();
    const std::shared_ptr<QAStreamViewModel> stream = streamViewModel(turnID);
    if (!stream || !stream->preparationCanceller) return;
    stream->complete(Loc::shared().t(QStringLiteral("qa.progress.stopped")));
    const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().session(sessionId.get());
    if (!session || session->viewModel.get() != this) return;
    if (const auto handle = session->turns.value(turnID)) handle->cancel(false);
}

} // namespace ostrel
