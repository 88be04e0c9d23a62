#pragma once
// Cuts display formulas ("\[ … \]" and "$$ … $$") out of answer text before it is split into
// lines. Delimiters inside backtick code spans are never seen, and a bracket pair holding only
// reference numbers ("\[3\]", "\[1, 2\]") is a citation marker and stays text.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <optional>
#include <variant>

namespace ostrel::MarkdownMathParser {

// A half-open range of UTF-16 indices.
struct Range {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

struct DelimiterPair {
    QString opening;
    QString closing;
};

struct Segment {
    enum class Kind { text, displayMath };
    Kind kind = Kind::text;
    // The untrimmed piece for text; the trimmed TeX for display math.
    QString value;

    static Segment text(QString value) { return {Kind::text, std::move(value)}; }
    static Segment displayMath(QString value) { return {Kind::displayMath, std::move(value)}; }
    friend bool operator==(const Segment&, const Segment&) = default;
};

// "\[" with "\]", then "$$" with "$$"; at equal positions the bracket pair wins.
const QList<DelimiterPair>& delimiterPairs();
// Matched against the whole trimmed content of a bracket pair.
const QRegularExpression& citationPattern();

QList<Segment> segments(QStringView text);
// The segments one by one, as `segments` gives them, without copying the text pieces: the range
// of each text piece; each formula with where its closing delimiter ends, and whether it is
// settled: text appended behind `text` changes nothing before that end (no backtick run before
// it waits for one to close it).
class SegmentVisitor {
public:
    virtual ~SegmentVisitor() = default;
    virtual void text(qsizetype from, qsizetype to) = 0;
    virtual void displayMath(QString tex, qsizetype end, bool settled) = 0;
};
void visitSegments(QStringView text, SegmentVisitor& visitor);
QList<Range> codeSpanRanges(QStringView text);
std::optional<Range> findDelimiter(QStringView delimiter, QStringView text, qsizetype from,
                                   const QList<Range>& excluding);

struct Opening {
    Range range;
    QString closing;
};
std::optional<Opening> nextOpening(QStringView text, qsizetype from, const QList<Range>& excluding);

} // namespace ostrel::MarkdownMathParser

Q_DECLARE_TYPEINFO(ostrel::MarkdownMathParser::Segment, Q_RELOCATABLE_TYPE);
