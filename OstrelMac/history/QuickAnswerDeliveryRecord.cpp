#include "history/QuickAnswerDeliveryRecord.h"

#include "account/Namespace.h"
#include "history/HistoryCoding.h"
#include "runtime/Text.h"

#include <array>

namespace ostrel {

using namespace historycoding;

namespace {

using Stage = QuickAnswerDeliveryRecord::Stage;

constexpr std::array<std::pair<Stage, const char16_t*>, 12> kStages{{
    {Stage::transcribing, u"transcribing"},
    {Stage::preparing, u"preparing"},
    {Stage::connecting, u"connecting"},
    {Stage::submitting, u"submitting"},
    {Stage::accepted, u"accepted"},
    {Stage::answering, u"answering"},
    {Stage::waitingForApproval, u"waitingForApproval"},
    {Stage::completed, u"completed"},
    {Stage::failed, u"failed"},
    {Stage::cancelled, u"cancelled"},
    {Stage::unconfirmed, u"unconfirmed"},
    {Stage::interrupted, u"interrupted"},
}};

QUuid readUuid(const json::ObjectReader& r, QStringView key) {
    const auto id = parseCanonicalUuid(r.string(key));
    if (!id) throw DecodingError(r.pathFor(key), QStringLiteral("not a UUID"));
    return *id;
}

std::optional<QUuid> optUuid(const json::ObjectReader& r, QStringView key) {
    if (!r.has(key)) return std::nullopt;
    return readUuid(r, key);
}

void putTime(QJsonObject& o, const QString& key, const std::optional<QDateTime>& date) {
    replace(o, key, date ? std::optional<QJsonValue>(dateValue(*date, key)) : std::nullopt);
}

} // namespace

QJsonObject QuickAnswerDeliveryRecord::Destination::toJson() const {
    QJsonObject o = stored;
    o.insert(QStringLiteral("conversationID"), conversationID);
    replace(o, QStringLiteral("conversationGroupID"),
            conversationGroupID ? std::optional<QJsonValue>(*conversationGroupID) : std::nullopt);
    return o;
}

QuickAnswerDeliveryRecord::Destination QuickAnswerDeliveryRecord::Destination::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    Destination d;
    d.conversationID = r.optString(u"conversationID").value_or(QString());
    d.conversationGroupID = r.optString(u"conversationGroupID");
    d.stored = object;
    return d;
}

bool QuickAnswerDeliveryRecord::isFinal(Stage stage) {
    switch (stage) {
    case Stage::completed:
    case Stage::failed:
    case Stage::cancelled:
    case Stage::unconfirmed:
    case Stage::interrupted: return true;
    default: return false;
    }
}

void QuickAnswerDeliveryRecord::apply(Event event, const QDateTime& at) {
    switch (event) {
    case Event::interrupted:
        if (isFinal(stage)) return;
        stage = submittedAt && !acceptedAt ? Stage::unconfirmed : Stage::interrupted;
        updatedAt = at;
        finishedAt = at;
        return;
    }
}

QJsonObject QuickAnswerDeliveryRecord::toJson() const {
    QJsonObject o = stored;
    o.insert(QStringLiteral("attemptID"), uuidUpper(attemptID));
    replace(o, QStringLiteral("ownerRuntimeID"),
            ownerRuntimeID ? std::optional<QJsonValue>(uuidUpper(*ownerRuntimeID)) : std::nullopt);
    o.insert(QStringLiteral("stage"), toString(stage));
    putTime(o, QStringLiteral("updatedAt"), updatedAt);
    putTime(o, QStringLiteral("submittedAt"), submittedAt);
    putTime(o, QStringLiteral("acceptedAt"), acceptedAt);
    putTime(o, QStringLiteral("finishedAt"), finishedAt);
    replace(o, QStringLiteral("destination"),
            destination ? std::optional<QJsonValue>(destination->toJson()) : std::nullopt);
    replace(o, QStringLiteral("failure"), failure ? std::optional<QJsonValue>(failure->toJson()) : std::nullopt);
    return o;
}

QuickAnswerDeliveryRecord QuickAnswerDeliveryRecord::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerDeliveryRecord d;
    d.attemptID = readUuid(r, u"attemptID");
    d.ownerRuntimeID = optUuid(r, u"ownerRuntimeID");
    d.stage = r.enumeration<Stage>(u"stage");
    d.updatedAt = optDate(r, u"updatedAt");
    d.submittedAt = optDate(r, u"submittedAt");
    d.acceptedAt = optDate(r, u"acceptedAt");
    d.finishedAt = optDate(r, u"finishedAt");
    d.destination = r.optRecord<Destination>(u"destination");
    d.failure = r.optRecord<QuickAnswerFailureRecord>(u"failure");
    d.stored = object;
    return d;
}

QString toString(QuickAnswerDeliveryRecord::Stage stage) {
    for (const auto& [s, text] : kStages)
        if (s == stage) return QString::fromUtf16(text);
    return {};
}

template <>
std::optional<QuickAnswerDeliveryRecord::Stage> fromString<QuickAnswerDeliveryRecord::Stage>(QStringView text) {
    for (const auto& [s, name] : kStages)
        if (text == QStringView(name)) return s;
    return std::nullopt;
}

QJsonObject QuickAnswerDeliveryAttempt::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("delivery"), delivery.toJson());
    json::putOptional(o, QStringLiteral("partialAnswer"), partialAnswer);
    o.insert(QStringLiteral("question"), question);
    return o;
}

QuickAnswerDeliveryAttempt QuickAnswerDeliveryAttempt::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerDeliveryAttempt a;
    a.delivery = r.record<QuickAnswerDeliveryRecord>(u"delivery");
    a.partialAnswer = r.optString(u"partialAnswer");
    a.question = r.string(u"question");
    return a;
}

const QUuid& deliveryRuntimeID() {
    static const QUuid id = QUuid::createUuid();
    return id;
}

} // namespace ostrel
