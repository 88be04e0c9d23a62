#include "history/QuickAnswerModelSelection.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/json/Json.h"
#include "runtime/json/RecordCoding.h"

namespace ostrel {

QString QuickAnswerModelSelection::scopedKey() const {
    QString key = toString(providerID) + u':' + modelID;
    if (effort && !effort->isEmpty()) key += u':' + *effort;
    return key;
}

std::optional<QuickAnswerModelSelection> QuickAnswerModelSelection::parse(const std::optional<QString>& text) {
    const QString trimmed = trimmedWhitespaceAndNewlines(text.value_or(QString()));
    if (trimmed.isEmpty()) return std::nullopt;
    QStringList parts;
    qsizetype from = 0;
    while (parts.size() < 2) {
        const qsizetype colon = trimmed.indexOf(u':', from);
        if (colon < 0) break;
        parts.append(trimmed.mid(from, colon - from));
        from = colon + 1;
    }
    parts.append(trimmed.mid(from));
    if (parts.size() < 2) return std::nullopt;
    const std::optional<QuickAnswerProviderID> provider = fromString<QuickAnswerProviderID>(parts.at(0));
    if (!provider || *provider == QuickAnswerProviderID::ostrelBackend) return std::nullopt;
    if (parts.at(1).isEmpty()) return std::nullopt;
    std::optional<QString> effort;
    if (parts.size() == 3 && !parts.at(2).isEmpty()) effort = parts.at(2);
    return QuickAnswerModelSelection{*provider, parts.at(1), parts.at(1), effort};
}

// The keys are the same in every coding.
QJsonObject QuickAnswerModelSelection::toJson(KeyCoding) const {
    RecordWriter w(KeyCoding::plain);
    w.put(u"providerID", providerID).put(u"modelID", modelID).put(u"modelDisplayName", modelDisplayName);
    w.put(u"effort", effort);
    return w.take();
}

QuickAnswerModelSelection QuickAnswerModelSelection::fromJson(const QJsonObject& o) {
    const QString provider = json::readString(o.value(u"providerID"), QStringLiteral("providerID"));
    const std::optional<QuickAnswerProviderID> id = fromString<QuickAnswerProviderID>(provider);
    if (!id) throw DecodingError(QStringLiteral("providerID"), QStringLiteral("unknown provider \"%1\"").arg(provider));
    QuickAnswerModelSelection s{*id, json::readString(o.value(u"modelID"), QStringLiteral("modelID")),
                                json::readString(o.value(u"modelDisplayName"), QStringLiteral("modelDisplayName")),
                                std::nullopt};
    if (o.contains(u"effort") && !o.value(u"effort").isNull())
        s.effort = json::readString(o.value(u"effort"), QStringLiteral("effort"));
    return s;
}

} // namespace ostrel
