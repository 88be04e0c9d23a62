#include "history/QuickAnswerDeliveryRecord.h"

#include "account/Namespace.h"
#include "history/HistoryCoding.h"
#include "runtime/Text.h"

namespace ostrel {

using namespace historycoding;

namespace {

QUuid readUuid(const RecordReader& r, QStringView key) {
    const auto id = parseCanonicalUuid(r.required<QString>(key));
    if (!id) throw DecodingError(r.pathFor(key), QStringLiteral("not a UUID"));
    return *id;
}

std::optional<QUuid> optUuid(const RecordReader& r, QStringView key) {
    if (!r.has(key)) return std::nullopt;
    return readUuid(r, key);
}

std::optional<QString> uuidText(const std::optional<QUuid>& id) {
    return id ? std::optional<QString>(uuidUpper(*id)) : std::nullopt;
}

} // namespace

QJsonObject QuickAnswerDeliveryRecord::Destination::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"conversationID", conversationID).put(u"conversationGroupID", conversationGroupID);
    return overStored(stored, w.take(), {u"conversationGroupID"});
}

QuickAnswerDeliveryRecord::Destination QuickAnswerDeliveryRecord::Destination::fromJson(const QJsonObject& object,
                                                                                        KeyCoding coding) {
    const RecordReader r(object, coding);
    Destination d;
    d.conversationID = r.optional<QString>(u"conversationID").value_or(QString());
    d.conversationGroupID = r.optional<QString>(u"conversationGroupID");
    d.stored = object;
    return d;
}

bool QuickAnswerDeliveryRecord::isFinal(Stage stage) {
    switch (stage) {
    case Stage::completed:
    case Stage::failed:
    case Stage::cancelled:
    case Stage::unconfirmed:
    case Stage::interrupted:
        return true;
    default:
        return false;
    }
}

void QuickAnswerDeliveryRecord::apply(Event event, const QDateTime& at) {
    if (isFinal(stage)) return;
    updatedAt = at;
    switch (event) {
    case Event::prepared:
        stage = Stage::preparing;
        return;
    case Event::sessionReady:
    case Event::connecting:
        stage = Stage::connecting;
        return;
    case Event::submissionStarted:
        stage = Stage::submitting;
        submittedAt = at;
        return;
    case Event::accepted:
        stage = Stage::accepted;
        acceptedAt = at;
        return;
    case Event::answering:
        stage = Stage::answering;
        return;
    case Event::waitingForApproval:
        stage = Stage::waitingForApproval;
        return;
    case Event::completed:
        stage = Stage::completed;
        finishedAt = at;
        return;
    case Event::cancelled:
        stage = Stage::cancelled;
        finishedAt = at;
        return;
    case Event::interrupted:
        stage = submittedAt && !acceptedAt ? Stage::unconfirmed : Stage::interrupted;
        finishedAt = at;
        return;
    }
}

void QuickAnswerDeliveryRecord::applyFailure(const QuickAnswerFailureRecord& record, bool mayHaveReached,
                                             const QDateTime& at) {
    if (isFinal(stage)) return;
    failure = record;
    stage = mayHaveReached && submittedAt && !acceptedAt ? Stage::unconfirmed : Stage::failed;
    updatedAt = at;
    finishedAt = at;
}

QJsonObject QuickAnswerDeliveryRecord::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"attemptID", uuidUpper(attemptID))
        .put(u"ownerRuntimeID", uuidText(ownerRuntimeID))
        .put(u"stage", stage)
        .put(u"updatedAt", optDateSeconds(updatedAt, QStringLiteral("updatedAt")))
        .put(u"submittedAt", optDateSeconds(submittedAt, QStringLiteral("submittedAt")))
        .put(u"acceptedAt", optDateSeconds(acceptedAt, QStringLiteral("acceptedAt")))
        .put(u"finishedAt", optDateSeconds(finishedAt, QStringLiteral("finishedAt")))
        .put(u"destination", destination)
        .put(u"failure", failure);
    return overStored(
        stored, w.take(),
        {u"ownerRuntimeID", u"updatedAt", u"submittedAt", u"acceptedAt", u"finishedAt", u"destination", u"failure"});
}

QuickAnswerDeliveryRecord QuickAnswerDeliveryRecord::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerDeliveryRecord d;
    d.attemptID = readUuid(r, u"attemptID");
    d.ownerRuntimeID = optUuid(r, u"ownerRuntimeID");
    d.stage = r.required<Stage>(u"stage");
    d.updatedAt = optDate(r, u"updatedAt");
    d.submittedAt = optDate(r, u"submittedAt");
    d.acceptedAt = optDate(r, u"acceptedAt");
    d.finishedAt = optDate(r, u"finishedAt");
    d.destination = r.optional<Destination>(u"destination");
    d.failure = r.optional<QuickAnswerFailureRecord>(u"failure");
    d.stored = object;
    return d;
}

QJsonObject QuickAnswerDeliveryAttempt::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"delivery", delivery).put(u"partialAnswer", partialAnswer).put(u"question", question);
    return w.take();
}

QuickAnswerDeliveryAttempt QuickAnswerDeliveryAttempt::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerDeliveryAttempt a;
    a.delivery = r.required<QuickAnswerDeliveryRecord>(u"delivery");
    a.partialAnswer = r.optional<QString>(u"partialAnswer");
    a.question = r.required<QString>(u"question");
    return a;
}

const QUuid& deliveryRuntimeID() {
    static const QUuid id = QUuid::createUuid();
    return id;
}

} // namespace ostrel
