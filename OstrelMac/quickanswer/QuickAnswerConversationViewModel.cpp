#include "quickanswer/QuickAnswerConversationViewModel.h"

#include "quickanswer/ConversationStore.h"

#include "foundation/Loc.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerMCPStatusReading.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAutomaticModelResolver.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/EnumText.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

using Provider = QuickAnswerProviderID;
using Catalog = QuickAnswerApprovalCatalog;

QString t(const char* key) { return Loc::shared().t(QString::fromUtf8(key)); }

std::optional<QuickAnswerConversationBinding> restoredBinding(const QStringList& aliases, Provider provider,
                                                              const UserDefaults& defaults) {
    for (const QString& alias : aliases) {
        const QString id = trimmedWhitespaceAndNewlines(alias);
        if (id.isEmpty()) continue;
        std::optional<QuickAnswerConversationBinding> binding =
            QuickAnswerConversationBindingStore::binding(id, defaults);
        if (binding && binding->providerID == provider) return binding;
    }
    return std::nullopt;
}

QuickAnswerModelMode storable(QuickAnswerModelMode mode) {
    return mode == QuickAnswerModelMode::followProviderDefault ? QuickAnswerModelMode::manual : mode;
}

} // namespace

QuickAnswerConversationViewModel::QuickAnswerConversationViewModel(QString id, QStringList aliases,
                                                                   QuickAnswerModelSelection initialSelection,
                                                                   std::optional<QuickAnswerModelMode> initialModelMode,
                                                                   UserDefaults& defaults, QObject* parent)
    : ObservableObject(parent), sessionId(this, std::move(id)), modelSelection(this, initialSelection),
      bindingDefaults(defaults) {
    for (const QString& alias : QStringList{sessionId.get()} + aliases)
        if (!alias.isEmpty() && !conversationAliases.contains(alias)) conversationAliases.append(alias);

    const Provider initialProvider = initialSelection.providerID;
    const std::optional<QuickAnswerConversationBinding> binding =
        restoredBinding(conversationAliases, initialProvider, bindingDefaults);
    const QuickAnswerApprovalMode stored = binding ? binding->approvalMode : Catalog::defaultModeFor(initialProvider);
    approvalMode.set(Catalog::resolvedMode(stored, initialProvider));
    providerSessionID.set(binding ? binding->threadID : std::nullopt);
    const std::optional<QuickAnswerModelMode> mode =
        binding && binding->modelMode ? binding->modelMode : initialModelMode;
    modelMode.set(storable(mode.value_or(QuickAnswerModelMode::automatic)));
    if (binding && binding->modelSelection) modelSelection.set(*binding->modelSelection);

    if (Catalog::catalog(provider()).mappedLegacy(stored) != approvalMode.get())
        providerNotice.set(t("provider.approval.restoredConservatively"));
}

QuickAnswerConversationViewModel::QuickAnswerConversationViewModel(QString id, QObject* parent)
    : QuickAnswerConversationViewModel(std::move(id), {}, QuickAnswerModelSelection::placeholder(), std::nullopt,
                                       UserDefaults::standard(), parent) {}

QuickAnswerConversationViewModel::~QuickAnswerConversationViewModel() = default;

// ---- Turns ----

template <class F>
void QuickAnswerConversationViewModel::updateTurn(const QString& turnID, F&& change) {
    QList<QuickAnswerConversationTurn> all = turns.get();
    for (QuickAnswerConversationTurn& turn : all) {
        if (turn.id != turnID) continue;
        change(turn);
        turns.set(std::move(all));
        return;
    }
}

