#include "quickanswer/render/MarkdownInline.h"

#include "runtime/Text.h"

#include <QUrl>

namespace ostrel::MarkdownInline {

namespace {

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

bool isSpace(QChar c) { return isWhitespaceOrNewline(c.unicode()); }

qsizetype runLength(QStringView t, qsizetype at, QChar c) {
    qsizetype end = at;
    while (end < t.size() && t[end] == c) ++end;
    return end - at;
}

// The end of the code span opening at `at` (a run of backticks), or -1.
qsizetype codeSpanEnd(QStringView t, qsizetype at, qsizetype* contentStart, qsizetype* contentEnd) {
    const qsizetype n = runLength(t, at, u'`');
    qsizetype from = at + n;
    while (from < t.size()) {
        const qsizetype close = t.indexOf(u'`', from);
        if (close < 0) return -1;
        const qsizetype m = runLength(t, close, u'`');
        if (m == n) {
            *contentStart = at + n;
            *contentEnd = close;
            return close + m;
        }
        from = close + m;
    }
    return -1;
}

class Parser {
public:
    explicit Parser(QList<Run>& out) : out_(out) {}

    void parse(QStringView t, Run style) {
        QString plain;
        const auto flush = [&] {
            if (plain.isEmpty()) return;
            Run r = style;
            r.text = plain;
            append(std::move(r));
            plain.clear();
        };
        qsizetype i = 0;
        while (i < t.size()) {
            const QChar c = t[i];
            if (c == u'\\' && i + 1 < t.size() && isAsciiPunctuation(t[i + 1])) {
                plain += t[i + 1];
                i += 2;
                continue;
            }
            if (c == u'`') {
                qsizetype s = 0, e = 0;
                const qsizetype end = codeSpanEnd(t, i, &s, &e);
                if (end < 0) {
                    const qsizetype n = runLength(t, i, u'`');
                    plain += t.sliced(i, n);
                    i += n;
                    continue;
                }
                QStringView content = t.sliced(s, e - s);
                // One space on each side pads a span that starts or ends with a backtick.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    !trimmedWhitespaceAndNewlinesView(content).isEmpty())
                    content = content.sliced(1, content.size() - 2);
                flush();
                Run r = style;
                r.code = true;
                r.text = content.toString();
                append(std::move(r));
                i = end;
                continue;
            }
            if (c == u'[' && style.link.isEmpty()) {
                if (const std::optional<qsizetype> end = link(t, i, style, flush)) {
                    i = *end;
                    continue;
                }
            }
            if (c == u'<' && style.link.isEmpty()) {
                const qsizetype close = t.indexOf(u'>', i + 1);
                if (close > i + 1) {
                    const QString target = t.sliced(i + 1, close - i - 1).toString();
                    const bool email = target.contains(u'@') && !target.contains(u':');
                    const QUrl url(target, QUrl::StrictMode);
                    if (!target.contains(u' ') && (email || (url.isValid() && url.scheme().size() >= 2))) {
                        flush();
                        Run r = style;
                        r.text = target;
                        r.link = email ? QStringLiteral("mailto:") + target : target;
                        append(std::move(r));
                        i = close + 1;
                        continue;
                    }
                }
            }
            if (c == u'~' && runLength(t, i, u'~') == 2 && !style.strikethrough) {
                const qsizetype close = closing(t, i + 2, u'~', 2);
                if (close >= 0) {
                    flush();
                    Run inner = style;
                    inner.strikethrough = true;
                    parse(t.sliced(i + 2, close - i - 2), inner);
                    i = close + 2;
                    continue;
                }
            }
            if (c == u'*' || c == u'_') {
                const qsizetype n = runLength(t, i, c);
                const bool opens =
                    i + n < t.size() && !isSpace(t[i + n]) && (c == u'*' || i == 0 || !t[i - 1].isLetterOrNumber());
                if (n <= 3 && opens) {
                    const qsizetype close = closing(t, i + n, c, n);
                    if (close >= 0) {
                        flush();
                        Run inner = style;
                        if (n != 2) inner.emphasis = true;
                        if (n >= 2) inner.strong = true;
                        parse(t.sliced(i + n, close - i - n), inner);
                        i = close + n;
                        continue;
                    }
                }
                plain += t.sliced(i, n);
                i += n;
                continue;
            }
            plain += c;
            ++i;
        }
        flush();
    }

private:
    // The next run of exactly `n` times `c` behind `from` that can close (no space before it),
    // skipping code spans; -1 when there is none.
    static qsizetype closing(QStringView t, qsizetype from, QChar c, qsizetype n) {
        qsizetype i = from;
        while (i < t.size()) {
            if (t[i] == u'\\') {
                i += 2;
                continue;
            }
            if (t[i] == u'`') {
                qsizetype s = 0, e = 0;
                const qsizetype end = codeSpanEnd(t, i, &s, &e);
                i = end < 0 ? i + runLength(t, i, u'`') : end;
                continue;
            }
            if (t[i] == c) {
                const qsizetype m = runLength(t, i, c);
                const bool closes =
                    i > from && !isSpace(t[i - 1]) && (c == u'*' || i + m >= t.size() || !t[i + m].isLetterOrNumber());
                if (m == n && closes) return i;
                i += m;
                continue;
            }
            ++i;
        }
        return -1;
    }

    // "[label](target)" at `at`; the index behind it, or nothing when it is no link.
    template <typename Flush>
    std::optional<qsizetype> link(QStringView t, qsizetype at, const Run& style, Flush& flush) {
        int depth = 0;
        qsizetype close = -1;
        for (qsizetype j = at; j < t.size(); ++j) {
            if (t[j] == u'\\') {
                ++j;
                continue;
            }
            if (t[j] == u'`') {
                qsizetype s = 0, e = 0;
                const qsizetype end = codeSpanEnd(t, j, &s, &e);
                if (end > 0) j = end - 1;
                continue;
            }
            if (t[j] == u'[') ++depth;
            if (t[j] == u']' && --depth == 0) {
                close = j;
                break;
            }
        }
        if (close < 0 || close + 1 >= t.size() || t[close + 1] != u'(') return std::nullopt;
        const qsizetype end = t.indexOf(u')', close + 2);
        if (end < 0) return std::nullopt;
        QStringView target = trimmedWhitespaceAndNewlinesView(t.sliced(close + 2, end - close - 2));
        if (target.startsWith(u'<') && target.contains(u'>')) {
            target = target.sliced(1, target.indexOf(u'>') - 1);
        } else if (const qsizetype space = target.indexOf(u' '); space >= 0) {
            target = target.first(space); // a title follows
        }
        flush();
        Run inner = style;
        inner.link = target.isEmpty() ? QStringLiteral("#") : target.toString();
        parse(t.sliced(at + 1, close - at - 1), inner);
        return end + 1;
    }

    void append(Run r) {
        if (r.text.isEmpty()) return;
        if (!out_.isEmpty()) {
            Run& last = out_.last();
            if (last.code == r.code && last.strong == r.strong && last.emphasis == r.emphasis &&
                last.strikethrough == r.strikethrough && last.link == r.link) {
                last.text += r.text;
                return;
            }
        }
        out_.append(std::move(r));
    }

    QList<Run>& out_;
};

} // namespace

QList<Run> parse(QStringView text) {
    QList<Run> out;
    Parser(out).parse(text, Run{});
    return out;
}

bool isOpenableLink(const QString& target) {
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace ostrel::MarkdownInline
