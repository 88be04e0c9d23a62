// One provider of the answer-model settings with a scripted bridge: the probe, the catalog it
// reconciles the stored choice with, and the choices the user makes.

#include "providers/ProviderAnswerModelViewModel.h"

#include "providers/AnswerModelSettingsViewModel.h"

#include "foundation/Loc.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Provider = QuickAnswerProviderID;
using Kind = ProviderConnectionState::Kind;

QuickAnswerModelOption option(Provider provider, const char* id, QStringList modalities = {"text", "image"}) {
    QuickAnswerModelOption o;
    o.providerID = provider;
    o.id = QString::fromUtf8(id);
    o.displayName = o.id.toUpper();
    o.supportedEfforts = {QStringLiteral("low"), QStringLiteral("medium")};
    o.defaultEffort = QStringLiteral("medium");
    o.inputModalities = std::move(modalities);
    return o;
}

class ProviderAnswerModelViewModelTest : public ::testing::Test {
protected:
    std::unique_ptr<ProviderAnswerModelViewModel> make(Provider provider = Provider::codex) {
        return std::make_unique<ProviderAnswerModelViewModel>(provider, bridge, &defaults());
    }
    QString stored(const char* field) const {
        return defaults()
            .stringForKey(QStringLiteral("settings.quickAnswer.codex.") + QString::fromUtf8(field))
            .value_or(QString());
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }
    std::shared_ptr<test::FakeProviderBridge> bridge = std::make_shared<test::FakeProviderBridge>(Provider::codex);
};

TEST_F(ProviderAnswerModelViewModelTest, TheFirstProbeStoresTheCatalogsDefaultModel) {
    bridge->models = {option(Provider::codex, "text-only", {"text"}), option(Provider::codex, "gpt")};
    auto model = make();
    EXPECT_EQ(model->connection.get().kind, Kind::detecting);
    EXPECT_EQ(model->selection.get(), QuickAnswerModelSelection::placeholder());
    model->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return model->connection.get().kind != Kind::detecting; }));
    EXPECT_TRUE(model->isReady());
    ASSERT_EQ(model->catalog.get().options.size(), 1) << "a Codex model taking only text is left out";
    EXPECT_EQ(model->selection.get().modelID, QStringLiteral("gpt"));
    EXPECT_EQ(stored("modelID"), QStringLiteral("gpt"));
    EXPECT_EQ(stored("modelMode"), QStringLiteral("automatic"));

    // Nothing usable: the placeholder stays and nothing more is written.
    bridge->models = {option(Provider::codex, "text-only", {"text"})};
    defaults().removeObject(QStringLiteral("settings.quickAnswer.codex.modelID"));
    auto empty = make();
    empty->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return empty->connection.get().kind != Kind::detecting; }));
    EXPECT_EQ(empty->connection.get().kind, Kind::noCompatibleModels);
    EXPECT_EQ(empty->selection.get(), QuickAnswerModelSelection::placeholder());
    EXPECT_TRUE(stored("modelID").isEmpty());
}

TEST_F(ProviderAnswerModelViewModelTest, AStoredModelIsKeptWhenMissingAndRewrittenToItsRequestID) {
    QuickAnswerModelSelection{Provider::codex, QStringLiteral("gpt-gone"), QStringLiteral("Gone"), std::nullopt}.save(
        defaults());
    bridge->models = {option(Provider::codex, "gpt")};
    auto model = make();
    EXPECT_EQ(model->mode.get(), QuickAnswerModelMode::manual) << "a stored model without a mode reads as fixed";
    model->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return model->isReady(); }));
    EXPECT_EQ(model->selection.get().modelID, QStringLiteral("gpt-gone"));
    EXPECT_EQ(stored("modelID"), QStringLiteral("gpt-gone"));
    EXPECT_EQ(model->selectionNotice.get(), Loc::shared().t(QStringLiteral("provider.model.fixedUnavailable")));
    model->setMode(QuickAnswerModelMode::followProviderDefault);
    EXPECT_EQ(model->mode.get(), QuickAnswerModelMode::manual);
    EXPECT_EQ(stored("modelMode"), QStringLiteral("fixed"));
    EXPECT_FALSE(model->selectionNotice.get());

    // A Claude Code alias stored by its own id comes back under the id it is sent as.
    auto claude = std::make_shared<test::FakeProviderBridge>(Provider::claudeCode);
    QuickAnswerModelOption opus = option(Provider::claudeCode, "opus");
    opus.resolvedModelID = QStringLiteral("claude-opus-4-1");
    claude->models = {opus};
    QuickAnswerModelSelection{Provider::claudeCode, QStringLiteral("opus"), QStringLiteral("Opus"),
                              QStringLiteral("low")}
        .save(defaults());
    ProviderAnswerModelViewModel alias(Provider::claudeCode, claude, &defaults());
    alias.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return alias.isReady(); }));
    EXPECT_EQ(alias.selection.get(), (QuickAnswerModelSelection{Provider::claudeCode, QStringLiteral("claude-opus-4-1"),
                                                                QStringLiteral("OPUS"), QStringLiteral("low")}));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("settings.quickAnswer.claude_code.modelID")),
              QStringLiteral("claude-opus-4-1"));
}

