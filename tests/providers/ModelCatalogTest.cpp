// Model options, catalogs and selections: the id sent to the agent, display names, the option
// and effort a request resolves to, and the scoped key history keeps.

#include "providers/QuickAnswerProviderBridging.h"

#include <gtest/gtest.h>

using namespace ostrel;
using P = QuickAnswerProviderID;

namespace {

QuickAnswerModelOption option(P provider, const char* id, std::optional<QString> resolved = std::nullopt) {
    QuickAnswerModelOption o;
    o.providerID = provider;
    o.id = QString::fromUtf8(id);
    o.displayName = o.id;
    o.resolvedModelID = std::move(resolved);
    o.inputModalities = {"text", "image"};
    return o;
}

} // namespace

TEST(ModelCatalog, RequestModelIDsCarryAnAliasSuffixOverToTheResolvedID) {
    struct Case {
        P provider;
        const char* id;
        std::optional<QString> resolved;
        const char* request;
    };
    const QList<Case> cases = {
        {P::claudeCode, "opus[1m]", QStringLiteral("claude-opus-4-1"), "claude-opus-4-1[1m]"},
        {P::claudeCode, "opus[1m]", QStringLiteral("   "), "opus[1m]"},
        {P::claudeCode, "opus[1m]", std::nullopt, "opus[1m]"},
        {P::claudeCode, "opus[1m]", QStringLiteral(" claude-opus-4-1[200k] "), "claude-opus-4-1[200k]"},
        {P::claudeCode, "sonnet", QStringLiteral("claude-sonnet-4-5"), "claude-sonnet-4-5"},
        {P::codex, "gpt[x]", QStringLiteral("resolved"), "gpt[x]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(option(c.provider, c.id, c.resolved).requestModelID(), QString::fromUtf8(c.request)) << c.id;
}

TEST(ModelCatalog, DisplayNamesPrettifyFamilyIDs) {
    struct Case {
        const char* name;
        const char* id;
        std::optional<QString> resolved;
        const char* shown;
    };
    const QList<Case> cases = {
        {"claude-sonnet-4-5", "claude-sonnet-4-5", std::nullopt, "Sonnet 4.5"},
        {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5-20250929", std::nullopt, "Sonnet 4.5"},
        {"Default (recommended)", "default", QStringLiteral("claude-opus-4-1-20250805"),
         "Default (recommended) · Opus 4.1"},
        {"Opus 4.1 (new)", "opus", QStringLiteral("claude-opus-4-1"), "Opus 4.1 (new)"},
        {"Opus (1M context)", "opus[1m]", QStringLiteral("claude-opus-4-1[1m]"), "Opus 4.1 (1M context)"},
        {"Opus", "opus", QStringLiteral("claude-opus-4-1"), "Opus 4.1"},
        {"Fast one", "custom", std::nullopt, "Fast one"},
        {"Fast one", "custom", QStringLiteral("custom-2"), "Fast one · custom-2"},
        {"custom-2", "custom", QStringLiteral("custom-2"), "custom-2"},
        {"claude-sonnet-x", "claude-sonnet-x", std::nullopt, "claude-sonnet-x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            QuickAnswerModelOption::makeDisplayName(QString::fromUtf8(c.name), QString::fromUtf8(c.id), c.resolved),
            QString::fromUtf8(c.shown))
            << c.name;
}

TEST(ModelCatalog, ResolvedSelectionsPickTheOptionAndASupportedEffort) {
    QuickAnswerModelOption first = option(P::claudeCode, "sonnet");
    first.supportedEfforts = {"low", "high"};
    first.defaultEffort = QStringLiteral("medium");
    QuickAnswerModelOption alias = option(P::claudeCode, "opus[1m]", QStringLiteral("claude-opus-4-1"));
    alias.isDefault = true;
    alias.supportedEfforts = {"low", "high"};
    alias.defaultEffort = QStringLiteral("high");
    QuickAnswerModelOption optional = option(P::claudeCode, "haiku");
    optional.effortIsOptional = true;
    optional.supportedEfforts = {"low"};
    QuickAnswerModelOption bare = option(P::claudeCode, "plain");
    bare.defaultEffort = QStringLiteral("medium");
    // An earlier option whose plain id is another option's request id.
    QuickAnswerModelOption decoy = option(P::claudeCode, "claude-opus-4-1[1m]", QStringLiteral("elsewhere"));
    const QuickAnswerModelCatalog catalog{P::claudeCode, {decoy, first, alias, optional, bare}};

    struct Case {
        const char* name;
        std::optional<QString> model;
        std::optional<QString> effort;
        QString resolvedModel;
        std::optional<QString> resolvedEffort;
    };
    const QList<Case> cases = {
        {"nothing asked: the default option's effort", std::nullopt, std::nullopt, "claude-opus-4-1[1m]", "high"},
        {"request id beats an earlier plain id", "claude-opus-4-1[1m]", "low", "claude-opus-4-1[1m]", "low"},
        {"plain id matches", "opus[1m]", "low", "claude-opus-4-1[1m]", "low"},
        {"unknown model: default option, effort ignored", "nope", "low", "claude-opus-4-1[1m]", "high"},
        {"unsupported effort: own effort", "sonnet", "xhigh", "sonnet", "low"},
        {"default effort outside the supported list", "sonnet", std::nullopt, "sonnet", "low"},
        {"optional effort, none asked", "haiku", std::nullopt, "haiku", std::nullopt},
        {"optional effort, bad one asked", "haiku", "max", "haiku", std::nullopt},
        {"no supported list keeps the default", "plain", std::nullopt, "plain", "medium"},
    };
    for (const Case& c : cases) {
        const std::optional<QuickAnswerModelSelection> s = catalog.resolvedSelection(c.model, c.effort);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->providerID, P::claudeCode) << c.name;
        EXPECT_EQ(s->modelID, c.resolvedModel) << c.name;
        EXPECT_EQ(s->effort, c.resolvedEffort) << c.name;
    }
    EXPECT_FALSE((QuickAnswerModelCatalog{P::codex, {}}).resolvedSelection(std::nullopt, std::nullopt));
    EXPECT_EQ(catalog.option(QStringLiteral("claude-opus-4-1[1m]"))->id, "opus[1m]");
}

TEST(ModelCatalog, UsableOptionsAreVisibleAndForCodexTakeImages) {
    QuickAnswerModelOption textOnly = option(P::codex, "text-only");
    textOnly.inputModalities = {"text"};
    QuickAnswerModelOption hidden = option(P::codex, "hidden");
    hidden.isHidden = true;
    QuickAnswerModelOption claudeText = option(P::claudeCode, "claude-text");
    claudeText.inputModalities = {"text"};
    QuickAnswerModelOption claudeHidden = option(P::claudeCode, "claude-hidden");
    claudeHidden.isHidden = true;
    const QList<QuickAnswerModelOption> all = {textOnly, hidden, option(P::codex, "vision"), claudeText, claudeHidden};

    const auto ids = [](const QuickAnswerModelCatalog& c) {
        QStringList out;
        for (const auto& o : c.options) out << o.id;
        return out;
    };
    EXPECT_EQ(ids(QuickAnswerModelCatalog::usable(all, P::codex)), QStringList{"vision"});
    EXPECT_EQ(ids(QuickAnswerModelCatalog::usable(all, P::claudeCode)), QStringList{"claude-text"});
    EXPECT_TRUE(QuickAnswerModelCatalog::usable(all, P::cursor).options.isEmpty());
}

TEST(ModelCatalog, EffortNamesAnsweredByTextAndScopedKeys) {
    EXPECT_FALSE(QuickAnswerModelCatalog::effortDisplayName(QStringLiteral("  ")));
    EXPECT_EQ(QuickAnswerModelCatalog::effortDisplayName(QStringLiteral("XHigh")), "Extra High");
    EXPECT_EQ(QuickAnswerModelCatalog::effortDisplayName(QStringLiteral(" turbo ")), "Turbo");
    EXPECT_EQ((QuickAnswerModelSelection{P::codex, "m", "Model M", QStringLiteral("high")}).answeredByText(),
              "Answered by Model M \u00B7 High");
    EXPECT_EQ((QuickAnswerModelSelection{P::codex, "m", "Model M", std::nullopt}).answeredByText(),
              "Answered by Model M");

    EXPECT_EQ((QuickAnswerModelSelection{P::codex, "m", "M", QStringLiteral("high")}).scopedKey(), "codex:m:high");
    EXPECT_EQ((QuickAnswerModelSelection{P::codex, "m", "M", QString()}).scopedKey(), "codex:m");

    struct Case {
        std::optional<QString> key;
        std::optional<QuickAnswerModelSelection> selection;
    };
    const QList<Case> cases = {
        {QStringLiteral(" codex:m:high "), QuickAnswerModelSelection{P::codex, "m", "m", QStringLiteral("high")}},
        {QStringLiteral("claude_code:opus"), QuickAnswerModelSelection{P::claudeCode, "opus", "opus", std::nullopt}},
        {QStringLiteral("codex:m:"), QuickAnswerModelSelection{P::codex, "m", "m", std::nullopt}},
        // A model id holding ":" cannot be told from an effort; the rest after the second ":" is the effort.
        {QStringLiteral("cursor:a:b:c"), QuickAnswerModelSelection{P::cursor, "a", "a", QStringLiteral("b:c")}},
        {QStringLiteral("ostrel_backend:m"), std::nullopt},
        {QStringLiteral("other:m"), std::nullopt},
        {QStringLiteral("codex::high"), std::nullopt},
        {QStringLiteral("codex"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QuickAnswerAnswerAttribution> a = QuickAnswerAnswerAttribution::fromScopedKey(c.key);
        EXPECT_EQ(a.has_value(), c.selection.has_value()) << c.key.value_or("<none>").toStdString();
        if (a && c.selection) {
            EXPECT_EQ(a->selection, *c.selection);
            EXPECT_FALSE(a->reroutedFromModelID);
        }
    }

    const QuickAnswerModelSelection s{P::claudeCode, "opus", "Opus", std::nullopt};
    EXPECT_EQ(s.toJson(),
              (QJsonObject{{"providerID", "claude_code"}, {"modelID", "opus"}, {"modelDisplayName", "Opus"}}));
    EXPECT_EQ(QuickAnswerModelSelection::fromJson(s.toJson()), s);
    EXPECT_THROW(QuickAnswerModelSelection::fromJson({{"providerID", "claude_code"}, {"modelID", "opus"}}),
                 DecodingError);
}