QString QuickAnswerConversationViewModel::appendTurn(const QString& id, const QString& question,
                                                     std::shared_ptr<QAStreamViewModel> streamVM,
                                                     QList<QuickAnswerMaterialChip> chips,
                                                     std::optional<QuickAnswerAnswerAttribution> attribution,
                                                     bool preparesModel) {
    if (const auto old = deliverySubscriptions_.find(id); old != deliverySubscriptions_.end()) {
        QObject::disconnect(*old);
        deliverySubscriptions_.erase(old);
    }
    if (streamVM)
        deliverySubscriptions_.insert(
            id, streamVM->deliveryRecord.subscribe(this, [this](const auto&) { emit changed(); }));

    if (preparesModel && !isBackend()) {
        const auto kind = providerSessionID.get() ? DestinationReceipt::Kind::continuation
                                                  : DestinationReceipt::Kind::newConversation;
        destinationReceipt.set(DestinationReceipt{id, provider(), kind, std::nullopt});
    }

    QuickAnswerConversationTurn turn{id, question, streamVM, std::move(chips), std::move(attribution)};
    QList<QuickAnswerConversationTurn> all = turns.get();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const QuickAnswerConversationTurn& t) { return t.id == id; });
    if (it != all.end())
        *it = std::move(turn);
    else
        all.append(std::move(turn));
    turns.set(std::move(all));

    if (preparesModel) {
        pendingModelPreparationTurnID = id;
        if (streamVM)
            streamVM->preparationCanceller.set([self = QPointer(this), id] {
                if (self) self->cancelModelPreparation(id);
            });
    }
    isStreaming.set(true);
    return id;
}

void QuickAnswerConversationViewModel::setQuestion(const QString& turnID, const QString& question) {
    updateTurn(turnID, [&](QuickAnswerConversationTurn& turn) { turn.question = question; });
}

void QuickAnswerConversationViewModel::setAttribution(const QString& turnID,
                                                      std::optional<QuickAnswerAnswerAttribution> attribution) {
    updateTurn(turnID, [&](QuickAnswerConversationTurn& turn) { turn.attribution = std::move(attribution); });
}

void QuickAnswerConversationViewModel::markChipUsage(const QString& turnID, const QList<QString>& usedMaterialIDs) {
    updateTurn(turnID, [&](QuickAnswerConversationTurn& turn) {
        for (QuickAnswerMaterialChip& chip : turn.chips)
            chip.usage = usedMaterialIDs.contains(chip.id) ? ChipUsageState::used : ChipUsageState::notUsed;
    });
}

QAStreamViewModel* QuickAnswerConversationViewModel::streamViewModel(const QString& turnID) const {
    for (const QuickAnswerConversationTurn& turn : turns.get())
        if (turn.id == turnID) return turn.streamVM.get();
    return nullptr;
}

void QuickAnswerConversationViewModel::stopStreaming(const QString& turnID) {
    if (QAStreamViewModel* stream = streamViewModel(turnID)) stream->endStreaming();
    updateTurn(turnID, [](QuickAnswerConversationTurn& turn) {
        for (QuickAnswerMaterialChip& chip : turn.chips)
            if (chip.usage == ChipUsageState::pending) chip.usage = ChipUsageState::notUsed;
    });
    const QList<QuickAnswerConversationTurn>& all = turns.get();
    isStreaming.set(std::any_of(all.cbegin(), all.cend(), [](const QuickAnswerConversationTurn& turn) {
        return turn.streamVM && turn.streamVM->isStreaming.get();
    }));
}

void QuickAnswerConversationViewModel::stopStreaming() {
    QStringList ids;
    for (const QuickAnswerConversationTurn& turn : turns.get()) ids.append(turn.id);
    for (const QString& id : ids) stopStreaming(id);
    isStreaming.set(false);
}

QList<AgentHistoryEntry>
QuickAnswerConversationViewModel::history(const std::optional<QString>& excludingTurnID) const {
    QList<AgentHistoryEntry> entries;
    for (const QuickAnswerConversationTurn& turn : turns.get()) {
        if (excludingTurnID && turn.id == *excludingTurnID) continue;
        if (const QString q = trimmedWhitespaceAndNewlines(turn.question); !q.isEmpty())
            entries.append({AgentHistoryEntry::Role::user, q});
        if (!turn.streamVM) continue;
        if (const QString a = trimmedWhitespaceAndNewlines(turn.streamVM->answer.get()); !a.isEmpty())
            entries.append({AgentHistoryEntry::Role::assistant, a});
    }
    if (entries.size() > 12) entries = entries.mid(entries.size() - 12);
    return entries;
}

