#include "dictation/DictalineAnnotationOverlayLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

namespace {

using State = DictalineAnnotationDisplayState;
using Engine = DictalineAnnotationOverlayLayoutEngine;

// Window space: the main screen, and a second one to its right.
const QRectF mainScreen(0, 0, 1440, 900);
const QRectF rightScreen(1440, 0, 1920, 1080);
const QList<QRectF> screens = {mainScreen, rightScreen};

DictalineCaptureGeometry geometry(const QRectF& rect, const QRectF& screen = mainScreen) {
    DictalineCaptureGeometry g;
    g.globalRect = rect;
    g.screenFrame = screen;
    g.token = DictalineCaptureGeometry::Token::make();
    return g;
}

DictalineAnnotationOverlayItem item(State state, std::optional<DictalineCaptureGeometry> g,
                                    std::optional<QPointF> anchor = std::nullopt, double speech = 0) {
    static int ordinal = 0;
    return {QUuid::createUuid(), ++ordinal, state, std::move(g), anchor, {0.5}, speech};
}

DictalineAnnotationOverlayLayout layoutOf(const DictalineAnnotationOverlayViewState& state,
                                          const QSet<DictalineCaptureGeometry::Token>& invalidated = {}) {
    return Engine{}.layout(state, screens, invalidated);
}

TEST(DictalineAnnotationOverlayLayoutTest, CapsuleWidthGrowsWithTheSpeechOfAFrozenAnnotation) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        State state;
        double speech;
        double width;
    } cases[] = {{State::active, 10, 157},  {State::frozen, 0, 157},  {State::frozen, 3, 193},
                 {State::frozen, 7, 241},   {State::frozen, 10, 241}, {State::frozen, -2, 157},
                 {State::frozen, nan, 157}, {State::frozen, inf, 157}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Engine{}.capsuleWidth(c.state, c.speech), c.width) << c.speech;
}

TEST(DictalineAnnotationOverlayLayoutTest, CapsulePartsSitAtTheirFixedOffsets) {
    for (const double width : {157.0, 193.0, 241.0}) {
        const QRectF c(100, 200, width, 38);
        const auto parts = Engine{}.capsuleFrames(c);
        EXPECT_EQ(parts.ordinal, QRectF(112, 205, 28, 28)) << width;
        EXPECT_EQ(parts.waveform, QRectF(146, 207, width - 79, 24)) << width;
        EXPECT_EQ(parts.deleteButton, QRectF(100 + width - 33, 205, 28, 28)) << width;
        // The waveform ends where the delete button begins.
        EXPECT_DOUBLE_EQ(parts.waveform.right(), parts.deleteButton.left()) << width;
    }
    // A capsule too narrow for a waveform still gets a 1-point one.
    EXPECT_EQ(Engine{}.capsuleFrames(QRectF(0, 0, 60, 38)).waveform.width(), 1);
}

