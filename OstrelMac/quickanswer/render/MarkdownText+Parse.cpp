#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/MarkdownMathParser.h"
#include "runtime/Text.h"

#include <QChar>

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

const QString& fence() {
    static const QString f = QStringLiteral("```");
    return f;
}

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringView trimmedNewlines(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isNewline(text[begin])) ++begin;
    while (end > begin && isNewline(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

bool isBlank(QStringView text) { return trimmedWhitespaceAndNewlinesView(text).isEmpty(); }

// Every code point before the first "." has the Unicode number property, and a space follows it.
bool isNumberedItem(QStringView t) {
    // Most lines start with no number; a surrogate may begin one outside the basic plane.
    if (t.isEmpty() || (!t.front().isNumber() && !t.front().isHighSurrogate())) return false;
    const qsizetype dot = t.indexOf(u'.');
    if (dot <= 0 || dot + 1 >= t.size() || t[dot + 1] != u' ') return false;
    for (char32_t c : t.first(dot).toUcs4())
        if (!QChar::isNumber(c)) return false;
    return true;
}

// The heading level when `t` starts with one to three hashes and a space, else 0.
qsizetype hashes(QStringView t) {
    qsizetype n = 0;
    while (n < t.size() && n < 4 && t[n] == u'#') ++n;
    return n >= 1 && n <= 3 && n < t.size() && t[n] == u' ' ? n : 0;
}

} // namespace

bool MarkdownText::isMathLanguage(QStringView language) {
    const QString l = trimmedWhitespaceAndNewlines(language).toLower();
    return l == u"math" || l == u"tex" || l == u"latex";
}

MarkdownText::Fence MarkdownText::singleLineFence(QStringView text) {
    const QString t = trimmedWhitespaceAndNewlines(text);
    qsizetype space = -1;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isWhitespaceOrNewline(t[i].unicode())) {
            space = i;
            break;
        }
    }
    if (space > 0 && isMathLanguage(QStringView(t).first(space)))
        return {t.first(space), trimmedWhitespaceAndNewlines(QStringView(t).sliced(space))};
    return {QString(), t};
}

namespace {

// Reads the kind and the content of `out`, whose text is `line` and not blank once trimmed to `t`.
void classify(MarkdownText::Line& out, QStringView line, QStringView t) {
    const auto contentFrom = [&](qsizetype markerLength) {
        out.contentStart = t.data() - line.data() + markerLength;
        out.contentLength = t.size() - markerLength;
    };
    const QChar first = t.front();
    if (const qsizetype level = first == u'#' ? hashes(t) : 0) {
        out.isHeading = true;
        out.headingLevel = int(level);
        contentFrom(level + 1);
    } else if ((first == u'-' || first == u'*') && t.size() > 1 && t[1] == u' ') {
        out.isBullet = true;
        contentFrom(2);
    } else {
        out.isNumbered = isNumberedItem(t);
        contentFrom(0);
    }
}

} // namespace

std::optional<MarkdownText::Line> MarkdownText::parseLine(QStringView line) {
    const QStringView t = MarkdownTableParser::trimmedHorizontalWhitespace(line);
    if (t.isEmpty()) return std::nullopt;
    Line out(line.toString());
    classify(out, line, t);
    return out;
}

static_assert(sizeof(MarkdownText::Line) <= 56);

using TextBlock = MarkdownText::Block;
using BlockCheckpoint = MarkdownText::BlockCache::Checkpoint;

