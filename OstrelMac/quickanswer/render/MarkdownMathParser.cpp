#include "quickanswer/render/MarkdownMathParser.h"

#include "runtime/Text.h"

namespace ostrel::MarkdownMathParser {

const QList<DelimiterPair>& delimiterPairs() {
    static const QList<DelimiterPair> pairs{{QStringLiteral("\\["), QStringLiteral("\\]")},
                                            {QStringLiteral("$$"), QStringLiteral("$$")}};
    return pairs;
}

const QRegularExpression& citationPattern() {
    // ASCII digits (a class, unlike \d), Unicode white space; the separators are the comma, the fullwidth comma, the
    // hyphen-minus and the en dash.
    static const QRegularExpression pattern(
        QString::fromUtf8("^[0-9]{1,4}([,\xEF\xBC\x8C\\-\xE2\x80\x93]\\s*[0-9]{1,4})*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QList<Range> codeSpanRanges(QStringView text) {
    QList<Range> spans;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype tick = text.indexOf(u'`', i);
        if (tick < 0) break;
        qsizetype runEnd = tick;
        while (runEnd < n && text[runEnd] == u'`') ++runEnd;
        const QStringView marker = text.sliced(tick, runEnd - tick);
        const qsizetype close = text.indexOf(marker, runEnd);
        if (close < 0) {
            i = runEnd;
            continue;
        }
        spans.append({tick, close + marker.size()});
        i = close + marker.size();
    }
    return spans;
}

std::optional<Range> findDelimiter(QStringView delimiter, QStringView text, qsizetype from,
                                   const QList<Range>& excluding) {
    qsizetype start = from;
    while (start < text.size()) {
        const qsizetype at = text.indexOf(delimiter, start);
        if (at < 0) return std::nullopt;
        const Range found{at, at + delimiter.size()};
        const Range* overlap = nullptr;
        for (const Range& span : excluding) {
            if (span.start < found.end && span.end > found.start) {
                overlap = &span;
                break;
            }
        }
        if (!overlap) return found;
        // A span always ends behind the occurrence it overlaps, so the search moves on.
        start = overlap->end;
    }
    return std::nullopt;
}

std::optional<Opening> nextOpening(QStringView text, qsizetype from, const QList<Range>& excluding) {
    std::optional<Opening> best;
    for (const DelimiterPair& pair : delimiterPairs()) {
        const std::optional<Range> at = findDelimiter(pair.opening, text, from, excluding);
        if (at && (!best || at->start < best->range.start)) best = Opening{*at, pair.closing};
    }
    return best;
}

QList<Segment> segments(QStringView text) {
    QList<Segment> out;
    const QList<Range> spans = codeSpanRanges(text);
    const auto flush = [&](qsizetype from, qsizetype to) {
        const QStringView piece = text.sliced(from, to - from);
        if (!trimmedWhitespaceAndNewlinesView(piece).isEmpty()) out.append(Segment::text(piece.toString()));
    };
    qsizetype textStart = 0;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const std::optional<Opening> opening = nextOpening(text, cursor, spans);
        if (!opening) break;
        const std::optional<Range> closing = findDelimiter(opening->closing, text, opening->range.end, spans);
        if (!closing) break;
        const QString content =
            trimmedWhitespaceAndNewlines(text.sliced(opening->range.end, closing->start - opening->range.end));
        const bool citation = opening->closing == QStringLiteral("\\]") && citationPattern().match(content).hasMatch();
        if (content.isEmpty() || citation) {
            cursor = closing->end;
            continue;
        }
        flush(textStart, opening->range.start);
        out.append(Segment::displayMath(content));
        textStart = closing->end;
        cursor = closing->end;
    }
    flush(textStart, text.size());
    return out;
}

} // namespace ostrel::MarkdownMathParser