// ---- Model and approval mode ----

void QuickAnswerConversationViewModel::setModelMode(QuickAnswerModelMode mode) {
    modelMode.set(storable(mode));
    if (isBackend()) return;
    QuickAnswerConversationBindingStore::updateModel(modelMode.get(), conversationAliases, provider(),
                                                     modelSelection.get(), bindingDefaults);
}

void QuickAnswerConversationViewModel::applyModelSelection(const QuickAnswerModelSelection& selection) {
    if (selection == modelSelection.get() || selection.providerID != provider()) return;
    modelSelection.set(selection);
    QuickAnswerConversationBindingStore::updateModel(modelMode.get(), conversationAliases, provider(), selection,
                                                     bindingDefaults);
    providerNotice.set(std::nullopt);
    const QString conversationID = sessionId.get();
    scheduleProviderSettingsUpdate(nullptr, [selection, conversationID](auto bridge) -> QCoro::Task<void> {
        auto change = bridge->setModel(conversationID, selection);
        co_await std::move(change);
    });
    revalidateApprovalMode();
}

void QuickAnswerConversationViewModel::followProviderDefaultModel(const QString& turnID) {
    if (modelMode.get() != QuickAnswerModelMode::followProviderDefault) return;
    if (pendingModelPreparationTurnID != turnID || isBackend() || availableModels.get().isEmpty()) return;
    const std::optional<QuickAnswerModelSelection> fallback =
        QuickAnswerModelCatalog{provider(), availableModels.get()}.resolvedSelection(std::nullopt, std::nullopt);
    if (fallback && *fallback != modelSelection.get()) applyModelSelection(*fallback);
}

void QuickAnswerConversationViewModel::resolveAutomaticModel(const QString& turnID, const QString& question,
                                                             int attachmentCount, bool hasSelectedText) {
    if (modelMode.get() != QuickAnswerModelMode::automatic) return;
    if (pendingModelPreparationTurnID != turnID || isBackend() || availableModels.get().isEmpty()) return;
    using Resolver = QuickAnswerAutomaticModelResolver;
    const QuickAnswerEffortTier tier =
        Resolver::tier(Resolver::questionSignals(question, attachmentCount, hasSelectedText));
    const std::optional<QuickAnswerModelSelection> picked =
        Resolver::selection(provider(), availableModels.get(), modelSelection.get(), tier);
    if (picked && *picked != modelSelection.get()) applyModelSelection(*picked);
}

void QuickAnswerConversationViewModel::applyModelCatalog(const QList<QuickAnswerModelOption>& options,
                                                         QuickAnswerProviderID forProvider) {
    if (isBackend() || forProvider != provider()) return;
    catalogUnavailable.set(false);
    availableModels.set(options);
    hasNoCompatibleModels.set(options.isEmpty());
    const QuickAnswerModelCatalog catalog{forProvider, options};
    if (modelSelection.get().modelID.isEmpty()) {
        if (const auto fallback = catalog.resolvedSelection(std::nullopt, std::nullopt)) applyModelSelection(*fallback);
    } else if (!options.isEmpty()) {
        const std::optional<QuickAnswerModelOption> match = catalog.option(modelSelection.get().modelID);
        if (!match) {
            // The stored choice is kept: the model may come back.
            providerNotice.set(t("provider.model.fixedUnavailable"));
            return;
        }
        if (const QString requested = match->requestModelID(); requested != modelSelection.get().modelID) {
            QuickAnswerModelSelection renamed = modelSelection.get();
            renamed.modelID = requested;
            applyModelSelection(renamed);
        }
    }
    revalidateApprovalMode();
}