namespace {

// A CR left before each LF would end up in headings and break table rows. A CR that ends the
// text is left out too: a stream can cut a line end between its CR and its LF, and the line
// then reads as it will once the LF comes, not with one more table cell.
QString normalizedLineEnds(QStringView text) {
    QString out = text.toString();
    if (out.contains(u'\r')) {
        out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (out.endsWith(u'\r')) out.chop(1);
    }
    return out;
}

// The lines of `piece` as one block, all parts of one copy of it when it is not too long.
void appendLines(QStringView piece, QList<TextBlock>& out) {
    const bool share = piece.size() <= MarkdownText::Line::mostShared;
    const QString shared = share ? piece.toString() : QString();
    const QStringView text = share ? QStringView(shared) : piece;
    QList<MarkdownText::Line> lines;
    lines.reserve(countOf(text, u'\n') + 1);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = indexOfNear(text, u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = text.sliced(start, end - start);
        if (const QStringView t = MarkdownTableParser::trimmedHorizontalWhitespace(line); !t.isEmpty()) {
            MarkdownText::Line& made =
                share ? lines.emplaceBack(shared, start, end - start) : lines.emplaceBack(line.toString());
            classify(made, line, t);
        }
        start = end + 1;
    }
    if (lines.isEmpty()) return;
    // Blank lines took room they do not use.
    if (lines.capacity() > 2 * lines.size() + 16) lines.squeeze();
    TextBlock& block = out.emplaceBack();
    block.lines = std::move(lines);
}

// The blocks of text without fences that begins at `offset` of the whole; behind each settled
// formula a checkpoint, when asked for.
void appendTextBlocks(QStringView text, qsizetype offset, QList<TextBlock>& out,
                      std::vector<BlockCheckpoint>* checkpoints, MarkdownTableParser::RowReuse* rows) {
    struct Append : MarkdownMathParser::SegmentVisitor {
        Append(QStringView source, qsizetype offset, QList<TextBlock>& out, std::vector<BlockCheckpoint>* checkpoints,
               MarkdownTableParser::RowReuse* rows)
            : source(source), offset(offset), out(out), checkpoints(checkpoints), rows(rows) {}

        void text(qsizetype from, qsizetype to) override {
            const QStringView piece = source.sliced(from, to - from);
            // Without a pipe no line can start a table.
            if (indexOfNear(piece, u'|', 0) < 0) {
                appendLines(piece, out);
                return;
            }
            struct Tables : MarkdownTableParser::SegmentVisitor {
                Tables(QStringView piece, QList<TextBlock>& out) : piece(piece), out(out) {}
                void text(qsizetype from, qsizetype to) override { appendLines(piece.sliced(from, to - from), out); }
                void table(MarkdownTableParser::Table table) override {
                    out.append(TextBlock::makeTable(std::move(table)));
                }
                QStringView piece;
                QList<TextBlock>& out;
            } tables(piece, out);
            MarkdownTableParser::visitSegments(piece, tables, rows, offset + from);
        }

        void displayMath(QString tex, qsizetype end, bool settled) override {
            TextBlock& block = out.emplaceBack();
            block.kind = TextBlock::Kind::math;
            block.code = std::move(tex);
            if (settled && checkpoints) checkpoints->push_back({offset + end, out.size()});
        }

        QStringView source;
        qsizetype offset;
        QList<TextBlock>& out;
        std::vector<BlockCheckpoint>* checkpoints;
        MarkdownTableParser::RowReuse* rows;
    } append(text, offset, out, checkpoints, rows);
    MarkdownMathParser::visitSegments(text, append);
}

// At least as many blocks as `text` can give: each formula needs two delimiters (four dollars,
// or a "\[" and its closing), each closed fence six backticks, each table a line feed and a
// separator row (two pipes and a dash), and each adds at most itself and the text before it.
// Room for them at once spares a long answer's list of blocks being copied as it grows.
qsizetype mostBlocks(QStringView text) {
    // Eight code units at a time, without a branch, so the compiler compares them at once: a
    // streamed answer counts its whole rest again at every piece.
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype dollars = 0, brackets = 0, backticks = 0, pipes = 0, dashes = 0, lineFeeds = 0;
    qsizetype i = 0;
    for (; i + 8 < n; i += 8) {
        int d = 0, b = 0, t = 0, v = 0, m = 0, l = 0;
        for (int k = 0; k < 8; ++k) {
            const char16_t u = p[i + k];
            d += int(u == u'$');
            b += int(u == u'\\') & int(p[i + k + 1] == u'[');
            t += int(u == u'`');
            v += int(u == u'|');
            m += int(u == u'-');
            l += int(u == u'\n');
        }
        dollars += d, brackets += b, backticks += t, pipes += v, dashes += m, lineFeeds += l;
    }
    for (; i < n; ++i) {
        const char16_t u = p[i];
        dollars += u == u'$';
        brackets += u == u'\\' && i + 1 < n && p[i + 1] == u'[';
        backticks += u == u'`';
        pipes += u == u'|';
        dashes += u == u'-';
        lineFeeds += u == u'\n';
    }
    const qsizetype tables = std::min({pipes / 2, dashes, lineFeeds});
    return 2 * (dollars / 4 + brackets + backticks / 6 + tables) + 2;
}

// The first code fence at or after `from`, or -1.
qsizetype indexOfFence(QStringView text, qsizetype from) {
    for (qsizetype at = indexOfNear(text, u'`', from); at >= 0; at = indexOfNear(text, u'`', at + 1)) {
        if (at + 2 >= text.size()) return -1;
        if (text[at + 1] != u'`') {
            ++at;
        } else if (text[at + 2] == u'`') {
            return at;
        }
    }
    return -1;
}

// The blocks of `all` from `from` on, `all` having its line ends normalised; a checkpoint
// behind each closed fence and settled formula, when asked for.
// `most` is how many blocks `out` may end with, or -1 to count them in what is parsed.
void appendBlocks(QStringView all, qsizetype from, QList<TextBlock>& out, std::vector<BlockCheckpoint>* checkpoints,
                  MarkdownTableParser::RowReuse* rows = nullptr, qsizetype most = -1) {
    if (most < 0) most = out.size() + mostBlocks(all.sliced(from));
    // Grown at least twofold, so a streaming answer's parses stay linear.
    if (most > out.capacity()) out.reserve(std::max(most, 2 * out.capacity()));
    qsizetype remaining = from;
    // The first line feed at or after `lineFeedFrom` (-1: none): one-line fences one after another
    // on a long line all ask for the same one.
    qsizetype lineFeedFrom = -1;
    qsizetype lineFeedAt = -1;
    const auto firstLineFeed = [&](qsizetype at) {
        if (lineFeedFrom < 0 || at < lineFeedFrom || (lineFeedAt >= 0 && at > lineFeedAt)) {
            lineFeedFrom = at;
            lineFeedAt = all.indexOf(u'\n', at);
        }
        return lineFeedAt < 0 ? -1 : lineFeedAt - at;
    };
    const auto checkpoint = [&] {
        if (checkpoints) checkpoints->push_back({remaining, out.size()});
    };
    while (true) {
        const QStringView rest = all.sliced(remaining);
        const qsizetype open = indexOfFence(rest, 0);
        if (open < 0) {
            if (!isBlank(rest)) appendTextBlocks(rest, remaining, out, checkpoints, rows);
            return;
        }
        const QStringView before = rest.first(open);
        if (!isBlank(before)) appendTextBlocks(before, remaining, out, checkpoints, rows);
        QStringView after = rest.sliced(open + fence().size());
        const qsizetype second = indexOfFence(after, 0);
        const qsizetype lineFeed = firstLineFeed(remaining + open + fence().size());
        if (second >= 0 && (lineFeed < 0 || second < lineFeed)) {
            const MarkdownText::Fence f = MarkdownText::singleLineFence(after.first(second));
            out.append(TextBlock::makeCode(f.language, f.code));
            remaining += open + fence().size() + second + fence().size();
            checkpoint();
            continue;
        }
        QString language;
        qsizetype afterStart = remaining + open + fence().size();
        if (lineFeed >= 0) {
            language = MarkdownTableParser::trimmedHorizontalWhitespace(after.first(lineFeed)).toString();
            after = after.sliced(lineFeed + 1);
            afterStart += lineFeed + 1;
        }
        const qsizetype close = indexOfFence(after, 0);
        if (close < 0) {
            out.append(TextBlock::makeCode(language, trimmedNewlines(after).toString()));
            return;
        }
        out.append(TextBlock::makeCode(language, trimmedNewlines(after.first(close)).toString()));
        remaining = afterStart + close + fence().size();
        checkpoint();
    }
}

} // namespace

