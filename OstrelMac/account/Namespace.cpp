#include "account/Namespace.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/json/RecordCoding.h"

#include <QRegularExpression>

namespace ostrel {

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

QJsonObject Namespace::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"kind", kind_);
    if (kind_ == Kind::user) w.put(u"userID", uuidUpper(userID_));
    return w.take();
}

Namespace Namespace::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    const Kind kind = r.required<Kind>(u"kind");
    if (kind != Kind::user) return Namespace(kind, {});
    const auto id = parseCanonicalUuid(r.required<QString>(u"userID"));
    if (!id) throw DecodingError(r.pathFor(u"userID"), QStringLiteral("not a UUID"));
    return user(*id);
}

} // namespace ostrel