void QuickAnswerConversationViewModel::revalidateApprovalMode() {
    const std::optional<QuickAnswerModelOption> model = selectedModelOption();
    if (!model) return;
    const Catalog& catalog = Catalog::catalog(provider());
    const std::optional<QuickAnswerApprovalOption> option = catalog.option(approvalMode.get());
    if (option && !option->unavailabilityReason(model) && model->providerID == provider()) return;

    QString key = QStringLiteral("provider.approval.unsupportedModel");
    if (option && option->unavailabilityKey)
        key = *option->unavailabilityKey;
    else if (option && option->requiresModelAutoSupport && model->supportsAutoMode != true &&
             option->unsupportedModelKey)
        key = *option->unsupportedModelKey;
    const QuickAnswerApprovalMode conservative = catalog.conservativeMode;
    applyApprovalMode(conservative);
    providerNotice.set(Loc::shared().t(key));
    const QString conversationID = sessionId.get();
    scheduleProviderSettingsUpdate(
        [self = QPointer(this)](std::exception_ptr) {
            if (!self) return;
            if (const auto bridge = QuickAnswerProviderBridges::sharedBridge(self->provider()))
                bridge->forgetConversation(self->sessionId.get());
            self->providerNotice.set(t("provider.approval.changeFailed"));
        },
        [conservative, conversationID](auto bridge) -> QCoro::Task<void> {
            auto change = bridge->setApprovalMode(conversationID, conservative);
            co_await std::move(change);
        });
}

void QuickAnswerConversationViewModel::applyApprovalMode(const QuickAnswerApprovalMode& mode) {
    approvalMode.set(mode);
    if (isBackend()) return;
    QuickAnswerConversationBindingStore::updateApprovalMode(mode, conversationAliases, provider(), bindingDefaults);
}

void QuickAnswerConversationViewModel::scheduleProviderSettingsUpdate(FailureHandler onFailure,
                                                                      BridgeOperation operation) {
    std::shared_ptr<QuickAnswerProviderBridging> bridge = QuickAnswerProviderBridges::sharedBridge(provider());
    if (!bridge) return;
    const std::optional<TaskHandle<void>> previous = providerSettingsUpdateTask;
    const CancellationToken chain = settingsChainToken_;
    providerSettingsUpdateTask =
        spawn([previous, chain, bridge = std::move(bridge), operation = std::move(operation),
               onFailure = std::move(onFailure), self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
            if (previous) {
                try {
                    auto wait = previous->value();
                    co_await std::move(wait);
                } catch (...) {
                    // Its failure was its own.
                }
            }
            // The provider may have changed while this link waited: then it belongs to no one.
            const auto cancelled = [&] { return token.isCancelled() || chain.isCancelled() || !self; };
            if (cancelled()) co_return;
            std::exception_ptr failure;
            try {
                auto run = operation(bridge);
                co_await std::move(run);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && onFailure && !cancelled()) onFailure(failure);
        });
}

void QuickAnswerConversationViewModel::handleApprovalChangeFailure(std::exception_ptr error,
                                                                   const QuickAnswerApprovalMode& requestedMode) {
    if (approvalMode.get() != requestedMode) return; // the user chose again meanwhile
    if (const auto bridge = QuickAnswerProviderBridges::sharedBridge(provider()))
        bridge->forgetConversation(sessionId.get());
    applyApprovalMode(Catalog::catalog(provider()).conservativeMode);
    QString notice = t("provider.approval.changeFailed");
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerProviderErrorDescribing& described) {
        notice = described.localizedDescription();
    } catch (...) {
    }
    providerNotice.set(notice);
}

void QuickAnswerConversationViewModel::cancelModelPreparation(const QString& turnID) {
    if (turnID.isEmpty()) return;
    cancelledPreparationTurnIDs.insert(turnID);
    if (pendingModelPreparationTurnID == turnID) pendingModelPreparationTurnID.reset();
    QAStreamViewModel* stream = streamViewModel(turnID);
    if (!stream || !stream->preparationCanceller.get()) return;
    stream->complete(t("qa.progress.stopped"));
    stopStreaming(turnID);
    if (cancelRunningTurn) {
        cancelRunningTurn(turnID);
        return;
    }
    const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().session(sessionId.get());
    if (!session || session->viewModel.get() != this) return;
    if (const auto handle = session->turns.value(turnID)) handle->cancel(false);
}

