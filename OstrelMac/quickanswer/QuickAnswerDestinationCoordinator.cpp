#include "quickanswer/QuickAnswerDestinationCoordinator.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "providers/ProviderHandoff.h"
#include "providers/QuickAnswerExternalSessionIndex.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace ostrel {
namespace {

using Directory = QuickAnswerConversationDirectory;
using A = QuickAnswerDestinationAvailability;

// What an own row keeps when an outside session is attached: these say more than the session can.
bool keepsOwnAvailability(A availability) {
    return availability == A::liveIdle || availability == A::busy || availability == A::approvalPending ||
           availability == A::providerDisabled;
}

QString externalKeyOf(const QuickAnswerDestinationEntry& entry) {
    return QuickAnswerExternalSession::externalKey(entry.providerID, entry.providerSessionID.value_or(QString()));
}

} // namespace

QuickAnswerDestinationCoordinator::QuickAnswerDestinationCoordinator(QObject* parent) : ObservableObject(parent) {
    ownEntries = [](const HistoryStore& store) {
        return Directory::entries(Directory::rawConversations(store),
                                  Directory::Environment::standard(Directory::currentLiveConversation()));
    };
    claudeCodeEnabled = [] {
        const auto value = UserDefaults::standard().object(QuickAnswerProviderChoice::claudeCodeEnabledKey);
        return !value || UserDefaults::standard().boolForKey(QuickAnswerProviderChoice::claudeCodeEnabledKey);
    };
    committedProviderChanged = [](QuickAnswerProviderID) {};
    openURL = [](const QUrl& url) { Platform::shared().workspace().openURL(url); };
}

QuickAnswerDestinationCoordinator::~QuickAnswerDestinationCoordinator() {
    QObject::disconnect(scopeObservation_);
    QObject::disconnect(historyObservation_);
    // A refresh loop or load still waiting would otherwise never end.
    cancelMenuRefresh();
    if (externalTask_) externalTask_->cancel();
}

QuickAnswerDestinationCoordinator& QuickAnswerDestinationCoordinator::shared() {
    return ServiceRegistry::instance().resolve<QuickAnswerDestinationCoordinator>();
}

// ---- Selection and menu ----------------------------------------------------------------------

bool QuickAnswerDestinationCoordinator::guarded(
    const QString& token, const std::function<bool(QuickAnswerDestinationSelectionState&)>& change) {
    QuickAnswerDestinationSelectionState next = state.get();
    if (next.turnToken != token || !change(next)) return false;
    state.set(std::move(next));
    return true;
}

void QuickAnswerDestinationCoordinator::clearHighlightIfOpen(const QString& token) {
    guarded(token, [](auto& s) {
        if (!s.isMenuOpen || s.frozen) return false;
        s.highlighted.reset();
        return true;
    });
}

void QuickAnswerDestinationCoordinator::freshState() {
    state.set(QuickAnswerDestinationSelectionState::fresh());
    query.set(QString());
    showsOtherSessions.set(false);
    visibleLimit.set(kVisibleStep);
    pageIndex.set(0);
    entries.set({});
}

void QuickAnswerDestinationCoordinator::cancelMenuRefresh() {
    if (menuRefreshTask_) menuRefreshTask_->cancel();
}

void QuickAnswerDestinationCoordinator::observeNamespace(NamespaceCoordinator& namespaces) {
    externalDirectoryLoader = [](Providers providers, CancellationToken token) {
        return QuickAnswerExternalSessionIndex::shared().directorySnapshot(std::move(providers), std::move(token));
    };
    QObject::disconnect(scopeObservation_);
    auto follow = [this](const NamespaceCoordinator::ContextPointer& context) {
        std::weak_ptr<HistoryStore> store;
        if (context) store = std::dynamic_pointer_cast<HistoryStore>(context->history());
        historyStoreProvider = [store] { return store.lock(); };
        observe(store.lock());
    };
    scopeObservation_ = namespaces.currentContext.subscribe(this, follow);
    follow(namespaces.currentContext.get());
}

