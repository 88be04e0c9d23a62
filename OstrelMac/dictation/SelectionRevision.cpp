#include "dictation/SelectionRevision.h"

#include "runtime/Text.h"

#include <QSet>
#include <QStringList>

namespace ostrel {

namespace {

QString normalised(QString text) {
    return trimmedWhitespaceAndNewlines(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Trimmed lines of 12 characters or more.
QSet<QString> longLines(const QString& text) {
    QSet<QString> lines;
    for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimmedWhitespaceAndNewlines(piece);
        if (graphemeCount(line) >= 12) lines.insert(line);
    }
    return lines;
}

// The last `count` grapheme clusters.
QString graphemeSuffix(const QString& text, qsizetype total, qsizetype count) {
    const QString head = graphemePrefix(text, total - count);
    return text.mid(head.size());
}

} // namespace

SelectionGestureRelation selectionGestureRelation(bool isEnabled, const std::optional<SelectionGestureToken>& previous,
                                                  const std::optional<SelectionGestureToken>& current) {
    if (!isEnabled || !current) return SelectionGestureRelation::none;
    if (!previous) return SelectionGestureRelation::differentGesture;
    return previous->rawValue == current->rawValue ? SelectionGestureRelation::sameGesture
                                                   : SelectionGestureRelation::differentGesture;
}

bool isSelectionRevision(const QString& previous, const QString& current, double previousAt, double currentAt,
                         double window) {
    if (previousAt > currentAt || currentAt - previousAt > window) return false;
    const QString p = normalised(previous);
    const QString c = normalised(current);
    if (p == c) return false;
    const qsizetype pCount = graphemeCount(p);
    const qsizetype cCount = graphemeCount(c);
    if (pCount < 4 || cCount < 4) return false;
    if (c.contains(p)) return true;
    if (p.contains(c)) return static_cast<double>(cCount) >= 0.6 * static_cast<double>(pCount);

    const bool atLeastAsLong = cCount >= pCount;
    const QSet<QString> pLines = longLines(p);
    const QSet<QString> cLines = longLines(c);
    if (!pLines.isEmpty() && !cLines.isEmpty() && pLines.intersects(cLines) && atLeastAsLong) return true;
    if (pCount >= 24) {
        if (c.contains(graphemePrefix(p, 24)) && atLeastAsLong) return true;
        if (c.contains(graphemeSuffix(p, pCount, 24))) return atLeastAsLong;
    }
    return false;
}

} // namespace ostrel
