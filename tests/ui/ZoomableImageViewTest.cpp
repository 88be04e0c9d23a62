// The zoomable image view: its first fit, the toolbar's zoom steps and limits, the wheel about
// the pointer, and panning clamped to the image's edges, all in the viewport's pixels.

#include "UiTestSupport.h"

#include "support/runtime/TestSupport.h"
#include "ui/answers/ZoomableImageScrollView.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Kind = QAImageZoomKind;

QImage imageOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// A shown view whose viewport is exactly `viewport`.
struct Shown {
    std::unique_ptr<ZoomableImageScrollView> view;

    Shown(const QImage& image, QSize viewport, double minimum = 0.1, double maximum = 6.0)
        : view(std::make_unique<ZoomableImageScrollView>(image, minimum, maximum)) {
        view->resize(viewport + scrollBarRoom());
        view->show();
        QApplication::processEvents();
        test::drainMain();
    }
    // What the scroll bars take of the view.
    static QSize scrollBarRoom() {
        ZoomableImageScrollView probe(QImage(), 0.1, 6.0);
        probe.resize(500, 500);
        probe.show();
        QApplication::processEvents();
        return probe.size() - probe.scrollView()->viewport()->size();
    }
    QAImageInteractiveScrollView* scroll() const { return view->scrollView(); }
    double m() const { return scroll()->magnification(); }
    QPointF origin() const { return scroll()->origin(); }
    void send(Kind kind) {
        view->update(view->scrollView()->image(), QAImageZoomCommand::make(kind));
        test::drainMain();
    }
};

void wheel(QWidget* viewport, QPointF at, QPoint pixels, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, viewport->mapToGlobal(at), pixels, pixels * 4, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &event);
}

