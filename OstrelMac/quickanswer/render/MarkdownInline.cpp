#include "quickanswer/render/MarkdownInline.h"

#include "runtime/Text.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace ostrel::MarkdownInline {

namespace {

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

bool isSpace(QChar c) { return isWhitespaceOrNewline(c.unicode()); }

// The characters the parse looks at; every other one is plain text.
bool isMarker(QChar c) {
    switch (c.unicode()) {
    case u'\\':
    case u'`':
    case u'[':
    case u'<':
    case u'~':
    case u'*':
    case u'_':
        return true;
    default:
        return false;
    }
}

qsizetype runLength(QStringView t, qsizetype at, QChar c) {
    qsizetype end = at;
    while (end < t.size() && t[end] == c) ++end;
    return end - at;
}

// Positions are kept as int: a line of 2^31 characters is not a line anyone renders.
constexpr int unknown = -2;

// The look-ups the parse makes over one text (a line, or the content of one span). Each answer
// is kept for every position its search passed, so a later search that reaches such a position
// stops there: an answer with thousands of unmatched markers costs a pass per kind of marker,
// not a scan to the end for each one.
class Scan {
public:
    explicit Scan(QStringView t) : t(t) {}

    const QStringView t;

    // The end of the code span opening at `at` (a run of backticks), or -1.
    qsizetype codeSpanEnd(qsizetype at, qsizetype* contentStart, qsizetype* contentEnd) {
        const qsizetype n = runLength(t, at, u'`');
        if (!runsRead_) readRuns();
        const std::vector<qsizetype>* runs = runsOfLength(n);
        if (!runs) return -1;
        // The first run of the same length that starts behind this one.
        const auto close = std::lower_bound(runs->begin(), runs->end(), at + n);
        if (close == runs->end()) return -1;
        *contentStart = at + n;
        *contentEnd = *close;
        return *close + n;
    }

    // The next run of exactly `n` times `c` behind `from` that can close (no space before it),
    // skipping code spans; -1 when there is none.
    qsizetype closing(qsizetype from, QChar c, qsizetype n) {
        // Nothing behind the last place that could close is read.
        const qsizetype last = lastCloser(c, n);
        if (from > last) return -1;
        // What stands at `from` itself never closes.
        qsizetype i = from;
        if (i < t.size()) i = stepOver(i, c);
        std::vector<int>& memo = closers(c, n);
        path_.clear();
        qsizetype result = -1;
        while (i <= last) {
            if (memo[std::size_t(i)] != unknown) {
                result = memo[std::size_t(i)];
                break;
            }
            path_.push_back(i);
            if (t[i] == c) {
                const qsizetype m = runLength(t, i, c);
                const bool closes =
                    !isSpace(t[i - 1]) && (c == u'*' || i + m >= t.size() || !t[i + m].isLetterOrNumber());
                if (m == n && closes) {
                    result = i;
                    break;
                }
            }
            i = stepOver(i, c);
            // Only `c`, escapes and backticks change the search: it goes straight to the next of
            // them, and answers are kept only there.
            while (i <= last && t[i] != c && t[i] != u'\\' && t[i] != u'`') ++i;
        }
        for (const qsizetype p : path_) memo[std::size_t(p)] = int(result);
        return result;
    }

    // The "]" that matches the "[" at `at` (escapes and code spans skipped), or -1.
    qsizetype matchingBracket(qsizetype at) {
        if (brackets_.empty()) brackets_.assign(std::size_t(t.size()) + 1, unknown);
        if (brackets_[std::size_t(at)] != unknown) return brackets_[std::size_t(at)];
        std::vector<qsizetype> open{at};
        qsizetype j = at + 1;
        while (!open.empty()) {
            if (j >= t.size()) {
                for (const qsizetype p : open) brackets_[std::size_t(p)] = -1;
                break;
            }
            const QChar ch = t[j];
            if (ch == u'\\') {
                j += 2;
            } else if (ch == u'`') {
                qsizetype s = 0, e = 0;
                const qsizetype end = codeSpanEnd(j, &s, &e);
                j = end > 0 ? end : j + 1;
            } else if (ch == u'[') {
                const qsizetype known = brackets_[std::size_t(j)];
                if (known == unknown) {
                    open.push_back(j++);
                } else if (known < 0) {
                    // An inner bracket without its match leaves the outer ones without theirs.
                    for (const qsizetype p : open) brackets_[std::size_t(p)] = -1;
                    break;
                } else {
                    j = known + 1;
                }
            } else if (ch == u']') {
                brackets_[std::size_t(open.back())] = int(j++);
                open.pop_back();
            } else {
                ++j;
            }
        }
        return brackets_[std::size_t(at)];
    }