void QuickAnswerDestinationCoordinator::resetSelection() {
    cancelMenuRefresh();
    ++keyGeneration_;
    freshState();
    setDestinationHotkeyEligible(false);
}

void QuickAnswerDestinationCoordinator::prepareForRecording() {
    ++keyGeneration_;
    freshState();
    lastRouteBlock.reset();
    blockedConversationID.reset();
    if (destinationHotkeyEligibility) destinationHotkeyEligibility(true, keyGeneration_);
    loadExternalSessionsIfNeeded();
}

void QuickAnswerDestinationCoordinator::setDestinationHotkeyEligible(bool eligible) {
    // The hotkey manager disarms its gate itself when the key is no longer eligible.
    if (destinationHotkeyEligibility) destinationHotkeyEligibility(eligible, keyGeneration_);
}

QuickAnswerDestination QuickAnswerDestinationCoordinator::freezeForSubmission() {
    ++keyGeneration_;
    QuickAnswerDestinationSelectionState next = state.get();
    const QuickAnswerDestination destination = next.freeze(next.turnToken);
    state.set(std::move(next));
    query.set(QString());
    pageIndex.set(0);
    setDestinationHotkeyEligible(false);
    cancelMenuRefresh();
    return destination;
}

void QuickAnswerDestinationCoordinator::openMenu() {
    const bool opened = guarded(state->turnToken, [](auto& s) {
        if (s.frozen || s.isMenuOpen) return false;
        s.highlighted.reset();
        s.isMenuOpen = true;
        return true;
    });
    if (!opened) return;
    refreshEntries();
    startMenuRefresh();
}

void QuickAnswerDestinationCoordinator::closeMenu() {
    cancelMenuRefresh();
    guarded(state->turnToken, [](auto& s) {
        if (!s.isMenuOpen) return false;
        s.highlighted.reset();
        s.isMenuOpen = false;
        return true;
    });
}

QuickAnswerDestinationCoordinator::MenuToggleResult QuickAnswerDestinationCoordinator::toggleMenu() {
    using Kind = MenuToggleResult::Kind;
    const QString token = state->turnToken;
    if (state->frozen) return {Kind::unchanged, std::nullopt};
    if (state->isMenuOpen) {
        if (const auto h = state->highlighted; h && canCommit(*h)) {
            if (!commit(*h)) return {Kind::unchanged, std::nullopt};
            cancelMenuRefresh();
            return {Kind::committed, h};
        }
        guarded(token, [](auto& s) {
            if (!s.isMenuOpen) return false;
            s.highlighted.reset();
            s.isMenuOpen = false;
            return true;
        });
        return {Kind::closed, std::nullopt};
    }
    const bool opened = guarded(token, [](auto& s) {
        if (s.frozen || s.isMenuOpen) return false;
        s.highlighted.reset();
        s.isMenuOpen = true;
        return true;
    });
    if (!opened) return {Kind::unchanged, std::nullopt};
    refreshEntries();
    startMenuRefresh();
    return {Kind::opened, std::nullopt};
}

void QuickAnswerDestinationCoordinator::highlight(std::optional<QuickAnswerDestination> destination) {
    guarded(state->turnToken, [&](auto& s) {
        if (!s.isMenuOpen || s.frozen) return false;
        s.highlighted = destination;
        return true;
    });
}

bool QuickAnswerDestinationCoordinator::canCommit(const QuickAnswerDestination& destination) const {
    if (state->frozen) return false;
    switch (destination.kind) {
    case QuickAnswerDestination::Kind::newConversation:
        return newConversationProviders().contains(destination.providerID);
    case QuickAnswerDestination::Kind::automatic:
        return true;
    case QuickAnswerDestination::Kind::existing: {
        const auto row = entry(destination.conversationGroupID);
        return row && row->providerID == destination.providerID && row->isUsable();
    }
    }
    return false;
}

