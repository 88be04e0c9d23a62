#include "UiTestSupport.h"

#include "ui/answers/ProviderModelPickers.h"
#include "ui/widgets/WidgetStyle.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using P = QuickAnswerProviderID;
using M = QuickAnswerModelMode;

QuickAnswerModelOption option(const QString& id, const QString& name, QStringList efforts = {},
                              bool effortIsOptional = false, std::optional<QString> defaultEffort = std::nullopt) {
    QuickAnswerModelOption o;
    o.providerID = P::codex;
    o.id = id;
    o.displayName = name;
    o.supportedEfforts = std::move(efforts);
    o.effortIsOptional = effortIsOptional;
    o.defaultEffort = std::move(defaultEffort);
    return o;
}

QuickAnswerModelSelection selection(const QString& id, const QString& name, std::optional<QString> effort = {}) {
    return {P::codex, id, name, std::move(effort)};
}

ProviderModelPickerPopover::Content content(P provider, QList<QuickAnswerModelOption> options,
                                            QuickAnswerModelSelection current) {
    ProviderModelPickerPopover::Content c;
    c.config.provider = provider;
    c.config.options = std::move(options);
    c.config.selection = std::move(current);
    c.title = QStringLiteral("T");
    return c;
}

class ProviderModelPickersTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
};

