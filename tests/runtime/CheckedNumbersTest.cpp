#include "runtime/CheckedNumbers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ostrel::test {
namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

TEST(CheckedNumbersTest, DoublesBecomeIntegersOnlyWhenTheyFit) {
    struct Case {
        double value;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {0, 0},
        {1700000000.9, 1700000000},
        {-2.5, -2},
        {-9223372036854775808.0, kMin},
        {9223372036854775808.0, std::nullopt}, // 2^63 is one past the largest
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(checked::toInt64(c.value), c.expected);
    }
    EXPECT_EQ(checked::toInt64(253402300800.0, 0, checked::kMaxEpochSeconds), std::nullopt);
    EXPECT_EQ(checked::toInt64(-1, 0, checked::kMaxEpochSeconds), std::nullopt);
}

TEST(CheckedNumbersTest, SumsAndRanges) {
    EXPECT_EQ(checked::add(kMax - 1, 1), kMax);
    EXPECT_EQ(checked::add(kMax, 1), std::nullopt);
    EXPECT_EQ(checked::add(kMin, -1), std::nullopt);
    EXPECT_EQ(checked::inRange(5, 0, 5), 5);
    EXPECT_EQ(checked::inRange(6, 0, 5), std::nullopt);
}

} // namespace
} // namespace ostrel::test
