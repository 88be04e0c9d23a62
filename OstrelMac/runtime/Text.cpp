#include "runtime/Text.h"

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
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

QString trimmedWhitespaceAndNewlines(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // No white-space code point lies outside the BMP, so surrogates never match and pairs stay whole.
    while (begin < end && isWhitespaceOrNewline(text[begin].unicode())) ++begin;
    while (end > begin && isWhitespaceOrNewline(text[end - 1].unicode())) --end;
    return text.sliced(begin, end - begin).toString();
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

} // namespace ostrel
