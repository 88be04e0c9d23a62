#include "quickanswer/QuickAnswerDispatchPreparer.h"

#include "providers/CodexAppServerBridge.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using P = QuickAnswerProviderID;
using Outcome = QuickAnswerDispatchPreparer::Outcome;
using Block = QuickAnswerRouteBlock;

// A conversation whose model preparation answers from a script (the placeholder when it has no
// model); `during` runs while it prepares.
class ScriptedConversation : public QuickAnswerConversationViewModel {
public:
    ScriptedConversation() : QuickAnswerConversationViewModel("conv") {}
    QuickAnswerModelSelection prepared = QuickAnswerModelSelection::placeholder();
    std::function<void()> during;
    QCoro::Task<QuickAnswerModelSelection> prepareModel(QString, QString, int, bool) override {
        if (during) during();
        const QuickAnswerModelSelection answer = prepared; // co_return would move the member
        co_return answer;
    }
};

QuickAnswerModelOption option(P provider, QString id, std::optional<QString> resolved = std::nullopt) {
    QuickAnswerModelOption o;
    o.providerID = provider;
    o.id = std::move(id);
    o.resolvedModelID = std::move(resolved);
    return o;
}

class QuickAnswerDispatchPreparerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
    }
    Outcome prepare(std::optional<QuickAnswerModelSelection> selection, bool withViewModel = true) {
        QuickAnswerDispatchPreparer::Inputs inputs{"conv", "turn", "why?", 0, false, selection};
        auto task = QuickAnswerDispatchPreparer::prepare(
            inputs,
            [this](const QString& id) -> std::optional<Block> {
                if (blockedFor == id) return block;
                return std::nullopt;
            },
            [this, withViewModel](const QString&) -> QuickAnswerConversationViewModel* {
                return withViewModel ? &conversation : nullptr;
            },
            [this] { return cancelled; });
        return await(std::move(task));
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    ScriptedConversation conversation;
    QString blockedFor;
    Block block = Block::conversationBusy(P::codex);
    bool cancelled = false;
};

const QuickAnswerModelSelection kCodex{P::codex, "gpt-5", "GPT-5", std::nullopt};
const QuickAnswerModelSelection kClaude{P::claudeCode, "claude-opus-4-1[1m]", "Opus", std::nullopt};

TEST_F(QuickAnswerDispatchPreparerTest, BlocksAndCancellationComeFirst) {
    blockedFor = "other";
    EXPECT_EQ(prepare(std::nullopt), Outcome::backend()) << "a block of another conversation is ignored";
    blockedFor = "conv";
    cancelled = true;
    EXPECT_EQ(prepare(kCodex), Outcome::blocked(block)) << "this conversation's block wins even over a cancel";
    blockedFor.clear();
    EXPECT_EQ(prepare(std::nullopt), Outcome::cancelled());
    cancelled = false;
    EXPECT_EQ(prepare(std::nullopt), Outcome::backend());

    EXPECT_EQ(prepare(QuickAnswerModelSelection{P::cursor, "m", "m", {}}),
              Outcome::blocked(Block::providerDisabled(P::cursor)));
    conversation.prepared = kClaude;
    EXPECT_EQ(prepare(kClaude), Outcome::provider(kClaude)) << "Claude Code counts as on while unset";
    defaults->setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, false);
    EXPECT_EQ(prepare(kClaude), Outcome::blocked(Block::providerDisabled(P::claudeCode)));
}

TEST_F(QuickAnswerDispatchPreparerTest, ThePreparedModelDecides) {
    EXPECT_EQ(prepare(kCodex, false), Outcome::provider(kCodex)) << "no view model: the input selection";
    conversation.prepared = QuickAnswerModelSelection::placeholder();
    EXPECT_EQ(prepare(kCodex), Outcome::provider(kCodex));
    conversation.prepared = kClaude;
    EXPECT_EQ(prepare(kCodex), Outcome::provider(kCodex)) << "another provider's model: the input selection";

    conversation.prepared = QuickAnswerModelSelection{P::codex, "", "", {}};
    EXPECT_EQ(prepare(kCodex), Outcome::blocked(Block::providerNotConfigured(P::codex)));

    const QuickAnswerModelSelection mini{P::codex, "gpt-5-mini", "mini", {}};
    conversation.prepared = mini;
    EXPECT_EQ(prepare(kCodex), Outcome::provider(mini)) << "an unloaded catalog does not block";
    conversation.availableModels.set({option(P::codex, "gpt-5")});
    EXPECT_EQ(prepare(kCodex), Outcome::blocked(Block::modelUnavailable(P::codex)));
    conversation.availableModels.set(
        {option(P::codex, "gpt-5"), option(P::codex, "gpt-5-mini", QString("other-name"))});
    EXPECT_EQ(prepare(kCodex), Outcome::provider(mini)) << "other providers match by id only";

    // Claude Code: a short name with a bracketed suffix matches its full resolved name plus it.
    conversation.prepared = kClaude;
    conversation.availableModels.set({option(P::claudeCode, "opus[1m]", QString("  claude-opus-4-1 "))});
    EXPECT_EQ(prepare(kClaude), Outcome::provider(kClaude));
    conversation.availableModels.set({option(P::claudeCode, "opus[1m]", QString("claude-opus-4-1[200k]"))});
    EXPECT_EQ(prepare(kClaude), Outcome::blocked(Block::modelUnavailable(P::claudeCode)));
}

