#include "quickanswer/QuickAnswerDestination.h"

#include "foundation/Loc.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using P = QuickAnswerProviderID;
using A = QuickAnswerDestinationAvailability;
using Block = QuickAnswerRouteBlock;
using Route = QuickAnswerRoute;
using Dest = QuickAnswerDestination;

QuickAnswerDestinationEntry entry(const QString& group, P provider, A availability,
                                  std::optional<QString> session = QStringLiteral("thread")) {
    QuickAnswerDestinationEntry e;
    e.conversationGroupID = group;
    e.providerID = provider;
    e.availability = availability;
    e.providerSessionID = std::move(session);
    return e;
}

TEST(QuickAnswerRouteTest, ResolveTable) {
    const QSet<P> both{P::codex, P::claudeCode};
    const QSet<P> codexOnly{P::codex};
    struct Case {
        const char* name;
        Dest destination;
        std::optional<QuickAnswerDestinationEntry> entry;
        std::optional<QString> active;
        bool idle;
        std::optional<P> preferred;
        QSet<P> enabled;
        Route expected;
    };
    const Case cases[] = {
        {"automatic continues an idle current conversation",
         Dest::automatic(),
         {},
         "c1",
         true,
         P::codex,
         both,
         Route::continueActive("c1")},
        {"automatic with a busy conversation starts the preferred agent",
         Dest::automatic(),
         {},
         "c1",
         false,
         P::claudeCode,
         both,
         Route::startProvider(P::claudeCode)},
        {"automatic with an empty conversation id starts the preferred agent",
         Dest::automatic(),
         {},
         "",
         true,
         P::codex,
         both,
         Route::startProvider(P::codex)},
        {"automatic with a preferred agent not enabled answers with the backend",
         Dest::automatic(),
         {},
         {},
         false,
         P::claudeCode,
         codexOnly,
         Route::backend()},
        {"automatic with only the backend configured answers with the backend",
         Dest::automatic(),
         {},
         {},
         false,
         std::nullopt,
         both,
         Route::backend()},
        {"a new conversation with an enabled agent starts it",
         Dest::newConversation(P::codex),
         {},
         "c1",
         true,
         std::nullopt,
         both,
         Route::startProvider(P::codex)},
        {"a new conversation with the backend is refused",
         Dest::newConversation(P::ostrelBackend),
         {},
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::providerDisabled(P::ostrelBackend))},
        {"a new conversation with a disabled agent is refused",
         Dest::newConversation(P::cursor),
         {},
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::providerDisabled(P::cursor))},
        {"an existing conversation not listed is unavailable",
         Dest::existing("g", P::codex),
         {},
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::conversationUnavailable())},
        {"a listed row of another provider is unavailable, not a provider block",
         Dest::existing("g", P::codex),
         entry("g", P::claudeCode, A::liveIdle),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::conversationUnavailable())},
        {"a listed row of another group is unavailable",
         Dest::existing("g", P::codex),
         entry("h", P::codex, A::liveIdle),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::conversationUnavailable())},
        {"an existing conversation of a disabled provider",
         Dest::existing("g", P::claudeCode),
         entry("g", P::claudeCode, A::liveIdle),
         {},
         false,
         std::nullopt,
         codexOnly,
         Route::blocked(Block::providerDisabled(P::claudeCode))},
        {"approval pending",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::approvalPending),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::approvalPending(P::codex))},
        {"provider off",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::providerDisabled),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::providerDisabled(P::codex))},
        {"not resumable",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::notResumable),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::ownershipUnavailable(P::codex))},
        {"outside owner unknown",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::externalOwnerUnknown),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::externalOwnerUnknown(P::codex))},
        {"busy",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::busy),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::conversationBusy(P::codex))},
        {"live and idle resumes",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::liveIdle),
         {},
         false,
         std::nullopt,
         both,
         Route::resume("g", P::codex)},
        {"resumable resumes",
         Dest::existing("g", P::claudeCode),
         entry("g", P::claudeCode, A::resumable),
         {},
         false,
         std::nullopt,
         both,
         Route::resume("g", P::claudeCode)},
        {"resumable without a session id has no owner",
         Dest::existing("g", P::codex),
         entry("g", P::codex, A::resumable, QString()),
         {},
         false,
         std::nullopt,
         both,
         Route::blocked(Block::ownershipUnavailable(P::codex))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Route::resolve(c.destination, c.entry, c.active, c.idle, c.preferred, c.enabled) == c.expected);
    }
}

