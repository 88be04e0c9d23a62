#pragma once
// The observable model of one multi-turn Quick Answer conversation: its turns (each with the
// answer's stream model), the provider, model and approval mode it uses, the provider's thread
// and its stored binding, a provider notice, the MCP status of a Claude Code session, and where
// the newest question went. Main thread only.
//
// Asynchronous work is kept harmless when it ends late: the MCP status carries a generation, the
// model catalog is dropped when the provider changed meanwhile, results for a turn whose model
// preparation was cancelled are ignored, and every task holds the model weakly. Provider-settings
// calls form a chain, each waiting for the one before; a link cancelled meanwhile (the provider
// was switched) sends nothing and reports nothing.

#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerMCPStatus.h"
#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;
class QAStreamViewModel;
class UserDefaults;
struct HistoryItem;

struct QuickAnswerConversationTurn {
    QString id;
    QString question; // as shown, editable
    std::shared_ptr<QAStreamViewModel> streamVM;
    QList<QuickAnswerMaterialChip> chips;
    std::optional<QuickAnswerAnswerAttribution> attribution;

    friend bool operator==(const QuickAnswerConversationTurn&, const QuickAnswerConversationTurn&) = default;
};

class QuickAnswerConversationViewModel : public ObservableObject {
    Q_OBJECT
public:
    struct DestinationReceipt {
        enum class Kind { newConversation, continuation };
        QString turnID;
        QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
        Kind kind = Kind::newConversation;
        std::optional<QString> providerSessionID;

        friend bool operator==(const DestinationReceipt&, const DestinationReceipt&) = default;
    };

    using BridgeOperation = std::function<QCoro::Task<void>(std::shared_ptr<QuickAnswerProviderBridging>)>;
    using FailureHandler = std::function<void(std::exception_ptr)>;
    using CatalogLoader = std::function<QCoro::Task<std::optional<QList<QuickAnswerModelOption>>>()>;
    using MCPStatusLoader = std::function<QCoro::Task<QuickAnswerMCPStatus>(QString conversationID)>;

    // Restores the provider binding stored under the first of the ids (the session id, then the
    // aliases) that belongs to the initial selection's provider.
    QuickAnswerConversationViewModel(QString sessionId, QStringList aliases, QuickAnswerModelSelection initialSelection,
                                     std::optional<QuickAnswerModelMode> initialModelMode,
                                     UserDefaults& bindingDefaults, QObject* parent = nullptr);
    // A conversation of the backend, bound in the standard defaults.
    explicit QuickAnswerConversationViewModel(QString sessionId, QObject* parent = nullptr);
    ~QuickAnswerConversationViewModel() override;

    // Rebuilds a conversation from its stored items (any order; only Quick Answer items count):
    // one finished turn per item, oldest first, with its answer, delivery state and chips (images
    // read from `historyStore` when given). None without an item holding an envelope or a
    // delivery record. A provider session found in the newest record is stored as the
    // conversation's binding, so the conversation continues in that session.
    static std::shared_ptr<QuickAnswerConversationViewModel> restore(const QList<HistoryItem>& items,
                                                                     const HistoryStore* historyStore);

    // The conversation's id; never changes.
    Published<QString> sessionId;
    // Every id the conversation answers to, `sessionId` first, no repeats.
    QStringList conversationAliases;

    Published<QList<QuickAnswerConversationTurn>> turns{this};
    Published<bool> isStreaming{this, false};
    Published<std::optional<DestinationReceipt>> destinationReceipt{this};
    Published<std::optional<QString>> preferredDestinationTitle{this};
    Published<QuickAnswerModelSelection> modelSelection{this};
    Published<QList<QuickAnswerModelOption>> availableModels{this};
    Published<bool> hasNoCompatibleModels{this, false};
    Published<bool> catalogUnavailable{this, false};
    Published<QuickAnswerApprovalMode> approvalMode{this};
    Published<std::optional<QString>> providerSessionID{this};
    // Already localised.
    Published<std::optional<QString>> providerNotice{this};
    Published<QuickAnswerModelMode> modelMode{this, QuickAnswerModelMode::automatic};
    Published<QuickAnswerMCPStatus> mcpStatus{this};

    // Ask the last question again, as it was or edited; an edit names its turn, and an action
    // installed for another turn does nothing.
    std::function<void()> reaskAction;
    std::function<void(const QString& turnID, const QString& question)> reaskEditedQuestionAction;

    // Replace the provider bridge as the source of the model list and of the MCP status.
    CatalogLoader catalogLoader;
    MCPStatusLoader mcpStatusLoader;
    // Cancels the running turn of that id; by default its handle in the conversation store's
    // session of this model (without detaching it).
    std::function<void(const QString& turnID)> cancelRunningTurn;