void drag(QWidget* viewport, QPointF from, QPointF to) {
    QMouseEvent down(QEvent::MouseButtonPress, from, from, viewport->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &down);
    QMouseEvent move(QEvent::MouseMove, to, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, to, to, viewport->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
}

TEST(ZoomableImageView, DisplaySizeFallsBackToThePixelsThenToFourHundredByThree) {
    QImage dense = imageOf(400, 200);
    dense.setDevicePixelRatio(2);
    EXPECT_EQ(imageDisplaySize(dense), QSizeF(200, 100));
    EXPECT_EQ(imageDisplaySize(imageOf(30, 20)), QSizeF(30, 20));
    EXPECT_EQ(imageDisplaySize(QImage()), QSizeF(400, 300));
}

TEST(ZoomableImageView, TheFirstFitNeverEnlargesAndWaitsForAViewportWithASize) {
    Shown large(imageOf(2000, 1000), {800, 600});
    EXPECT_DOUBLE_EQ(large.m(), 0.4);
    EXPECT_EQ(large.view->zoomPercent(), 40);
    Shown small(imageOf(200, 100), {800, 600});
    EXPECT_DOUBLE_EQ(small.m(), 1.0);
    EXPECT_EQ(small.view->zoomPercent(), 100);

    // Laid out without a size: no fit yet, and it comes with the first real size.
    QWidget host;
    auto* later = new ZoomableImageScrollView(imageOf(2000, 1000), 0.1, 6.0, &host);
    later->setGeometry(0, 0, 0, 0);
    host.resize(900, 700);
    host.show();
    QApplication::processEvents();
    test::drainMain();
    EXPECT_FALSE(later->didSetInitialMagnification());
    later->setGeometry(QRect(QPoint(0, 0), QSize(800, 600) + Shown::scrollBarRoom()));
    QApplication::processEvents();
    test::drainMain();
    EXPECT_TRUE(later->didSetInitialMagnification());
    EXPECT_DOUBLE_EQ(later->scrollView()->magnification(), 0.4);
}

TEST(ZoomableImageView, ToolbarStepsMultiplyByAQuarterWithinTheLimits) {
    Shown shown(imageOf(200, 100), {800, 600});
    const struct {
        double from;
        Kind kind;
        double to;
        int percent;
    } cases[] = {
        {1.0, Kind::zoomIn, 1.25, 125}, {1.25, Kind::zoomIn, 1.5625, 156}, {1.0, Kind::zoomOut, 0.8, 80},
        {5.0, Kind::zoomIn, 6.0, 600},  {0.11, Kind::zoomOut, 0.1, 10},    {3.0, Kind::actualSize, 1.0, 100},
        {3.0, Kind::fit, 1.0, 100}, // a small image fits at 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        shown.scroll()->setMagnification(c.from);
        shown.send(c.kind);
        EXPECT_NEAR(shown.m(), c.to, 1e-9);
        EXPECT_EQ(shown.view->zoomPercent(), c.percent);
    }
    // The same command again is not applied again; a new one of the same kind is.
    const QAImageZoomCommand once = QAImageZoomCommand::make(Kind::zoomIn);
    shown.scroll()->setMagnification(1.0);
    shown.view->update(shown.scroll()->image(), once);
    shown.view->update(shown.scroll()->image(), once);
    EXPECT_DOUBLE_EQ(shown.m(), 1.25);
    shown.send(Kind::zoomIn);
    EXPECT_DOUBLE_EQ(shown.m(), 1.5625);
}

TEST(ZoomableImageView, AtTwiceTheSizeFitAndPanningUseTheViewportInViewPixels) {
    Shown shown(imageOf(2000, 1000), {800, 600});
    shown.scroll()->setMagnification(2.0);
    ASSERT_DOUBLE_EQ(shown.m(), 2.0);
    QWidget* viewport = shown.scroll()->viewport();

    // Dragging far past the image's edge stops at it: 2000 x 2 - 800 and 1000 x 2 - 600.
    drag(viewport, {400, 300}, {-5000, -5000});
    EXPECT_EQ(shown.origin(), QPointF(3200, 1400));
    drag(viewport, {100, 100}, {5000, 5000});
    EXPECT_EQ(shown.origin(), QPointF(0, 0));
    // A drag moves the image by the pointer's distance in view pixels.
    drag(viewport, {400, 300}, {300, 250});
    EXPECT_EQ(shown.origin(), QPointF(100, 50));

    // Fit from 2: back to 0.4, centred (the image's height leaves a band).
    shown.send(Kind::fit);
    EXPECT_DOUBLE_EQ(shown.m(), 0.4);
    EXPECT_EQ(shown.origin(), QPointF(0, 0));
    EXPECT_EQ(shown.scroll()->imagePosition(), QPointF(0, 100));

    // An image smaller than the viewport does not move when dragged.
    Shown small(imageOf(200, 100), {800, 600});
    drag(small.scroll()->viewport(), {400, 300}, {100, 100});
    EXPECT_EQ(small.origin(), QPointF(0, 0));
    EXPECT_EQ(small.scroll()->imagePosition(), QPointF(300, 250));
}

TEST(ZoomableImageView, TheWheelZoomsAboutThePointerAndAHorizontalScrollPans) {
    Shown shown(imageOf(2000, 1000), {800, 600});
    shown.scroll()->setMagnification(2.0);
    drag(shown.scroll()->viewport(), {400, 300}, {300, 250}); // origin (100, 50)
    QWidget* viewport = shown.scroll()->viewport();
    const QPointF pointer(200, 150);
    const QPointF imagePoint = (pointer + shown.origin()) / shown.m();

    wheel(viewport, pointer, {0, 10});
    EXPECT_NEAR(shown.m(), 2.0 * std::pow(1.0025, 10), 1e-9);
    const QPointF after = (pointer + shown.origin()) / shown.m();
    EXPECT_NEAR(after.x(), imagePoint.x(), 0.01);
    EXPECT_NEAR(after.y(), imagePoint.y(), 0.01);
    wheel(viewport, pointer, {0, -10});
    EXPECT_NEAR(shown.m(), 2.0, 1e-9);
    test::drainMain();
    EXPECT_EQ(shown.view->zoomPercent(), 200);

    // Sideways without a modifier pans; with Alt it zooms by minus the sideways amount.
    const QPointF before = shown.origin();
    wheel(viewport, pointer, {-30, 0});
    EXPECT_DOUBLE_EQ(shown.m(), 2.0);
    EXPECT_EQ(shown.origin(), before + QPointF(30, 0));
    wheel(viewport, pointer, {-10, 0}, Qt::AltModifier);
    EXPECT_NEAR(shown.m(), 2.0 * std::pow(1.0025, 10), 1e-9);
    // Limits hold for the wheel too.
    wheel(viewport, pointer, {0, 5000});
    EXPECT_DOUBLE_EQ(shown.m(), 6.0);
}

} // namespace
} // namespace ostrel