bool QuickAnswerDestinationCoordinator::commit(const QuickAnswerDestination& destination) {
    if (!canCommit(destination)) return false;
    const bool applied = guarded(state->turnToken, [&](auto& s) {
        if (s.frozen) return false;
        s.committed = destination;
        s.highlighted.reset();
        s.isMenuOpen = false;
        return true;
    });
    if (!applied) return false;
    QuickAnswerProviderID provider = destination.providerID;
    if (destination.kind == QuickAnswerDestination::Kind::automatic) {
        auto& attention = QuickAnswerAttentionController::shared();
        const auto* viewModel = attention.conversationViewModel(attention.qaConversationID());
        provider = viewModel ? viewModel->modelSelection->providerID : QuickAnswerProviderID::ostrelBackend;
    }
    if (committedProviderChanged) committedProviderChanged(provider);
    return true;
}

void QuickAnswerDestinationCoordinator::validateHighlight() {
    const auto h = state->highlighted;
    if (!h) return;
    bool stays = canCommit(*h);
    if (stays && h->kind == QuickAnswerDestination::Kind::existing) {
        const QList<Entry> visible = filteredEntries().mid(0, std::max(visibleLimit.get(), 0));
        stays = std::any_of(visible.cbegin(), visible.cend(), [&](const Entry& e) {
            return QuickAnswerDestination::existing(e.conversationGroupID, e.providerID) == *h;
        });
    }
    if (!stays) clearHighlightIfOpen(state->turnToken);
}

void QuickAnswerDestinationCoordinator::setQuery(const QString& text) {
    if (query.get() == text) return;
    query.set(text);
    pageIndex.set(0);
    visibleLimit.set(kVisibleStep);
    validateHighlight();
}

void QuickAnswerDestinationCoordinator::setPage(int index) {
    index = std::max(index, 0);
    if (pageIndex.get() == index) return;
    pageIndex.set(index);
    clearHighlightIfOpen(state->turnToken);
    validateHighlight();
}

void QuickAnswerDestinationCoordinator::toggleOtherSessions() {
    showsOtherSessions.set(!showsOtherSessions.get());
    visibleLimit.set(kVisibleStep);
    clearHighlightIfOpen(state->turnToken);
}

std::optional<QuickAnswerDestinationEntry> QuickAnswerDestinationCoordinator::entry(const QString& id) const {
    for (const auto& e : entries.get())
        if (e.conversationGroupID == id) return e;
    return std::nullopt;
}

QString QuickAnswerDestinationCoordinator::directoryStatusText() const {
    const Loc& loc = Loc::shared();
    if (isLoadingExternalSessions) return loc.t(QStringLiteral("island.directoryLoading"));
    if (!externalDirectoryFailedProviders->empty()) return loc.t(QStringLiteral("island.directoryUnavailable"));
    if (externalDirectoryIsPartial) return loc.t(QStringLiteral("island.directoryPartial"));
    return loc.t(QStringLiteral("island.directoryLocal"));
}

void QuickAnswerDestinationCoordinator::openSource(const QString& conversationGroupID) {
    const auto row = entry(conversationGroupID);
    if (!row || !row->externalSession) return;
    const auto& session = *row->externalSession;
    auto applicationURL = [](const QString& bundleIdentifier) -> std::optional<QUrl> {
        const auto app = Platform::shared().workspace().installedApplication(bundleIdentifier);
        if (!app || app->path.isEmpty()) return std::nullopt;
        return QUrl::fromLocalFile(app->path);
    };
    std::optional<QUrl> url;
    switch (session.source) {
    case QuickAnswerExternalSession::Source::cursorACP:
    case QuickAnswerExternalSession::Source::cursorCLI:
        url = applicationURL(QStringLiteral("com.todesktop.230313mzl4w4u92"));
        break;
    case QuickAnswerExternalSession::Source::codex:
        url = codexThreadDeepLink(session.sessionID);
        break;
    case QuickAnswerExternalSession::Source::claude:
        if (ClaudeDesktopDeepLink::availability(ClaudeDesktopDeepLink::applicationPath()).kind ==
            ClaudeDesktopDeepLink::Availability::Kind::desktop)
            url = ClaudeDesktopDeepLink::resumeURL(session.sessionID);
        else
            url = applicationURL(QStringLiteral("com.apple.Terminal"));
        break;
    }
    if (url && openURL) openURL(*url);
}

