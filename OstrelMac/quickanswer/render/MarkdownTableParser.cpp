#include "quickanswer/render/MarkdownTableParser.h"

#include "runtime/Text.h"

#include <QChar>

namespace ostrel::MarkdownTableParser {

namespace {

bool isHorizontalWhitespace(QChar c) {
    // The only space separator below U+0080 is the space itself.
    if (c.unicode() < 0x80) return c == u' ' || c == u'\t';
    return c.category() == QChar::Separator_Space;
}

bool hasPipe(QStringView line) { return trimmedHorizontalWhitespace(line).contains(u'|'); }

} // namespace

QStringView trimmedHorizontalWhitespace(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalWhitespace(text[begin])) ++begin;
    while (end > begin && isHorizontalWhitespace(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

QStringList cells(QStringView line) {
    QStringView t = trimmedHorizontalWhitespace(line);
    if (t.startsWith(u'|')) t = t.sliced(1);
    if (t.endsWith(u'|')) t = t.chopped(1);
    QStringList out;
    for (QStringView piece : t.split(u'|')) out.append(trimmedHorizontalWhitespace(piece).toString());
    return out;
}

std::optional<QList<ColumnAlignment>> alignments(QStringView separatorLine) {
    const QStringView t = trimmedHorizontalWhitespace(separatorLine);
    if (!t.contains(u'-') || !t.contains(u'|')) return std::nullopt;
    QList<ColumnAlignment> out;
    for (const QString& cell : cells(t)) {
        if (cell.isEmpty()) return std::nullopt;
        const bool leadingColon = cell.startsWith(u':');
        const bool trailingColon = cell.endsWith(u':');
        QStringView rest(cell);
        while (rest.startsWith(u':')) rest = rest.sliced(1);
        while (rest.endsWith(u':')) rest = rest.chopped(1);
        if (rest.isEmpty()) return std::nullopt;
        for (QChar c : rest)
            if (c != u'-') return std::nullopt;
        if (leadingColon && trailingColon)
            out.append(ColumnAlignment::center);
        else if (trailingColon)
            out.append(ColumnAlignment::trailing);
        else
            out.append(ColumnAlignment::leading);
    }
    return out;
}

QList<ColumnAlignment> normalizedAlignments(QList<ColumnAlignment> alignments, qsizetype count) {
    if (alignments.size() > count) alignments.resize(count);
    while (alignments.size() < count) alignments.append(ColumnAlignment::leading);
    return alignments;
}

QList<Segment> segments(QStringView text) {
    const QList<QStringView> lines = text.split(u'\n');
    QList<Segment> out;
    QList<QStringView> pending;
    const auto flush = [&] {
        QStringList joined;
        for (QStringView l : pending) joined.append(l.toString());
        const QString piece = joined.join(u'\n');
        if (!trimmedWhitespaceAndNewlinesView(piece).isEmpty()) out.append(Segment::makeText(piece));
        pending.clear();
    };
    qsizetype i = 0;
    while (i < lines.size()) {
        const std::optional<QList<ColumnAlignment>> separator =
            i + 1 < lines.size() && hasPipe(lines[i]) ? alignments(lines[i + 1]) : std::nullopt;
        if (!separator) {
            pending.append(lines[i]);
            ++i;
            continue;
        }
        Table table;
        table.headers = cells(lines[i]);
        i += 2;
        while (i < lines.size() && hasPipe(lines[i])) {
            table.rows.append(cells(lines[i]));
            ++i;
        }
        table.alignments = normalizedAlignments(*separator, table.headers.size());
        flush();
        out.append(Segment::makeTable(std::move(table)));
    }
    flush();
    return out;
}

} // namespace ostrel::MarkdownTableParser
