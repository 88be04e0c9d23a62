#pragma once
// Cuts pipe tables out of answer text: a line with a pipe over a valid separator row starts a
// table, and its body runs to the first line without a pipe. Pipes cannot be escaped.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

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
void visitSegments(QStringView text, SegmentVisitor& visitor);
QStringList cells(QStringView line);
std::optional<QList<ColumnAlignment>> alignments(QStringView separatorLine);
QList<ColumnAlignment> normalizedAlignments(QList<ColumnAlignment> alignments, qsizetype count);

// Trims the Unicode space separators and the tab from both ends, not line breaks.
QStringView trimmedHorizontalWhitespace(QStringView text);

} // namespace ostrel::MarkdownTableParser
