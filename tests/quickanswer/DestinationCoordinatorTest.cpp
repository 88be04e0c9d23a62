// The destination coordinator with a fake directory and a scripted outside-session loader: the
// turn's selection (arming, opening, committing, freezing), its guards, the merged and filtered
// rows, the background loads across an account switch, and the refresh loop on the clock.

#include "account/Namespace.h"
#include "history/HistoryStore.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace ostrel;
using C = QuickAnswerDestinationCoordinator;
using D = QuickAnswerDestination;
using P = QuickAnswerProviderID;
using A = QuickAnswerDestinationAvailability;
using Source = QuickAnswerExternalSession::Source;
using Kind = C::MenuToggleResult::Kind;

namespace {

const QString kThread = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

QuickAnswerDestinationEntry row(const QString& id, P provider, A availability, int seconds,
                                std::optional<QString> session = std::nullopt) {
    return {id, id, provider, session, std::nullopt, at(seconds), 1, availability, std::nullopt};
}

QuickAnswerExternalSession outside(Source source, const QString& id, int seconds, A availability) {
    return {source,       id,          QStringLiteral("outside ") + id, QStringLiteral("/ws/") + id, at(seconds),
            std::nullopt, availability};
}

class DestinationCoordinator : public ::testing::Test {
protected:
    ManualClock& clock = dynamic_cast<ManualClock&>(Clock::shared());
    std::shared_ptr<HistoryStore> store = std::make_shared<HistoryStore>(Namespace::preLoginInstall());
    std::unique_ptr<C> c = std::make_unique<C>();
    QList<QuickAnswerDestinationEntry> own;
    QList<std::pair<bool, quint64>> hotkey;
    QList<QUrl> opened;
    bool claudeEnabled = true;
    int loads = 0;
    QuickAnswerExternalDirectorySnapshot next;

