// The answer-model settings section over scripted bridges: the rows it lists, who can be made
// the default, the model row of the default provider, and the status and advice of each provider.

#include "UiTestSupport.h"

#include "providers/AnswerModelSettingsViewModel.h"
#include "providers/ProviderAnswerModelViewModel.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/ProviderModelPickers.h"
#include "ui/settings/CodexAnswerModelSection.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Provider = QuickAnswerProviderID;
using Kind = ProviderConnectionState::Kind;

const QString answerProvidersKey = QStringLiteral("settings.quickAnswer.answerProviders");

QuickAnswerModelOption option(Provider provider, const char* id) {
    QuickAnswerModelOption o;
    o.providerID = provider;
    o.id = QString::fromUtf8(id);
    o.displayName = o.id.toUpper();
    o.supportedEfforts = {QStringLiteral("low"), QStringLiteral("high")};
    o.inputModalities = {QStringLiteral("text"), QStringLiteral("image")};
    return o;
}

QString t(const char* key) { return Loc::shared().t(QString::fromUtf8(key)); }

class CodexAnswerModelSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        codex->models = {option(Provider::codex, "gpt")};
        claude->connectionError = std::make_exception_ptr(std::runtime_error("socket closed"));
        QuickAnswerProviderBridges::install(Provider::codex, codex);
        QuickAnswerProviderBridges::install(Provider::claudeCode, claude);
    }
    void TearDown() override {
        host.reset();
        section = nullptr;
        settings.reset();
        QuickAnswerProviderBridges::install(Provider::codex, nullptr);
        QuickAnswerProviderBridges::install(Provider::claudeCode, nullptr);
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }

    CodexAnswerModelSection& make() {
        settings = std::make_unique<AnswerModelSettingsViewModel>(defaults());
        section = new CodexAnswerModelSection(*settings, Loc::shared());
        return *section;
    }
    // Shows the section, which probes every listed provider.
    CodexAnswerModelSection& show(bool settle = true) {
        if (!section) make();
        host = std::make_unique<test::HostedView>(section, QSize(640, 720));
        if (settle) {
            const bool probed = test::waitUntil([&] {
                for (const ProviderAnswerModelViewModel* model : settings->providers())
                    if (model->connection.get().kind == Kind::detecting) return false;
                return true;
            });
            EXPECT_TRUE(probed);
        }
        return *section;
    }
    ProviderSettingsRow* row(Provider provider) const {
        for (ProviderSettingsRow* r : section->providerRows())
            if (r->model().provider == provider) return r;
        return nullptr;
    }

    std::shared_ptr<test::FakeProviderBridge> codex = std::make_shared<test::FakeProviderBridge>(Provider::codex);
    std::shared_ptr<test::FakeProviderBridge> claude = std::make_shared<test::FakeProviderBridge>(Provider::claudeCode);
    std::unique_ptr<AnswerModelSettingsViewModel> settings;
    CodexAnswerModelSection* section = nullptr;
    std::unique_ptr<test::HostedView> host;
};