QuickAnswerRoute QuickAnswerDestinationCoordinator::resolveCommittedRoute() {
    const QuickAnswerDestination destination = state->frozen.value_or(state->committed);
    std::optional<QuickAnswerDestinationEntry> row;
    if (destination.kind == QuickAnswerDestination::Kind::existing) {
        refreshEntries();
        row = entry(destination.conversationGroupID);
    }
    const QString active = QuickAnswerAttentionController::shared().qaConversationID();
    std::optional<QString> activeID;
    if (!active.isEmpty()) activeID = active;
    // Idle: the current conversation's session has no turn that is still capturing, submitting or
    // streaming (a session without turns counts as idle).
    bool idle = false;
    if (activeID)
        if (const auto session = ConversationStore::shared().activeSession(*activeID))
            idle = std::none_of(session->turns.cbegin(), session->turns.cend(),
                                [](const std::shared_ptr<QATurnHandle>& turn) { return turn->isInFlight(); });
    const QList<QuickAnswerProviderID> providers = newConversationProviders();
    const QSet<QuickAnswerProviderID> enabled(providers.cbegin(), providers.cend());
    return QuickAnswerRoute::resolve(destination, row, activeID, idle,
                                     QuickAnswerProviderChoice::preferredAgentProvider(UserDefaults::standard()),
                                     enabled);
}

bool QuickAnswerDestinationCoordinator::validateCommittedDestination(const std::optional<QString>& turnToken,
                                                                     quint64 keyGeneration) {
    assertMainThread();
    if (turnToken != state->turnToken || keyGeneration_ != keyGeneration) return false;
    const QuickAnswerRoute route = resolveCommittedRoute();
    switch (route.kind) {
    case QuickAnswerRoute::Kind::continueActive:
    case QuickAnswerRoute::Kind::backend:
        lastRouteBlock.reset();
        return true;
    case QuickAnswerRoute::Kind::startProvider:
        return startProviderConversation(route.providerID);
    case QuickAnswerRoute::Kind::resume:
        return resumeConversation(route.conversationID, route.providerID);
    case QuickAnswerRoute::Kind::blocked:
        recordBlock(route.block);
        return false;
    }
    return false;
}

bool QuickAnswerDestinationCoordinator::startProviderConversation(QuickAnswerProviderID provider) {
    assertMainThread();
    UserDefaults& defaults = UserDefaults::standard();
    const std::optional<QuickAnswerModelSelection> selection = QuickAnswerModelSelection::load(provider, defaults);
    if (!selection || selection->providerID != provider) {
        recordBlock(QuickAnswerRouteBlock::providerNotConfigured(provider));
        return false;
    }
    QuickAnswerAttentionController& attention = QuickAnswerAttentionController::shared();
    const QString currentID = attention.qaConversationID();
    const auto session = currentID.isEmpty() ? nullptr : ConversationStore::shared().activeSession(currentID);
    if (!session) {
        recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
        return false;
    }
    const QuickAnswerModelMode mode = QuickAnswerModelModes::load(provider, defaults);
    QuickAnswerConversationViewModel& current = *session->viewModel;
    const bool empty = current.turns->isEmpty() && !current.providerSessionID.get();
    // A conversation that has not asked anything yet takes the provider in place.
    if (empty && (current.modelSelection->providerID == provider || current.switchProvider(*selection, mode))) {
        lastRouteBlock.reset();
        return true;
    }
    auto fresh =
        std::make_shared<QuickAnswerConversationViewModel>(newUuidUpper(), QStringList(), *selection, mode, defaults);
    if (!attention.adoptConversation(fresh, {}, newUuidUpper(), {})) {
        recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
        return false;
    }
    lastRouteBlock.reset();
    return true;
}