TEST_F(ProviderAnswerModelViewModelTest, FailuresAndStaleProbesLeaveTheChoiceAlone) {
    bridge->connectionError = std::make_exception_ptr(std::runtime_error("not here"));
    auto model = make();
    model->refresh();
    model->refresh(); // replaces the probe just started
    ASSERT_TRUE(test::waitUntil([&] { return model->connection.get().kind != Kind::detecting; }));
    EXPECT_EQ(model->connection.get().kind, Kind::failed);
    EXPECT_TRUE(model->catalog.get().options.isEmpty());
    EXPECT_TRUE(bridge->requests.isEmpty());

    ProviderAnswerModelViewModel off(Provider::cursor, std::shared_ptr<QuickAnswerProviderBridging>(), &defaults());
    off.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return off.connection.get().kind != Kind::detecting; }));
    EXPECT_EQ(off.connection.get(), ProviderConnectionState::failed(QStringLiteral("provider_disabled")));
}

TEST_F(ProviderAnswerModelViewModelTest, ChoicesAreStoredForNewConversations) {
    auto model = make();
    model->select({Provider::claudeCode, QStringLiteral("opus"), QStringLiteral("Opus"), std::nullopt});
    EXPECT_EQ(model->selection.get(), QuickAnswerModelSelection::placeholder()) << "another provider's model";
    model->select({Provider::codex, QStringLiteral("gpt"), QStringLiteral("GPT"), QStringLiteral("low")});
    EXPECT_EQ(model->mode.get(), QuickAnswerModelMode::manual);
    EXPECT_EQ(stored("modelMode"), QStringLiteral("fixed"));
    EXPECT_EQ(stored("effort"), QStringLiteral("low"));

    // As the default provider: the mode is written, an existing stored model is not replaced.
    auto again = make();
    again->selection.set({Provider::codex, QStringLiteral("other"), QStringLiteral("Other"), std::nullopt});
    again->mode.set(QuickAnswerModelMode::automatic);
    again->persistAsProviderDefault();
    EXPECT_EQ(stored("modelID"), QStringLiteral("gpt"));
    EXPECT_EQ(stored("modelMode"), QStringLiteral("automatic"));
}

TEST_F(ProviderAnswerModelViewModelTest, TheSettingsListSwitchedOnProvidersAndTakeOnlyAReadyOneAsDefault) {
    QuickAnswerProviderBridges::install(Provider::codex, bridge);
    defaults().setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, false);
    AnswerModelSettingsViewModel settings(defaults());
    ASSERT_EQ(settings.providers().size(), 1) << "Claude Code is off and Cursor is never listed";
    EXPECT_FALSE(settings.defaultProvider.get());
    EXPECT_FALSE(settings.viewModel(Provider::claudeCode));

    settings.setDefaultProvider(Provider::codex);
    EXPECT_FALSE(settings.defaultProvider.get()) << "not ready before a probe";
    bridge->models = {option(Provider::codex, "gpt")};
    int changes = 0;
    QObject::connect(&settings, &ObservableObject::changed, [&] { ++changes; });
    settings.refreshAll();
    ASSERT_TRUE(test::waitUntil([&] { return settings.viewModel(Provider::codex)->isReady(); }));
    EXPECT_GT(changes, 0) << "a provider's change is the section's change";
    settings.setDefaultProvider(Provider::codex);
    EXPECT_EQ(settings.defaultProvider.get(), Provider::codex);
    EXPECT_EQ(QuickAnswerProviderChoice::preferredAgentProvider(defaults()), Provider::codex);
    EXPECT_FALSE(stored("modelMode").isEmpty());
    settings.setDefaultProvider(std::nullopt);
    EXPECT_FALSE(QuickAnswerProviderChoice::preferredAgentProvider(defaults()));
    QuickAnswerProviderBridges::install(Provider::codex, nullptr);
}

} // namespace
} // namespace ostrel
