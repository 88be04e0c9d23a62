// A conversation's model with a scripted agent bridge: the binding it restores, the chain of
// provider-settings calls across a provider switch, the model list, approvals, an adopted outside
// session, the MCP status and model preparation.

#include "quickanswer/QuickAnswerConversationViewModel.h"

#include "foundation/Loc.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/QAStreamViewModel.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Provider = QuickAnswerProviderID;
using Mode = QuickAnswerApprovalMode;
using Model = QuickAnswerConversationViewModel;

ManualClock& manualClock() { return static_cast<ManualClock&>(Clock::shared()); }

QuickAnswerModelSelection selection(Provider provider, const char* model, std::optional<QString> effort = {}) {
    return {provider, QString::fromUtf8(model), QString::fromUtf8(model), std::move(effort)};
}

QuickAnswerModelOption codexOption(const char* id, QStringList efforts = {"low", "medium", "high"}) {
    QuickAnswerModelOption o;
    o.providerID = Provider::codex;
    o.id = QString::fromUtf8(id);
    o.displayName = o.id;
    o.supportedEfforts = std::move(efforts);
    o.defaultEffort = QStringLiteral("medium");
    o.inputModalities = {QStringLiteral("text"), QStringLiteral("image")};
    o.isDefault = true;
    return o;
}

QString notice(const char* key) { return Loc::shared().t(QString::fromUtf8(key)); }

class QuickAnswerConversationViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuickAnswerProviderBridges::install(Provider::codex, codex);
        QuickAnswerProviderBridges::install(Provider::claudeCode, claude);
    }
    void TearDown() override {
        QuickAnswerProviderBridges::install(Provider::codex, nullptr);
        QuickAnswerProviderBridges::install(Provider::claudeCode, nullptr);
    }

    // Each made conversation has an id of its own, so bindings never pass between them.
    std::unique_ptr<Model> make(QuickAnswerModelSelection initial, QStringList aliases = {},
                                std::optional<QuickAnswerModelMode> mode = QuickAnswerModelMode::manual) {
        const QString id = made++ == 0 ? QStringLiteral("conv") : QStringLiteral("conv-%1").arg(made);
        return std::make_unique<Model>(id, std::move(aliases), std::move(initial), mode, UserDefaults::standard());
    }
    int made = 0;
    void settle(std::chrono::seconds d = std::chrono::seconds(5)) {
        test::drainMain();
        manualClock().advance(d);
        test::drainMain();
    }

    std::shared_ptr<test::FakeProviderBridge> codex = std::make_shared<test::FakeProviderBridge>(Provider::codex);
    std::shared_ptr<test::FakeProviderBridge> claude = std::make_shared<test::FakeProviderBridge>(Provider::claudeCode);
};