void QuickAnswerConversationViewModel::syncProviderState(const QString& sessionID,
                                                         const std::optional<QString>& turnID) {
    const QString trimmed = trimmedWhitespaceAndNewlines(sessionID);
    if (trimmed.isEmpty() || isBackend()) return;
    if (turnID && destinationReceipt.get() && destinationReceipt.get()->turnID != *turnID) return;
    providerSessionID.set(trimmed);
}

void QuickAnswerConversationViewModel::cancelStreamingTurns() {
    QStringList ids;
    for (const QuickAnswerConversationTurn& turn : turns.get())
        if (turn.streamVM && turn.streamVM->preparationCanceller.get()) ids.append(turn.id);
    if (pendingModelPreparationTurnID && !ids.contains(*pendingModelPreparationTurnID))
        ids.append(*pendingModelPreparationTurnID);
    for (const QString& id : ids) cancelTurn(id);
}

// ---- Provider controls ----

QString QuickAnswerConversationViewModel::destinationTitle() const {
    if (preferredDestinationTitle.get()) return *preferredDestinationTitle.get();
    for (const QuickAnswerConversationTurn& turn : turns.get())
        if (const QString q = trimmedWhitespaceAndNewlines(turn.question); !q.isEmpty()) return q;
    return t("provider.destination.created");
}

void QuickAnswerConversationViewModel::setPreferredDestinationTitle(const QString& title) {
    preferredDestinationTitle.set(trimmedNonEmpty(title));
}

QString QuickAnswerConversationViewModel::destinationStatusKey() const {
    const QList<QuickAnswerConversationTurn>& all = turns.get();
    if (!all.isEmpty() && all.last().streamVM && all.last().streamVM->deliveryRecord.get()) {
        const QuickAnswerDeliveryRecord& record = *all.last().streamVM->deliveryRecord.get();
        if (!record.acceptedAt) return QStringLiteral("qa.delivery.") + toString(record.stage);
        const bool existing =
            !trimmedWhitespaceAndNewlines(record.destination.existingSessionID.value_or(QString())).isEmpty();
        return existing ? QStringLiteral("provider.destination.continued")
                        : QStringLiteral("provider.destination.created");
    }
    const std::optional<DestinationReceipt>& receipt = destinationReceipt.get();
    if (receipt && !receipt->providerSessionID) {
        if (cancelledPreparationTurnIDs.contains(receipt->turnID))
            return QStringLiteral("provider.destination.notSent");
        const QAStreamViewModel* stream = streamViewModel(receipt->turnID);
        if (!stream || stream->isStreaming.get()) return QStringLiteral("provider.destination.connecting");
        return QStringLiteral("provider.destination.notSent");
    }
    if (!providerSessionID.get()) return QStringLiteral("provider.destination.connecting");
    if (!receipt) return QStringLiteral("provider.destination.existing");
    return receipt->kind == DestinationReceipt::Kind::continuation ? QStringLiteral("provider.destination.continued")
                                                                   : QStringLiteral("provider.destination.created");
}

void QuickAnswerConversationViewModel::saveBinding(const QString& threadID,
                                                   const std::optional<QString>& workspacePath) {
    QuickAnswerConversationBindingStore::record(threadID, conversationAliases, approvalMode.get(), provider(),
                                                modelMode.get(), modelSelection.get(), workspacePath, bindingDefaults);
}

