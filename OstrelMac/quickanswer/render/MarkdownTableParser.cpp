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

// Trimming takes only white space, never a pipe.
bool hasPipe(QStringView line) { return line.contains(u'|'); }

// The trimmed cells of a row line, one by one, as `cells` gives them.
template <typename Visit>
void forEachCell(QStringView line, Visit visit) {
    QStringView t = trimmedHorizontalWhitespace(line);
    if (t.startsWith(u'|')) t = t.sliced(1);
    if (t.endsWith(u'|')) t = t.chopped(1);
    for (qsizetype start = 0;;) {
        const qsizetype pipe = indexOfNear(t, u'|', start);
        const qsizetype end = pipe < 0 ? t.size() : pipe;
        if (!visit(trimmedHorizontalWhitespace(t.sliced(start, end - start)))) return;
        if (pipe < 0) return;
        start = pipe + 1;
    }
}

// The lines of a text one by one: the one at [start, end), and whether a line follows it (a
// line feed ends it, so the last line of a text that ends with one is empty).
struct LineCursor {
    explicit LineCursor(QStringView text) : text(text) { find(0); }
    QStringView line() const { return text.sliced(start, end - start); }
    bool hasNext() const { return end < text.size(); }
    void next() { find(end + 1); }
    void find(qsizetype from) {
        start = from;
        end = indexOfNear(text, u'\n', from);
        if (end < 0) end = text.size();
    }
    const QStringView text;
    qsizetype start = 0;
    qsizetype end = 0;
};

} // namespace

QStringView trimmedHorizontalWhitespace(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalWhitespace(text[begin])) ++begin;
    while (end > begin && isHorizontalWhitespace(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

QStringList cells(QStringView line) {
    QStringList out;
    out.reserve(countOf(line, u'|') + 1);
    forEachCell(line, [&](QStringView cell) {
        out.append(cell.toString());
        return true;
    });
    return out;
}

std::optional<QList<ColumnAlignment>> alignments(QStringView separatorLine) {
    const QStringView t = trimmedHorizontalWhitespace(separatorLine);
    if (!t.contains(u'-') || !t.contains(u'|')) return std::nullopt;
    QList<ColumnAlignment> out;
    bool valid = true;
    forEachCell(t, [&](QStringView cell) {
        if (cell.isEmpty()) return valid = false;
        const bool leadingColon = cell.startsWith(u':');
        const bool trailingColon = cell.endsWith(u':');
        QStringView rest = cell;
        while (rest.startsWith(u':')) rest = rest.sliced(1);
        while (rest.endsWith(u':')) rest = rest.chopped(1);
        if (rest.isEmpty()) return valid = false;
        for (QChar c : rest)
            if (c != u'-') return valid = false;
        if (leadingColon && trailingColon)
            out.append(ColumnAlignment::center);
        else if (trailingColon)
            out.append(ColumnAlignment::trailing);
        else
            out.append(ColumnAlignment::leading);
        return true;
    });
    if (!valid) return std::nullopt;
    return out;
}

QList<ColumnAlignment> normalizedAlignments(QList<ColumnAlignment> alignments, qsizetype count) {
    if (alignments.size() > count) alignments.resize(count);
    while (alignments.size() < count) alignments.append(ColumnAlignment::leading);
    return alignments;
}

void visitSegments(QStringView text, SegmentVisitor& visitor, RowReuse* reuse, qsizetype base) {
    // The pending text lines follow one another, so they are the text from the first one's start
    // to the last one's end; -1 while there are none.
    qsizetype pendingFrom = -1;
    qsizetype pendingTo = -1;
    const auto flush = [&] {
        if (pendingFrom >= 0 &&
            !trimmedWhitespaceAndNewlinesView(text.sliced(pendingFrom, pendingTo - pendingFrom)).isEmpty())
            visitor.text(pendingFrom, pendingTo);
        pendingFrom = pendingTo = -1;
    };
    LineCursor at(text);
    while (true) {
        std::optional<QList<ColumnAlignment>> separator;
        if (at.hasNext() && hasPipe(at.line())) {
            LineCursor next = at;
            next.next();
            separator = alignments(next.line());
        }
        if (!separator) {
            if (pendingFrom < 0) pendingFrom = at.start;
            pendingTo = at.end;
            if (!at.hasNext()) break;
            at.next();
            continue;
        }
        Table table;
        const qsizetype tableStart = base + at.start;
        table.headers = cells(at.line());
        table.alignments = normalizedAlignments(*separator, table.headers.size());
        // While the rows are those the parse before cut, each ends where it did, on a line feed
        // the text still holds: it is taken as it was, and its line is not read again.
        const KnownRows* known =
            reuse && reuse->previous && reuse->previous->tableStart == tableStart ? reuse->previous : nullptr;
        const bool keepEnds = reuse && reuse->next;
        std::vector<qsizetype> rowEnds;
        if (known) table.rows.reserve(known->rows.size() + 1);
        const auto nextRow = [&] {
            const qsizetype k = table.rows.size();
            if (known && k < known->rows.size()) {
                const qsizetype end = known->rowEnds[std::size_t(k)];
                if (end < reuse->settled && end - base < text.size()) {
                    at.start = at.end + 1;
                    at.end = end - base;
                    return true;
                }
            }
            known = nullptr;
            at.next();
            return false;
        };
        // Behind the separator, the rows up to the first line without a pipe.
        at.next();
        bool more = at.hasNext();
        bool knownRow = more && nextRow();
        while (more && (knownRow || hasPipe(at.line()))) {
            table.rows.append(knownRow ? known->rows[table.rows.size()] : cells(at.line()));
            if (keepEnds) rowEnds.push_back(base + at.end);
            more = at.hasNext();
            knownRow = more && nextRow();
        }
        flush();
        if (keepEnds) *reuse->next = {tableStart, table.rows, std::move(rowEnds)};
        visitor.table(std::move(table));
        if (!more) break;
    }
    flush();
}

QList<Segment> segments(QStringView text) {
    struct Collect : SegmentVisitor {
        explicit Collect(QStringView text) : source(text) {}
        void text(qsizetype from, qsizetype to) override {
            out.append(Segment::makeText(source.sliced(from, to - from).toString()));
        }
        void table(Table table) override { out.append(Segment::makeTable(std::move(table))); }
        QStringView source;
        QList<Segment> out;
    } collect(text);
    visitSegments(text, collect);
    return collect.out;
}

} // namespace ostrel::MarkdownTableParser
