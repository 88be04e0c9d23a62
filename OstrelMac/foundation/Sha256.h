#pragma once
// Short SHA-256 hashes put into logs and reports in place of content or identifiers.

#include <QString>
#include <optional>

namespace ostrel {

// Lower-case hex of the first 8 bytes of SHA-256(UTF-8): 16 characters. Absent or empty
// text gives "nil", so a log line still shows that there was nothing to hash.
QString sha256Hex(const std::optional<QString>& text);
inline QString sha256Hex(const QString& text) { return sha256Hex(std::optional<QString>(text)); }

// The first `length` characters of the full 64-character lower-case hex digest; the whole
// digest when `length` is 64 or more. Empty text is hashed like any other.
QString sha256HexPrefix(const QString& text, qsizetype length);

} // namespace ostrel
