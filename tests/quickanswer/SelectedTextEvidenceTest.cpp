#include "quickanswer/SelectedTextEvidence.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

DLSelectionSnapshot selection(const QString& id, const QString& text, double at,
                              std::optional<QString> source = std::nullopt) {
    return {id, text, std::move(source), at};
}

QStringList ids(const QList<QuickAnswerAttentionMaterial>& materials) {
    QStringList out;
    for (const auto& m : materials) out << m.id;
    return out;
}

TEST(SelectedTextEvidenceTest, SourceTextFunctions) {
    struct Case {
        std::optional<QString> source;
        std::optional<QString> app, title;
    };
    const Case cases[] = {
        {QStringLiteral("Safari \u2014 Docs \u2014 Page #42"), QStringLiteral("Safari"),
         QStringLiteral("Docs \u2014 Page")},
        {QStringLiteral("  Notes  "), QStringLiteral("Notes"), QStringLiteral("Notes")},
        {QStringLiteral("Editor \u2014  #7"), QStringLiteral("Editor"), std::nullopt}, // nothing but the number
        {QStringLiteral("   "), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appNameFromSource(c.source), c.app) << c.source.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(windowTitleFromSource(c.source), c.title)
            << c.source.value_or(QStringLiteral("<none>")).toStdString();
    }
    EXPECT_EQ(selectionKey(QStringLiteral("  Hello \n  WORLD\tagain ")), QStringLiteral("hello world again"));
}

TEST(SelectedTextEvidenceTest, SortedWithoutRepeatsAndLabelledFromTheirSource) {
    const QString longLabel = QStringLiteral("A window title far longer than twenty-four");
    const QList<DLSelectionSnapshot> selections = {
        selection("late", "Hello   WORLD", 5, QStringLiteral("Mail \u2014 Inbox #3")),
        selection("early", "hello world", 1, QStringLiteral("Safari \u2014 Docs #42")),
        selection("blank", " \n ", 2),
        selection("plain", QString(9000, QLatin1Char('x')), 3),
        selection("long", "other", 4, QStringLiteral("App \u2014 ") + longLabel),
    };
    const SelectedTextEvidence e = selectedTextEvidence(std::nullopt, {}, selections, 9);
    ASSERT_EQ(ids(e.materials), (QStringList{"early", "plain", "long"}));
    EXPECT_TRUE(e.droppedSelectionIDs.isEmpty());

    const auto& early = e.materials[0];
    EXPECT_EQ(early.label, QStringLiteral("Docs"));
    ASSERT_TRUE(early.context);
    EXPECT_EQ(early.context->windowKey, QStringLiteral("Safari \u2014 Docs #42"));
    EXPECT_EQ(early.context->windowTitle, QStringLiteral("Docs"));
    EXPECT_EQ(early.context->processName, QStringLiteral("Safari"));
    EXPECT_EQ(early.context->captureMethod, QStringLiteral("selected_text"));
    EXPECT_EQ(early.kind, QuickAnswerAttentionMaterialKind::selectedText);

    EXPECT_EQ(e.materials[1].label, QStringLiteral("Selected text"));
    EXPECT_FALSE(e.materials[1].context->windowKey);
    EXPECT_EQ(e.materials[1].text->size(), 8000);
    EXPECT_EQ(e.materials[2].label, longLabel.left(24));
}

TEST(SelectedTextEvidenceTest, TheQuestionsSelectionIsAddedOnlyWhenNotCovered) {
    const QList<DLSelectionSnapshot> selections = {selection("s", "The quick brown fox", 1)};
    VisualFrameContext context;
    context.windowKey = QStringLiteral("Editor \u2014 Doc #1");
    context.captureMethod = QStringLiteral("ax");
    for (const char* covered : {"QUICK  brown", "so the quick brown fox jumps"})
        EXPECT_EQ(selectedTextEvidence(QString::fromLatin1(covered), context, selections, 2).materials.size(), 1)
            << covered;

    const SelectedTextEvidence e = selectedTextEvidence(QStringLiteral("  lazy dog "), context, selections, 0.5);
    ASSERT_EQ(e.materials.size(), 2);
    const auto& added = e.materials[0]; // earlier than the selection
    EXPECT_TRUE(added.id.startsWith(QLatin1String("mat_")));
    EXPECT_EQ(added.label, QStringLiteral("Selected text"));
    EXPECT_EQ(added.text, QStringLiteral("lazy dog"));
    EXPECT_EQ(added.context, context);

    EXPECT_TRUE(selectedTextEvidence(std::nullopt, context, {}, 0).materials.isEmpty());
}

TEST(SelectedTextEvidenceTest, TheLimitDropsTheEarliestAndReportsOnlySelections) {
    QList<DLSelectionSnapshot> selections;
    for (int i = 0; i < 10; ++i)
        selections << selection(QStringLiteral("s%1").arg(i), QStringLiteral("text %1").arg(i), 10 + i);
    SelectedTextEvidence e = selectedTextEvidence(std::nullopt, {}, selections, 0);
    EXPECT_EQ(e.materials.size(), 8);
    EXPECT_EQ(e.droppedSelectionIDs, (QSet<QString>{"s0", "s1"}));
    EXPECT_EQ(e.materials.first().id, QStringLiteral("s2"));

    // The question's text, oldest of all, is cut too but never reported.
    selections.resize(8);
    e = selectedTextEvidence(QStringLiteral("unrelated"), {}, selections, 1);
    EXPECT_EQ(ids(e.materials).first(), QStringLiteral("s0"));
    EXPECT_TRUE(e.droppedSelectionIDs.isEmpty());
}

} // namespace
} // namespace ostrel
