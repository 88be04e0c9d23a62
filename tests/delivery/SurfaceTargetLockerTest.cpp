#include "delivery/SurfaceTargetLocker.h"

#include "SurfaceDeliveryTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace ostrel {
namespace {

struct ListedWindows final : SurfaceWindowEnumerating {
    std::optional<QList<SurfaceWindowSnapshot>> windows = QList<SurfaceWindowSnapshot>{};
    mutable int reads = 0;
    std::optional<QList<SurfaceWindowSnapshot>> onScreenWindows() const override {
        ++reads;
        return windows;
    }
};

SurfaceWindowSnapshot window(quint32 id, CGRect frame, qint32 pid = 2000, const char* bundle = "com.example.a",
                             qint64 layer = 0) {
    return {id, pid, QString::fromLatin1(bundle), QStringLiteral("A"), frame, layer};
}

SurfaceAnchor anchorAt(CGPoint p, std::optional<double> radius = std::nullopt) {
    return {p, {}, {}, radius, SurfaceAnchorSource::gaze};
}

class SurfaceTargetLockerTest : public ::testing::Test {
protected:
    std::shared_ptr<ListedWindows> list = std::make_shared<ListedWindows>();
    SurfaceTargetLocker locker{list, {1, QStringLiteral("com.ostrel.mac")}};
    QUuid turn = QUuid::createUuid();

    std::optional<LockedSurface> locked(const SurfaceAnchor& anchor) {
        const auto r = locker.lock(anchor, turn);
        if (const auto* s = std::get_if<LockedSurface>(&r)) return *s;
        return std::nullopt;
    }
};

TEST_F(SurfaceTargetLockerTest, TheFrontWindowUnderThePointWinsAndOwnWindowsAreSkipped) {
    list->windows = QList<SurfaceWindowSnapshot>{
        window(1, {0, 0, 400, 400}, 1, "com.ostrel.mac"), // our own
        window(2, {0, 0, 400, 400}, 2000, ""),            // no bundle identifier
        window(3, {0, 0, 300, 300}, 2001, "com.b", 3),    // not an application layer
        window(4, {0, 0, 79, 200}, 2002, "com.c"),        // too narrow
        window(5, {0, 0, 200, 400}, 2003, "Com.Front"),   // the front one containing the point
        window(6, {0, 0, 400, 400}, 2004, "com.back"),
    };
    const auto s = locked(anchorAt({200, 100})); // on the right edge of window 5
    ASSERT_TRUE(s);
    EXPECT_EQ(s->target.windowID, 5u);
    EXPECT_EQ(s->target.bundleIdentifier, QStringLiteral("com.front"));
    EXPECT_EQ(s->hitDistance, 0);
    EXPECT_EQ(s->generation, 1u);
    EXPECT_EQ(s->turnID, turn);
}

TEST_F(SurfaceTargetLockerTest, ARadiusReachesANearbyWindowAndClampsTheAnchorInsideIt) {
    list->windows = QList<SurfaceWindowSnapshot>{window(9, {0, 0, 200, 100}), window(8, {0, 0, 80, 60}, 2001, "com.b")};
    const auto s = locked(anchorAt({300, 50}, 140));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->target.windowID, 9u); // 100 pt away; the 80 x 60 window is farther
    EXPECT_EQ(s->hitDistance, 100);
    EXPECT_EQ(s->target.anchorPoint, (CGPoint{199, 50}));
    EXPECT_EQ(s->anchor.point, (CGPoint{300, 50})); // the anchor itself stays as given
    const auto r = locker.lock(anchorAt({300, 50}), turn);
    EXPECT_EQ(std::get<SurfaceLockRejection>(r), SurfaceLockRejection::noWindowAtAnchor);

    // Equal distances: the front window stays.
    list->windows =
        QList<SurfaceWindowSnapshot>{window(1, {0, 0, 100, 100}), window(2, {200, 0, 100, 100}, 2001, "com.b")};
    EXPECT_EQ(locked(anchorAt({150, 50}, 60))->target.windowID, 1u);
}

TEST_F(SurfaceTargetLockerTest, RejectionsClearTheLatchAndUseNoGeneration) {
    list->windows = QList<SurfaceWindowSnapshot>{window(1, {0, 0, 200, 200})};
    ASSERT_TRUE(locked(anchorAt({10, 10})));
    const int readsBefore = list->reads;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(std::get<SurfaceLockRejection>(locker.lock(anchorAt({nan, 10}), turn)),
              SurfaceLockRejection::invalidAnchor);
    EXPECT_EQ(list->reads, readsBefore); // the list is not read for a broken anchor
    EXPECT_FALSE(locker.latchedSurface());
    list->windows.reset();
    EXPECT_EQ(std::get<SurfaceLockRejection>(locker.lock(anchorAt({10, 10}), turn)),
              SurfaceLockRejection::windowEnumerationUnavailable);
    list->windows = QList<SurfaceWindowSnapshot>{};
    EXPECT_EQ(std::get<SurfaceLockRejection>(locker.lock(anchorAt({10, 10}), turn)),
              SurfaceLockRejection::noWindowAtAnchor);
    list->windows = QList<SurfaceWindowSnapshot>{window(1, {0, 0, 200, 200})};
    EXPECT_EQ(locked(anchorAt({10, 10}))->generation, 2u);
    EXPECT_EQ(locked(anchorAt({10, 10}))->generation, 3u);
    EXPECT_TRUE(locker.latchedSurface());
}

TEST_F(SurfaceTargetLockerTest, RelockFollowsTheWindowOrSaysWhyItCannot) {
    list->windows = QList<SurfaceWindowSnapshot>{window(1, {100, 100, 200, 100})};
    const LockedSurface s = *locked(anchorAt({150, 125}));

    list->windows = QList<SurfaceWindowSnapshot>{window(1, {150, 120, 200, 100})}; // moved by (+50, +20)
    const auto moved = locker.relock(s);
    ASSERT_TRUE(std::holds_alternative<LockedSurface>(moved));
    EXPECT_EQ(std::get<LockedSurface>(moved).target.anchorPoint, (CGPoint{200, 145}));
    EXPECT_EQ(std::get<LockedSurface>(moved).generation, s.generation);

    struct Case {
        std::optional<QList<SurfaceWindowSnapshot>> windows;
        SurfaceRelockRejection expected;
    };
    const Case cases[] = {
        {std::nullopt, SurfaceRelockRejection::windowEnumerationUnavailable},
        {QList<SurfaceWindowSnapshot>{window(1, {100, 100, 200, 100}, 2000, "com.example.a", 2)},
         SurfaceRelockRejection::windowDisappeared},
        {QList<SurfaceWindowSnapshot>{window(1, {100, 100, 200, 100}, 2999)},
         SurfaceRelockRejection::processIdentityMismatch},
        {QList<SurfaceWindowSnapshot>{window(1, {100, 100, 200, 100}, 2000, "com.other")},
         SurfaceRelockRejection::bundleIdentifierMismatch},
        {QList<SurfaceWindowSnapshot>{window(1, {100, 100, 0, 100})}, SurfaceRelockRejection::anchorRebaseFailed},
    };
    for (const Case& c : cases) {
        list->windows = c.windows;
        const auto r = locker.relock(s);
        ASSERT_TRUE(std::holds_alternative<SurfaceRelockRejection>(r)) << qPrintable(toString(c.expected));
        EXPECT_EQ(std::get<SurfaceRelockRejection>(r), c.expected);
    }
}

TEST(SurfaceWindowEnumerator, ReadsTheDesktopsWindowListFrontToBack) {
    auto& sim = test::sim();
    const qint64 a = sim.launch(QStringLiteral("Com.Example.A"), QStringLiteral("Alpha"), false);
    const qint64 b = sim.launch(QStringLiteral("com.example.b"), QStringLiteral("Beta"), false);
    const quint32 wa = sim.addWindow(a, {0, 0, 300, 300});
    const quint32 wb = sim.addWindow(b, {50, 50, 300, 300});
    const auto windows = CGWindowListSurfaceWindowEnumerator().onScreenWindows();
    ASSERT_TRUE(windows);
    QList<quint32> ids;
    for (const auto& w : *windows)
        if (w.pid == a || w.pid == b) ids << w.windowID;
    EXPECT_EQ(ids, (QList<quint32>{wb, wa}));
    EXPECT_EQ(windows->at(ids.indexOf(wa)).bundleIdentifier, QStringLiteral("com.example.a"));

    sim.setWindowListAvailable(false);
    EXPECT_FALSE(CGWindowListSurfaceWindowEnumerator().onScreenWindows());
}

TEST(SurfaceDisplayIdentity, OnlyAnExactScreenFrameGivesAnIdentifier) {
    const QList<Screen> screens = test::sim().screens();
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_EQ(SurfaceDisplayIdentity::forDisplayFrame(screens.front().frame).displayID, screens.front().number);
    const CGRect off{1, 2, 3, 4};
    EXPECT_EQ(SurfaceDisplayIdentity::forDisplayFrame(off), (SurfaceDisplayIdentity{std::nullopt, off}));
}

} // namespace
} // namespace ostrel
