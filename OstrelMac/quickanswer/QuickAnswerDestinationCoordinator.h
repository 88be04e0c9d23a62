#pragma once
// The one object behind the island's destination menu: for every Quick Answer recording turn it
// holds where the question will go, the rows the menu lists (this application's conversations
// joined with outside agents' sessions), the menu's search, paging and visibility, the state of
// the outside-session directory, and the routing at dispatch: the turn's destination resolved to a
// route, a refused route recorded, logged and shown. Main thread only.
//
// Late results are harmless: a turn token guards every change of the selection, the directory
// generation names the history store that loads and notifications were made for, and tasks
// hold the coordinator through a guard.

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/QuickAnswerConversationDirectory.h"
#include "quickanswer/QuickAnswerDestination.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace ostrel {

class HistoryStore;
class NamespaceCoordinator;
struct HistoryItem;
struct QATurnRecord;

class QuickAnswerDestinationCoordinator : public ObservableObject {
    Q_OBJECT
public:
    using Entry = QuickAnswerDestinationEntry;
    using Providers = std::set<QuickAnswerProviderID>;

    struct MenuToggleResult {
        enum class Kind { committed, closed, opened, unchanged };
        Kind kind = Kind::unchanged;
        std::optional<QuickAnswerDestination> destination; // committed

        friend bool operator==(const MenuToggleResult&, const MenuToggleResult&) = default;
    };

    static constexpr int kVisibleStep = 24;

    explicit QuickAnswerDestinationCoordinator(QObject* parent = nullptr);
    ~QuickAnswerDestinationCoordinator() override;
    static QuickAnswerDestinationCoordinator& shared();

    Published<QuickAnswerDestinationSelectionState> state{this, QuickAnswerDestinationSelectionState::fresh()};
    Published<QList<Entry>> entries{this};
    Published<QString> query{this};
    Published<int> pageIndex{this, 0};
    Published<bool> showsOtherSessions{this, false};
    Published<int> visibleLimit{this, kVisibleStep};
    Published<bool> isDirectoryAvailable{this, false};
    Published<bool> isLoadingExternalSessions{this, false};
    Published<bool> externalDirectoryIsPartial{this, false};
    Published<Providers> externalDirectoryFailedProviders{this};

    // The last blocked dispatch, and the conversation it applies to.
    std::optional<QuickAnswerRouteBlock> lastRouteBlock;
    std::optional<QString> blockedConversationID;

    // ---- Collaborators (the composition root installs the real ones) ----
    // The history store of the current account.
    std::function<std::shared_ptr<HistoryStore>()> historyStoreProvider = [] {
        return std::shared_ptr<HistoryStore>();
    };
    // Lists outside sessions; set by observeNamespace(). A cancelled load gives the empty snapshot.
    std::function<QCoro::Task<QuickAnswerExternalDirectorySnapshot>(Providers, CancellationToken)>
        externalDirectoryLoader;
    // This application's rows for a store: the conversation directory's entries by default.
    std::function<QList<Entry>(const HistoryStore&)> ownEntries;
    // Writes the destination hotkey's eligibility and generation under the hotkey manager's locks.
    std::function<void(bool eligible, quint64 generation)> destinationHotkeyEligibility;
    // The provider that will answer a committed destination (the gaze follows it).
    std::function<void(QuickAnswerProviderID)> committedProviderChanged;
    // Opens a URL on the desktop; the answer is ignored.
    std::function<void(const QUrl&)> openURL;
    // Whether Claude Code may be offered ("quickAnswer.providers.claudeCode.enabled", true when absent).
    std::function<bool()> claudeCodeEnabled;
    // The prior messages and turn records a conversation resumed from its history items is
    // continued with; the application installs the recording manager's. Without it the
    // conversation resumes with no prior messages.
    std::function<std::pair<QList<QAAttentionHistoryMessage>, QList<QATurnRecord>>(const QList<HistoryItem>& items,
                                                                                   const HistoryStore& store)>
        conversationInputs;
    // Shows a short notice (text, seconds); the application installs the widget manager's.
    std::function<void(const QString& text, double duration)> showHint;

