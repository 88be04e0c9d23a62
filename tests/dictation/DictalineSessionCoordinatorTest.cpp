#include "dictation/DictalineSessionCoordinator.h"
#include "dictation/SelectionTextNormalizer.h"

#include "runtime/Text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

DLMaterial material(DLMaterialType type, double capturedAt = 0, std::optional<double> availableAt = std::nullopt) {
    return {QUuid::createUuid(), capturedAt, availableAt, std::move(type)};
}

DLMaterial recognisedFrom(const QString& imageID) {
    return material(DLMaterialType::ocrText(QStringLiteral("ocr"), imageID));
}

QList<QUuid> ids(const QList<DLMaterial>& materials) {
    QList<QUuid> out;
    for (const auto& m : materials) out << m.id;
    return out;
}

} // namespace

TEST(DictalineSessionCoordinator, RemovalCascadesToRecognisedText) {
    DictalineSessionCoordinator c;
    c.beginSession(QStringLiteral("S"));
    const auto shot = material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png")));
    const auto text = material(DLMaterialType::selectedText(QStringLiteral("t")));
    const auto ocr1 = recognisedFrom(uuidUpper(shot.id));
    const auto otherCase = recognisedFrom(uuidLower(shot.id));
    const auto ocr2 = recognisedFrom(uuidUpper(shot.id));
    for (const auto& m : {shot, ocr1, text, otherCase, ocr2}) c.commitMaterial(m, QStringLiteral("S"));
    EXPECT_EQ(c.materialCount(), 2);
    EXPECT_EQ(c.activeMaterialIDs(), (QList<QString>{uuidUpper(shot.id), uuidUpper(text.id)}));
    EXPECT_FALSE(c.containsMaterial(uuidUpper(ocr1.id)));

    // Recognised text cannot be removed by its own id.
    EXPECT_EQ(c.removeMaterial(ocr1.id), std::nullopt);
    EXPECT_EQ(c.materials().size(), 5);

    c.setRenderDescriptor({uuidUpper(ocr1.id), std::nullopt, std::nullopt, std::nullopt, {}, {}});
    c.setRenderDescriptor({uuidUpper(shot.id), std::nullopt, std::nullopt, std::nullopt, {}, {}});
    c.setRenderDescriptor({QStringLiteral("NOT-HERE"), std::nullopt, std::nullopt, std::nullopt, {}, {}});
    EXPECT_EQ(c.renderDescriptors().size(), 2);

    const auto removal = c.removeMaterial(shot.id);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->removed, shot);
    EXPECT_EQ(ids(removal->derivedMaterials), (QList<QUuid>{ocr1.id, ocr2.id}));
    EXPECT_EQ(removal->materialIDs(), (QList<QString>{uuidUpper(shot.id), uuidUpper(ocr1.id), uuidUpper(ocr2.id)}));
    EXPECT_EQ(ids(c.materials()), (QList<QUuid>{text.id, otherCase.id}));
    c.applyRemoval(*removal);
    EXPECT_TRUE(c.renderDescriptors().isEmpty());
}

TEST(DictalineSessionCoordinator, RemovesOnlyTheFirstOfARepeatedId) {
    DictalineSessionCoordinator c;
    c.beginSession(QStringLiteral("S"));
    const auto text = material(DLMaterialType::selectedText(QStringLiteral("t")));
    c.commitMaterial(text, std::nullopt);
    c.commitMaterial(text, std::nullopt);
    c.commitMaterial(material(DLMaterialType::selectedText(QStringLiteral("x"))), QStringLiteral("OTHER"));
    ASSERT_TRUE(c.removeMaterial(text.id));
    EXPECT_EQ(ids(c.materials()), QList<QUuid>{text.id});
    c.removeMaterial(qsizetype(5));
    c.removeMaterial(qsizetype(-1));
    EXPECT_EQ(c.materials().size(), 1);
}

TEST(DictalineSessionCoordinator, LatestSelectedTextOfASource) {
    DictalineSessionCoordinator c;
    c.beginSession(QStringLiteral("S"));
    const SelectionGestureToken token{QUuid::createUuid()};
    const auto unlabelled = material(DLMaterialType::selectedText(QStringLiteral("plain")), 1.0);
    const auto older =
        material(DLMaterialType::selectedText(QStringLiteral("old"), QStringLiteral("Mail — Inbox #4")), 2.0);
    const auto newer =
        material(DLMaterialType::selectedText(QStringLiteral("new"), QStringLiteral(" Mail — Draft #4 ")), 3.0, 3.5);
    c.commitMaterial(unlabelled, QStringLiteral("S"));
    c.commitMaterial(older, QStringLiteral("S"));
    c.commitMaterial(newer, QStringLiteral("S"), token);
    c.commitMaterial(material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png")), 4.0), QStringLiteral("S"),
                     token);
    EXPECT_EQ(c.selectionGestureTokensByMaterialID().size(), 1);

    const auto latest = c.latestSelectedTextMaterial(QStringLiteral("Mail — Compose #4"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->index, 2);
    EXPECT_EQ(latest->materialID, uuidUpper(newer.id));
    EXPECT_EQ(latest->text, QStringLiteral("new"));
    EXPECT_EQ(latest->capturedAt, 3.0);
    EXPECT_EQ(latest->lastRevisionAt, 3.5);
    EXPECT_EQ(latest->gestureToken, token);

    const auto none = c.latestSelectedTextMaterial(std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->materialID, uuidUpper(unlabelled.id));
    EXPECT_EQ(none->lastRevisionAt, 1.0);
    EXPECT_EQ(c.latestSelectedTextMaterial(QStringLiteral("Mail — Inbox #5")), std::nullopt);

    c.removeMaterial(latest->index);
    EXPECT_TRUE(c.selectionGestureTokensByMaterialID().isEmpty());
    EXPECT_EQ(c.latestSelectedTextMaterial(QStringLiteral("Mail #4"))->materialID, uuidUpper(older.id));
}

TEST(SelectionTextNormalizer, WindowKeys) {
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  "), std::nullopt},
        {QStringLiteral(" Notes "), QStringLiteral("Notes")},
        {QStringLiteral("Mail — Inbox — All #12"), QStringLiteral("Mail #12")},
        {QStringLiteral("Notes  #3"), QStringLiteral("Notes #3")},
        {QStringLiteral("#3"), QStringLiteral("#3")},
        {QStringLiteral("Issue #3 open"), QStringLiteral("Issue #3 open")},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(normalizeSelectionText(key), expected);
}