QList<MarkdownText::Block> MarkdownText::textBlocks(QStringView text) {
    QList<TextBlock> out;
    appendTextBlocks(text, 0, out, nullptr, nullptr);
    return out;
}

QList<MarkdownText::Block> MarkdownText::blocks(QStringView source) {
    QList<TextBlock> out;
    // Without a CR the source is parsed where it stands.
    if (!source.contains(u'\r')) {
        appendBlocks(source, 0, out, nullptr);
        return out;
    }
    appendBlocks(normalizedLineEnds(source), 0, out, nullptr);
    return out;
}

const QList<MarkdownText::Block>& MarkdownText::BlockCache::update(QStringView source) {
    // The old and the new normalised text are the same up to `agreed`.
    qsizetype agreed = 0;
    // Of a text that grew, only what came is counted for the room its blocks may need: the
    // list keeps the room the blocks before took.
    qsizetype most = -1;
    if (source.startsWith(source_)) {
        const QStringView added = source.sliced(source_.size());
        agreed = normalized_.size();
        // The CR that ended the old text was left out: with an LF after it the two are one line
        // end, else it stays.
        if (source_.endsWith(u'\r') && !added.isEmpty() && !added.startsWith(u'\n')) normalized_ += u'\r';
        normalized_ += normalizedLineEnds(added);
        source_ += added;
        most = blocks_.size() + mostBlocks(QStringView(normalized_).sliced(agreed));
    } else {
        source_ = source.toString();
        normalized_ = normalizedLineEnds(source);
    }
    while (!checkpoints_.empty() && checkpoints_.back().offset > agreed) checkpoints_.pop_back();
    const BlockCheckpoint start = checkpoints_.empty() ? BlockCheckpoint{} : checkpoints_.back();
    blocks_.resize(start.blocks);
    firstChanged_ = start.blocks;
    const MarkdownTableParser::KnownRows previous = std::exchange(rows_, {});
    MarkdownTableParser::RowReuse reuse{&previous, agreed, &rows_};
    appendBlocks(normalized_, start.offset, blocks_, &checkpoints_, &reuse, most);
    return blocks_;
}

} // namespace ostrel