TEST_F(CodexAnswerModelSectionTest, ShowingTheSectionChecksEveryProviderAndExplainsWhatItFound) {
    CodexAnswerModelSection& view = make(); // not shown yet: nothing is known
    ASSERT_EQ(view.providerRows().size(), 2);
    EXPECT_EQ(view.providerRows()[0]->model().provider, Provider::codex);
    EXPECT_EQ(view.providerRows()[1]->model().provider, Provider::claudeCode);
    EXPECT_TRUE(view.builtInRadio()->isSelected()) << "nothing stored: the built-in service answers";
    EXPECT_FALSE(view.shownPickerRow());
    EXPECT_TRUE(view.switchedOffText().isEmpty());
    // While checking: a progress indicator, no advice and no radio button to take.
    for (ProviderSettingsRow* r : view.providerRows()) {
        EXPECT_TRUE(r->showsProgress());
        EXPECT_EQ(r->statusText(), t("codex.status.detecting"));
        EXPECT_FALSE(r->radio()->isEnabled());
    }
    for (ProviderHintRow* hint : view.hintRows()) EXPECT_FALSE(hint->hintKey());

    show();
    EXPECT_EQ(row(Provider::codex)->statusText(), t("codex.status.connected"));
    EXPECT_EQ(row(Provider::codex)->statusColor(), QColor(0x2D5BFF));
    EXPECT_TRUE(row(Provider::codex)->radio()->isEnabled());
    EXPECT_EQ(row(Provider::claudeCode)->statusText(), t("codex.status.failed"));
    EXPECT_EQ(row(Provider::claudeCode)->statusColor(), QColor(0x64748B));
    EXPECT_FALSE(row(Provider::claudeCode)->radio()->isEnabled());
    EXPECT_TRUE(view.hintRows()[0]->text().isEmpty());
    EXPECT_EQ(view.hintRows()[1]->hintKey(), QStringLiteral("claude.hint.retry"));
    EXPECT_EQ(view.hintRows()[1]->text(), t("claude.hint.retry"));

    // Check again reaches the provider's bridge once more.
    claude->connectionError = nullptr;
    claude->models = {option(Provider::claudeCode, "opus")};
    row(Provider::claudeCode)->recheckButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return row(Provider::claudeCode)->radio()->isEnabled(); }));
    EXPECT_EQ(row(Provider::claudeCode)->statusText(), t("codex.status.connected"));
    EXPECT_TRUE(view.hintRows()[1]->text().isEmpty());
}

TEST_F(CodexAnswerModelSectionTest, OnlyAReadyProviderBecomesTheDefaultAndBringsItsModelRow) {
    CodexAnswerModelSection& view = show();
    row(Provider::claudeCode)->radio()->click(); // failed: refused
    EXPECT_FALSE(settings->defaultProvider.get());
    EXPECT_FALSE(defaults().object(answerProvidersKey));

    row(Provider::codex)->radio()->click();
    EXPECT_EQ(defaults().arrayForKey(answerProvidersKey), QVariantList{QStringLiteral("codex")});
    EXPECT_TRUE(row(Provider::codex)->radio()->isSelected());
    EXPECT_FALSE(view.builtInRadio()->isSelected());
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("settings.quickAnswer.codex.modelID")), QStringLiteral("gpt"));
    ProviderModelPickerRow* picker = view.shownPickerRow();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->model().provider, Provider::codex);
    EXPECT_TRUE(picker->statusText().isEmpty()) << "a ready provider needs no explanation";
    EXPECT_TRUE(picker->picker()->isEnabled());
    EXPECT_EQ(picker->picker()->config().options.size(), 1);

    // The picker's choices land in the provider's stored default.
    QuickAnswerModelSelection chosen{Provider::codex, QStringLiteral("gpt"), QStringLiteral("GPT"),
                                     QStringLiteral("high")};
    picker->picker()->config().onSelect(chosen);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("settings.quickAnswer.codex.effort")), QStringLiteral("high"));
    EXPECT_EQ(picker->picker()->config().selection, chosen);
    picker->picker()->config().onUseAutomatic();
    EXPECT_EQ(picker->picker()->config().mode, QuickAnswerModelMode::automatic);
    picker->picker()->config().onUseProviderDefault();
    EXPECT_EQ(picker->picker()->config().mode, QuickAnswerModelMode::manual);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("settings.quickAnswer.codex.modelMode")), QStringLiteral("fixed"));

    // The default that stops being ready keeps its active radio button and its model row.
    codex->connectionError = std::make_exception_ptr(std::runtime_error("gone"));
    row(Provider::codex)->recheckButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !row(Provider::codex)->showsProgress(); }));
    EXPECT_TRUE(row(Provider::codex)->radio()->isSelected());
    EXPECT_TRUE(row(Provider::codex)->radio()->isEnabled());
    ASSERT_EQ(view.shownPickerRow(), picker);
    EXPECT_EQ(picker->statusText(), t("codex.status.failed"));
    EXPECT_TRUE(picker->recheckButton()->isVisibleTo(picker));
    EXPECT_FALSE(picker->picker()->isEnabled());

    view.builtInRadio()->click();
    EXPECT_EQ(defaults().arrayForKey(answerProvidersKey), QVariantList{});
    EXPECT_TRUE(view.builtInRadio()->isSelected());
    EXPECT_FALSE(view.shownPickerRow());
    EXPECT_FALSE(row(Provider::codex)->radio()->isEnabled()) << "no longer ready, no longer the default";
}