TEST_F(QuickAnswerConversationViewModelTest, RestoresTheBindingOfItsProviderUnderTheFirstMatchingID) {
    UserDefaults& defaults = UserDefaults::standard();
    using Store = QuickAnswerConversationBindingStore;
    Store::record(QStringLiteral("claude-thread"), {QStringLiteral("a")}, Mode{QStringLiteral("claude_code:auto")},
                  Provider::claudeCode, std::nullopt, std::nullopt, std::nullopt, defaults);
    Store::record(QStringLiteral("codex-thread"), {QStringLiteral("b")}, Mode{QStringLiteral("full")}, Provider::codex,
                  QuickAnswerModelMode::followProviderDefault, selection(Provider::codex, "gpt-stored"), std::nullopt,
                  defaults);
    Model model(QStringLiteral("a"), {QString(), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b")},
                selection(Provider::codex, "gpt-initial"), QuickAnswerModelMode::automatic, defaults);
    EXPECT_EQ(model.conversationAliases, QStringList({"a", "b"}));
    EXPECT_EQ(model.providerSessionID.get(), QStringLiteral("codex-thread"))
        << "the other provider's binding is skipped";
    EXPECT_EQ(model.modelSelection.get().modelID, QStringLiteral("gpt-stored"));
    EXPECT_EQ(model.modelMode.get(), QuickAnswerModelMode::manual) << "follow is kept as manual";
    EXPECT_EQ(model.approvalMode.get(), Mode{QStringLiteral("full")});
    EXPECT_FALSE(model.providerNotice.get());

    // A stored word the catalog no longer offers comes back as the conservative mode, with a notice.
    Store::record(QStringLiteral("t"), {QStringLiteral("c")}, Mode{QStringLiteral("claude_code:gone")},
                  Provider::claudeCode, std::nullopt, std::nullopt, std::nullopt, defaults);
    Model restored(QStringLiteral("c"), {}, selection(Provider::claudeCode, "opus"), std::nullopt, defaults);
    EXPECT_EQ(restored.approvalMode.get(), Mode{QStringLiteral("claude_code:default")});
    EXPECT_EQ(restored.providerNotice.get(), notice("provider.approval.restoredConservatively"));
}

TEST_F(QuickAnswerConversationViewModelTest, SettingsCallsRunInOrderAndAFailureAfterANewerChoiceChangesNothing) {
    codex->settingsDelay = std::chrono::seconds(1);
    codex->setApprovalModeError = std::make_exception_ptr(std::runtime_error("refused"));
    auto model = make(selection(Provider::codex, "gpt"));
    model->selectApprovalMode(Mode{QStringLiteral("full")});
    model->selectApprovalMode(Mode{QStringLiteral("ask")});
    settle();
    EXPECT_EQ(codex->settingsLog, QStringList({"begin full", "end full", "begin ask", "end ask"}));
    // The second failure is current: the conversation is released and falls back to asking.
    EXPECT_EQ(model->approvalMode.get(), Mode{QStringLiteral("ask")});
    EXPECT_EQ(codex->forgottenConversations, QStringList({"conv"})) << "only the current failure releases it";
    EXPECT_EQ(model->providerNotice.get(), notice("provider.approval.changeFailed"));
}

TEST_F(QuickAnswerConversationViewModelTest, ARouteBlockThatFailsAnApprovalChangeNamesItsProvider) {
    const QuickAnswerRouteBlock block = QuickAnswerRouteBlock::providerDisabled(Provider::codex);
    codex->setApprovalModeError = std::make_exception_ptr(QuickAnswerRouteBlockedError(block));
    auto model = make(selection(Provider::codex, "gpt"));
    model->selectApprovalMode(Mode{QStringLiteral("full")});
    settle();
    ASSERT_TRUE(model->providerNotice.get());
    EXPECT_EQ(*model->providerNotice.get(), block.islandText());
    EXPECT_FALSE(model->providerNotice.get()->contains(u'{')) << model->providerNotice.get()->toStdString();
}

TEST_F(QuickAnswerConversationViewModelTest, SwitchingProviderDropsQueuedSettingsAndTheirFailures) {
    codex->settingsDelay = std::chrono::seconds(1);
    codex->setApprovalModeError = std::make_exception_ptr(std::runtime_error("refused"));
    auto model = make(selection(Provider::codex, "gpt"));
    model->selectApprovalMode(Mode{QStringLiteral("full")});
    model->selectApprovalMode(Mode{QStringLiteral("ask")});
    test::drainMain(); // the first call is under way, the second waits for it
    ASSERT_TRUE(model->switchProvider(selection(Provider::claudeCode, "opus"), QuickAnswerModelMode::manual));
    settle();
    EXPECT_EQ(codex->settingsLog, QStringList({"begin full", "end full"}))
        << "the queued call never reaches the old bridge";
    EXPECT_TRUE(codex->forgottenConversations.isEmpty());
    EXPECT_FALSE(model->providerNotice.get()) << "no failure is shown for a change that no longer applies";
    EXPECT_EQ(model->approvalMode.get(), Mode{QStringLiteral("claude_code:auto")});
    EXPECT_TRUE(claude->settingsLog.isEmpty());
}

TEST_F(QuickAnswerConversationViewModelTest, SwitchingProviderOnlyBeforeTheFirstTurn) {
    auto model = make(selection(Provider::codex, "gpt"));
    EXPECT_TRUE(model->switchProvider(selection(Provider::codex, "other"), QuickAnswerModelMode::automatic));
    EXPECT_EQ(model->modelSelection.get().modelID, QStringLiteral("gpt")) << "the same provider changes nothing";
    model->appendTurn(QStringLiteral("t1"), QStringLiteral("q"), std::make_shared<QAStreamViewModel>(), {},
                      std::nullopt, false);
    EXPECT_FALSE(model->switchProvider(selection(Provider::claudeCode, "opus"), QuickAnswerModelMode::manual));
    EXPECT_EQ(model->modelSelection.get().providerID, Provider::codex);
}

TEST_F(QuickAnswerConversationViewModelTest, ACatalogThatCannotBeReadIsShownAndRetried) {
    codex->modelsError = std::make_exception_ptr(std::runtime_error("offline"));
    auto model = make(selection(Provider::codex, "gpt-b"));
    test::await(model->loadModelCatalog());
    EXPECT_TRUE(model->catalogUnavailable.get());
    EXPECT_EQ(model->providerNotice.get(), notice("provider.model.catalogUnavailable"));

    codex->modelsError = nullptr;
    codex->models = {codexOption("gpt-a"), codexOption("gpt-b")};
    test::await(model->retryModelCatalog());
    EXPECT_FALSE(model->catalogUnavailable.get());
    EXPECT_FALSE(model->providerNotice.get());
    EXPECT_EQ(model->availableModels.get().size(), 2);
    EXPECT_EQ(model->selectedModelOption()->id, QStringLiteral("gpt-b"));

    // A list without the fixed model keeps the choice and says so.
    auto fixed = make(selection(Provider::codex, "gpt-gone"));
    test::await(fixed->loadModelCatalog());
    EXPECT_EQ(fixed->modelSelection.get().modelID, QStringLiteral("gpt-gone"));
    EXPECT_EQ(fixed->providerNotice.get(), notice("provider.model.fixedUnavailable"));
}

TEST_F(QuickAnswerConversationViewModelTest, ALateCatalogOfTheOldProviderIsDropped) {
    auto model = make(selection(Provider::codex, "gpt"));
    model->catalogLoader = []() -> QCoro::Task<std::optional<QList<QuickAnswerModelOption>>> {
        auto wait = Clock::shared().sleep(std::chrono::seconds(1), CancellationToken());
        co_await std::move(wait);
        co_return std::optional(QList<QuickAnswerModelOption>{codexOption("gpt")});
    };
    auto load = model->loadModelCatalog();
    ASSERT_TRUE(model->switchProvider(selection(Provider::claudeCode, "opus"), QuickAnswerModelMode::manual));
    manualClock().advance(std::chrono::seconds(2));
    test::await(std::move(load));
    EXPECT_TRUE(model->availableModels.get().isEmpty());
    EXPECT_FALSE(model->catalogUnavailable.get());
}

TEST_F(QuickAnswerConversationViewModelTest, AutomaticModePreparesTheTurnsEffortUnlessItWasStopped) {
    codex->models = {codexOption("gpt")};
    auto model = make(selection(Provider::codex, "gpt", QStringLiteral("medium")), {}, QuickAnswerModelMode::automatic);
    auto stream = std::make_shared<QAStreamViewModel>();
    model->appendTurn(QStringLiteral("t1"), QStringLiteral("Translate this"), stream, {}, std::nullopt, true);
    ASSERT_TRUE(stream->preparationCanceller.get());
    const QuickAnswerModelSelection used =
        test::await(model->prepareModel(QStringLiteral("t1"), QStringLiteral("Translate this"), 0, false));
    EXPECT_EQ(used.effort, QStringLiteral("low"));
    EXPECT_FALSE(model->pendingModelPreparationTurnID);
    settle();
    ASSERT_EQ(codex->modelChanges.size(), 1);
    EXPECT_EQ(codex->modelChanges[0].second.effort, QStringLiteral("low"));

    // Stopped while the list loads: the current selection is used and nothing is resolved.
    auto stopped =
        make(selection(Provider::codex, "gpt", QStringLiteral("medium")), {}, QuickAnswerModelMode::automatic);
    stopped->catalogLoader = []() -> QCoro::Task<std::optional<QList<QuickAnswerModelOption>>> {
        auto wait = Clock::shared().sleep(std::chrono::seconds(1), CancellationToken());
        co_await std::move(wait);
        co_return std::optional(QList<QuickAnswerModelOption>{codexOption("gpt")});
    };
    auto turn = std::make_shared<QAStreamViewModel>();
    QStringList cancelledTurns;
    stopped->cancelRunningTurn = [&](const QString& id) { cancelledTurns.append(id); };
    stopped->appendTurn(QStringLiteral("t1"), QStringLiteral("Translate this"), turn, {}, std::nullopt, true);
    auto prepare = stopped->prepareModel(QStringLiteral("t1"), QStringLiteral("Translate this"), 0, false);
    turn->stop();
    EXPECT_EQ(turn->answer.get(), notice("qa.progress.stopped"));
    EXPECT_FALSE(turn->isStreaming.get());
    EXPECT_EQ(cancelledTurns, QStringList({"t1"}));
    manualClock().advance(std::chrono::seconds(2));
    EXPECT_EQ(test::await(std::move(prepare)).effort, QStringLiteral("medium"));
    EXPECT_EQ(stopped->destinationStatusKey(), QStringLiteral("provider.destination.notSent"));
    stopped->recordProviderSession(QStringLiteral("late-thread"), QStringLiteral("t1"));
    EXPECT_FALSE(stopped->providerSessionID.get()) << "a thread reported for a stopped turn is ignored";
}

TEST_F(QuickAnswerConversationViewModelTest, ApprovalsGoToTheBridgeAndTheTurnShowsTheNext) {
    auto model = make(selection(Provider::codex, "gpt"));
    auto stream = std::make_shared<QAStreamViewModel>();
    model->appendTurn(QStringLiteral("t1"), QStringLiteral("q"), stream, {}, std::nullopt, false);
    QuickAnswerApprovalRequest first, second;
    first.id = QStringLiteral("r1");
    second.id = QStringLiteral("r2");
    stream->enqueueApproval(first);
    stream->enqueueApproval(second);
    model->resolveApproval(QStringLiteral("t1"), first, QuickAnswerApprovalDecision::decline);
    ASSERT_EQ(codex->approvals.size(), 1);
    EXPECT_EQ(codex->approvals[0].first, QStringLiteral("r1"));
    EXPECT_EQ(codex->approvals[0].second, QuickAnswerApprovalDecision::decline);
    EXPECT_EQ(stream->pendingCodexApproval.get()->id, QStringLiteral("r2"));
}

TEST_F(QuickAnswerConversationViewModelTest, AdoptsAnIdleOrResumableSessionOfItsOwnProvider) {
    auto model = make(selection(Provider::codex, "gpt"));
    const auto session = [](QuickAnswerExternalSession::Source source, QuickAnswerDestinationAvailability availability,
                            const QString& id, const QString& title, const QString& cwd) {
        QuickAnswerExternalSession s;
        s.source = source;
        s.availability = availability;
        s.sessionID = id;
        s.title = title;
        s.cwd = cwd;
        return s;
    };
    using Source = QuickAnswerExternalSession::Source;
    using Availability = QuickAnswerDestinationAvailability;
    model->adopt(session(Source::claude, Availability::liveIdle, QStringLiteral("claude-1"), QStringLiteral("t"), {}));
    model->adopt(session(Source::codex, Availability::busy, QStringLiteral("busy-1"), QStringLiteral("t"), {}));
    model->adopt(
        session(Source::codex, Availability::approvalPending, QStringLiteral("ask-1"), QStringLiteral("t"), {}));
    EXPECT_FALSE(model->providerSessionID.get());

    model->adopt(session(Source::codex, Availability::resumable, QStringLiteral(" thread-9 "),
                         QStringLiteral("  Fix the build "), QStringLiteral("/work/repo")));
    EXPECT_EQ(model->providerSessionID.get(), QStringLiteral("thread-9"));
    EXPECT_EQ(model->destinationTitle(), QStringLiteral("Fix the build"));
    EXPECT_TRUE(model->canContinueInProvider());
    const auto binding = QuickAnswerConversationBindingStore::binding(QStringLiteral("conv"), UserDefaults::standard());
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->threadID, QStringLiteral("thread-9"));
    EXPECT_EQ(binding->workspacePath, QStringLiteral("/work/repo"));
    EXPECT_EQ(model->destinationStatusKey(), QStringLiteral("provider.destination.existing"));
}