bool QuickAnswerDestinationCoordinator::resumeConversation(const QString& groupID, QuickAnswerProviderID provider) {
    assertMainThread();
    const ConversationStore& conversations = ConversationStore::shared();
    if (conversations.active && conversations.active->groupId == groupID &&
        conversations.active->viewModel->modelSelection->providerID == provider) {
        lastRouteBlock.reset();
        return true;
    }
    const std::optional<QuickAnswerExternalSession> outside = [&]() -> std::optional<QuickAnswerExternalSession> {
        if (const auto row = entry(groupID)) return row->externalSession;
        return std::nullopt;
    }();
    const std::shared_ptr<HistoryStore> store = historyStoreProvider ? historyStoreProvider() : nullptr;
    if (!store) {
        recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
        return false;
    }
    QList<HistoryItem> items;
    for (const HistoryItem& item : store->items.get())
        if (item.type == HistoryItem::ItemType::qa && item.quickAnswerConversationKey() == groupID) items.append(item);
    std::stable_sort(items.begin(), items.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.timestampSeconds() < b.timestampSeconds();
    });

    QuickAnswerAttentionController& attention = QuickAnswerAttentionController::shared();
    UserDefaults& defaults = UserDefaults::standard();
    bool switched = false;
    if (items.isEmpty()) {
        const bool usable = outside && outside->provider() == provider &&
                            (outside->availability == QuickAnswerDestinationAvailability::liveIdle ||
                             outside->availability == QuickAnswerDestinationAvailability::resumable);
        const std::optional<QuickAnswerModelSelection> selection =
            !usable              ? std::nullopt
            : outside->selection ? outside->selection
                                 : QuickAnswerModelSelection::load(provider, defaults);
        if (selection) {
            auto adopted = std::make_shared<QuickAnswerConversationViewModel>(newUuidUpper(), QStringList(), *selection,
                                                                              QuickAnswerModelMode::manual, defaults);
            adopted->adopt(*outside);
            switched = attention.adoptConversation(adopted, {}, groupID, {});
        }
    } else if (const auto restored = QuickAnswerConversationViewModel::restore(items, store.get());
               restored && restored->modelSelection->providerID == provider) {
        if (outside) restored->adopt(*outside);
        std::pair<QList<QAAttentionHistoryMessage>, QList<QATurnRecord>> inputs;
        if (conversationInputs) inputs = conversationInputs(items, *store);
        switched = attention.adoptConversation(restored, inputs.first, groupID, inputs.second);
    }
    if (!switched) {
        recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
        return false;
    }
    lastRouteBlock.reset();
    return true;
}

void QuickAnswerDestinationCoordinator::recordBlock(const QuickAnswerRouteBlock& block) {
    lastRouteBlock = block;
    const QString active = QuickAnswerAttentionController::shared().qaConversationID();
    blockedConversationID = active.isEmpty() ? std::nullopt : std::optional<QString>(active);
    logRouteBlock(block);
}

void QuickAnswerDestinationCoordinator::logRouteBlock(const QuickAnswerRouteBlock& block) const {
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerRouteBlocked,
                            {{QStringLiteral("reason"), block.messageKey()}});
}

void QuickAnswerDestinationCoordinator::showRouteBlockedHint() const {
    if (!lastRouteBlock || !showHint) return;
    showHint(lastRouteBlock->islandText(), 4.0);
}

// ---- Menu rows -------------------------------------------------------------------------------

