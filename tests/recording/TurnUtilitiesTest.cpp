#include "recording/RecordingTestSupport.h"

#include "account/NamespaceHistory.h"
#include "runtime/Text.h"

#include <QFile>

namespace ostrel {
namespace {

class TurnUtilitiesTest : public test::RecordingFixture {};

DLMaterial selection(const QString& text, std::optional<QString> source = std::nullopt) {
    return {QUuid::createUuid(), 0, {}, DLMaterialType::selectedText(text, std::move(source))};
}

TEST_F(TurnUtilitiesTest, RemovingAFileIsQuiet) {
    RecordingStateManager::removeFileIfPresent(std::nullopt);
    RecordingStateManager::removeFileIfPresent(dir.filePath("never-made.wav"));
    const QString path = dir.filePath("turn.wav");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    RecordingStateManager::removeFileIfPresent(path);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(TurnUtilitiesTest, SummariesNumberEachTextOnceAcrossCallsSharingTheSeenSet) {
    DictalineDeliveryPlan plan;
    plan.targetCapability = DictalineTargetCapability::bare;
    const DLMaterial reference{QUuid::createUuid(), 0, {}, DLMaterialType::fileReference("/home/me/Reports/q3.pdf")};
    const QList<DLMaterial> materials = {
        selection("the  quick\tfox"),
        selection("the quick fox"), // the same words, other spacing
        {QUuid::createUuid(), 0, {}, DLMaterialType::screenshot("/tmp/shot.png")},
        {QUuid::createUuid(), 0, {}, DLMaterialType::ocrText("read", "x")},
        selection("   "),
        reference,
    };
    QSet<QString> seen;
    EXPECT_EQ(manager->materialSummaries(materials, seen, plan), QList<QString>({"the  quick\tfox", "q3.pdf"}));
    EXPECT_TRUE(manager->materialSummaries({selection("the quick fox")}, seen, plan).isEmpty());

    plan.supportsNativeFileReferences = true;
    QSet<QString> fresh;
    EXPECT_EQ(manager->materialSummaries({reference}, fresh, plan), QList<QString>({"/home/me/Reports/q3.pdf"}));

    // A formatted line carries the ordinal the shared set gives it.
    plan.targetCapability = DictalineTargetCapability::llm;
    const QList<QString> lines = manager->materialSummaries({selection("second text")}, fresh, plan);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("2")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("second text"));
}

TEST_F(TurnUtilitiesTest, AHandOffTakesTheLiveFocusOrKeepsItsOwn) {
    TranscriptRequestContext context;
    context.sessionID = "S";
    context.focusSnapshot = FocusSnapshot{"Old", "com.example.old", true, "ax"};
    context.materials = {selection("a")};

    // The activity session has no target for a session it does not run: the context keeps its own.
    const TranscriptRequestContext kept = manager->requestContextWithLiveFocus(context, true);
    EXPECT_EQ(kept.focusSnapshot, context.focusSnapshot);
    EXPECT_EQ(kept.activeMaterialIDs, QList<QString>({uuidUpper(context.materials[0].id)}));

    desktop().launch("com.example.editor", "Editor", true);
    const TranscriptRequestContext fresh = manager->requestContextWithLiveFocus(context, false);
    ASSERT_TRUE(fresh.focusSnapshot);
    EXPECT_EQ(fresh.focusSnapshot->targetAppBundleID, QStringLiteral("com.example.editor"));
}

TEST_F(TurnUtilitiesTest, AContextIsBuiltWithoutAStartTimeOrAHistoryStore) {
    manager->recordingStartTime.reset();
    clock->advance(Clock::fromSeconds(30));
    const TranscriptRequestContext context = manager->makeTranscriptRequestContext();
    EXPECT_FALSE(context.startedAt);
    EXPECT_EQ(manager->activeTranscriptSessionStartedAt, clock->now());
    EXPECT_FALSE(context.resultAttribution) << "no signed-in context, no override";
    EXPECT_EQ(context.sessionID, manager->activeTranscriptSessionID);
    EXPECT_TRUE(context.turnGeneration);
    EXPECT_EQ(context.frozenUsesMaterialAwareDictaline, true);
}

TEST_F(TurnUtilitiesTest, AttributionCarriesThePromptCapturesResources) {
    class StubHistory : public NamespaceHistory {
    public:
        void loadIndex() override {}
    };
    manager->testHistoryStoreOverride = std::make_shared<StubHistory>();
    T4LocalResourceCandidate candidate;
    candidate.id = QStringLiteral("r1");
    manager->lastT4Resources = QList<T4LocalResourceCandidate>{candidate};
    const auto attribution = manager->makeResultAttribution();
    ASSERT_TRUE(attribution);
    EXPECT_EQ(attribution->t4Resources, manager->lastT4Resources);
}

} // namespace
} // namespace ostrel