TEST_F(QuickAnswerDispatchPreparerTest, ACancelOrBlockWhileTheModelIsPreparedWins) {
    conversation.prepared = kCodex;
    conversation.during = [this] { cancelled = true; };
    EXPECT_EQ(prepare(kCodex), Outcome::cancelled());
    cancelled = false;
    conversation.during = [this] { blockedFor = "conv"; };
    EXPECT_EQ(prepare(kCodex), Outcome::blocked(block));
}

TEST_F(QuickAnswerDispatchPreparerTest, TheDeliveryDestinationComesFromTheBindingAndTheViewModel) {
    QuickAnswerConversationBindingStore::record("thread-7", {"conv"}, {}, P::codex, std::nullopt, std::nullopt,
                                                QString("/work/../work/space"), *defaults);
    QuickAnswerDeliveryRecord::Destination d = makeDeliveryDestination("conv", nullptr, kCodex);
    EXPECT_EQ(d.providerID, P::codex);
    EXPECT_EQ(d.selection, kCodex);
    EXPECT_EQ(d.conversationID, QStringLiteral("conv"));
    EXPECT_EQ(d.workspacePath, QStringLiteral("/work/../work/space")) << "verbatim";
    EXPECT_EQ(d.existingSessionID, QStringLiteral("thread-7"));
    conversation.providerSessionID.set(QString("live-thread"));
    EXPECT_EQ(makeDeliveryDestination("conv", &conversation, kCodex).existingSessionID, QStringLiteral("live-thread"));

    const QuickAnswerDeliveryRecord::Destination backend = makeDeliveryDestination("new", nullptr, std::nullopt);
    EXPECT_EQ(backend.providerID, P::ostrelBackend);
    EXPECT_FALSE(backend.workspacePath);
    EXPECT_FALSE(backend.existingSessionID);
    EXPECT_FALSE(backend.conversationGroupID);
    EXPECT_FALSE(backend.title);
}

TEST_F(QuickAnswerDispatchPreparerTest, ADestinationNamesTheOpenSessionsGroupTheTitleAndTheProvidersFolder) {
    const auto session = ConversationStore::shared().openSession();
    session->viewModel->setPreferredDestinationTitle(" Refactor plan ");
    const QuickAnswerDeliveryRecord::Destination d =
        makeDeliveryDestination(session->id, session->viewModel.get(), kCodex);
    EXPECT_EQ(d.conversationGroupID, session->groupId);
    EXPECT_EQ(d.title, QStringLiteral("Refactor plan"));
    EXPECT_EQ(d.workspacePath, quickAnswerWorkspaceURL(P::codex, session->id));
    EXPECT_TRUE(d.workspacePath->startsWith(CodexAppServerBridge::defaultWorkingDirectory() + "/"));
    EXPECT_FALSE(makeDeliveryDestination("elsewhere", nullptr, kCodex).conversationGroupID);
}

TEST_F(QuickAnswerDispatchPreparerTest, TheWorkspaceOfAConversation) {
    EXPECT_EQ(quickAnswerWorkspaceURL(P::codex, "a/b.c"), CodexAppServerBridge::defaultWorkingDirectory() + "/a_b_c");
    EXPECT_EQ(quickAnswerWorkspaceURL(P::codex, "///"), CodexAppServerBridge::defaultWorkingDirectory() + "/___");
    EXPECT_FALSE(quickAnswerWorkspaceURL(P::codex, ""));
    EXPECT_FALSE(quickAnswerWorkspaceURL(P::ostrelBackend, "conv"));

    // A bound folder is the only one tried, normalised; one that does not exist gives none.
    QuickAnswerConversationBindingStore::record("t", {"bound"}, {}, P::codex, std::nullopt, std::nullopt,
                                                dir.path() + "/x/..", *defaults);
    EXPECT_EQ(quickAnswerWorkspaceURL(P::codex, "bound"), QFileInfo(dir.path()).canonicalFilePath());
    QuickAnswerConversationBindingStore::record("t", {"gone"}, {}, P::codex, std::nullopt, std::nullopt,
                                                dir.path() + "/missing", *defaults);
    EXPECT_FALSE(quickAnswerWorkspaceURL(P::codex, "gone"));
    EXPECT_TRUE(quickAnswerWorkspaceURL(P::claudeCode, "gone")) << "a binding of another provider is not used";
}

} // namespace
} // namespace ostrel::test
