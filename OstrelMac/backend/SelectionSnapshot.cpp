#include "backend/SelectionSnapshot.h"

#include "runtime/Text.h"

#include <QRegularExpression>

namespace ostrel {

std::optional<QString> normalizeSelectionText(const std::optional<QString>& key) {
    const QString trimmed = trimmedWhitespaceAndNewlines(key);
    if (trimmed.isEmpty()) return std::nullopt;
    static const QRegularExpression windowNumber(QStringLiteral("#\\d+$"));
    const QRegularExpressionMatch match = windowNumber.match(trimmed);
    // Without a title part the key is already app and suffix; cutting at a missing separator
    // would append the suffix a second time.
    if (!match.hasMatch() || !trimmed.contains(QStringLiteral(" \u2014 "))) return trimmed;
    const QString app = trimmedWhitespaceAndNewlines(trimmed.section(QStringLiteral(" \u2014 "), 0, 0));
    if (app.isEmpty()) return match.captured(0);
    return app + QLatin1Char(' ') + match.captured(0);
}

} // namespace ostrel