    quint64 keyGeneration() const { return keyGeneration_; }
    quint64 directoryGeneration() const { return directoryGeneration_; }

    // ---- Selection and menu ----
    void observeNamespace(NamespaceCoordinator& namespaces);
    void resetSelection();
    void prepareForRecording();
    void setDestinationHotkeyEligible(bool eligible);
    QuickAnswerDestination freezeForSubmission();
    void openMenu();
    void closeMenu();
    MenuToggleResult toggleMenu();
    void toggleOtherSessions();
    void highlight(std::optional<QuickAnswerDestination> destination);
    bool canCommit(const QuickAnswerDestination& destination) const;
    bool commit(const QuickAnswerDestination& destination);
    void validateHighlight();
    void setQuery(const QString& text);
    void setPage(int index);
    std::optional<Entry> entry(const QString& conversationGroupID) const;
    void openSource(const QString& conversationGroupID);
    QString directoryStatusText() const;

    // Checks the round's destination before dispatch and makes it real; false when the round is
    // no longer `turnToken` at `keyGeneration` (nothing recorded) or the route was refused (the
    // block recorded in `lastRouteBlock`, logged once).
    bool validateCommittedDestination(const std::optional<QString>& turnToken, quint64 keyGeneration);
    // The route of the turn's frozen destination, else of its committed one, over the menu's rows
    // (refreshed first for a listed conversation).
    QuickAnswerRoute resolveCommittedRoute();
    // Makes the current conversation, when still empty, the provider's; else opens a new one of
    // the provider as the current conversation. False (the block recorded) when the provider has
    // no stored model, there is no current conversation or the switch is refused.
    bool startProviderConversation(QuickAnswerProviderID provider);
    // Makes the listed conversation `conversationGroupID` of `provider` the current one: restored
    // from its history items (continuing an outside session it lists), or, without items, a new
    // conversation adopting the outside session. False (the block recorded) when it cannot be.
    bool resumeConversation(const QString& conversationGroupID, QuickAnswerProviderID provider);
    // The last refused route as a 4-second hint; nothing after a route that went through.
    void showRouteBlockedHint() const;
    void logRouteBlock(const QuickAnswerRouteBlock& block) const;

    // ---- Menu rows ----
    void observe(const std::shared_ptr<HistoryStore>& historyStore);
    void historyDidChange(quint64 generation);
    void refreshEntries();
    QList<Entry> searchResults() const;
    QList<Entry> filteredEntries() const;
    QList<QuickAnswerProviderID> newConversationProviders() const;
    void loadExternalSessionsIfNeeded();
    void startMenuRefresh();
    bool isExternalLoadRunning() const { return externalTask_.has_value(); }
    bool isMenuRefreshRunning() const {
        return menuRefreshTask_ && !menuRefreshTask_->isFinished() && !menuRefreshTask_->isCancelled();
    }

    static QList<Entry> mergedEntries(const QList<Entry>& own,
                                      const QList<QuickAnswerExternalSession>& externalSessions,
                                      const Providers& enabledProviders);
    static QList<Entry> attachExternalSessions(const QList<Entry>& own,
                                               const QHash<QString, QuickAnswerExternalSession>& sessionsByKey,
                                               QSet<QString>& seenKeys);
    // Usable rows first, then newest first, then the smaller group id.
    static bool entryOrder(const Entry& a, const Entry& b) { return QuickAnswerConversationDirectory::menuOrder(a, b); }

private:
    // Applies `change` to the state only while the turn token is still `token`; true when applied.
    bool guarded(const QString& token, const std::function<bool(QuickAnswerDestinationSelectionState&)>& change);
    void clearHighlightIfOpen(const QString& token);
    void freshState();
    void cancelMenuRefresh();
    void recordBlock(const QuickAnswerRouteBlock& block);

    quint64 keyGeneration_ = 0;
    quint64 directoryGeneration_ = 0;
    QMetaObject::Connection scopeObservation_;
    QMetaObject::Connection historyObservation_;
    std::optional<const void*> observedHistoryStoreID_;
    QuickAnswerExternalDirectorySnapshot externalSnapshot_;
    std::optional<TaskHandle<void>> externalTask_;
    std::optional<TaskHandle<void>> menuRefreshTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel
