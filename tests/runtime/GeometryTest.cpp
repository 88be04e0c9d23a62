#include "runtime/Geometry.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ostrel;

namespace {
::testing::AssertionResult same(const CGRect& a, const CGRect& b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.origin.x << "," << a.origin.y << "," << a.size.width << ","
                                         << a.size.height << ") != (" << b.origin.x << "," << b.origin.y << ","
                                         << b.size.width << "," << b.size.height << ")";
}
} // namespace

TEST(Geometry, NegativeSizesReadThroughTheStandardizedRect) {
    const CGRect r(10, 20, -4, -6);
    EXPECT_TRUE(same(r.standardized(), CGRect(6, 14, 4, 6)));
    EXPECT_EQ(r.standardized().size, (CGSize{4, 6})); // exact fields, not just equal areas
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.midY(), 17);
    EXPECT_EQ(r.width(), 4);
    EXPECT_FALSE(r.isEmpty());
    EXPECT_TRUE(r == CGRect(6, 14, 4, 6));
    EXPECT_TRUE(r.contains(CGPoint{6, 14}));
    EXPECT_FALSE(r.contains(CGPoint{10, 14})); // max edge is outside
}

TEST(Geometry, NullAndInfiniteRects) {
    const CGRect null = CGRect::null();
    const CGRect inf = CGRect::infinite();
    const CGRect a(0, 0, 10, 10);
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_FALSE(null.isInfinite());
    EXPECT_TRUE(inf.isInfinite());
    EXPECT_FALSE(inf.isEmpty());
    EXPECT_TRUE(null == CGRect::null());
    EXPECT_FALSE(null == CGRect::zero());

    EXPECT_TRUE(same(null.unionWith(a), a));
    EXPECT_TRUE(same(a.unionWith(null), a));
    EXPECT_TRUE(null.intersection(a).isNull());
    EXPECT_FALSE(null.intersects(a));
    EXPECT_FALSE(null.contains(CGPoint{}));
    EXPECT_FALSE(a.contains(null));
    EXPECT_TRUE(null.offsetBy(1, 1).isNull());
    EXPECT_TRUE(null.insetBy(-1, -1).isNull());
    EXPECT_TRUE(inf.contains(a));
    EXPECT_TRUE(same(inf.intersection(a), a));
    EXPECT_TRUE(inf.contains(CGPoint{1e300, -1e300}));
    EXPECT_TRUE(CGRect::zero().isEmpty());
    EXPECT_FALSE(CGRect::zero().isNull());
}

TEST(Geometry, IntersectionUnionAndContainmentTable) {
    struct Case {
        CGRect a, b;
        bool intersects;
        CGRect intersection;
        CGRect unionRect;
        bool aContainsB;
    };
    const CGRect null = CGRect::null();
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}, {0, 0, 15, 15}, false},
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true, {2, 2, 3, 3}, {0, 0, 10, 10}, true},
        {{0, 0, 10, 10}, {20, 0, 5, 5}, false, null, {0, 0, 25, 10}, false},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {10, 0, 0, 5}, {0, 0, 15, 10}, false}, // edges touch
        {{0, 0, 10, 10}, {15, 10, -10, -5}, true, {5, 5, 5, 5}, {0, 0, 15, 10}, false},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, true, {0, 0, 10, 10}, {0, 0, 10, 10}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
        EXPECT_EQ(c.b.intersects(c.a), c.intersects);
        EXPECT_TRUE(same(c.a.intersection(c.b), c.intersection));
        EXPECT_TRUE(same(c.a.unionWith(c.b), c.unionRect));
        EXPECT_EQ(c.a.contains(c.b), c.aContainsB);
    }
}

TEST(Geometry, InsetOffsetAndFlip) {
    const CGRect a(0, 0, 10, 6);
    EXPECT_TRUE(same(a.insetBy(2, 1), CGRect(2, 1, 6, 4)));
    EXPECT_TRUE(same(a.insetBy(-1, -1), CGRect(-1, -1, 12, 8)));
    EXPECT_TRUE(same(a.insetBy(5, 3), CGRect(5, 3, 0, 0)));
    EXPECT_TRUE(a.insetBy(5.5, 0).isNull()); // would invert
    EXPECT_TRUE(same(CGRect(10, 10, -10, -6).insetBy(1, 1), CGRect(1, 5, 8, 4)));
    EXPECT_TRUE(same(a.offsetBy(3, -2), CGRect(3, -2, 10, 6)));

    // A window 100 tall at y-up y=50 on a 1000-high screen has its top at y-down 850.
    EXPECT_TRUE(same(flipY(CGRect(0, 50, 200, 100), 1000), CGRect(0, 850, 200, 100)));
    EXPECT_TRUE(same(flipY(flipY(CGRect(3, 7, 5, -2), 480), 480), CGRect(3, 7, 5, -2)));
    EXPECT_EQ(flipY(CGPoint{4, 10}, 100), (CGPoint{4, 90}));
    EXPECT_TRUE(flipY(CGRect::null(), 100).isNull());
}
