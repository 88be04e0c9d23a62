#include "quickanswer/render/MarkdownMathParser.h"

#include "runtime/Text.h"

#include <algorithm>
#include <vector>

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

namespace {

// The maximal runs of backticks of a text, and the first run from a given one on that is at
// least so long: the search for the marker that closes a code span, without reading the rest of
// the text once for each run that never closes.
class BacktickRuns {
public:
    explicit BacktickRuns(QStringView text) {
        const qsizetype most = countOf(text, u'`');
        starts_.reserve(std::size_t(most));
        lengths_.reserve(std::size_t(most));
        for (qsizetype i = indexOfNear(text, u'`', 0); i >= 0;) {
            qsizetype end = i;
            while (end < text.size() && text[end] == u'`') ++end;
            starts_.push_back(i);
            lengths_.push_back(end - i);
            i = indexOfNear(text, u'`', end);
        }
    }

    qsizetype count() const { return qsizetype(starts_.size()); }
    qsizetype start(qsizetype run) const { return starts_[std::size_t(run)]; }
    qsizetype end(qsizetype run) const { return starts_[std::size_t(run)] + lengths_[std::size_t(run)]; }
    // The first run at or after index `from` in this list that holds `length` backticks; -1 when none.
    qsizetype firstAtLeast(qsizetype from, qsizetype length) {
        if (from >= count()) return -1;
        // Most spans close on the very next run; the tree is built when one does not.
        if (lengths_[std::size_t(from)] >= length) return from;
        if (longest_.empty()) buildTree();
        return firstAtLeast(1, 0, leaves_, from, length);
    }

private:
    // The longest run under each node of a binary tree over the runs.
    void buildTree() {
        leaves_ = 1;
        while (leaves_ < count()) leaves_ *= 2;
        longest_.assign(std::size_t(2 * leaves_), 0);
        for (std::size_t r = 0; r < lengths_.size(); ++r) longest_[std::size_t(leaves_) + r] = lengths_[r];
        for (qsizetype node = leaves_ - 1; node >= 1; --node)
            longest_[std::size_t(node)] =
                std::max(longest_[std::size_t(2 * node)], longest_[std::size_t(2 * node + 1)]);
    }

    qsizetype firstAtLeast(qsizetype node, qsizetype low, qsizetype high, qsizetype from, qsizetype length) const {
        if (high <= from || longest_[std::size_t(node)] < length) return -1;
        if (high - low == 1) return low;
        const qsizetype middle = (low + high) / 2;
        const qsizetype left = firstAtLeast(2 * node, low, middle, from, length);
        return left >= 0 ? left : firstAtLeast(2 * node + 1, middle, high, from, length);
    }

    std::vector<qsizetype> starts_;
    std::vector<qsizetype> lengths_;
    qsizetype leaves_ = 1;
    std::vector<qsizetype> longest_;
};

// text.indexOf(delimiter, from), for the two-character delimiters through the search for their
// first character.
qsizetype indexOfDelimiter(QStringView text, QStringView delimiter, qsizetype from) {
    if (delimiter.size() != 2) return text.indexOf(delimiter, from);
    const QChar first = delimiter[0];
    const QChar second = delimiter[1];
    for (qsizetype at = indexOfNear(text, first.unicode(), from); at >= 0 && at + 1 < text.size();
         at = indexOfNear(text, first.unicode(), at + 1))
        if (text[at + 1] == second) return at;
    return -1;
}

} // namespace

namespace {

// The code spans, and where the first backtick run that opens none stands (-1: there is none).
QList<Range> codeSpans(QStringView text, qsizetype* firstUnclosed) {
    *firstUnclosed = -1;
    QList<Range> spans;
    BacktickRuns runs(text);
    spans.reserve(runs.count() / 2);
    // The run the scan stands in, and where in it: after a span that closed on the first part of
    // a longer run, the scan goes on inside that run.
    qsizetype run = 0;
    qsizetype i = 0;
    while (run < runs.count()) {
        const qsizetype tick = std::max(i, runs.start(run));
        const qsizetype runEnd = runs.end(run);
        const qsizetype marker = runEnd - tick;
        // The marker string first occurs at the start of the next run at least as long.
        const qsizetype close = runs.firstAtLeast(run + 1, marker);
        if (close < 0) {
            if (*firstUnclosed < 0) *firstUnclosed = tick;
            i = runEnd;
            ++run;
            continue;
        }
        spans.append({tick, runs.start(close) + marker});
        i = runs.start(close) + marker;
        run = i < runs.end(close) ? close : close + 1;
    }
    return spans;
}

} // namespace

QList<Range> codeSpanRanges(QStringView text) {
    qsizetype firstUnclosed = -1;
    return codeSpans(text, &firstUnclosed);
}