void QuickAnswerDestinationCoordinator::observe(const std::shared_ptr<HistoryStore>& historyStore) {
    const void* identity = historyStore.get();
    const std::optional<const void*> id = historyStore ? std::optional(identity) : std::nullopt;
    if (observedHistoryStoreID_ == id) return;
    const quint64 generation = ++directoryGeneration_;
    QObject::disconnect(historyObservation_);
    if (externalTask_) externalTask_->cancel();
    externalTask_.reset();
    externalSnapshot_ = {};
    isLoadingExternalSessions.set(false);
    externalDirectoryIsPartial.set(false);
    externalDirectoryFailedProviders.set({});
    observedHistoryStoreID_ = id;
    resetSelection();
    lastRouteBlock.reset();
    blockedConversationID.reset();
    isDirectoryAvailable.set(bool(historyStore));
    if (historyStore) {
        historyObservation_ = historyStore->items.subscribe(this, [this, generation](const QList<HistoryItem>&) {
            Executor::main()->post([self = QPointer(this), generation] {
                if (self) self->historyDidChange(generation);
            });
        });
    }
}

void QuickAnswerDestinationCoordinator::historyDidChange(quint64 generation) {
    if (directoryGeneration_ != generation || !state->isMenuOpen) return;
    refreshEntries();
}

void QuickAnswerDestinationCoordinator::refreshEntries() {
    const std::shared_ptr<HistoryStore> store = historyStoreProvider ? historyStoreProvider() : nullptr;
    if (!observedHistoryStoreID_ && !store) {
        entries.set({});
        isDirectoryAvailable.set(false);
        return;
    }
    if (!store || observedHistoryStoreID_ != std::optional<const void*>(store.get())) {
        observe(store);
        if (!store) {
            entries.set({});
            isDirectoryAvailable.set(false);
            return;
        }
    }
    isDirectoryAvailable.set(true);
    const QList<Entry> own = ownEntries ? ownEntries(*store) : QList<Entry>{};
    const auto enabled = newConversationProviders();
    QList<Entry> rows = mergedEntries(own, externalSnapshot_.sessions, Providers(enabled.cbegin(), enabled.cend()));

    if (const auto h = state->highlighted; h && h->kind == QuickAnswerDestination::Kind::existing) {
        auto indexIn = [&](const QList<Entry>& list) -> qsizetype {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (list[i].conversationGroupID == h->conversationGroupID && list[i].providerID == h->providerID)
                    return i;
            return -1;
        };
        if (indexIn(entries.get()) != indexIn(rows)) clearHighlightIfOpen(state->turnToken);
    }
    entries.set(std::move(rows));
}

QList<QuickAnswerDestinationEntry> QuickAnswerDestinationCoordinator::searchResults() const {
    QList<Entry> results = Directory::filter(entries.get(), query.get());
    std::stable_sort(results.begin(), results.end(), entryOrder);
    return results;
}

QList<QuickAnswerDestinationEntry> QuickAnswerDestinationCoordinator::filteredEntries() const {
    QList<Entry> results = searchResults();
    if (!trimmedWhitespaceAndNewlines(query.get()).isEmpty()) return results;
    const bool wantUsable = !showsOtherSessions.get();
    results.removeIf([&](const Entry& e) { return e.isUsable() != wantUsable; });
    return results;
}

QList<QuickAnswerProviderID> QuickAnswerDestinationCoordinator::newConversationProviders() const {
    QList<QuickAnswerProviderID> providers{QuickAnswerProviderID::codex};
    if (!claudeCodeEnabled || claudeCodeEnabled()) providers.append(QuickAnswerProviderID::claudeCode);
    return providers;
}