TEST(QuickAnswerRouteTest, BlockTextsNameTheProviderAndOnlyCodexGetsTheHandOffHint) {
    const Loc& loc = Loc::shared();
    const QString hint = loc.t("island.route.blocked.handoffHint");
    EXPECT_EQ(Block::writerHeld(P::codex).islandText(),
              "Another process holds this Codex conversation. Nothing was sent. Continue in the original app or "
              "explicitly start a new conversation. " +
                  hint);
    EXPECT_EQ(Block::writerHeld(P::claudeCode).islandText(),
              "Another process holds this Claude Code conversation. Nothing was sent. Continue in the original app "
              "or explicitly start a new conversation.");
    EXPECT_EQ(Block::providerDisabled(P::ostrelBackend).islandText(), "Ostrel is switched off, so nothing was sent.");
    EXPECT_EQ(Block::modelUnavailable(P::cursor).islandText(), loc.t("provider.model.fixedUnavailable"));
    EXPECT_EQ(Block::modelUnavailable(P::codex).islandText(), loc.t("provider.model.fixedUnavailable") + ' ' + hint);
    EXPECT_EQ(Block::conversationUnavailable().islandText(),
              "That conversation is no longer available, so nothing was sent.");
    EXPECT_EQ(Block::providerNotConfigured(P::claudeCode).islandText(),
              "Choose a Claude Code model in Settings first.");

    for (const Block& b :
         {Block::conversationUnavailable(), Block::writerHeld(P::codex), Block::conversationBusy(P::cursor)}) {
        const QuickAnswerRouteBlockedError error(b);
        EXPECT_EQ(error.code(), "route_blocked");
        EXPECT_EQ(error.messageKey(), b.messageKey());
        EXPECT_EQ(error.description(), b.islandText());
    }
    EXPECT_FALSE(Block::conversationBusy(P::codex) == Block::conversationBusy(P::cursor));
}

TEST(QuickAnswerRouteTest, FreezeFixesTheTurnsDestinationOnce) {
    QuickAnswerDestinationSelectionState state;
    state.turnToken = "turn";
    state.committed = Dest::newConversation(P::codex);
    state.highlighted = Dest::automatic();
    state.isMenuOpen = true;

    const QuickAnswerDestinationSelectionState before = state;
    EXPECT_EQ(state.freeze("stale"), Dest::newConversation(P::codex));
    EXPECT_EQ(state, before) << "a stale token changes nothing";

    EXPECT_EQ(state.freeze("turn"), Dest::newConversation(P::codex));
    EXPECT_FALSE(state.isMenuOpen);
    EXPECT_FALSE(state.highlighted);
    state.committed = Dest::existing("g", P::claudeCode);
    EXPECT_EQ(state.freeze("turn"), Dest::newConversation(P::codex));
    EXPECT_EQ(state.freeze("stale"), Dest::newConversation(P::codex));
}

TEST(QuickAnswerRouteTest, OutsideSessionsShareOneKeyAcrossCursorSources) {
    const auto session = [](QuickAnswerExternalSession::Source source) {
        QuickAnswerExternalSession s;
        s.source = source;
        s.sessionID = "AbC-1";
        return s;
    };
    const QuickAnswerExternalSession acp = session(QuickAnswerExternalSession::Source::cursorACP);
    const QuickAnswerExternalSession cli = session(QuickAnswerExternalSession::Source::cursorCLI);
    const QuickAnswerExternalSession claude = session(QuickAnswerExternalSession::Source::claude);
    EXPECT_EQ(acp.externalKey(), "external:cursor:AbC-1");
    EXPECT_EQ(acp.externalKey(), cli.externalKey());
    EXPECT_EQ(claude.externalKey(), "external:claude_code:AbC-1");
    EXPECT_FALSE(acp == cli);
    EXPECT_EQ(fromString<QuickAnswerExternalSession::Source>(QStringLiteral("cursorCLI")), cli.source);
    EXPECT_EQ(fromString<QuickAnswerExternalSession::Source>(QStringLiteral("cursor")), std::nullopt);
}

} // namespace
} // namespace ostrel::test
