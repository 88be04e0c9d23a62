#include "runtime/Text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include <QList>
#include <QTextBoundaryFinder>

namespace ostrel {

qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count) {
    if (count <= 0 || text.isEmpty()) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) break;
        end = next;
    }
    return text.first(end).toString();
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    // Below U+0080 the space is the only separator.
    if (c < 0x80) return c == 0x20;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QStringView trimmedWhitespaceAndNewlinesView(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // No white-space code point lies outside the BMP, so surrogates never match and pairs stay whole.
    while (begin < end && isWhitespaceOrNewline(text[begin].unicode())) ++begin;
    while (end > begin && isWhitespaceOrNewline(text[end - 1].unicode())) --end;
    return text.sliced(begin, end - begin);
}

QString trimmedWhitespaceAndNewlines(QStringView text) { return trimmedWhitespaceAndNewlinesView(text).toString(); }

double sameShare(QStringView a, QStringView b, Qt::CaseSensitivity cs) {
    const auto letters = [cs](QStringView text) {
        QList<uint> out;
        for (const uint c : (cs == Qt::CaseInsensitive ? text.toString().toCaseFolded() : text.toString()).toUcs4())
            if (!QChar::isSpace(c)) out.append(c);
        return out;
    };
    const QList<uint> x = letters(a), y = letters(b);
    if (x.isEmpty() && y.isEmpty()) return 1.0;
    std::vector<qsizetype> row(std::size_t(y.size() + 1));
    for (qsizetype j = 0; j <= y.size(); ++j) row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= x.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = above;
        }
    }
    return 1.0 - double(row[std::size_t(y.size())]) / double(std::max(x.size(), y.size()));
}

QString collapsingWhitespace(QStringView text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    // Every white space and line break is in the basic plane, so code units suffice.
    for (const QChar c : text) {
        if (isWhitespaceOrNewline(c.unicode())) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
    }
    return out.toLower();
}

namespace {
// Text below the combining marks is already in its composed form.
bool mayNeedComposing(QStringView text) {
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Four code units at a time: a word without a unit of 0x100 or more is skipped whole.
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, units + i, sizeof word);
        if ((word & 0xFF00FF00FF00FF00ULL) == 0) continue;
        for (qsizetype k = i; k < i + 4; ++k)
            if (units[k] >= 0x300) return true;
    }
    for (; i < n; ++i)
        if (units[i] >= 0x300) return true;
    return false;
}
} // namespace

bool localizedCaseInsensitiveContains(QStringView text, QStringView query) {
    if (!mayNeedComposing(text) && !mayNeedComposing(query)) return text.contains(query, Qt::CaseInsensitive);
    const QString composedText = text.toString().normalized(QString::NormalizationForm_C);
    return composedText.contains(query.toString().normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

QString uuidLower(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); }
QString uuidUpper(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }
QString newUuidUpper() { return uuidUpper(QUuid::createUuid()); }

namespace {

// Table-driven: images of a turn are decoded on the GUI thread, and Qt's decoder takes
// milliseconds for one window frame.
struct Base64Table {
    qint8 value[128];
    constexpr Base64Table() : value{} {
        for (qint8& v : value) v = -1;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (qint8 i = 0; i < 64; ++i) value[int(alphabet[i])] = i;
    }
};
constexpr Base64Table kBase64;

template <class Unit>
int base64Value(Unit c) {
    const auto code = static_cast<std::make_unsigned_t<Unit>>(c);
    return code < 128 ? kBase64.value[code] : -1;
}

template <class Unit>
std::optional<QByteArray> decodeBase64Units(const Unit* in, qsizetype n) {
    // The peers' decoders want padding; Qt's would take a text without it.
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return QByteArray();
    const int padding = in[n - 1] == Unit('=') ? (in[n - 2] == Unit('=') ? 2 : 1) : 0;
    QByteArray out(n / 4 * 3 - padding, Qt::Uninitialized);
    char* to = out.data();
    const qsizetype whole = n - 4;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = base64Value(in[i]), b = base64Value(in[i + 1]), c = base64Value(in[i + 2]),
                  d = base64Value(in[i + 3]);
        if ((a | b | c | d) < 0) return std::nullopt;
        const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *to++ = char(v >> 16);
        *to++ = char(v >> 8);
        *to++ = char(v);
    }
    const int a = base64Value(in[whole]), b = base64Value(in[whole + 1]);
    const int c = padding == 2 ? 0 : base64Value(in[whole + 2]);
    const int d = padding >= 1 ? 0 : base64Value(in[whole + 3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
    *to++ = char(v >> 16);
    if (padding < 2) *to++ = char(v >> 8);
    if (padding < 1) *to++ = char(v);
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64Strict(const QByteArray& base64) {
    return decodeBase64Units(base64.constData(), base64.size());
}

std::optional<QByteArray> decodeBase64Strict(const QString& base64) {
    return decodeBase64Units(base64.utf16(), base64.size());
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace ostrel
