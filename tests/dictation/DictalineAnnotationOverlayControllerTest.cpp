#include "dictation/DictalineAnnotationOverlayController.h"

#include "dictation/DictalineAnnotationOverlayViews.h"
#include "runtime/MainActor.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using State = DictalineAnnotationDisplayState;
using Reason = DictalineAnnotationGeometryInvalidationReason;

const QRectF mainScreen(0, 0, 1440, 900);

// Notes every render and hide-all.
class RecordingRenderer : public DictalineAnnotationOverlayRendering {
public:
    void render(const DictalineAnnotationOverlayLayout& layout, std::function<void(const QUuid&)> onDelete) override {
        calls << QStringLiteral("render %1").arg(layout.placements.size() + layout.fallbackPlacements.size());
        last = layout;
        lastOnDelete = std::move(onDelete);
    }
    void hideAll() override { calls << QStringLiteral("hide"); }
    QStringList calls;
    DictalineAnnotationOverlayLayout last;
    std::function<void(const QUuid&)> lastOnDelete;
};

DictalineAnnotationOverlayItem item(State state, bool withGeometry, QRectF rect = QRectF(100, 400, 200, 100)) {
    DictalineAnnotationOverlayItem i;
    i.materialID = QUuid::createUuid();
    i.ordinal = 1;
    i.displayState = state;
    if (withGeometry) {
        DictalineCaptureGeometry g;
        g.globalRect = rect;
        g.screenFrame = mainScreen;
        g.token = DictalineCaptureGeometry::Token::make();
        i.geometry = g;
    } else {
        i.selectionAnchorPoint = rect.center();
    }
    return i;
}

DictalineAnnotationOverlayViewState stateOf(QList<DictalineAnnotationOverlayItem> items, bool selecting = false) {
    DictalineAnnotationOverlayViewState s;
    s.items = std::move(items);
    s.isSelectionInProgress = selecting;
    return s;
}

class ControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    DictalineAnnotationOverlayController controller{renderer};
};

TEST_F(ControllerTest, SuspensionHidesEveryUpdateUntilResumed) {
    const auto placed = item(State::active, true);
    controller.suspendForCapture();
    controller.suspendForCapture();
    controller.update(stateOf({placed}), {mainScreen}, {});
    EXPECT_EQ(renderer->calls, (QStringList{"hide", "hide"})) << "the second suspension does nothing";
    controller.resumeAfterCapture();
    EXPECT_EQ(renderer->calls.last(), "render 1") << "one resume shows the latest state";
    controller.resumeAfterCapture();
    EXPECT_EQ(renderer->calls.size(), 3);
}

TEST_F(ControllerTest, InvalidatedGeometriesStayHiddenUntilANewToken) {
    controller.invalidateGeometry(Reason::scroll);
    EXPECT_TRUE(renderer->calls.isEmpty()) << "before any update only the reason is kept";
    EXPECT_EQ(controller.lastInvalidationReason(), Reason::scroll);

    const auto placed = item(State::frozen, true);
    const auto hung = item(State::frozen, false);
    controller.update(stateOf({placed, hung}), {mainScreen}, {});
    EXPECT_EQ(renderer->last.placements.size(), 1);
    controller.invalidateGeometry(Reason::windowMoved);
    EXPECT_TRUE(renderer->last.placements.isEmpty());
    EXPECT_EQ(renderer->last.fallbackPlacements.size(), 1) << "anchor-point decorations stay";

    controller.update(stateOf({placed, hung}), {mainScreen}, {});
    EXPECT_TRUE(renderer->last.placements.isEmpty()) << "the same token stays withdrawn";
    auto moved = placed;
    moved.geometry->token = DictalineCaptureGeometry::Token::make();
    controller.update(stateOf({moved, hung}), {mainScreen}, {});
    EXPECT_EQ(renderer->last.placements.size(), 1) << "a new geometry shows";

    controller.reset();
    EXPECT_TRUE(controller.invalidatedGeometryTokens().isEmpty());
    EXPECT_FALSE(controller.featureEnabled());
    EXPECT_EQ(renderer->calls.last(), "hide");
}

TEST_F(ControllerTest, DeletePressesReachTheOwnerOnlyWhileTheControllerLives) {
    QList<QUuid> requested;
    controller.onDeleteRequested = [&](const QUuid& id) { requested << id; };
    const auto placed = item(State::frozen, true);
    controller.update(stateOf({placed}), {mainScreen}, {});
    renderer->lastOnDelete(placed.materialID);
    EXPECT_EQ(requested, QList<QUuid>{placed.materialID});
    controller.reset();
    renderer->lastOnDelete(placed.materialID);
    EXPECT_EQ(requested.size(), 2) << "reset keeps the owner's callback";

    auto other = std::make_shared<RecordingRenderer>();
    std::function<void(const QUuid&)> orphan;
    {
        DictalineAnnotationOverlayController gone(other);
        gone.onDeleteRequested = [&](const QUuid& id) { requested << id; };
        gone.update(stateOf({placed}), {mainScreen}, {});
        orphan = other->lastOnDelete;
    }
    orphan(placed.materialID);
    EXPECT_EQ(requested.size(), 2) << "a press after the controller is gone does nothing";
}

