#include "runtime/CheckedNumbers.h"

#include <cmath>

namespace ostrel::checked {

std::optional<qint64> toInt64(double value, qint64 min, qint64 max) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (whole < -kLimit || whole >= kLimit) return std::nullopt;
    return inRange(static_cast<qint64>(whole), min, max);
}

std::optional<qint64> inRange(qint64 value, qint64 min, qint64 max) {
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<qint64> add(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

} // namespace ostrel::checked
