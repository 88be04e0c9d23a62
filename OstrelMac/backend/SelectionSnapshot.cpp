#include "backend/SelectionSnapshot.h"

#include "runtime/Text.h"

#include <QRegularExpression>

namespace ostrel {

std::optional<QString> normalizeSelectionText(const std::optional<QString>& key) {
    if (!key) return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(*key);
    if (trimmed.isEmpty()) return std::nullopt;
    static const QRegularExpression windowNumber(QStringLiteral("#\\d+$"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = windowNumber.match(trimmed);
    if (!match.hasMatch()) return trimmed;
    // A key that begins with the separator has an empty application part.
    const qsizetype dash = trimmed.startsWith(QStringLiteral("— ")) ? 0 : trimmed.indexOf(QStringLiteral(" — "));
    // A label without the dash is the place before its window number.
    const QString head =
        trimmedWhitespaceAndNewlines(dash < 0 ? trimmed.left(match.capturedStart()) : trimmed.left(dash));
    return head.isEmpty() ? match.captured() : head + u' ' + match.captured();
}

bool sameSelectionGeometry(const std::shared_ptr<const SelectionGeometry>& a,
                           const std::shared_ptr<const SelectionGeometry>& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->samePlacement(*b);
}

} // namespace ostrel
