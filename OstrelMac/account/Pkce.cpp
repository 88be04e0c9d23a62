#include "account/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <cmath>

namespace ostrel {

namespace pkce {

QString generateVerifier() {
    QByteArray bytes(64, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challenge(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace pkce

std::optional<qint64> jwtExpiry(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue exp = doc.object().value(QStringLiteral("exp"));
    // Beyond 2^53 seconds no clock reaches it, and the conversion to an integer would overflow.
    constexpr double kLimit = 9007199254740992.0;
    if (!exp.isDouble() || !std::isfinite(exp.toDouble()) || std::abs(exp.toDouble()) > kLimit) return std::nullopt;
    return static_cast<qint64>(exp.toDouble());
}

} // namespace ostrel
