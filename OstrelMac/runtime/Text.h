#pragma once
// Text helpers with Swift's meaning of a "character": an extended grapheme cluster. Counting or
// cutting with QString::size() would split emoji, flags and combining marks.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>
#include <algorithm>
#include <initializer_list>
#include <optional>

namespace ostrel {

// Number of extended grapheme clusters.
qsizetype graphemeCount(QStringView text);
// The first `count` grapheme clusters (the whole text when it has fewer; empty for count <= 0).
QString graphemePrefix(QStringView text, qsizetype count);

// Swift's whitespacesAndNewlines: space separators (Zs), line and paragraph separators,
// U+0009...U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t codePoint);
// Removes those code points from both ends.
QString trimmedWhitespaceAndNewlines(QStringView text);
inline QString trimmedWhitespaceAndNewlines(const QString& text) {
    return trimmedWhitespaceAndNewlines(QStringView(text));
}
// Empty for an absent text.
inline QString trimmedWhitespaceAndNewlines(const std::optional<QString>& text) {
    return text ? trimmedWhitespaceAndNewlines(QStringView(*text)) : QString();
}
// The trimmed text, or nullopt when it is absent or nothing is left.
std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text);
// Runs of white space and line breaks become one space, the ends are dropped, and the result is
// lower-cased: the key under which two copies of a text count as the same.
QString collapsingWhitespace(QStringView text);

// How much of the longer of two texts the other has in its place, white space aside: one less
// the edits (code points put in, taken out or changed) that turn one into the other, over the
// longer's length; 1 for two texts of white space alone.
double sameShare(QStringView a, QStringView b, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The same part of `text`, without copying it.
QStringView trimmedWhitespaceAndNewlinesView(QStringView text);
inline QStringView trimmedWhitespaceAndNewlinesView(const QString& text) {
    return trimmedWhitespaceAndNewlinesView(QStringView(text));
}
inline QStringView trimmedWhitespaceAndNewlinesView(const std::optional<QString>& text) {
    return text ? trimmedWhitespaceAndNewlinesView(QStringView(*text)) : QStringView();
}

// text.indexOf(c, from), with the first code units looked at inline: a parser that finds most
// of what it looks for a few characters on saves a call into the library for each.
inline qsizetype indexOfNear(QStringView text, char16_t c, qsizetype from) {
    const qsizetype near = std::min(text.size(), from + 16);
    for (qsizetype i = from; i < near; ++i)
        if (text[i].unicode() == c) return i;
    return near < text.size() ? text.indexOf(QChar(c), near) : -1;
}

// How many code units of `text` `is` holds for (it gives 0 or 1), eight at a time so the
// compiler compares them at once; the library's count reads them one by one.
template <typename Is>
qsizetype countWhere(QStringView text, Is is) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype count = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        int eight = 0;
        for (int k = 0; k < 8; ++k) eight += int(is(p[i + k]));
        count += eight;
    }
    for (; i < n; ++i) count += int(is(p[i]));
    return count;
}

// text.count(c).
inline qsizetype countOf(QStringView text, char16_t c) {
    return countWhere(text, [c](char16_t u) { return u == c; });
}

// Swift's localizedCaseInsensitiveContains: `query` as one substring of `text`, ignoring letter
// case, with canonically equivalent characters equal; accents and widths are not folded.
bool localizedCaseInsensitiveContains(QStringView text, QStringView query);

// UUID text without braces.
QString uuidUpper(const QUuid& uuid);
QString uuidLower(const QUuid& uuid);
QString newUuidUpper();

// Standard base64 with padding; any other byte, a bad length or bad padding gives nullopt.
std::optional<QByteArray> decodeBase64Strict(const QByteArray& base64);
std::optional<QByteArray> decodeBase64Strict(const QString& base64);

// Fixed tables of UTF-8 literals (the build forbids implicit conversion from char strings).
inline QStringList textList(std::initializer_list<const char*> texts) {
    QStringList out;
    out.reserve(qsizetype(texts.size()));
    for (const char* t : texts) out.append(QString::fromUtf8(t));
    return out;
}
inline QSet<QString> textSet(std::initializer_list<const char*> texts) {
    QSet<QString> out;
    for (const char* t : texts) out.insert(QString::fromUtf8(t));
    return out;
}

} // namespace ostrel