void QuickAnswerConversationViewModel::recordProviderSession(const QString& threadID,
                                                             const std::optional<QString>& turnID) {
    if (turnID) {
        const std::optional<DestinationReceipt>& receipt = destinationReceipt.get();
        if (!receipt || receipt->turnID != *turnID || cancelledPreparationTurnIDs.contains(*turnID)) return;
    }
    const QString thread = trimmedWhitespaceAndNewlines(threadID);
    if (thread.isEmpty() || isBackend()) return;
    providerSessionID.set(thread);
    if (std::optional<DestinationReceipt> receipt = destinationReceipt.get();
        receipt && receipt->providerID == provider()) {
        receipt->providerSessionID = thread;
        destinationReceipt.set(receipt);
    }
    saveBinding(thread, std::nullopt);
    refreshMCPStatus();
}

void QuickAnswerConversationViewModel::addConversationAlias(const QString& conversationID) {
    const QString id = trimmedWhitespaceAndNewlines(conversationID);
    if (id.isEmpty() || conversationAliases.contains(id)) return;
    conversationAliases.append(id);
    if (isBackend()) return;
    if (const std::optional<QString>& thread = providerSessionID.get()) {
        saveBinding(*thread, std::nullopt);
        return;
    }
    QuickAnswerConversationBindingStore::updateModel(modelMode.get(), conversationAliases, provider(),
                                                     modelSelection.get(), bindingDefaults);
    QuickAnswerConversationBindingStore::updateApprovalMode(approvalMode.get(), conversationAliases, provider(),
                                                            bindingDefaults);
}

bool QuickAnswerConversationViewModel::switchProvider(const QuickAnswerModelSelection& selection,
                                                      QuickAnswerModelMode mode) {
    if (!turns.get().isEmpty() || isStreaming.get()) return false;
    if (selection.providerID == provider()) return true;
    if (providerSettingsUpdateTask) providerSettingsUpdateTask->cancel();
    providerSettingsUpdateTask.reset();
    // Links still waiting for their predecessor must not reach the old provider's bridge either.
    settingsChainToken_.cancel();
    settingsChainToken_ = CancellationToken();
    cancelMCPStatusTask();
    mcpStatus.set(QuickAnswerMCPStatus::unknown());
    modelSelection.set(selection);
    availableModels.set({});
    hasNoCompatibleModels.set(false);
    catalogUnavailable.set(false);
    providerSessionID.set(std::nullopt);
    providerNotice.set(std::nullopt);
    setModelMode(mode);
    approvalMode.set(Catalog::resolvedMode(Catalog::defaultModeFor(selection.providerID), selection.providerID));
    return true;
}

void QuickAnswerConversationViewModel::adoptExternalSession(QuickAnswerProviderID sessionProvider, bool resumable,
                                                            const QString& sessionID, const QString& title,
                                                            const std::optional<QString>& workingDirectory) {
    if (sessionProvider != provider() || !resumable) return;
    setPreferredDestinationTitle(title);
    recordProviderSession(sessionID, std::nullopt);
    const QString thread = trimmedWhitespaceAndNewlines(sessionID);
    if (!thread.isEmpty()) saveBinding(thread, workingDirectory);
}

void QuickAnswerConversationViewModel::adopt(const QuickAnswerExternalSession& session) {
    const bool usable = session.availability == QuickAnswerDestinationAvailability::liveIdle ||
                        session.availability == QuickAnswerDestinationAvailability::resumable;
    adoptExternalSession(session.provider(), usable, session.sessionID, session.title,
                         session.cwd.isEmpty() ? std::nullopt : std::optional(session.cwd));
}

void QuickAnswerConversationViewModel::cancelPendingPreparations() {
    QSet<QString> ids;
    for (const QuickAnswerConversationTurn& turn : turns.get())
        if (turn.streamVM && turn.streamVM->preparationCanceller.get()) ids.insert(turn.id);
    if (pendingModelPreparationTurnID) ids.insert(*pendingModelPreparationTurnID);
    for (const QString& id : ids) cancelModelPreparation(id);
}