    // t.indexOf(ch, from). The places of each character asked about are listed once, in one
    // pass, so look-ups in any order cost no more than a search of that list; the look-ups of a
    // parse mostly move forward, and one a few places on from the last is walked to.
    qsizetype indexOf(QChar ch, qsizetype from) {
        auto slot = std::find_if(places_.begin(), places_.end(), [&](const Places& p) { return p.ch == ch; });
        if (slot == places_.end()) {
            Places places{ch, {}, 0};
            for (qsizetype at = indexOfNear(t, ch.unicode(), 0); at >= 0; at = indexOfNear(t, ch.unicode(), at + 1))
                places.at.push_back(int(at));
            places_.push_back(std::move(places));
            slot = places_.end() - 1;
        }
        const std::vector<int>& at = slot->at;
        std::size_t k = slot->last;
        if (k > 0 && at[k - 1] >= from) {
            k = std::size_t(std::lower_bound(at.begin(), at.begin() + qsizetype(k), from) - at.begin());
        } else {
            for (int steps = 0; k < at.size() && at[k] < from; ++k) {
                if (++steps > 8) {
                    k = std::size_t(std::lower_bound(at.begin() + qsizetype(k), at.end(), from) - at.begin());
                    break;
                }
            }
        }
        slot->last = k;
        return k == at.size() ? -1 : at[k];
    }

private:
    // The position behind what stands at `i`, as the search for a closing `c` steps.
    qsizetype stepOver(qsizetype i, QChar c) {
        if (t[i] == u'\\') return i + 2;
        if (t[i] == u'`') {
            qsizetype s = 0, e = 0;
            const qsizetype end = codeSpanEnd(i, &s, &e);
            return end < 0 ? i + runLength(t, i, u'`') : end;
        }
        if (t[i] == c) return i + runLength(t, i, c);
        return i + 1;
    }

    static std::size_t slotOf(QChar c, qsizetype n) { return c == u'~' ? 0 : std::size_t(c == u'*' ? n : 3 + n); }

    // The last place where a run of exactly `n` times `c` could close, however the search got
    // there (an escape or a code span may end inside a longer run), or -1: a line of markers
    // that can never close is then not walked at all.
    qsizetype lastCloser(QChar c, qsizetype n) {
        qsizetype& last = lastClosers_[slotOf(c, n)];
        if (last != unknown) return last;
        last = -1;
        for (qsizetype end = t.lastIndexOf(c); end >= 0;) {
            qsizetype start = end;
            while (start > 0 && t[start - 1] == c) --start;
            const qsizetype at = end + 1 - n;
            if (at >= start && at > 0) {
                const bool closes =
                    !isSpace(t[at - 1]) && (c == u'*' || end + 1 >= t.size() || !t[end + 1].isLetterOrNumber());
                if (closes) {
                    last = at;
                    break;
                }
            }
            end = start > 0 ? t.lastIndexOf(c, start - 1) : -1;
        }
        return last;
    }

    std::vector<int>& closers(QChar c, qsizetype n) {
        const std::size_t slot = slotOf(c, n);
        std::vector<int>& memo = closers_[slot];
        if (memo.empty()) memo.assign(std::size_t(t.size()) + 2, unknown);
        return memo;
    }

    void readRuns() {
        runsRead_ = true;
        for (qsizetype i = t.indexOf(u'`'); i >= 0;) {
            const qsizetype n = runLength(t, i, u'`');
            if (n < qsizetype(shortRuns_.size()))
                shortRuns_[std::size_t(n)].push_back(i);
            else
                longRuns_[n].push_back(i);
            i = t.indexOf(u'`', i + n);
        }
    }

