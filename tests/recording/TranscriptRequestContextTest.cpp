#include "recording/TranscriptRequestContext.h"

#include "runtime/Text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

DLMaterial material(DLMaterialType type, double at = 0, QUuid id = QUuid::createUuid()) {
    return DLMaterial{id, at, std::nullopt, std::move(type)};
}

TEST(TranscriptRequestContext, CopiesFillAnEmptyActiveListWithNonOcrMaterials) {
    TranscriptRequestContext context;
    const auto a = material(DLMaterialType::screenshot("/a.png"));
    const auto b = material(DLMaterialType::ocrText("text", uuidUpper(a.id)));
    const auto c = material(DLMaterialType::selectedText("sel"));
    context.materials = {a, b, c};
    const QList<QString> expected = {uuidUpper(a.id), uuidUpper(c.id)};

    const QUuid item = QUuid::createUuid();
    const auto linked = context.withHistoryItemID(item);
    EXPECT_EQ(linked.activeMaterialIDs, expected);
    EXPECT_EQ(linked.historyItemID, item);
    EXPECT_TRUE(context.activeMaterialIDs.isEmpty()); // the source is unchanged
    EXPECT_EQ(context.withFocusSnapshot(FocusSnapshot{}).activeMaterialIDs, expected);

    TranscriptRequestContext empty;
    EXPECT_TRUE(empty.withTurnGeneration(1).activeMaterialIDs.isEmpty());
}

TEST(TranscriptRequestContext, KeepsANonEmptyActiveListUnfiltered) {
    TranscriptRequestContext context;
    context.materials = {material(DLMaterialType::selectedText("x"))};
    context.activeMaterialIDs = {"X"};
    EXPECT_EQ(context.withRecentSpeechContext(std::nullopt).activeMaterialIDs, QList<QString>{"X"});
    // An empty list stays an empty list, not absent (the caller decides that).
    EXPECT_EQ(context.withRecentSpeechContext(QList<DictalineRecentSpeechContext>{}).recentSpeechContext,
              std::optional(QList<DictalineRecentSpeechContext>{}));
    EXPECT_EQ(context.withTurnGeneration(2).activeMaterialIDs, QList<QString>{"X"});

    const auto added = material(DLMaterialType::imageFile("/b.png"));
    const auto appended = context.withAppendedMaterials({added}, {});
    EXPECT_EQ(appended.materials.size(), 2);
    EXPECT_EQ(appended.activeMaterialIDs, (QList<QString>{uuidUpper(context.materials[0].id), uuidUpper(added.id)}));
}

TEST(TranscriptRequestContext, AbsentTurnGenerationClearsTheSource) {
    TranscriptRequestContext context;
    context.turnGeneration = 4;
    EXPECT_EQ(context.withTurnGeneration(std::nullopt).turnGeneration, std::nullopt);
}

TEST(TranscriptRequestContext, MaterialsWithTheSameOffsetSortByIdText) {
    const QUuid low("{00000000-0000-0000-0000-00000000000a}");
    const QUuid high("{00000000-0000-0000-0000-00000000000b}");
    QList<DLMaterial> list = {material(DLMaterialType::selectedText("late"), 2.0),
                              material(DLMaterialType::selectedText("b"), 1.0, high),
                              material(DLMaterialType::selectedText("a"), 1.0, low)};
    sortMaterialsByCaptureOrder(list);
    EXPECT_EQ(list[0].id, low);
    EXPECT_EQ(list[1].id, high);
    EXPECT_EQ(list[2].type.text, "late");
}

} // namespace
} // namespace ostrel