    void SetUp() override {
        c->ownEntries = [this](const HistoryStore&) { return own; };
        c->historyStoreProvider = [this] { return store; };
        c->destinationHotkeyEligibility = [this](bool e, quint64 g) { hotkey.append({e, g}); };
        c->openURL = [this](const QUrl& url) { opened.append(url); };
        c->claudeCodeEnabled = [this] { return claudeEnabled; };
        c->externalDirectoryLoader = [this](C::Providers,
                                            CancellationToken) -> QCoro::Task<QuickAnswerExternalDirectorySnapshot> {
            ++loads;
            co_return QuickAnswerExternalDirectorySnapshot(next); // a copy: co_return moves from a member
        };
        c->observe(store);
    }
    void settle() { test::drainMain(); }
    void openWith(QList<QuickAnswerDestinationEntry> rows) {
        own = std::move(rows);
        c->openMenu();
        settle();
    }
};

TEST_F(DestinationCoordinator, TurnArmsTheHotkeyCommitsAndFreezesOnce) {
    c->prepareForRecording();
    ASSERT_FALSE(hotkey.isEmpty());
    EXPECT_EQ(hotkey.last(), std::make_pair(true, c->keyGeneration()));

    own = {row("g1", P::codex, A::liveIdle, 5, "t1")};
    EXPECT_EQ(c->toggleMenu(), (C::MenuToggleResult{Kind::opened, std::nullopt}));
    EXPECT_TRUE(c->state->isMenuOpen);
    c->highlight(D::existing("g1", P::codex));
    EXPECT_EQ(c->toggleMenu(), (C::MenuToggleResult{Kind::committed, D::existing("g1", P::codex)}));
    EXPECT_FALSE(c->state->isMenuOpen);
    EXPECT_FALSE(c->isMenuRefreshRunning());

    const quint64 before = c->keyGeneration();
    EXPECT_EQ(c->freezeForSubmission(), D::existing("g1", P::codex));
    EXPECT_GT(c->keyGeneration(), before);
    EXPECT_EQ(hotkey.last(), std::make_pair(false, c->keyGeneration()));
    EXPECT_FALSE(c->commit(D::automatic()));
    EXPECT_EQ(c->toggleMenu(), (C::MenuToggleResult{Kind::unchanged, std::nullopt}));
    EXPECT_FALSE(c->state->isMenuOpen);
    EXPECT_EQ(c->freezeForSubmission(), D::existing("g1", P::codex));

    const QString token = c->state->turnToken;
    c->resetSelection();
    EXPECT_NE(c->state->turnToken, token);
    EXPECT_EQ(c->state->committed, D::automatic());
    EXPECT_FALSE(c->state->frozen);
}

TEST_F(DestinationCoordinator, WhatCanBeCommitted) {
    openWith({row("g", P::claudeCode, A::resumable, 9, "t"), row("g", P::codex, A::liveIdle, 1, "u"),
              row("busy", P::codex, A::busy, 3, "v")});
    EXPECT_TRUE(c->canCommit(D::automatic()));
    EXPECT_TRUE(c->canCommit(D::newConversation(P::codex)));
    EXPECT_TRUE(c->canCommit(D::newConversation(P::claudeCode)));
    EXPECT_FALSE(c->canCommit(D::newConversation(P::cursor)));
    EXPECT_FALSE(c->canCommit(D::newConversation(P::ostrelBackend)));
    EXPECT_TRUE(c->canCommit(D::existing("g", P::claudeCode)));
    EXPECT_FALSE(c->canCommit(D::existing("g", P::codex))); // the first row with the id decides
    EXPECT_FALSE(c->canCommit(D::existing("busy", P::codex)));
    EXPECT_FALSE(c->canCommit(D::existing("G", P::claudeCode)));
    claudeEnabled = false;
    EXPECT_FALSE(c->canCommit(D::newConversation(P::claudeCode)));
    EXPECT_EQ(c->newConversationProviders(), QList<P>{P::codex});

    // A highlighted row that became busy: the hotkey closes the menu and keeps the commitment.
    EXPECT_TRUE(c->commit(D::newConversation(P::codex)));
    c->openMenu();
    c->highlight(D::existing("busy", P::codex));
    EXPECT_EQ(c->toggleMenu().kind, Kind::closed);
    EXPECT_EQ(c->state->committed, D::newConversation(P::codex));
}

TEST_F(DestinationCoordinator, MenuControlsLeaveStateAloneWhenNothingChanges) {
    openWith({row("a", P::codex, A::liveIdle, 1, "t")});
    c->setPage(-3);
    EXPECT_EQ(c->pageIndex.get(), 0);
    c->setPage(2);
    EXPECT_EQ(c->pageIndex.get(), 2);
    c->setPage(-3);
    EXPECT_EQ(c->pageIndex.get(), 0);

    c->visibleLimit.set(48);
    c->pageIndex.set(1);
    c->setQuery(QString());
    EXPECT_EQ(c->visibleLimit.get(), 48);
    EXPECT_EQ(c->pageIndex.get(), 1);
    c->setQuery("x");
    EXPECT_EQ(c->visibleLimit.get(), C::kVisibleStep);
    EXPECT_EQ(c->pageIndex.get(), 0);

    c->closeMenu();
    const auto closed = c->state.get();
    c->closeMenu();
    EXPECT_EQ(c->state.get(), closed);
    EXPECT_FALSE(c->isMenuRefreshRunning());

    // A highlight filtered out of view is dropped.
    c->setQuery(QString());
    c->openMenu();
    c->highlight(D::existing("a", P::codex));
    c->setQuery("nothing like it");
    EXPECT_FALSE(c->state->highlighted);
}

TEST_F(DestinationCoordinator, OutsideSessionsJoinOwnRowsByKey) {
    const QString cursorID = kThread;
    next.sessions = {outside(Source::codex, "t1", 50, A::externalOwnerUnknown),
                     outside(Source::claude, "c1", 40, A::externalOwnerUnknown),
                     outside(Source::cursorACP, cursorID, 60, A::resumable),
                     outside(Source::codex, "t2", 1, A::externalOwnerUnknown),
                     outside(Source::codex, "t3", 1, A::externalOwnerUnknown)};
    own = {row("live", P::codex, A::liveIdle, 10, "t2"), row("old", P::codex, A::notResumable, 100, "t3"),
           row("mine", P::cursor, A::notResumable, 5, cursorID)};
    c->prepareForRecording(); // loads the outside sessions
    settle();
    c->openMenu();
    settle();

    ASSERT_TRUE(c->entry("live"));
    EXPECT_EQ(c->entry("live")->availability, A::liveIdle); // own live state says more
    EXPECT_EQ(c->entry("live")->workspacePath, "/ws/t2");
    EXPECT_EQ(c->entry("old")->availability, A::externalOwnerUnknown); // the session's
    EXPECT_EQ(c->entry("old")->lastActivity, at(100));
    // A resumable session is probed again: no writer lock file, so still resumable.
    EXPECT_EQ(c->entry("mine")->availability, A::resumable);
    EXPECT_EQ(c->entry("mine")->lastActivity, at(60));
    EXPECT_TRUE(c->entry("external:codex:t1"));
    EXPECT_TRUE(c->entry("external:claude_code:c1"));
    EXPECT_FALSE(c->entry("external:cursor:" + cursorID)); // attached, never its own row
    EXPECT_FALSE(c->entry("external:codex:t2"));
    EXPECT_EQ(c->entries->size(), 5);
    EXPECT_EQ(c->entries->first().conversationGroupID, "mine"); // usable first

    claudeEnabled = false;
    c->refreshEntries();
    EXPECT_FALSE(c->entry("external:claude_code:c1"));

    // An empty query lists the usable rows, or with the toggle the others; any text lists all.
    QStringList ids;
    for (const auto& e : c->filteredEntries()) ids.append(e.conversationGroupID);
    EXPECT_EQ(ids, (QStringList{"mine", "live"}));
    c->toggleOtherSessions();
    EXPECT_EQ(c->filteredEntries().size(), 2);
    c->setQuery("  ws ");
    ids.clear();
    for (const auto& e : c->filteredEntries()) ids.append(e.conversationGroupID);
    EXPECT_EQ(ids, (QStringList{"mine", "live", "old", "external:codex:t1"}));
}

TEST_F(DestinationCoordinator, LoadOfAnEarlierAccountIsDropped) {
    auto gate = std::make_shared<bool>(false);
    c->externalDirectoryLoader = [this, gate](C::Providers,
                                              CancellationToken) -> QCoro::Task<QuickAnswerExternalDirectorySnapshot> {
        ++loads;
        while (!*gate) co_await Clock::shared().sleep(std::chrono::milliseconds(100));
        QuickAnswerExternalDirectorySnapshot s;
        s.isPartial = true;
        s.failedProviders = {P::codex};
        s.sessions = {outside(Source::codex, "t1", 1, A::externalOwnerUnknown)};
        co_return s;
    };
    c->prepareForRecording();
    settle();
    EXPECT_TRUE(c->isLoadingExternalSessions.get());
    EXPECT_EQ(c->directoryStatusText(), "Loading local conversations…");
    c->prepareForRecording(); // never a second load while one runs
    settle();
    EXPECT_EQ(loads, 1);

    store = std::make_shared<HistoryStore>(Namespace::preLoginInstall());
    c->refreshEntries(); // the account's store changed
    EXPECT_FALSE(c->isLoadingExternalSessions.get());
    *gate = true;
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(c->externalDirectoryIsPartial.get());
    EXPECT_TRUE(c->externalDirectoryFailedProviders->empty());
    EXPECT_EQ(c->directoryStatusText(), "Local conversations · no date filter");

    // The new account's own load applies.
    c->prepareForRecording();
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(c->directoryStatusText(), "Some sources are unavailable");

    store.reset();
    c->refreshEntries();
    EXPECT_FALSE(c->isDirectoryAvailable.get());
    EXPECT_TRUE(c->entries->isEmpty());
    const int before = loads;
    c->loadExternalSessionsIfNeeded();
    settle();
    EXPECT_EQ(loads, before);
}

TEST_F(DestinationCoordinator, OpenMenuRefreshesEveryTwoSecondsAndReloadsEveryTen) {
    openWith({row("a", P::codex, A::liveIdle, 1, "t")});
    EXPECT_EQ(loads, 1);
    own.append(row("b", P::codex, A::liveIdle, 9, "u"));
    clock.advance(std::chrono::milliseconds(1999));
    settle();
    EXPECT_EQ(c->entries->size(), 1);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(c->entries->size(), 2);
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::seconds(2));
        settle();
    }
    EXPECT_EQ(loads, 2);

    // A highlighted row that moves loses its highlight.
    c->highlight(D::existing("a", P::codex));
    own.prepend(row("c", P::codex, A::liveIdle, 20, "w"));
    clock.advance(std::chrono::seconds(2));
    settle();
    EXPECT_FALSE(c->state->highlighted);

    c->closeMenu();
    own.append(row("d", P::codex, A::liveIdle, 0, "x"));
    clock.advance(std::chrono::seconds(4));
    settle();
    EXPECT_EQ(c->entries->size(), 3);
}

TEST_F(DestinationCoordinator, HistoryChangesRefreshOnlyAnOpenMenu) {
    own = {row("a", P::codex, A::liveIdle, 1, "t")};
    store->items.set({HistoryItem::make(HistoryItem::ItemType::qa, "q", at(0))});
    settle();
    EXPECT_TRUE(c->entries->isEmpty());
    c->openMenu();
    own.append(row("b", P::codex, A::liveIdle, 2, "u"));
    store->items.set({});
    settle();
    EXPECT_EQ(c->entries->size(), 2);
}

TEST_F(DestinationCoordinator, OpenSourceByTheSessionsOrigin) {
    next.sessions = {outside(Source::codex, " " + kThread + " ", 3, A::externalOwnerUnknown),
                     outside(Source::claude, "not-a-uuid", 2, A::externalOwnerUnknown)};
    openWith({row("own", P::codex, A::liveIdle, 1, "t")});
    c->openSource("own");
    c->openSource("external:claude_code:not-a-uuid");
    EXPECT_TRUE(opened.isEmpty());
    c->openSource("external:codex: " + kThread + " ");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "codex");
    EXPECT_EQ(opened[0].host(), "threads");
    EXPECT_EQ(opened[0].path(), "/" + kThread);
}

} // namespace