TEST_F(CodexAnswerModelSectionTest, ADefaultThatIsSwitchedOffIsNamedUnderTheBuiltInRow) {
    struct Case {
        const char* stored;
        bool claudeOn;
        QString named;
        int rows;
    };
    const Case cases[] = {
        {"claude_code", false, QStringLiteral("Claude Code"), 1},
        {"cursor", true, QStringLiteral("Cursor"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults().setArray(answerProvidersKey, QVariantList{QString::fromUtf8(c.stored)});
        defaults().setBool(QuickAnswerProviderChoice::claudeCodeEnabledKey, c.claudeOn);
        CodexAnswerModelSection& view = show();
        EXPECT_EQ(view.providerRows().size(), c.rows);
        EXPECT_FALSE(view.builtInRadio()->isSelected());
        for (ProviderSettingsRow* r : view.providerRows()) EXPECT_FALSE(r->radio()->isSelected());
        EXPECT_EQ(view.switchedOffText(),
                  t("island.route.blocked.providerOff").replace(QStringLiteral("{provider}"), c.named));
        EXPECT_FALSE(view.shownPickerRow());
        TearDown();
        SetUp();
    }
}

TEST_F(CodexAnswerModelSectionTest, AStoredModelTheProviderNoLongerOffersShowsTheNotice) {
    QuickAnswerModelSelection{Provider::codex, QStringLiteral("gpt-gone"), QStringLiteral("Gone"), std::nullopt}.save(
        defaults());
    defaults().setArray(answerProvidersKey, QVariantList{QStringLiteral("codex")});
    CodexAnswerModelSection& view = show();
    ProviderModelPickerRow* picker = view.shownPickerRow();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->noticeText(), t("provider.model.fixedUnavailable"));
    EXPECT_EQ(picker->picker()->config().selection.modelID, QStringLiteral("gpt-gone"));
    picker->picker()->config().onSelect(
        {Provider::codex, QStringLiteral("gpt"), QStringLiteral("GPT"), QStringLiteral("low")});
    EXPECT_FALSE(picker->noticeText());
}

TEST(ProviderRadioButtonTest, SymbolColourAndActivityFollowTheState) {
    struct Case {
        bool selected, enabled;
        const char* symbol;
        unsigned color;
        bool active;
    };
    const Case cases[] = {
        {true, false, "largecircle.fill.circle", 0x2D5BFF, true},
        {true, true, "largecircle.fill.circle", 0x2D5BFF, true},
        {false, true, "circle", 0xCBD5E1, true},
        {false, false, "circle", 0xE2E8F0, false},
    };
    int presses = 0;
    ProviderRadioButton button(Loc::shared(), false, true, QStringLiteral("Codex"), [&] { ++presses; });
    EXPECT_EQ(button.accessibleName(), t("settings.codexDefaultAnswerer") + QStringLiteral(": Codex"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol + std::to_string(c.enabled));
        button.setState(c.selected, c.enabled, QStringLiteral("Codex"));
        EXPECT_EQ(button.symbolName(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(button.symbolColor(), QColor(c.color));
        EXPECT_EQ(button.isEnabled(), c.active);
        EXPECT_EQ(button.isChecked(), c.selected);
    }
    button.setState(false, true, QStringLiteral("Codex"));
    button.click();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button.isChecked()) << "the owner decides what is selected";
}

} // namespace
} // namespace ostrel