class PanelRendererTest : public ::testing::Test {
protected:
    void TearDown() override {
        renderer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    DictalineAnnotationOverlayLayout layoutOf(const DictalineAnnotationOverlayViewState& state) {
        return DictalineAnnotationOverlayLayoutEngine{}.layout(state, {mainScreen}, {});
    }
    std::unique_ptr<DictalineAnnotationPanelRenderer> renderer =
        std::make_unique<DictalineAnnotationPanelRenderer>([] { return mainScreen; });
    std::function<void(const QUuid&)> noDelete = [](const QUuid&) {};
};

TEST_F(PanelRendererTest, PanelsAreClickThroughExceptTheDeleteButtonAndPlacedTopLeft) {
    auto state = stateOf({item(State::frozen, true, QRectF(100, 700, 200, 100))});
    state.isSpeaking = true;
    renderer->render(layoutOf(state), noDelete);
    ASSERT_EQ(renderer->decorationPanels().size(), 1);
    ASSERT_EQ(renderer->deletePanels().size(), 1);
    ASSERT_TRUE(renderer->bottomPanel());
    QWidget* decoration = renderer->decorationPanels().begin()->data();
    QWidget* deletion = renderer->deletePanels().begin()->data();
    for (QWidget* panel : {decoration, deletion, static_cast<QWidget*>(renderer->bottomPanel())}) {
        const Qt::WindowFlags f = panel->windowFlags();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(f.testFlag(Qt::Tool) && f.testFlag(Qt::FramelessWindowHint) &&
                    f.testFlag(Qt::WindowStaysOnTopHint) && f.testFlag(Qt::WindowDoesNotAcceptFocus))
            << panel->objectName().toStdString();
        EXPECT_EQ(f.testFlag(Qt::WindowTransparentForInput), panel != deletion) << panel->objectName().toStdString();
    }
    // The capsule's top is level with the anchor's top (800 up from the bottom, 100 down from the top).
    EXPECT_EQ(decoration->geometry(), QRect(308, 100, 157, 38));
    EXPECT_EQ(deletion->geometry(), QRect(308 + 157 - 33, 105, 28, 28));
    EXPECT_EQ(renderer->bottomPanel()->geometry(), QRect(720 - 86, 900 - 18 - 28, 172, 28));
    EXPECT_TRUE(qobject_cast<DictalineAnnotationDeleteButton*>(
        static_cast<DictalineAnnotationOverlayPanel*>(deletion)->contentView()));
}

TEST_F(PanelRendererTest, PanelsAreReusedAcrossRendersAndFollowTheLayout) {
    auto placed = item(State::frozen, true);
    auto second = item(State::frozen, true, QRectF(100, 100, 200, 100));
    renderer->render(layoutOf(stateOf({placed, second})), noDelete);
    ASSERT_EQ(renderer->decorationPanels().size(), 2);
    const QPointer<DictalineAnnotationDecorationPanel> panel = renderer->decorationPanels().value(placed.materialID);
    const QPointer<QWidget> view = panel->contentView();
    const QPointer<DictalineAnnotationDeletePanel> deletion = renderer->deletePanels().value(placed.materialID);

    renderer->render(layoutOf(stateOf({placed, second})), noDelete);
    EXPECT_EQ(renderer->decorationPanels().value(placed.materialID), panel);
    EXPECT_EQ(panel->contentView(), view) << "the same view, given the new placement";
    EXPECT_EQ(renderer->deletePanels().value(placed.materialID), deletion);

    // A selection gesture takes every delete button away; they come back as new panels.
    renderer->render(layoutOf(stateOf({placed, second}, true)), noDelete);
    EXPECT_TRUE(renderer->deletePanels().isEmpty());
    EXPECT_EQ(renderer->decorationPanels().size(), 2);
    renderer->render(layoutOf(stateOf({placed, second})), noDelete);
    EXPECT_EQ(renderer->deletePanels().size(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(deletion) << "the closed panel is gone";

    // Losing its geometry, the material keeps its panel with a fallback view.
    auto hung = placed;
    hung.geometry.reset();
    hung.selectionAnchorPoint = QPointF(400, 400);
    renderer->render(layoutOf(stateOf({hung})), noDelete);
    ASSERT_EQ(renderer->decorationPanels().size(), 1);
    EXPECT_EQ(renderer->decorationPanels().value(placed.materialID), panel);
    EXPECT_TRUE(qobject_cast<DictalineAnnotationFallbackView*>(panel->contentView()));
    EXPECT_FALSE(renderer->bottomPanel());

    renderer->hideAll();
    EXPECT_TRUE(renderer->decorationPanels().isEmpty() && renderer->deletePanels().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
}

TEST_F(PanelRendererTest, PressingADeleteButtonCallsBackOnceAndChangesNoPanel) {
    const auto placed = item(State::frozen, true);
    QList<QUuid> pressed;
    renderer->render(layoutOf(stateOf({placed})), [&](const QUuid& id) { pressed << id; });
    auto* panel =
        static_cast<DictalineAnnotationOverlayPanel*>(renderer->deletePanels().value(placed.materialID).data());
    auto* button = qobject_cast<DictalineAnnotationDeleteButton*>(panel->contentView());
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(pressed, QList<QUuid>{placed.materialID});
    EXPECT_EQ(renderer->deletePanels().size(), 1);
    EXPECT_EQ(renderer->decorationPanels().size(), 1);
}

} // namespace