TEST(DictalineAnnotationOverlayLayoutTest, PlacementPrefersRightThenLeftThenCentres) {
    const struct {
        const char* name;
        QRectF anchor;
        QPointF origin; // of the capsule
    } cases[] = {
        {"room on the right", QRectF(100, 400, 200, 100), QPointF(308, 462)},
        {"anchor at the right edge", QRectF(1200, 400, 232, 100), QPointF(1200 - 8 - 157, 462)},
        {"fits neither side: centred", QRectF(100, 400, 1240, 100), QPointF(720 - 78.5, 462)},
        {"tall anchor at the top: pushed below the inset", QRectF(100, 500, 200, 400), QPointF(308, 900 - 8 - 38)},
        {"short anchor at the bottom: raised to the inset", QRectF(100, 0, 200, 20), QPointF(308, 8)},
    };
    for (const auto& c : cases) {
        DictalineAnnotationOverlayViewState state;
        state.items = {item(State::active, geometry(c.anchor))};
        const auto result = layoutOf(state);
        ASSERT_EQ(result.placements.size(), 1) << c.name;
        const auto& p = result.placements.first();
        EXPECT_EQ(p.decorationFrame.topLeft(), c.origin) << c.name;
        EXPECT_EQ(p.decorationFrame.size(), QSizeF(157, 38)) << c.name;
        EXPECT_EQ(p.anchorRect, c.anchor) << c.name;
        EXPECT_EQ(p.geometryToken, state.items.first().geometry->token) << c.name;
        EXPECT_TRUE(p.deleteFrame && p.waveformFrame) << c.name;
        EXPECT_TRUE(result.fallbackPlacements.isEmpty()) << c.name;
    }
    // Only the centred capsule is kept inside the inset screen.
    DictalineAnnotationOverlayViewState state;
    state.items = {item(State::active, geometry(QRectF(0, 400, 100, 100), QRectF(0, 0, 200, 900)))};
    const auto narrow = Engine{}.layout(state, {QRectF(0, 0, 200, 900)}, {});
    ASSERT_EQ(narrow.placements.size(), 1);
    EXPECT_EQ(narrow.placements.first().decorationFrame.x(), 8);
}

TEST(DictalineAnnotationOverlayLayoutTest, AnAnchorIsPlacedOnlyWhenAlmostWhollyOnOneScreen) {
    // 1000 x 100 anchors whose right part lies off the main screen's right edge onto nothing
    // (a third screen lower down), with 99.4 % and 99.5 % on the main screen.
    const QList<QRectF> frames = {mainScreen};
    const struct {
        double offscreen;
        bool placed;
    } cases[] = {{6, false}, {5, true}, {0, true}};
    for (const auto& c : cases) {
        DictalineAnnotationOverlayViewState state;
        state.items = {
            item(State::active, geometry(QRectF(1440 - 1000 + c.offscreen, 400, 1000, 100)), QPointF(100, 100))};
        const auto result = Engine{}.layout(state, frames, {});
        EXPECT_EQ(result.placements.size(), c.placed ? 1 : 0) << c.offscreen;
        EXPECT_TRUE(result.fallbackPlacements.isEmpty()) << "an item with geometry never falls back";
    }
    // Mirrored displays: the first listed wins.
    const QRectF mirror(0, 0, 1440, 900);
    EXPECT_EQ(Engine::screenFrame(QRectF(10, 10, 10, 10), {QRectF(0, 0, 1440, 900), mirror}), mirror);
    EXPECT_FALSE(Engine::screenFrame(QRectF(10, 10, 0, 10), screens));
    EXPECT_FALSE(Engine::screenFrame(QRectF(std::nan(""), 10, 10, 10), screens));
}

TEST(DictalineAnnotationOverlayLayoutTest, InvalidatedTokensAndSelectionsWithdrawDecorations) {
    const auto active = item(State::active, geometry(QRectF(100, 400, 200, 100)));
    const auto frozen = item(State::frozen, geometry(QRectF(100, 100, 200, 100)), std::nullopt, 3);
    DictalineAnnotationOverlayViewState state;
    state.items = {active, frozen};

    auto result = layoutOf(state, {active.geometry->token});
    ASSERT_EQ(result.placements.size(), 1);
    EXPECT_EQ(result.placements.first().materialID, frozen.materialID);
    EXPECT_EQ(result.placements.first().decorationFrame.width(), 193);

    state.isSelectionInProgress = true;
    state.isSpeaking = true;
    result = layoutOf(state);
    ASSERT_EQ(result.placements.size(), 1) << "the active annotation hides during a gesture";
    EXPECT_EQ(result.placements.first().materialID, frozen.materialID);
    EXPECT_FALSE(result.placements.first().deleteFrame);
    EXPECT_TRUE(result.bottomWaveformFrame) << "the bottom waveform stands in while the user speaks";
}

