#pragma once
// Numbers that come from outside (a token's claims, a service's reply, a stored file) are turned
// into the integers the code computes with only through these checks: a value that does not fit
// is refused (nullopt), never converted with undefined behaviour or wrapped round.

#include <QtGlobal>
#include <limits>
#include <optional>

namespace ostrel::checked {

// The last second of the year 9999, the latest time a stored date can carry.
inline constexpr qint64 kMaxEpochSeconds = 253402300799;

// `value` cut to its whole part, when it is finite and that lies within [min, max].
std::optional<qint64> toInt64(double value, qint64 min = std::numeric_limits<qint64>::min(),
                              qint64 max = std::numeric_limits<qint64>::max());
// `value` when it lies within [min, max].
std::optional<qint64> inRange(qint64 value, qint64 min, qint64 max);
// The sum, when it does not overflow.
std::optional<qint64> add(qint64 a, qint64 b);

} // namespace ostrel::checked