TEST_F(QuickAnswerConversationViewModelTest, OnlyTheCurrentMCPStatusCheckIsShown) {
    auto model = make(selection(Provider::claudeCode, "opus"));
    int asked = 0;
    model->mcpStatusLoader = [&asked](QString) -> QCoro::Task<QuickAnswerMCPStatus> {
        const int n = ++asked;
        auto wait = Clock::shared().sleep(std::chrono::seconds(n == 1 ? 3 : 1), CancellationToken());
        co_await std::move(wait);
        co_return QuickAnswerMCPStatus::withServers({{QString::number(n), QStringLiteral("connected")}});
    };
    model->recordProviderSession(QStringLiteral("s1"), std::nullopt);
    EXPECT_EQ(model->mcpStatus.get(), QuickAnswerMCPStatus::loading());
    test::drainMain();
    model->refreshMCPStatus(); // a newer check overtakes the first
    settle();
    ASSERT_EQ(model->mcpStatus.get().kind, QuickAnswerMCPStatus::Kind::servers);
    EXPECT_EQ(model->mcpStatus.get().servers[0].name, QStringLiteral("2"));

    // A check answering after the thread changed is dropped.
    model->mcpStatusLoader = [](QString) -> QCoro::Task<QuickAnswerMCPStatus> {
        auto wait = Clock::shared().sleep(std::chrono::seconds(1), CancellationToken());
        co_await std::move(wait);
        throw std::runtime_error("gone");
    };
    model->refreshMCPStatus();
    test::drainMain();
    model->providerSessionID.set(QStringLiteral("s2"));
    settle();
    EXPECT_EQ(model->mcpStatus.get(), QuickAnswerMCPStatus::loading());

    // Claude Code switched off: unknown, without asking.
    auto off = make(selection(Provider::claudeCode, "opus"));
    UserDefaults::standard().setBool(QStringLiteral("quickAnswer.providers.claudeCode.enabled"), false);
    off->recordProviderSession(QStringLiteral("s1"), std::nullopt);
    settle();
    EXPECT_EQ(off->mcpStatus.get(), QuickAnswerMCPStatus::unknown());
}

TEST_F(QuickAnswerConversationViewModelTest, HandoffWaitsForTheNewestSettingsUpdate) {
    codex->settingsDelay = std::chrono::seconds(1);
    codex->handoff =
        QuickAnswerHandoffTarget{QuickAnswerHandoffTarget::Kind::deepLink, QUrl(QStringLiteral("codex://t"))};
    auto model = make(selection(Provider::codex, "gpt"));
    EXPECT_FALSE(test::await(model->handoffTarget())) << "no thread yet";
    model->recordProviderSession(QStringLiteral("thread"), std::nullopt);
    model->selectApprovalMode(Mode{QStringLiteral("full")});
    auto handoff = model->handoffTarget();
    settle();
    const std::optional<QuickAnswerHandoffTarget> target = test::await(std::move(handoff));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->url.toString(), QStringLiteral("codex://t"));
    EXPECT_EQ(codex->settingsLog, QStringList({"begin full", "end full"}));

    auto cursor = make(selection(Provider::cursor, "auto"));
    EXPECT_FALSE(test::await(cursor->handoffTarget()));
}

} // namespace
} // namespace ostrel
