#pragma once
// Cuts pipe tables out of answer text: a line with a pipe over a valid separator row starts a
// table, and its body runs to the first line without a pipe. Pipes cannot be escaped.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

namespace ostrel::MarkdownTableParser {

enum class ColumnAlignment { leading, center, trailing };

struct Table {
    QStringList headers;
    // A row may have more or fewer cells than the headers.
    QList<QStringList> rows;
    // Exactly one per header.
    QList<ColumnAlignment> alignments;
    friend bool operator==(const Table&, const Table&) = default;
};

struct Segment {
    enum class Kind { text, table };
    Kind kind = Kind::text;
    QString text;
    Table table;

    static Segment makeText(QString text) { return {Kind::text, std::move(text), {}}; }
    static Segment makeTable(Table table) { return {Kind::table, {}, std::move(table)}; }
    friend bool operator==(const Segment&, const Segment&) = default;
};

QList<Segment> segments(QStringView text);
// The segments one by one, as `segments` gives them, without copying the text pieces: the range
// of each text piece, and each table.
class SegmentVisitor {
public:
    virtual ~SegmentVisitor() = default;
    virtual void text(qsizetype from, qsizetype to) = 0;
    virtual void table(Table table) = 0;
};
// The rows of the last table a parse cut, kept so the next parse of the same text grown at its end
// takes each row whose line it still holds as it was: a streamed table then costs its new rows,
// not all of them each time.
struct KnownRows {
    // Where the table's header line starts, in the text the places count in; -1 for none.
    qsizetype tableStart = -1;
    QList<QStringList> rows;
    // Where each row's line ends.
    std::vector<qsizetype> rowEnds;
};
struct RowReuse {
    // What the parse before cut; the text before `settled` is the same as it was then.
    const KnownRows* previous = nullptr;
    qsizetype settled = 0;
    // Gets the last table this parse cuts.
    KnownRows* next = nullptr;
};
// `base` is where `text` starts in the text the places of `reuse` count in.
void visitSegments(QStringView text, SegmentVisitor& visitor, RowReuse* reuse = nullptr, qsizetype base = 0);
QStringList cells(QStringView line);
std::optional<QList<ColumnAlignment>> alignments(QStringView separatorLine);
QList<ColumnAlignment> normalizedAlignments(QList<ColumnAlignment> alignments, qsizetype count);

// Trims the Unicode space separators and the tab from both ends, not line breaks.
QStringView trimmedHorizontalWhitespace(QStringView text);

} // namespace ostrel::MarkdownTableParser
