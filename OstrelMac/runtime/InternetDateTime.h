#pragma once
// Reads the Internet date-time form: full date, "T", full time, an optional fraction of a
// second, and a zone ("Z" or an offset with or without a colon). The result is in UTC.

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace ostrel {

enum class SecondFractions { refused, accepted };

// nullopt for any other form, an impossible date or time, or an offset past 23:59.
// Accepted fractions are kept to the millisecond.
std::optional<QDateTime> parseInternetDateTime(QStringView text, SecondFractions fractions);

} // namespace ostrel
