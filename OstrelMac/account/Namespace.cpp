#include "account/Namespace.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/json/RecordCoding.h"

namespace ostrel {

std::optional<QUuid> parseCanonicalUuid(const QString& text) {
    // Checked by hand rather than with a shared regular expression: history indexes are decoded
    // on several threads at once.
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex) return std::nullopt;
    }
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
