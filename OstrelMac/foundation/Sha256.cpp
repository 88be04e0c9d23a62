#include "foundation/Sha256.h"

#include <QCryptographicHash>

namespace ostrel {

static QByteArray digest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QString sha256Hex(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return QStringLiteral("nil");
    return QString::fromLatin1(digest(*text).first(8).toHex());
}

QString sha256HexPrefix(const QString& text, qsizetype length) {
    if (length <= 0) return QString();
    return QString::fromLatin1(digest(text).toHex()).left(length);
}

} // namespace ostrel
