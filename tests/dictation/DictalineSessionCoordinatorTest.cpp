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

TEST(DictalineSessionCoordinator, SessionGuards) {
    struct Case {
        const char* name;
        std::optional<QString> open;   // the session begun first; none: begun and ended
        std::optional<QString> commit; // the id the commit names
        bool recorded;
    };
    const QString a = QStringLiteral("A");
    const std::vector<Case> commits = {
        {"same session", a, a, true},
        {"another session", a, QStringLiteral("B"), false},
        {"no id", a, std::nullopt, true},
        {"id while none is open", std::nullopt, a, false},
        {"no id while none is open", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : commits) {
        SCOPED_TRACE(c.name);
        DictalineSessionCoordinator coordinator;
        coordinator.beginSession(a);
        if (!c.open) coordinator.endSession(std::nullopt);
        coordinator.commitMaterial(material(DLMaterialType::selectedText(QStringLiteral("t"))), c.commit);
        EXPECT_EQ(coordinator.materials().size(), c.recorded ? 1 : 0);
    }

    const std::vector<Case> ends = {
        {"same session", a, a, true},
        {"another session", a, QStringLiteral("B"), false},
        {"no id", a, std::nullopt, true},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.name);
        DictalineSessionCoordinator coordinator;
        coordinator.beginSession(c.open);
        coordinator.commitMaterial(material(DLMaterialType::selectedText(QStringLiteral("t"))), a);
        coordinator.beginAnnotationTurn(1);
        coordinator.endSession(c.commit);
        EXPECT_EQ(coordinator.sessionID().has_value(), !c.recorded);
        EXPECT_EQ(coordinator.materials().isEmpty(), c.recorded);
        EXPECT_EQ(coordinator.annotationTurn() == nullptr, c.recorded);
    }
}

TEST(DictalineSessionCoordinator, SideEntriesFollowTheirMaterial) {
    DictalineSessionCoordinator c;
    c.beginSession(QStringLiteral("S"));
    const SelectionGestureToken token{QUuid::createUuid()};
    const DictalineCaptureGeometry geometry{QRectF(10, 20, 30, 40),
                                            DictalineCaptureGeometry::Source::roiScreenshot,
                                            1,
                                            QRectF(0, 0, 1920, 1080),
                                            2,
                                            std::nullopt,
                                            {QUuid::createUuid()}};
    const auto shot = material(DLMaterialType::screenshot(QStringLiteral("/tmp/s.png")));
    const auto ocr = recognisedFrom(uuidUpper(shot.id));
    c.commitMaterial(shot, QStringLiteral("S"), token, geometry);
    c.commitMaterial(ocr, QStringLiteral("S"), std::nullopt, geometry);
    c.commitMaterial(shot, QStringLiteral("S"));
    EXPECT_EQ(ids(c.materials()), (QList<QUuid>{shot.id, ocr.id, shot.id}));
    EXPECT_EQ(c.materialRevisions().value(uuidUpper(shot.id), 99), 0u);
    // A screenshot's gesture token is not kept; its geometry is.
    EXPECT_TRUE(c.selectionGestureTokensByMaterialID().isEmpty());
    EXPECT_EQ(c.captureGeometryByMaterialID().value(uuidUpper(shot.id)), geometry);
    c.setRenderDescriptor({uuidUpper(ocr.id), std::nullopt, std::nullopt, std::nullopt, {}, {}});

    const auto removal = c.removeMaterial(shot.id);
    ASSERT_TRUE(removal);
    c.applyRemoval(*removal);
    for (const QString& id : {uuidUpper(shot.id), uuidUpper(ocr.id)}) {
        EXPECT_FALSE(c.renderDescriptors().contains(id));
        EXPECT_FALSE(c.materialRevisions().contains(id));
        EXPECT_FALSE(c.captureGeometryByMaterialID().contains(id));
    }

    const auto text = material(DLMaterialType::selectedText(QStringLiteral("t")));
    c.commitMaterial(text, std::nullopt);
    c.setRenderDescriptor({uuidUpper(text.id), std::nullopt, std::nullopt, std::nullopt, {}, {}});
    c.removeRenderDescriptors({uuidUpper(text.id), QStringLiteral("UNKNOWN")});
    EXPECT_TRUE(c.renderDescriptors().isEmpty());
}

TEST(DictalineSessionCoordinator, AnnotationRelay) {
    DictalineSessionCoordinator c;
    c.beginAnnotationTurn(4);
    EXPECT_FALSE(c.annotationTurn()) << "no turn outside a session";
    const QUuid token = QUuid::createUuid();
    EXPECT_FALSE(c.beginAnnotationSelection(token, 0));

    c.beginSession(QStringLiteral("S"));
    c.beginAnnotationTurn(4);
    c.beginAnnotationTurn(5);
    ASSERT_TRUE(c.annotationTurn());
    EXPECT_EQ(c.annotationTurn()->audioGeneration(), 4u);
    EXPECT_EQ(c.annotationTurn()->silenceThreshold(), 1.2);

    const auto text = material(DLMaterialType::selectedText(QStringLiteral("t")));
    EXPECT_TRUE(c.beginAnnotationSelection(token, 0)->applied);
    c.commitMaterial(text, QStringLiteral("S"), SelectionGestureToken{token});
    const auto committed = c.applyAnnotationEvent(DictalineAnnotationEvent::materialCommitted(token, text.id, 0));
    ASSERT_TRUE(committed);
    EXPECT_TRUE(committed->projection.contains(text.id));

    // Still listed: the deletion is not relayed even though the turn knows the material.
    EXPECT_FALSE(c.deleteAnnotationMaterial(text.id, 0));
    c.applyRemoval(*c.removeMaterial(text.id));
    EXPECT_FALSE(c.deleteAnnotationMaterial(text.id, 10)) << "not at the turn's cursor";
    const auto deleted = c.deleteAnnotationMaterial(text.id, 0);
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(deleted->projection.contains(text.id));
    EXPECT_FALSE(c.deleteAnnotationMaterial(text.id, 0)) << "no live record left";

    EXPECT_TRUE(c.resetAnnotationAudioTimeline(7)->applied);
    EXPECT_EQ(c.annotationTurn()->audioGeneration(), 7u);

    c.cancelAnnotationTurn();
    EXPECT_FALSE(c.cancelAnnotationSelection(token, 0));
    c.cancelAnnotationTurn();
    c.beginAnnotationTurn(6);
    EXPECT_TRUE(c.beginAnnotationSelection(token, 0)->applied);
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