    UserDefaults& bindingDefaults;
    std::optional<QString> pendingModelPreparationTurnID;
    // Only grows: late provider results for these turns are ignored.
    QSet<QString> cancelledPreparationTurnIDs;
    std::optional<TaskHandle<void>> providerSettingsUpdateTask;
    std::optional<TaskHandle<void>> mcpStatusTask;
    std::uint64_t mcpStatusGeneration = 0;

    // ---- Turns ----
    QString appendTurn(const QString& id, const QString& question, std::shared_ptr<QAStreamViewModel> streamVM,
                       QList<QuickAnswerMaterialChip> chips, std::optional<QuickAnswerAnswerAttribution> attribution,
                       bool preparesModel);
    void setQuestion(const QString& turnID, const QString& question);
    void setAttribution(const QString& turnID, std::optional<QuickAnswerAnswerAttribution> attribution);
    // Chips among the ids are used, the others not (all not used for an empty list).
    void markChipUsage(const QString& turnID, const QList<QString>& usedMaterialIDs);
    QAStreamViewModel* streamViewModel(const QString& turnID) const;
    void stopStreaming(const QString& turnID);
    void stopStreaming();
    // The last 12 questions and answers, trimmed, blanks left out.
    QList<AgentHistoryEntry> history(const std::optional<QString>& excludingTurnID = std::nullopt) const;

    // ---- Model and approval mode ----
    void setModelMode(QuickAnswerModelMode mode);
    // Never switches the provider.
    void applyModelSelection(const QuickAnswerModelSelection& selection);
    void followProviderDefaultModel(const QString& turnID);
    void resolveAutomaticModel(const QString& turnID, const QString& question, int attachmentCount,
                               bool hasSelectedText);
    // A late list of another provider is ignored.
    void applyModelCatalog(const QList<QuickAnswerModelOption>& options, QuickAnswerProviderID provider);
    void revalidateApprovalMode();
    // Publishes and stores the mode; tells no bridge.
    void applyApprovalMode(const QuickAnswerApprovalMode& mode);
    void scheduleProviderSettingsUpdate(FailureHandler onFailure, BridgeOperation operation);
    void handleApprovalChangeFailure(std::exception_ptr error, const QuickAnswerApprovalMode& requestedMode);
    void cancelModelPreparation(const QString& turnID);
    // Stops each turn still preparing its answer, and the one whose model is being prepared.
    void cancelStreamingTurns();
    void cancelTurn(const QString& turnID) { cancelModelPreparation(turnID); }

    // ---- Provider controls ----
    QString destinationTitle() const;
    void setPreferredDestinationTitle(const QString& title);
    // A localisation key.
    QString destinationStatusKey() const;
    void recordProviderSession(const QString& threadID, const std::optional<QString>& turnID);
    // A provider's report of the session a turn runs in: adopted as `providerSessionID` unless it
    // is blank, the conversation is the backend's, or the report is about another turn.
    void syncProviderState(const QString& sessionID, const std::optional<QString>& turnID);
    void addConversationAlias(const QString& conversationID);
    // False once the conversation has a turn or streams.
    bool switchProvider(const QuickAnswerModelSelection& selection, QuickAnswerModelMode mode);
    // Continues an outside agent's session of this provider that is idle or resumable.
    void adopt(const QuickAnswerExternalSession& session);
    void adoptExternalSession(QuickAnswerProviderID sessionProvider, bool resumable, const QString& sessionID,
                              const QString& title, const std::optional<QString>& workingDirectory);
    void cancelPendingPreparations();
    // The model the turn will use; the placeholder when the view model went away meanwhile.
    virtual QCoro::Task<QuickAnswerModelSelection> prepareModel(QString turnID, QString question, int attachmentCount,
                                                                bool hasSelectedText);
    QCoro::Task<void> loadModelCatalog();
    QCoro::Task<void> retryModelCatalog();
    void prefetchModelCatalog();
    std::optional<QuickAnswerModelOption> selectedModelOption() const;
    void selectApprovalMode(const QuickAnswerApprovalMode& mode);
    void resolveApproval(const QString& turnID, const QuickAnswerApprovalRequest& request,
                         QuickAnswerApprovalDecision decision);
    void cancelMCPStatusTask();
    void refreshMCPStatus();
    bool canContinueInProvider() const;
    // Waits for the newest settings update first; the bridge's error reaches the caller.
    QCoro::Task<std::optional<QuickAnswerHandoffTarget>> handoffTarget();

private:
    QuickAnswerProviderID provider() const { return modelSelection.get().providerID; }
    bool isBackend() const { return provider() == QuickAnswerProviderID::ostrelBackend; }
    template <class F>
    void updateTurn(const QString& turnID, F&& change);
    void saveBinding(const QString& threadID, const std::optional<QString>& workspacePath);

    QHash<QString, QMetaObject::Connection> deliverySubscriptions_;
    // Shared by the links of the settings chain; cancelled and replaced when the provider changes.
    CancellationToken settingsChainToken_;
};

} // namespace ostrel
