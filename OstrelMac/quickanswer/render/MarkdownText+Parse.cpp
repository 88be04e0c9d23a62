#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/MarkdownMathParser.h"
#include "runtime/Text.h"

#include <QChar>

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
    const qsizetype dot = t.indexOf(u'.');
    if (dot <= 0 || dot + 1 >= t.size() || t[dot + 1] != u' ') return false;
    for (char32_t c : t.first(dot).toUcs4())
        if (!QChar::isNumber(c)) return false;
    return true;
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

std::optional<MarkdownText::Line> MarkdownText::parseLine(QStringView line) {
    const QStringView t = MarkdownTableParser::trimmedHorizontalWhitespace(line);
    if (t.isEmpty()) return std::nullopt;
    Line out;
    out.text = line.toString();
    // A line with nothing to trim and no marker shares its text as its content.
    const auto contentOf = [&](QStringView c) { return c.size() == line.size() ? out.text : c.toString(); };
    const auto heading = [&](int level, qsizetype markerLength) {
        out.isHeading = true;
        out.headingLevel = level;
        out.content = t.sliced(markerLength).toString();
    };
    if (t.startsWith(u"### ")) {
        heading(3, 4);
    } else if (t.startsWith(u"## ")) {
        heading(2, 3);
    } else if (t.startsWith(u"# ")) {
        heading(1, 2);
    } else if (t.startsWith(u"- ") || t.startsWith(u"* ")) {
        out.isBullet = true;
        out.content = t.sliced(2).toString();
    } else if (isNumberedItem(t)) {
        out.isNumbered = true;
        out.content = contentOf(t);
    } else {
        out.content = contentOf(t);
    }
    return out;
}

using TextBlock = MarkdownText::Block;
using BlockCheckpoint = MarkdownText::BlockCache::Checkpoint;

namespace {

// A CR left before each LF would end up in headings and break table rows.
QString normalizedLineEnds(QStringView text) {
    QString out = text.toString();
    if (out.contains(u'\r')) out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

void appendLines(QStringView piece, QList<TextBlock>& out) {
    QList<MarkdownText::Line> lines;
    for (qsizetype start = 0; start <= piece.size();) {
        qsizetype end = piece.indexOf(u'\n', start);
        if (end < 0) end = piece.size();
        if (std::optional<MarkdownText::Line> parsed = MarkdownText::parseLine(piece.sliced(start, end - start)))
            lines.append(std::move(*parsed));
        start = end + 1;
    }
    if (!lines.isEmpty()) out.append(TextBlock::makeLines(std::move(lines)));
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
            if (!piece.contains(u'|')) {
                appendLines(piece, out);
                return;
            }
            for (const MarkdownTableParser::Segment& s : MarkdownTableParser::segments(piece)) {
                if (s.kind == MarkdownTableParser::Segment::Kind::table)
                    out.append(TextBlock::makeTable(s.table));
                else
                    appendLines(s.text, out);
            }
        }

        void displayMath(QString tex, qsizetype end, bool settled) override {
            out.append(TextBlock::makeMath(std::move(tex)));
            if (settled && checkpoints) checkpoints->push_back({offset + end, out.size()});
        }

        QStringView source;
        qsizetype offset;
        QList<TextBlock>& out;
        std::vector<BlockCheckpoint>* checkpoints;
    } append(text, offset, out, checkpoints);
    MarkdownMathParser::visitSegments(text, append);
}

// The blocks of `all` from `from` on, `all` having its line ends normalised; a checkpoint
// behind each closed fence and settled formula, when asked for.
void appendBlocks(QStringView all, qsizetype from, QList<TextBlock>& out, std::vector<BlockCheckpoint>* checkpoints) {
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
        const qsizetype open = rest.indexOf(fence());
        if (open < 0) {
            if (!isBlank(rest)) appendTextBlocks(rest, remaining, out, checkpoints);
            return;
        }
        const QStringView before = rest.first(open);
        if (!isBlank(before)) appendTextBlocks(before, remaining, out, checkpoints);
        QStringView after = rest.sliced(open + fence().size());
        const qsizetype second = after.indexOf(fence());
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
        const qsizetype close = after.indexOf(fence());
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
    const QString normalized = normalizedLineEnds(source);
    QList<TextBlock> out;
    appendBlocks(normalized, 0, out, nullptr);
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