TEST(DictalineAnnotationOverlayLayoutTest, FallbackHangsOnTheAnchorPointInsideTheInsetScreen) {
    const struct {
        const char* name;
        QPointF anchor;
        std::optional<QPointF> origin;
    } cases[] = {
        {"right and above", QPointF(200, 300), QPointF(212, 312)},
        {"no room on the right: left", QPointF(1400, 300), QPointF(1400 - 12 - 157, 312)},
        {"no room above: below", QPointF(200, 880), QPointF(212, 880 - 12 - 38)},
        {"on the last screen's right edge: the edge test finds it", QPointF(3360, 500), QPointF(3360 - 12 - 157, 512)},
        {"off every screen", QPointF(-50, 300), std::nullopt},
    };
    for (const auto& c : cases) {
        DictalineAnnotationOverlayViewState state;
        state.items = {item(State::active, std::nullopt, c.anchor)};
        const auto result = layoutOf(state);
        EXPECT_TRUE(result.placements.isEmpty()) << c.name;
        ASSERT_EQ(result.fallbackPlacements.size(), c.origin ? 1 : 0) << c.name;
        if (!c.origin) continue;
        const auto& f = result.fallbackPlacements.first();
        EXPECT_EQ(f.decorationFrame, QRectF(*c.origin, QSizeF(157, 38))) << c.name;
        EXPECT_TRUE(f.deleteFrame) << c.name;
    }
    // A point past a narrow screen's left side: the capsule goes left of it, then back inside.
    DictalineAnnotationOverlayViewState state;
    state.items = {item(State::active, std::nullopt, QPointF(60, 300))};
    const auto clamped = Engine{}.layout(state, {QRectF(0, 0, 200, 900)}, {});
    ASSERT_EQ(clamped.fallbackPlacements.size(), 1);
    EXPECT_EQ(clamped.fallbackPlacements.first().decorationFrame.x(), 8);

    // During a gesture only frozen fallbacks stay, without delete buttons.
    state.items = {item(State::active, std::nullopt, QPointF(200, 300)),
                   item(State::frozen, std::nullopt, QPointF(400, 300))};
    state.isSelectionInProgress = true;
    const auto gesture = layoutOf(state);
    ASSERT_EQ(gesture.fallbackPlacements.size(), 1);
    EXPECT_EQ(gesture.fallbackPlacements.first().materialID, state.items[1].materialID);
    EXPECT_FALSE(gesture.fallbackPlacements.first().deleteFrame);
}

TEST(DictalineAnnotationOverlayLayoutTest, BottomWaveformShowsWhileSpeakingWithoutALiveDecoration) {
    DictalineAnnotationOverlayViewState state;
    state.bottomWaveformLevels = {0.1, 0.2};
    auto result = layoutOf(state);
    EXPECT_TRUE(result.placements.isEmpty() && result.fallbackPlacements.isEmpty());
    EXPECT_FALSE(result.bottomWaveformFrame) << "not speaking";
    EXPECT_EQ(result.bottomWaveformLevels, state.bottomWaveformLevels);

    state.isSpeaking = true;
    EXPECT_EQ(layoutOf(state).bottomWaveformFrame, QRectF(720 - 86, 18, 172, 28)) << "the first screen";
    state.preferredScreenFrame = QRectF(2000, 100, 600, 400);
    EXPECT_EQ(layoutOf(state).bottomWaveformFrame, QRectF(1440 + 960 - 86, 18, 172, 28)) << "the preferred screen";

    // A live decoration on screen replaces it; an invalidated one does not.
    state.preferredScreenFrame.reset();
    state.items = {item(State::active, geometry(QRectF(1600, 400, 200, 100), rightScreen))};
    EXPECT_FALSE(layoutOf(state).bottomWaveformFrame);
    EXPECT_EQ(layoutOf(state, {state.items.first().geometry->token}).bottomWaveformFrame,
              QRectF(1440 + 960 - 86, 18, 172, 28))
        << "the screen of the active item's capture";
    EXPECT_FALSE(Engine{}.layout(state, {}, {state.items.first().geometry->token}).bottomWaveformFrame) << "no screens";
}

} // namespace