void QuickAnswerDestinationCoordinator::loadExternalSessionsIfNeeded() {
    if (externalTask_ || !externalDirectoryLoader || !isDirectoryAvailable.get()) return;
    const quint64 generation = directoryGeneration_;
    const auto enabled = newConversationProviders();
    const Providers providers(enabled.cbegin(), enabled.cend());
    isLoadingExternalSessions.set(true);
    externalTask_ = spawn([self = QPointer(this), generation, providers,
                           loader = externalDirectoryLoader](CancellationToken token) -> QCoro::Task<void> {
        QuickAnswerExternalDirectorySnapshot snapshot;
        try {
            auto load = loader(providers, token);
            snapshot = co_await std::move(load);
        } catch (const std::exception&) {
            snapshot = {}; // a loader that fails lists nothing
        }
        if (!self || token.isCancelled() || self->directoryGeneration_ != generation) co_return;
        self->externalSnapshot_ = snapshot;
        self->isLoadingExternalSessions.set(false);
        self->externalDirectoryIsPartial.set(snapshot.isPartial);
        self->externalDirectoryFailedProviders.set(snapshot.failedProviders);
        self->externalTask_.reset();
        self->refreshEntries();
        self->validateHighlight();
    });
}

void QuickAnswerDestinationCoordinator::startMenuRefresh() {
    loadExternalSessionsIfNeeded();
    cancelMenuRefresh();
    menuRefreshTask_ = spawn([self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        for (int tick = 1; !token.isCancelled(); ++tick) {
            try {
                co_await Clock::shared().sleep(std::chrono::seconds(2), token);
            } catch (const CancellationError&) {
            }
            if (!self || token.isCancelled() || !self->state->isMenuOpen) co_return;
            self->refreshEntries();
            self->validateHighlight();
            if (tick % 5 == 0) self->loadExternalSessionsIfNeeded(); // every 10 s
        }
    });
}

QList<QuickAnswerDestinationEntry>
QuickAnswerDestinationCoordinator::mergedEntries(const QList<Entry>& own,
                                                 const QList<QuickAnswerExternalSession>& externalSessions,
                                                 const Providers& enabledProviders) {
    QHash<QString, QuickAnswerExternalSession> byKey;
    for (const auto& session : externalSessions) {
        const QString key = session.externalKey();
        if (!byKey.contains(key)) byKey.insert(key, session);
    }
    QSet<QString> seen;
    QList<Entry> result = attachExternalSessions(own, byKey, seen);
    for (const auto& session : externalSessions) {
        const QString key = session.externalKey();
        if (seen.contains(key) || !enabledProviders.contains(session.provider())) continue;
        Entry e;
        e.conversationGroupID = key;
        e.title = session.title;
        e.providerID = session.provider();
        e.providerSessionID = session.sessionID;
        e.workspacePath = session.cwd;
        e.lastActivity = session.updatedAt;
        e.turnCount = 0;
        e.availability = A::externalOwnerUnknown;
        e.externalSession = session;
        e.externalSession->availability = A::externalOwnerUnknown;
        result.append(std::move(e));
        seen.insert(key); // a repeated key in the snapshot is listed once
    }
    std::stable_sort(result.begin(), result.end(), entryOrder);
    return result;
}

QList<QuickAnswerDestinationEntry> QuickAnswerDestinationCoordinator::attachExternalSessions(
    const QList<Entry>& own, const QHash<QString, QuickAnswerExternalSession>& sessionsByKey, QSet<QString>& seenKeys) {
    QList<Entry> result;
    result.reserve(own.size());
    for (const auto& entry : own) {
        if (!entry.providerSessionID) {
            result.append(entry);
            continue;
        }
        const auto it = sessionsByKey.constFind(externalKeyOf(entry));
        if (it == sessionsByKey.cend()) {
            result.append(entry);
            continue;
        }
        QuickAnswerExternalSession session = *it;
        seenKeys.insert(session.externalKey());
        if (session.availability == A::resumable)
            session.availability = codexThreadWriterLockAvailability(session.sessionID, codexHomeDirectory());
        Entry merged = entry;
        merged.workspacePath = session.cwd;
        merged.lastActivity = std::max(session.updatedAt, entry.lastActivity);
        if (!keepsOwnAvailability(entry.availability)) merged.availability = session.availability;
        merged.externalSession = session;
        result.append(std::move(merged));
    }
    return result;
}

} // namespace ostrel
