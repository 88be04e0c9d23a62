// The automatic model mode: question measurements, the tier rules and the effort they pick.

#include "quickanswer/QuickAnswerAutomaticModelResolver.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Resolver = QuickAnswerAutomaticModelResolver;
using Tier = QuickAnswerEffortTier;

Tier tierOf(const QString& question, int attachments = 0, bool selected = false) {
    return Resolver::tier(Resolver::questionSignals(question, attachments, selected));
}

TEST(QuickAnswerAutomaticModelResolverTest, QuestionsFallIntoTiers) {
    const QString padding(100, u'x');
    const struct {
        QString question;
        int attachments;
        bool selected;
        Tier expected;
    } cases[] = {
        {QStringLiteral("Translate this to French"), 0, false, Tier::light},
        {QStringLiteral("Translate this to French"), 3, false, Tier::standard}, // light rule passes on
        {QStringLiteral("translate ") + QString(1001, u'y'), 0, false, Tier::standard},
        {QStringLiteral("compare and design ") + padding + QStringLiteral(" done"), 0, false, Tier::deep},
        {QStringLiteral("compare ") + padding + QStringLiteral(" and more text"), 0, false, Tier::standard},
        {QStringLiteral("compare the design"), 2, false, Tier::deep},
        {QStringLiteral("What is the root cause? Translate it."), 0, false, Tier::deep},
        {QStringLiteral("这个竞态怎么修"), 0, false, Tier::deep},
        {QString(), 0, false, Tier::light},
        {QStringLiteral("hi"), 0, true, Tier::standard},
        {QStringLiteral("hi"), -2, false, Tier::light},
        {QStringLiteral("Is it done? Yes."), 0, false, Tier::standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question.left(40).toStdString());
        EXPECT_EQ(tierOf(c.question, c.attachments, c.selected), c.expected);
    }
}

TEST(QuickAnswerAutomaticModelResolverTest, SignalsCountSentencesAndDistinctTerms) {
    const QuickAnswerQuestionSignals empty = Resolver::questionSignals(QStringLiteral("  \n"), -1, false);
    EXPECT_EQ(empty.sentenceCount, 0);
    EXPECT_EQ(empty.characterCount, 0);
    EXPECT_EQ(empty.attachmentCount, 0);

    const QuickAnswerQuestionSignals two = Resolver::questionSignals(QStringLiteral("Why? ... Because. "), 0, false);
    EXPECT_EQ(two.sentenceCount, 2) << "blank pieces between closing marks do not count";
    EXPECT_EQ(Resolver::questionSignals(QStringLiteral("一句。两句！"), 0, false).sentenceCount, 2);

    const QuickAnswerQuestionSignals terms =
        Resolver::questionSignals(QStringLiteral("Review, REVIEW and review the ARCHITECTURE"), 0, false);
    EXPECT_EQ(terms.reasoningKeywordCount, 2) << "review counts once; architecture is in the list too";
    EXPECT_EQ(terms.heavyTaskKeywordCount, 1);
}

QuickAnswerModelOption option(QStringList efforts, std::optional<QString> defaultEffort = std::nullopt) {
    QuickAnswerModelOption o;
    o.providerID = QuickAnswerProviderID::codex;
    o.id = QStringLiteral("gpt-x");
    o.displayName = QStringLiteral("GPT X");
    o.supportedEfforts = std::move(efforts);
    o.defaultEffort = std::move(defaultEffort);
    return o;
}

std::optional<QString> effortFor(const QuickAnswerModelOption& o, Tier tier) {
    const QuickAnswerModelSelection current{QuickAnswerProviderID::codex, o.id, o.displayName, std::nullopt};
    const auto picked = Resolver::selection(QuickAnswerProviderID::codex, {o}, current, tier);
    EXPECT_TRUE(picked);
    return picked ? picked->effort : std::nullopt;
}

TEST(QuickAnswerAutomaticModelResolverTest, TiersPickEffortsOfTheCurrentModelUpToHigh) {
    const QuickAnswerModelOption full = option({"xhigh", "High", "low", "medium"});
    EXPECT_EQ(effortFor(full, Tier::light), QStringLiteral("low"));
    EXPECT_EQ(effortFor(full, Tier::standard), QStringLiteral("medium"));
    EXPECT_EQ(effortFor(full, Tier::deep), QStringLiteral("High")) << "as the option writes it; never xhigh";

    const QuickAnswerModelOption onlyHigh = option({"high"});
    for (const Tier tier : {Tier::light, Tier::standard, Tier::deep}) EXPECT_EQ(effortFor(onlyHigh, tier), u"high");
    EXPECT_EQ(effortFor(option({"minimal", "low"}), Tier::standard), QStringLiteral("low"));
    EXPECT_EQ(effortFor(option({}, QStringLiteral("xhigh")), Tier::deep), std::nullopt);
    EXPECT_EQ(effortFor(option({}, QStringLiteral("low")), Tier::deep), QStringLiteral("low"));

    const QuickAnswerModelSelection current{QuickAnswerProviderID::codex, QStringLiteral("gpt-x"), {}, std::nullopt};
    EXPECT_FALSE(Resolver::selection(QuickAnswerProviderID::codex, {option({"xhigh", "max"})}, current, Tier::deep))
        << "only efforts above high";
    EXPECT_FALSE(Resolver::selection(QuickAnswerProviderID::claudeCode, {full}, current, Tier::deep));
    QuickAnswerModelSelection backend = current;
    backend.providerID = QuickAnswerProviderID::ostrelBackend;
    EXPECT_FALSE(Resolver::selection(QuickAnswerProviderID::ostrelBackend, {full}, backend, Tier::deep));
    EXPECT_EQ(Resolver::sortedEfforts({"turbo", "high", "Low", "odd", "minimal"}),
              QStringList({"minimal", "Low", "high", "turbo", "odd"}));
}

} // namespace
} // namespace ostrel