    const std::vector<qsizetype>* runsOfLength(qsizetype n) const {
        if (n < qsizetype(shortRuns_.size())) return &shortRuns_[std::size_t(n)];
        const auto found = longRuns_.constFind(n);
        return found == longRuns_.cend() ? nullptr : &*found;
    }

    struct Places {
        QChar ch;
        std::vector<int> at;
        // Where in `at` the last answer was.
        std::size_t last;
    };

    bool runsRead_ = false;
    // Where the runs of backticks start, by their length, in order.
    std::array<std::vector<qsizetype>, 16> shortRuns_;
    QHash<qsizetype, std::vector<qsizetype>> longRuns_;
    std::array<std::vector<int>, 7> closers_; // "~~", then 1 to 3 of "*", then of "_"
    std::array<qsizetype, 7> lastClosers_{unknown, unknown, unknown, unknown, unknown, unknown, unknown};
    std::vector<int> brackets_;
    std::vector<qsizetype> path_;
    std::vector<Places> places_;
};

QString mailto(QStringView address) {
    static constexpr char16_t scheme[] = u"mailto:";
    constexpr qsizetype n = std::size(scheme) - 1;
    QString out(n + address.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    std::copy_n(scheme, n, to);
    std::copy_n(address.utf16(), address.size(), to + n);
    return out;
}

// An e-mail autolink's target: an "@" and no ":" (which a URL's scheme ends with).
bool isEmailTarget(QStringView target) {
    bool at = false;
    for (const QChar c : target) {
        if (c == u':') return false;
        at = at || c == u'@';
    }
    return at;
}

bool isAutolinkUrl(QStringView target) {
    const QUrl url(target.toString(), QUrl::StrictMode);
    return url.isValid() && url.scheme().size() >= 2;
}

// How many characters of `t` are markers (those `isMarker` names).
qsizetype countMarkers(QStringView t) {
    return countWhere(t, [](char16_t u) {
        return int(u == u'\\') + int(u == u'`') + int(u == u'[') + int(u == u'<') + int(u == u'~') + int(u == u'*') +
               int(u == u'_');
    });
}

// One ASCII character as a string over static text: runs of one character (the space between
// two links) are common in dense answers, and then neither made nor freed.
constexpr std::array<char16_t, 0x80> kAsciiCharacters = [] {
    std::array<char16_t, 0x80> out{};
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = char16_t(c);
    return out;
}();

QString asciiCharacter(char16_t c) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(kAsciiCharacters.data() + c), 1);
}

// The plain text of a run, gathered as a part of the text while it is one (an escape ends that),
// so it is copied once, at its size.
class Plain {
public:
    explicit Plain(QStringView t) : t_(t) {}
    bool isEmpty() const { return !copied_ && from_ == to_; }
    void add(qsizetype at, qsizetype n) {
        if (!copied_) {
            if (from_ == to_) from_ = to_ = at;
            if (to_ == at) {
                to_ += n;
                return;
            }
            text_ = t_.sliced(from_, to_ - from_).toString();
            copied_ = true;
        }
        text_ += t_.sliced(at, n);
    }
    QString take() {
        QString out = copied_                                          ? std::move(text_)
                      : to_ - from_ == 1 && t_[from_].unicode() < 0x80 ? asciiCharacter(t_[from_].unicode())
                                                                       : t_.sliced(from_, to_ - from_).toString();
        text_ = QString();
        copied_ = false;
        from_ = to_ = 0;
        return out;
    }

private:
    const QStringView t_;
    qsizetype from_ = 0;
    qsizetype to_ = 0;
    bool copied_ = false;
    QString text_;
};

class Parser {
public:
    Parser(QList<Run>& out, QStringView whole) : out_(out), whole_(whole) {}

    // What was kept in reserve goes back.
    void finish() {
        if (reserved_ && out_.capacity() - out_.size() > 64) out_.squeeze();
    }