QCoro::Task<QuickAnswerModelSelection> QuickAnswerConversationViewModel::prepareModel(QString turnID, QString question,
                                                                                      int attachmentCount,
                                                                                      bool hasSelectedText) {
    if (isBackend() || pendingModelPreparationTurnID != turnID) co_return modelSelection.get();
    QPointer self(this);
    auto load = loadModelCatalog();
    co_await std::move(load);
    if (!self) co_return QuickAnswerModelSelection::placeholder();
    if (pendingModelPreparationTurnID == turnID) {
        if (modelMode.get() == QuickAnswerModelMode::automatic)
            resolveAutomaticModel(turnID, question, attachmentCount, hasSelectedText);
        else if (modelMode.get() == QuickAnswerModelMode::followProviderDefault)
            followProviderDefaultModel(turnID);
        pendingModelPreparationTurnID.reset();
    }
    co_return modelSelection.get();
}

QCoro::Task<void> QuickAnswerConversationViewModel::loadModelCatalog() {
    if (isBackend() || !availableModels.get().isEmpty() || hasNoCompatibleModels.get()) co_return;
    const Provider started = provider();
    QPointer self(this);
    std::optional<QList<QuickAnswerModelOption>> result;
    if (catalogLoader) {
        try {
            auto load = catalogLoader();
            result = co_await std::move(load);
        } catch (...) {
            result.reset();
        }
    } else if (const auto bridge = QuickAnswerProviderBridges::sharedBridge(started)) {
        try {
            auto load = bridge->modelOptions();
            result = co_await std::move(load);
        } catch (...) {
            result.reset(); // shown as "could not read the list", not as the error
        }
    } else {
        catalogUnavailable.set(true);
        providerNotice.set(t("provider.model.catalogUnavailable"));
        co_return;
    }
    if (!self || self->provider() != started) co_return;
    if (result) {
        catalogUnavailable.set(false);
        applyModelCatalog(QuickAnswerModelCatalog::usable(*result, started).options, started);
    } else {
        catalogUnavailable.set(true);
        providerNotice.set(t("provider.model.catalogUnavailable"));
    }
}

QCoro::Task<void> QuickAnswerConversationViewModel::retryModelCatalog() {
    catalogUnavailable.set(false);
    providerNotice.set(std::nullopt);
    auto load = loadModelCatalog();
    co_await std::move(load);
}

void QuickAnswerConversationViewModel::prefetchModelCatalog() {
    if (modelMode.get() != QuickAnswerModelMode::automatic || !availableModels.get().isEmpty() ||
        hasNoCompatibleModels.get() || isBackend())
        return;
    spawn([self = QPointer(this)]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto load = self->loadModelCatalog();
        co_await std::move(load);
    });
}

std::optional<QuickAnswerModelOption> QuickAnswerConversationViewModel::selectedModelOption() const {
    const QString& wanted = modelSelection.get().modelID;
    for (const QuickAnswerModelOption& option : availableModels.get()) {
        QString key = option.id;
        const QString resolved = trimmedWhitespaceAndNewlines(option.resolvedModelID);
        if (option.providerID == Provider::claudeCode && !resolved.isEmpty()) {
            key = resolved;
            // "name[variant]" keeps its variant when the resolved id lacks one.
            if (const qsizetype bracket = option.id.indexOf(u'['); !key.contains(u'[') && bracket >= 0)
                key += option.id.mid(bracket);
        }
        if (key == wanted) return option;
    }
    for (const QuickAnswerModelOption& option : availableModels.get())
        if (option.id == wanted) return option;
    return std::nullopt;
}

void QuickAnswerConversationViewModel::selectApprovalMode(const QuickAnswerApprovalMode& requested) {
    const QuickAnswerApprovalMode mode = Catalog::catalog(provider()).mappedLegacy(requested);
    if (mode == approvalMode.get()) return;
    if (!Catalog::isSelectable(mode, provider(), selectedModelOption())) return;
    providerNotice.set(std::nullopt);
    applyApprovalMode(mode);
    const QString conversationID = sessionId.get();
    scheduleProviderSettingsUpdate(
        [self = QPointer(this), mode](std::exception_ptr error) {
            if (self) self->handleApprovalChangeFailure(error, mode);
        },
        [mode, conversationID](auto bridge) -> QCoro::Task<void> {
            auto change = bridge->setApprovalMode(conversationID, mode);
            co_await std::move(change);
        });
}

