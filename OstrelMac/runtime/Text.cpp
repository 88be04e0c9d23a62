#include "runtime/Text.h"

#include <algorithm>
#include <cstring>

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

std::optional<QByteArray> decodeBase64Strict(const QByteArray& base64) {
    // Qt accepts missing padding; the peers' decoders do not, so neither do we.
    if (base64.size() % 4 != 0) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

std::optional<QByteArray> decodeBase64Strict(const QString& base64) {
    for (QChar c : base64)
        if (c.unicode() > 0x7F) return std::nullopt;
    return decodeBase64Strict(base64.toLatin1());
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace ostrel