    void parse(QStringView text, Run style) {
        Scan scan(text);
        const QStringView t = scan.t;
        Plain plain(t);
        const auto flush = [&] {
            if (plain.isEmpty()) return;
            Run r = style;
            r.text = plain.take();
            append(std::move(r));
        };
        qsizetype i = 0;
        while (i < t.size()) {
            const QChar c = t[i];
            if (!isMarker(c)) {
                qsizetype end = i + 1;
                while (end < t.size() && !isMarker(t[end])) ++end;
                plain.add(i, end - i);
                i = end;
                continue;
            }
            if (c == u'\\' && i + 1 < t.size() && isAsciiPunctuation(t[i + 1])) {
                plain.add(i + 1, 1);
                i += 2;
                continue;
            }
            if (c == u'`') {
                qsizetype s = 0, e = 0;
                const qsizetype end = scan.codeSpanEnd(i, &s, &e);
                if (end < 0) {
                    const qsizetype n = runLength(t, i, u'`');
                    plain.add(i, n);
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
                if (const std::optional<qsizetype> end = link(scan, i, style, flush)) {
                    i = *end;
                    continue;
                }
            }
            if (c == u'<' && style.link.isEmpty()) {
                const qsizetype close = scan.indexOf(u'>', i + 1);
                // No space and no other "<" inside: found from where the next ones are, so a
                // line of unclosed "<" is not read to its end for each of them.
                const auto outside = [&](QChar ch) {
                    const qsizetype at = scan.indexOf(ch, i + 1);
                    return at < 0 || at > close;
                };
                if (close > i + 1 && outside(u' ') && outside(u'<')) {
                    const QStringView target = t.sliced(i + 1, close - i - 1);
                    const bool email = isEmailTarget(target);
                    if (email || isAutolinkUrl(target)) {
                        flush();
                        Run r = style;
                        r.text = target.toString();
                        r.link = email ? mailto(target) : r.text;
                        append(std::move(r));
                        i = close + 1;
                        continue;
                    }
                }
            }
            if (c == u'~' && !style.strikethrough) {
                // Only the last two of a longer run can open.
                const qsizetype n = runLength(t, i, u'~');
                if (n > 2) {
                    plain.add(i, n - 2);
                    i += n - 2;
                    continue;
                }
                if (n == 2) {
                    const qsizetype close = scan.closing(i + 2, u'~', 2);
                    if (close >= 0) {
                        flush();
                        Run inner = style;
                        inner.strikethrough = true;
                        parse(t.sliced(i + 2, close - i - 2), inner);
                        i = close + 2;
                        continue;
                    }
                }
            }
            if (c == u'*' || c == u'_') {
                const qsizetype n = runLength(t, i, c);
                const bool opens =
                    i + n < t.size() && !isSpace(t[i + n]) && (c == u'*' || i == 0 || !t[i - 1].isLetterOrNumber());
                if (n <= 3 && opens) {
                    const qsizetype close = scan.closing(i + n, c, n);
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
                plain.add(i, n);
                i += n;
                continue;
            }
            plain.add(i, 1);
            ++i;
        }
        flush();
    }

private:
    // "[label](target)" at `at`; the index behind it, or nothing when it is no link.
    template <typename Flush>
    std::optional<qsizetype> link(Scan& scan, qsizetype at, const Run& style, Flush& flush) {
        const QStringView t = scan.t;
        const qsizetype close = scan.matchingBracket(at);
        if (close < 0 || close + 1 >= t.size() || t[close + 1] != u'(') return std::nullopt;
        const qsizetype end = scan.indexOf(u')', close + 2);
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
        // A run starts only where a marker opens something of three characters or more, or
        // behind it: at most two runs a marker and one every two characters. Once a line has
        // many runs, room for as many as it can have spares its list being copied as it grows.
        if (!reserved_ && out_.size() == 256) {
            reserved_ = true;
            out_.reserve(std::min(2 * countMarkers(whole_) + 1, whole_.size() / 2 + 1));
        }
        out_.append(std::move(r));
    }

    QList<Run>& out_;
    const QStringView whole_;
    bool reserved_ = false;
};

} // namespace

QList<Run> parse(QStringView text) {
    QList<Run> out;
    Parser parser(out, text);
    parser.parse(text, Run{});
    parser.finish();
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
