#include "dictation/DictalineAnnotationOverlayViews.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

namespace {

using State = DictalineAnnotationDisplayState;
const double nan = std::numeric_limits<double>::quiet_NaN();

// A capsule of the active width at (100, 200) in window space, laid out as the engine does.
DictalineAnnotationOverlayPlacement placement(State state, QList<double> levels, int ordinal = 7) {
    const DictalineAnnotationOverlayLayoutEngine engine;
    const QRectF capsule(100, 200, 157, 38);
    const auto parts = engine.capsuleFrames(capsule);
    return {QUuid::createUuid(),    ordinal,          state,         DictalineCaptureGeometry::Token::make(),
            QRectF(0, 200, 92, 38), capsule,          parts.ordinal, parts.waveform,
            parts.deleteButton,     std::move(levels)};
}

QImage render(QWidget& view) { return view.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Bluish: the accent drew here.
bool isAccent(QRgb c) { return qBlue(c) > 200 && qRed(c) < 180 && qAlpha(c) > 200; }

TEST(DictalineAnnotationOverlayViewsTest, ResamplingShrinksByMaximaAndStretchesByInterpolation) {
    QList<double> twentySix;
    for (int i = 0; i < 26; ++i) twentySix << (i % 2 ? 0.05 * (i / 2) : 0.0);
    QList<double> pairMaxima;
    for (int i = 0; i < 13; ++i) pairMaxima << 0.05 * i;
    const struct {
        const char* name;
        QList<double> levels;
        int count;
        QList<double> expected;
    } cases[] = {
        {"nothing asked", {0.5}, 0, {}},
        {"no levels", {}, 3, {0, 0, 0}},
        {"same length, cleaned", {nan, -1, 3}, 3, {0, 0, 1}},
        {"one level stretched", {0.5}, 4, {0.5, 0.5, 0.5, 0.5}},
        {"two levels stretched", {0, 1}, 5, {0, 0.25, 0.5, 0.75, 1}},
        {"26 shrunk to 13", twentySix, 13, pairMaxima},
        {"3 shrunk to 2", {0.2, 0.9, 0.4}, 2, {0.2, 0.9}},
    };
    for (const auto& c : cases) {
        const QList<double> got = resampleAnnotationWaveformLevels(c.levels, c.count);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.name << " " << i;
    }
}

TEST(DictalineAnnotationOverlayViewsTest, BarHeightsHaveAFloorAndFillTheFrame) {
    const struct {
        const char* name;
        QList<double> levels;
        QSizeF size;
        QList<double> expected;
    } cases[] = {
        {"empty: least bars", {}, {78, 24}, QList<double>(13, 2)},
        {"one level", {0.5}, {78, 24}, QList<double>(13, 12)},
        {"ramp", {0, 1}, {27, 24}, {2, 6, 12, 18, 24}},
        {"not a number, negative, too loud", {nan, -0.5, 3}, {15, 24}, {2, 2, 24}},
        {"one point wide", {0.5}, {1, 24}, {12}},
        {"widest frame", {}, {162, 24}, QList<double>(27, 2)},
    };
    for (const auto& c : cases) {
        const QList<double> got = annotationWaveformBarHeights(c.levels, c.size);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.name << " " << i;
    }
    EXPECT_EQ(annotationOrdinalText(7), "07");
    EXPECT_EQ(annotationOrdinalText(12), "12");
    EXPECT_EQ(annotationOrdinalText(123), "123");
}

TEST(DictalineAnnotationOverlayViewsTest, AFrozenCapsuleDrawsItsBarsAtTheirHeights) {
    const struct {
        double level;
        int top, bottom;                                      // rows the first bar covers in the 38-high view
    } cases[] = {{0.5, 13, 24}, {1.0, 7, 30}, {0.0, 18, 19}}; // 12, 24 and 2 high
    for (const auto& c : cases) {
        DictalineAnnotationDecorationView view(QRectF(0, 0, 157, 38), placement(State::frozen, {c.level}));
        EXPECT_FALSE(view.liveWaveformHost());
        const QImage image = render(view);
        ASSERT_EQ(image.size(), QSize(157, 38));
        // The waveform starts 46 from the capsule's left; its first bar is 3 wide.
        // Inside the bar, clear of its rounded ends.
        EXPECT_TRUE(isAccent(image.pixel(47, c.top + 1))) << c.level;
        EXPECT_TRUE(isAccent(image.pixel(47, c.bottom - 1))) << c.level;
        EXPECT_FALSE(isAccent(image.pixel(47, c.top - 2))) << c.level;
        EXPECT_FALSE(isAccent(image.pixel(47, c.bottom + 2))) << c.level;
        EXPECT_FALSE(isAccent(image.pixel(50, 19))) << "the gap between two bars";
        EXPECT_TRUE(isAccent(image.pixel(53, 19))) << "the second bar";
        EXPECT_TRUE(isAccent(image.pixel(2, 19))) << "the accent stripe";
    }
}

TEST(DictalineAnnotationOverlayViewsTest, TheBadgeShowsTwoDigitsAtLeast) {
    // The ink of the number, in the badge's columns.
    const auto inkColumns = [](int ordinal) {
        DictalineAnnotationDecorationView view(QRectF(0, 0, 157, 38), placement(State::frozen, {}, ordinal));
        const QImage image = render(view);
        int left = 1000, right = -1;
        for (int x = 8; x < 44; ++x)
            for (int y = 8; y < 30; ++y)
                if (isAccent(image.pixel(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair(left, right);
    };
    const auto [left7, right7] = inkColumns(7);
    const auto [left123, right123] = inkColumns(123);
    ASSERT_GE(right7, left7) << "the number is drawn";
    EXPECT_GT(right123 - left123, right7 - left7) << "three digits are wider than two";
    // Both are centred on the badge (12 + 14 = 26 from the left).
    EXPECT_NEAR((left7 + right7) / 2.0, 26, 2);
    EXPECT_NEAR((left123 + right123) / 2.0, 26, 2);
}

TEST(DictalineAnnotationOverlayViewsTest, TheLiveHostLivesExactlyWhileTheAnnotationIsActive) {
    DictalineAnnotationDecorationView view(QRectF(0, 0, 157, 38), placement(State::active, {1.0}));
    ASSERT_TRUE(view.liveWaveformHost());
    EXPECT_EQ(view.liveWaveformHost()->geometry(), QRect(46, 7, 78, 24));
    // The live host draws the waveform: the still bars are not drawn under it.
    view.liveWaveformHost()->hide();
    EXPECT_FALSE(isAccent(render(view).pixel(47, 8)));

    view.placement = placement(State::frozen, {1.0});
    view.syncLiveWaveformHost();
    EXPECT_FALSE(view.liveWaveformHost());
    EXPECT_TRUE(isAccent(render(view).pixel(47, 8)));

    DictalineAnnotationOverlayFallbackPlacement fallback{
        QUuid::createUuid(), 2, State::active, QRectF(100, 200, 157, 38), QRectF(112, 205, 28, 28), std::nullopt,
        std::nullopt,        {}};
    DictalineAnnotationFallbackView withoutWaveform(QRectF(0, 0, 157, 38), fallback);
    ASSERT_TRUE(withoutWaveform.liveWaveformHost());
    EXPECT_TRUE(withoutWaveform.liveWaveformHost()->isHidden()) << "no waveform frame: the host hides";
}

TEST(DictalineAnnotationOverlayViewsTest, BottomWaveformAndDeleteButton) {
    DictalineAnnotationBottomWaveformView bottom(QRectF(0, 0, 172, 28), {1.0});
    const QImage image = render(bottom);
    EXPECT_TRUE(isAccent(image.pixel(19, 7))) << "a full bar in the inset area";
    EXPECT_FALSE(isAccent(image.pixel(10, 14))) << "left of the inset area";

    DictalineAnnotationDeleteButton button(QRectF(0, 0, 28, 28));
    EXPECT_EQ(button.size(), QSize(28, 28));
    button.click(); // nothing set: nothing happens
    int presses = 0;
    button.onPress = [&] { ++presses; };
    button.click();
    EXPECT_EQ(presses, 1);
}

} // namespace
