#include "account/Namespace.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/json/Json.h"

#include <QRegularExpression>

namespace ostrel {

QString toString(Namespace::Kind kind) {
    switch (kind) {
    case Namespace::Kind::preLoginInstall:
        return QStringLiteral("preLoginInstall");
    case Namespace::Kind::user:
        return QStringLiteral("user");
    case Namespace::Kind::signedOut:
        return QStringLiteral("signedOut");
    }
    return {};
}

template <>
std::optional<Namespace::Kind> fromString<Namespace::Kind>(QStringView text) {
    for (Namespace::Kind k : {Namespace::Kind::preLoginInstall, Namespace::Kind::user, Namespace::Kind::signedOut})
        if (text == toString(k)) return k;
    return std::nullopt;
}

std::optional<QUuid> parseCanonicalUuid(const QString& text) {
    // Anchored for the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<QUuid> Namespace::userID() const {
    if (kind_ != Kind::user) return std::nullopt;
    return userID_;
}

QString Namespace::storageIdentifier() const {
    switch (kind_) {
    case Kind::user:
        return QStringLiteral("user-") + uuidUpper(userID_);
    case Kind::preLoginInstall:
        return QStringLiteral("pre-login-install");
    case Kind::signedOut:
        return QStringLiteral("signed-out");
    }
    return {};
}

std::optional<QString> Namespace::directoryName() const {
    if (kind_ == Kind::signedOut) return std::nullopt;
    return storageIdentifier();
}

QJsonObject Namespace::toJson() const {
    QJsonObject object{{QStringLiteral("kind"), toString(kind_)}};
    if (kind_ == Kind::user) object.insert(QStringLiteral("userID"), uuidUpper(userID_));
    return object;
}

Namespace Namespace::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    const Kind kind = r.enumeration<Kind>(u"kind");
    if (kind != Kind::user) return Namespace(kind, {});
    const auto id = parseCanonicalUuid(r.string(u"userID"));
    if (!id) throw DecodingError(QStringLiteral("userID"), QStringLiteral("not a UUID"));
    return user(*id);
}

} // namespace ostrel
