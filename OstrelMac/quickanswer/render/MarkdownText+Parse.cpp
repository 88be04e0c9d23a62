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
        out.content = t.toString();
    } else {
        out.content = t.toString();
    }
    return out;
}

QList<MarkdownText::Block> MarkdownText::textBlocks(QStringView text) {
    QList<Block> out;
    for (const MarkdownMathParser::Segment& math : MarkdownMathParser::segments(text)) {
        if (math.kind == MarkdownMathParser::Segment::Kind::displayMath) {
            out.append(Block::makeMath(math.value));
            continue;
        }
        for (const MarkdownTableParser::Segment& piece : MarkdownTableParser::segments(math.value)) {
            if (piece.kind == MarkdownTableParser::Segment::Kind::table) {
                out.append(Block::makeTable(piece.table));
                continue;
            }
            QList<Line> lines;
            for (QStringView l : QStringView(piece.text).split(u'\n'))
                if (std::optional<Line> parsed = parseLine(l)) lines.append(std::move(*parsed));
            if (!lines.isEmpty()) out.append(Block::makeLines(std::move(lines)));
        }
    }
    return out;
}

QList<MarkdownText::Block> MarkdownText::blocks(QStringView source) {
    // A CR left before each LF would end up in headings and break table rows.
    QString normalized = source.toString();
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringView all(normalized);
    QList<Block> out;
    qsizetype remaining = 0;
    // The first line feed at or after `lineFeedFrom` (-1: none): one-line fences one after another
    // on a long line all ask for the same one.
    qsizetype lineFeedFrom = -1;
    qsizetype lineFeedAt = -1;
    const auto firstLineFeed = [&](qsizetype from) {
        if (lineFeedFrom < 0 || from < lineFeedFrom || (lineFeedAt >= 0 && from > lineFeedAt)) {
            lineFeedFrom = from;
            lineFeedAt = all.indexOf(u'\n', from);
        }
        return lineFeedAt < 0 ? -1 : lineFeedAt - from;
    };
    while (true) {
        const QStringView rest = all.sliced(remaining);
        const qsizetype open = rest.indexOf(fence());
        if (open < 0) {
            if (!isBlank(rest)) out.append(MarkdownText::textBlocks(rest));
            return out;
        }
        const QStringView before = rest.first(open);
        if (!isBlank(before)) out.append(MarkdownText::textBlocks(before));
        QStringView after = rest.sliced(open + fence().size());
        const qsizetype second = after.indexOf(fence());
        const qsizetype lineFeed = firstLineFeed(remaining + open + fence().size());
        if (second >= 0 && (lineFeed < 0 || second < lineFeed)) {
            const Fence f = singleLineFence(after.first(second));
            out.append(Block::makeCode(f.language, f.code));
            remaining += open + fence().size() + second + fence().size();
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
            out.append(Block::makeCode(language, trimmedNewlines(after).toString()));
            return out;
        }
        out.append(Block::makeCode(language, trimmedNewlines(after.first(close)).toString()));
        remaining = afterStart + close + fence().size();
    }
}

} // namespace ostrel