TEST_F(ProviderModelPickersTest, SummaryFollowsModeAndEfforts) {
    const QList<QuickAnswerModelOption> options{option("gpt-5", "GPT-5", {"low", "high"}), option("mini", "Mini")};
    const QString dot = QString::fromUtf8(" · ");
    struct Case {
        QuickAnswerModelSelection selection;
        M mode;
        QString summary;
    };
    const Case cases[] = {
        {selection("gpt-5", "GPT-5", "high"), M::automatic, "GPT-5" + dot + "Auto effort"},
        {selection("mini", "Mini", "high"), M::automatic, "Mini" + dot + "High"}, // no efforts to pick from
        {selection("gone", "Gone"), M::automatic, "Gone"},                        // not among the options
        {selection("gpt-5", "GPT-5", "high"), M::manual, "GPT-5" + dot + "High"},
        {selection("gpt-5", "GPT-5", "  "), M::followProviderDefault, "GPT-5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modelpicker::selectionSummary(Loc::shared(), options, c.selection, c.mode), c.summary);
        EXPECT_FALSE(modelpicker::plainSelectionText(c.selection).contains("Auto effort"));
    }
    EXPECT_EQ(modelpicker::effortChipText("turbo"), "Turbo");
}

TEST_F(ProviderModelPickersTest, FilterAppliesFromElevenOptions) {
    QList<QuickAnswerModelOption> options;
    for (int i = 0; i < 9; ++i) options << option(QString("m%1").arg(i), QString("Model %1").arg(i));
    options << option("gpt-pro-x", "GPT Pro");
    EXPECT_EQ(modelpicker::filteredOptions(options, "pro").size(), 10); // ten: never filtered
    options << option("claude-pro", "Claude Max");
    EXPECT_EQ(modelpicker::filteredOptions(options, "   ").size(), 11);
    const auto matched = modelpicker::filteredOptions(options, " PRO ");
    ASSERT_EQ(matched.size(), 2);
    EXPECT_EQ(matched[0].id, "gpt-pro-x");
    EXPECT_EQ(matched[1].id, "claude-pro");
    EXPECT_TRUE(modelpicker::filteredOptions(options, "zzz").isEmpty());

    ProviderModelPickerPopover popover(Loc::shared(), content(P::codex, options, selection("m1", "Model 1")));
    EXPECT_TRUE(popover.filterField()->isVisibleTo(&popover));
    popover.filterField()->setText("zzz");
    EXPECT_TRUE(popover.shownOptions().isEmpty());
    popover.setContent(content(P::claudeCode, options, selection("m1", "Model 1")));
    EXPECT_EQ(popover.filterText(), QString()); // a provider switch clears the filter
    options.removeLast();
    popover.setContent(content(P::claudeCode, options, selection("m1", "Model 1")));
    EXPECT_FALSE(popover.filterField()->isVisibleTo(&popover));
}

TEST_F(ProviderModelPickersTest, ChipsAndMarks) {
    QuickAnswerModelOption claude = option("opus", "Opus", {"low", "high"}, true);
    claude.providerID = P::claudeCode;
    claude.resolvedModelID = QStringLiteral("claude-opus-4");
    ASSERT_NE(claude.requestModelID(), claude.id);
    const QuickAnswerModelOption plain = option("mini", "Mini");
    const QuickAnswerModelOption strict = option("gpt-5", "GPT-5", {"high"});

    auto c =
        content(P::claudeCode, {claude, plain, strict}, {P::claudeCode, claude.requestModelID(), "Opus", " High "});
    c.config.mode = M::manual;
    c.config.onUseAutomatic = [] {};
    ProviderModelPickerPopover popover(Loc::shared(), c);
    const auto chip = [&](const QString& card, const QString& name) {
        auto* c = popover.findChild<QWidget*>("card:" + card);
        return c ? c->findChild<QAbstractButton*>(name) : nullptr;
    };
    ASSERT_TRUE(chip("opus", "effort:high"));
    EXPECT_EQ(chip("opus", "effort:high")->accessibleDescription(), "selected");
    EXPECT_EQ(chip("opus", "default")->accessibleDescription(), QString());
    EXPECT_TRUE(chip("opus", "automatic"));
    EXPECT_TRUE(chip("mini", "default"));
    EXPECT_FALSE(chip("mini", "automatic")); // no efforts: only "Default"
    EXPECT_FALSE(chip("gpt-5", "default"));  // effort not optional

    // Marks go by the request model id, only in manual mode.
    EXPECT_FALSE(modelpicker::isMarked(claude, "high", {P::claudeCode, "opus", "Opus", "high"}, M::manual));
    EXPECT_TRUE(
        modelpicker::isMarked(claude, std::nullopt, {P::claudeCode, claude.requestModelID(), "Opus", " "}, M::manual));
    const QuickAnswerModelSelection chosen{P::claudeCode, claude.requestModelID(), "Opus", "high"};
    EXPECT_FALSE(modelpicker::isMarked(claude, "high", chosen, M::followProviderDefault));
    EXPECT_FALSE(modelpicker::isAutomaticActive(claude, chosen, M::followProviderDefault));
    EXPECT_TRUE(modelpicker::isAutomaticActive(claude, chosen, M::automatic));
}

TEST_F(ProviderModelPickersTest, ChoosingReportsAndCloses) {
    QStringList calls;
    ModelPickerConfig config;
    config.provider = P::codex;
    config.options = {option("gpt-5", "GPT-5", {"low", "high"})};
    config.selection = selection("gpt-5", "GPT-5", "low");
    ProviderConversationModelPicker* picker = nullptr;
    // The owner passes each choice straight back, from inside the click.
    config.onSelect = [&](const QuickAnswerModelSelection& s) {
        calls << "select:" + s.modelID + ":" + s.effort.value_or("-");
        ModelPickerConfig next = picker->config();
        next.selection = s;
        picker->setConfig(next);
    };
    config.onUseAutomatic = [&] { calls << "automatic"; };
    picker = new ProviderConversationModelPicker(Loc::shared(), config);
    test::HostedView host(picker, {300, 40});
    EXPECT_EQ(picker->toolTip(), QString::fromUtf8("Codex GPT-5 · Low"));
    EXPECT_EQ(picker->accessibleName(), "Codex model and reasoning effort for this conversation");

    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(picker->isPresented());
    EXPECT_EQ(picker->popover()->content().scopeNote, "Current conversation only");
    picker->popover()->findChild<QAbstractButton*>("automatic")->click();
    EXPECT_EQ(calls, QStringList({"select:gpt-5:-", "automatic"})); // the default effort is absent
    EXPECT_FALSE(picker->isPresented());

    calls.clear();
    picker->setPresented(true);
    picker->popover()->findChild<QAbstractButton*>("effort:high")->click();
    EXPECT_EQ(calls, QStringList({"select:gpt-5:high"}));
    EXPECT_FALSE(picker->isPresented());
    EXPECT_EQ(picker->summaryText(), QString::fromUtf8("GPT-5 · High"));
    config.selection = picker->config().selection;

    // Disabled with no options or when not enabled; the label keeps the summary.
    config.options.clear();
    picker->setConfig(config);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->summaryText(), QString::fromUtf8("GPT-5 · High"));
    config.options = {option("gpt-5", "GPT-5", {"low"})};
    config.isEnabled = false;
    picker->setConfig(config);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->modelTextColor(), WidgetColor::rgb(0x94A3B8));
}

TEST_F(ProviderModelPickersTest, SettingsPickerClosesOnProviderSwitch) {
    ModelPickerConfig config;
    config.options = {option("gpt-5", "GPT-5", {"high"})};
    config.selection = selection("gpt-5", "GPT-5", "high");
    config.mode = M::automatic;
    config.onUseAutomatic = [] {};
    auto* picker = new ProviderModelPicker(Loc::shared(), config);
    test::HostedView host(picker, {300, 40});
    EXPECT_EQ(picker->toolTip(), QString::fromUtf8("GPT-5 · Auto effort"));
    EXPECT_EQ(picker->accessibleName(), "Model for new conversations: Codex");
    picker->setPresented(true);
    EXPECT_EQ(picker->popover()->content().title, "Model for new conversations");
    EXPECT_FALSE(picker->popover()->content().scopeNote);
    config.provider = P::cursor;
    picker->setConfig(config);
    EXPECT_FALSE(picker->isPresented());
}

} // namespace
} // namespace ostrel
