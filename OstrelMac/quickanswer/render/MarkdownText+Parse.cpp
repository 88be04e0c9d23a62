#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/MarkdownMathParser.h"
#include "runtime/Text.h"

#include <QChar>

#include <algorithm>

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

// A CR left before each LF would end up in headings and break table rows.
QString normalizedLineEnds(QStringView text) {
    QString out = text.toString();
    if (out.contains(u'\r')) out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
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
                      std::vector<BlockCheckpoint>* checkpoints) {
    struct Append : MarkdownMathParser::SegmentVisitor {
        Append(QStringView source, qsizetype offset, QList<TextBlock>& out, std::vector<BlockCheckpoint>* checkpoints)
            : source(source), offset(offset), out(out), checkpoints(checkpoints) {}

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
            MarkdownTableParser::visitSegments(piece, tables);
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
    } append(text, offset, out, checkpoints);
    MarkdownMathParser::visitSegments(text, append);
}

// At least as many blocks as `text` can give: each formula needs two delimiters (four dollars,
// or a "\[" and its closing), each closed fence six backticks, each table a line feed and a
// separator row (two pipes and a dash), and each adds at most itself and the text before it.
// Room for them at once spares a long answer's list of blocks being copied as it grows.
qsizetype mostBlocks(QStringView text) {
    qsizetype dollars = 0, brackets = 0, backticks = 0, pipes = 0, dashes = 0, lineFeeds = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        switch (text[i].unicode()) {
        case u'$':
            ++dollars;
            break;
        case u'\\':
            if (i + 1 < n && text[i + 1] == u'[') ++brackets;
            break;
        case u'`':
            ++backticks;
            break;
        case u'|':
            ++pipes;
            break;
        case u'-':
            ++dashes;
            break;
        case u'\n':
            ++lineFeeds;
            break;
        default:
            break;
        }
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
void appendBlocks(QStringView all, qsizetype from, QList<TextBlock>& out, std::vector<BlockCheckpoint>* checkpoints) {
    // Grown at least twofold, so a streaming answer's parses stay linear.
    if (const qsizetype most = out.size() + mostBlocks(all.sliced(from)); most > out.capacity())
        out.reserve(std::max(most, 2 * out.capacity()));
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
            if (!isBlank(rest)) appendTextBlocks(rest, remaining, out, checkpoints);
            return;
        }
        const QStringView before = rest.first(open);
        if (!isBlank(before)) appendTextBlocks(before, remaining, out, checkpoints);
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
    appendTextBlocks(text, 0, out, nullptr);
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
    if (source.startsWith(source_)) {
        const QStringView added = source.sliced(source_.size());
        agreed = normalized_.size();
        // A CR at the old end and an LF at the start of what came are one line end.
        if (normalized_.endsWith(u'\r') && added.startsWith(u'\n')) {
            normalized_.chop(1);
            --agreed;
        }
        normalized_ += normalizedLineEnds(added);
        source_ += added;
    } else {
        source_ = source.toString();
        normalized_ = normalizedLineEnds(source);
    }
    while (!checkpoints_.empty() && checkpoints_.back().offset > agreed) checkpoints_.pop_back();
    const BlockCheckpoint start = checkpoints_.empty() ? BlockCheckpoint{} : checkpoints_.back();
    blocks_.resize(start.blocks);
    firstChanged_ = start.blocks;
    appendBlocks(normalized_, start.offset, blocks_, &checkpoints_);
    return blocks_;
}

} // namespace ostrel
