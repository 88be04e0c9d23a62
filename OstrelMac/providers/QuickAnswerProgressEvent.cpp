#include "providers/QuickAnswerProgressEvent.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/json/Json.h"

#include <QStringList>

namespace ostrel {

QuickAnswerToolKind classifyToolKind(const QString& word) {
    const QString w = word.toLower();
    if (w == u"read") return QuickAnswerToolKind::read;
    if (w == u"search" || w == u"websearch" || w == u"glob" || w == u"grep") return QuickAnswerToolKind::search;
    if (w == u"fetch" || w == u"webfetch") return QuickAnswerToolKind::fetch;
    if (w == u"execute" || w == u"bash" || w == u"commandexecution") return QuickAnswerToolKind::execute;
    if (w == u"edit" || w == u"write" || w == u"multiedit" || w == u"delete" || w == u"move" || w == u"filechange")
        return QuickAnswerToolKind::edit;
    return QuickAnswerToolKind::other;
}

std::optional<QuickAnswerToolStatus> toolStatusFromWire(const QString& word) {
    if (word == u"pending") return QuickAnswerToolStatus::pending;
    if (word == u"in_progress" || word == u"inProgress") return QuickAnswerToolStatus::inProgress;
    if (word == u"completed") return QuickAnswerToolStatus::completed;
    if (word == u"failed" || word == u"declined") return QuickAnswerToolStatus::failed;
    return std::nullopt;
}

QJsonObject QuickAnswerProgressEvent::toJson() const {
    switch (kind) {
    case Kind::phase:
        return {{QStringLiteral("phase"), QJsonObject{{QStringLiteral("_0"), toString(phaseValue)}}}};
    case Kind::tool: {
        QJsonObject inner{{QStringLiteral("id"), text}};
        if (toolKind) inner.insert(QStringLiteral("kind"), toString(*toolKind));
        if (toolStatus) inner.insert(QStringLiteral("status"), toString(*toolStatus));
        return {{QStringLiteral("tool"), inner}};
    }
    case Kind::thinkingDelta:
        return {{QStringLiteral("thinkingDelta"), QJsonObject{{QStringLiteral("_0"), text}}}};
    case Kind::heartbeat:
        return {{QStringLiteral("heartbeat"), QJsonObject{}}};
    case Kind::reconnecting:
        return {{QStringLiteral("reconnecting"), QJsonObject{{QStringLiteral("_0"), text}}}};
    }
    return {};
}

namespace {

template <class E>
E readEnum(const QJsonObject& o, const QString& key, const QString& path) {
    const QString word = json::readString(o.value(key), json::childPath(path, key));
    const std::optional<E> value = fromString<E>(word);
    if (!value) throw DecodingError(json::childPath(path, key), QStringLiteral("unknown value \"%1\"").arg(word));
    return *value;
}

template <class E>
std::optional<E> readOptionalEnum(const QJsonObject& o, const QString& key, const QString& path) {
    if (!o.contains(key) || o.value(key).isNull()) return std::nullopt;
    return readEnum<E>(o, key, path);
}

} // namespace

QuickAnswerProgressEvent QuickAnswerProgressEvent::fromJson(const QJsonObject& object) {
    static const QStringList cases = textList({"phase", "tool", "thinkingDelta", "heartbeat", "reconnecting"});
    QString found;
    int count = 0;
    for (const QString& name : cases)
        if (object.contains(name)) {
            ++count;
            found = name;
        }
    if (count != 1) throw DecodingError(QString(), QStringLiteral("Invalid number of keys found, expected one."));
    const QJsonObject inner = json::readObject(object.value(found), found);
    if (found == u"phase") return phase(readEnum<QuickAnswerProgressPhase>(inner, QStringLiteral("_0"), found));
    if (found == u"tool")
        return tool(json::readString(inner.value(u"id"), json::childPath(found, u"id")),
                    readOptionalEnum<QuickAnswerToolKind>(inner, QStringLiteral("kind"), found),
                    readOptionalEnum<QuickAnswerToolStatus>(inner, QStringLiteral("status"), found));
    if (found == u"thinkingDelta")
        return thinkingDelta(json::readString(inner.value(u"_0"), json::childPath(found, u"_0")));
    if (found == u"reconnecting")
        return reconnecting(json::readString(inner.value(u"_0"), json::childPath(found, u"_0")));
    return heartbeat();
}

} // namespace ostrel