namespace {

// findDelimiter, for searches whose starts mostly move forward: `span` is where the last search
// left off in `excluding`, and no span before it ends after that search's start.
std::optional<Range> findDelimiterFrom(QStringView delimiter, QStringView text, qsizetype from,
                                       const QList<Range>& excluding, qsizetype& span) {
    const qsizetype count = excluding.size();
    if (span > 0 && (span > count || excluding[span - 1].end > from)) span = 0;
    qsizetype start = from;
    while (start < text.size()) {
        const qsizetype at = indexOfDelimiter(text, delimiter, start);
        if (at < 0) return std::nullopt;
        const Range found{at, at + delimiter.size()};
        // Spans that end at or before the occurrence cannot overlap it; a long way to go is
        // searched, a short one walked.
        if (span < count && excluding[span].end <= found.start) {
            if (span + 8 < count && excluding[span + 8].end <= found.start) {
                span = std::upper_bound(excluding.begin() + span, excluding.end(), found.start,
                                        [](qsizetype at, const Range& s) { return at < s.end; }) -
                       excluding.begin();
            } else {
                while (span < count && excluding[span].end <= found.start) ++span;
            }
        }
        if (span >= count || excluding[span].start >= found.end) return found;
        // A span always ends behind the occurrence it overlaps, so the search moves on.
        start = excluding[span].end;
    }
    return std::nullopt;
}

} // namespace

std::optional<Range> findDelimiter(QStringView delimiter, QStringView text, qsizetype from,
                                   const QList<Range>& excluding) {
    qsizetype span = 0;
    return findDelimiterFrom(delimiter, text, from, excluding, span);
}

std::optional<Opening> nextOpening(QStringView text, qsizetype from, const QList<Range>& excluding) {
    std::optional<Opening> best;
    for (const DelimiterPair& pair : delimiterPairs()) {
        const std::optional<Range> at = findDelimiter(pair.opening, text, from, excluding);
        if (at && (!best || at->start < best->range.start)) best = Opening{*at, pair.closing};
    }
    return best;
}

namespace {

// The delimiter searches of one text's segmentation. Each delimiter's last answer holds for
// every later start up to the occurrence it found, and a delimiter that no longer occurs is not
// looked for again: formula after formula, the search for the other kind of opening does not
// read the rest of the text each time.
class DelimiterSearch {
public:
    DelimiterSearch(QStringView text, const QList<Range>& spans) : text_(text), spans_(spans) {}

    // The opening (`closing` false) or closing delimiter of pair `pair` of `delimiterPairs()`:
    // each has its own last answer.
    std::optional<Range> find(qsizetype pair, bool closing, qsizetype from) {
        Known& known = known_[2 * pair + (closing ? 1 : 0)];
        if (known.from >= 0 && known.from <= from && (!known.found || from <= known.found->start)) return known.found;
        const DelimiterPair& delimiters = delimiterPairs()[pair];
        known.from = from;
        known.found =
            findDelimiterFrom(closing ? delimiters.closing : delimiters.opening, text_, from, spans_, known.span);
        return known.found;
    }

    // The first opening from `from` on, and the index of its pair in `delimiterPairs()`.
    struct Found {
        Range range;
        qsizetype pair = 0;
    };
    std::optional<Found> nextOpening(qsizetype from) {
        std::optional<Found> best;
        for (qsizetype p = 0; p < delimiterPairs().size(); ++p) {
            const std::optional<Range> at = find(p, false, from);
            if (at && (!best || at->start < best->range.start)) best = Found{*at, p};
        }
        return best;
    }

private:
    struct Known {
        // -1 while unused.
        qsizetype from = -1;
        std::optional<Range> found;
        // Where the last search left off among the spans.
        qsizetype span = 0;
    };
    const QStringView text_;
    const QList<Range>& spans_;
    // The opening and the closing of each pair.
    Known known_[4];
};

bool isCitation(QStringView content) {
    // The pattern starts with a digit; plain numbers need no regular expression.
    if (content.isEmpty() || content.front() < u'0' || content.front() > u'9') return false;
    if (std::all_of(content.begin(), content.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return content.size() <= 4;
    return citationPattern().match(content.toString()).hasMatch();
}

} // namespace

void visitSegments(QStringView text, SegmentVisitor& visitor) {
    qsizetype firstUnclosed = -1;
    const QList<Range> spans = codeSpans(text, &firstUnclosed);
    DelimiterSearch search(text, spans);
    const auto flush = [&](qsizetype from, qsizetype to) {
        if (!trimmedWhitespaceAndNewlinesView(text.sliced(from, to - from)).isEmpty()) visitor.text(from, to);
    };
    qsizetype textStart = 0;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const std::optional<DelimiterSearch::Found> opening = search.nextOpening(cursor);
        if (!opening) break;
        const std::optional<Range> closing = search.find(opening->pair, true, opening->range.end);
        if (!closing) break;
        const QStringView content =
            trimmedWhitespaceAndNewlinesView(text.sliced(opening->range.end, closing->start - opening->range.end));
        // Only the bracket pair holds citation markers.
        if (content.isEmpty() || (opening->pair == 0 && isCitation(content))) {
            cursor = closing->end;
            continue;
        }
        flush(textStart, opening->range.start);
        visitor.displayMath(content.toString(), closing->end, firstUnclosed < 0 || firstUnclosed >= closing->end);
        textStart = closing->end;
        cursor = closing->end;
    }
    flush(textStart, text.size());
}

QList<Segment> segments(QStringView text) {
    struct Collect : SegmentVisitor {
        explicit Collect(QStringView text) : source(text) {}
        void text(qsizetype from, qsizetype to) override {
            out.append(Segment::text(source.sliced(from, to - from).toString()));
        }
        void displayMath(QString tex, qsizetype, bool) override { out.append(Segment::displayMath(std::move(tex))); }
        QStringView source;
        QList<Segment> out;
    } collect(text);
    visitSegments(text, collect);
    return collect.out;
}

} // namespace ostrel::MarkdownMathParser