void QuickAnswerConversationViewModel::resolveApproval(const QString& turnID, const QuickAnswerApprovalRequest& request,
                                                       QuickAnswerApprovalDecision decision) {
    if (const auto bridge = QuickAnswerProviderBridges::sharedBridge(provider()))
        bridge->resolveApproval(request.id, decision);
    if (QAStreamViewModel* stream = streamViewModel(turnID)) stream->resolveApproval(request.id);
}

void QuickAnswerConversationViewModel::cancelMCPStatusTask() {
    ++mcpStatusGeneration;
    if (mcpStatusTask) mcpStatusTask->cancel();
    mcpStatusTask.reset();
}

void QuickAnswerConversationViewModel::refreshMCPStatus() {
    cancelMCPStatusTask();
    if (provider() != Provider::claudeCode || !providerSessionID.get()) {
        mcpStatus.set(QuickAnswerMCPStatus::unknown());
        return;
    }
    const std::uint64_t generation = mcpStatusGeneration;
    const QString expectedThread = *providerSessionID.get();
    const MCPStatusLoader loader = mcpStatusLoader;
    const QString conversationID = sessionId.get();
    mcpStatus.set(QuickAnswerMCPStatus::loading());
    mcpStatusTask = spawn([self = QPointer(this), generation, expectedThread, loader,
                           conversationID](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        QuickAnswerMCPStatus status = QuickAnswerMCPStatus::unknown();
        try {
            const QString enabledKey = QStringLiteral("quickAnswer.providers.claudeCode.enabled");
            const UserDefaults& defaults = UserDefaults::standard();
            if (loader) {
                auto load = loader(conversationID);
                status = co_await std::move(load);
            } else if (defaults.object(enabledKey) && !defaults.boolForKey(enabledKey)) {
                status = QuickAnswerMCPStatus::unknown();
            } else if (auto* reader = dynamic_cast<QuickAnswerMCPStatusReading*>(
                           QuickAnswerProviderBridges::sharedBridge(Provider::claudeCode).get())) {
                // The bridge is process-wide and outlives this wait.
                auto load = reader->mcpStatus(conversationID);
                status = co_await std::move(load);
            }
        } catch (...) {
            status = QuickAnswerMCPStatus::unavailable();
        }
        if (!self || token.isCancelled() || self->mcpStatusGeneration != generation ||
            self->provider() != Provider::claudeCode || self->providerSessionID.get() != expectedThread)
            co_return;
        self->mcpStatus.set(status);
    });
}

bool QuickAnswerConversationViewModel::canContinueInProvider() const {
    return provider() == Provider::codex && providerSessionID.get().has_value();
}

QCoro::Task<std::optional<QuickAnswerHandoffTarget>> QuickAnswerConversationViewModel::handoffTarget() {
    if (provider() != Provider::codex && provider() != Provider::claudeCode) co_return std::nullopt;
    if (!providerSessionID.get()) co_return std::nullopt;
    const std::shared_ptr<QuickAnswerProviderBridging> bridge = QuickAnswerProviderBridges::sharedBridge(provider());
    if (!bridge) co_return std::nullopt;
    const QString thread = *providerSessionID.get();
    QPointer self(this);
    if (const std::optional<TaskHandle<void>> pending = providerSettingsUpdateTask) {
        try {
            auto wait = pending->value();
            co_await std::move(wait);
        } catch (...) {
            // A failed update has already been reported.
        }
    }
    if (!self) co_return std::nullopt;
    auto ask = bridge->handoffTarget(sessionId.get(), thread, modelSelection.get(), approvalMode.get());
    std::optional<QuickAnswerHandoffTarget> target = co_await std::move(ask);
    co_return target;
}

} // namespace ostrel
