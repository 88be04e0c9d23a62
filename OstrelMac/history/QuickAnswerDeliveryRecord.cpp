#include "history/QuickAnswerDeliveryRecord.h"

#include "account/Namespace.h"
#include "history/HistoryCoding.h"
#include "runtime/Text.h"
#include "runtime/json/Json.h"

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

std::optional<QuickAnswerModelSelection> optSelection(const RecordReader& r, QStringView key) {
    const std::optional<QJsonObject> object = r.optional<QJsonObject>(key);
    if (!object) return std::nullopt;
    return json::prefixed(r.pathFor(key), [&] { return QuickAnswerModelSelection::fromJson(*object); });
}

// A stage word this build does not know is a record some other build left: not trusted as active.
QuickAnswerDeliveryRecord::Stage readStage(const RecordReader& r, QStringView key) {
    return fromString<QuickAnswerDeliveryRecord::Stage>(r.required<QString>(key))
        .value_or(QuickAnswerDeliveryRecord::Stage::interrupted);
}

template <class T>
void fill(std::optional<T>& field, const std::optional<T>& value) {
    if (!field && value) field = value;
}

bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

} // namespace

// ---- events ----

using Event = QuickAnswerDeliveryRecord::Event;

Event Event::prepared(Destination destination) {
    Event e{Kind::prepared};
    e.destination = std::move(destination);
    return e;
}

Event Event::sessionReady(QString sessionID) {
    Event e{Kind::sessionReady};
    e.sessionID = std::move(sessionID);
    return e;
}

Event Event::accepted(std::optional<QString> sessionID, std::optional<QString> turnID) {
    Event e{Kind::accepted};
    e.sessionID = std::move(sessionID);
    e.turnID = std::move(turnID);
    return e;
}

Event Event::modelResolved(QuickAnswerModelSelection selection) {
    Event e{Kind::modelResolved};
    e.model = std::move(selection);
    return e;
}

Event Event::failed(QuickAnswerFailureRecord failure, bool deliveryUncertain) {
    Event e{Kind::failed};
    e.failure = std::move(failure);
    e.deliveryUncertain = deliveryUncertain;
    return e;
}

// ---- the record ----

bool QuickAnswerDeliveryRecord::isTerminal(Stage stage) {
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

const QUuid& QuickAnswerDeliveryRecord::currentRuntimeID() {
    static const QUuid id = QUuid::createUuid();
    return id;
}

QuickAnswerDeliveryRecord QuickAnswerDeliveryRecord::make(QString turnID, Destination destination,
                                                          const QDateTime& now) {
    QuickAnswerDeliveryRecord record;
    record.attemptID = QUuid::createUuid();
    record.ownerRuntimeID = currentRuntimeID();
    record.turnID = std::move(turnID);
    record.startedAt = now;
    record.updatedAt = now;
    record.destination = std::move(destination);
    return record;
}

void QuickAnswerDeliveryRecord::apply(const Event& event, const QDateTime& at) {
    if (isTerminal(stage)) return;
    const auto acceptanceFills = [&] {
        fill(acceptedAt, std::optional<QDateTime>(at));
        fill(submittedAt, std::optional<QDateTime>(at));
        fill(providerSessionID, destination.existingSessionID);
        fill(actualSelection, destination.selection);
    };
    using Kind = Event::Kind;
    Stage next = stage;
    switch (event.kind) {
    case Kind::prepared:
        if (submittedAt || acceptedAt || !event.destination) return;
        destination = *event.destination;
        next = Stage::preparing;
        break;
    case Kind::connecting:
        if (submittedAt || acceptedAt) return;
        next = Stage::connecting;
        break;
    case Kind::sessionReady:
        if (!present(event.sessionID) || event.sessionID == providerSessionID) return;
        providerSessionID = event.sessionID;
        break;
    case Kind::submissionStarted:
        fill(submittedAt, std::optional<QDateTime>(at));
        if (!acceptedAt) next = Stage::submitting;
        break;
    case Kind::accepted: {
        const bool newSession = event.sessionID && *event.sessionID != providerSessionID;
        const bool newTurn = event.turnID && *event.turnID != providerTurnID;
        if (acceptedAt && !newSession && !newTurn) return;
        if (present(event.sessionID)) providerSessionID = event.sessionID;
        fill(providerSessionID, destination.existingSessionID);
        if (present(event.turnID)) providerTurnID = event.turnID;
        fill(acceptedAt, std::optional<QDateTime>(at));
        fill(submittedAt, std::optional<QDateTime>(at));
        fill(actualSelection, destination.selection);
        if (stage != Stage::answering && stage != Stage::waitingForApproval) next = Stage::accepted;
        break;
    }
    case Kind::modelResolved:
        if (!event.model || actualSelection == event.model) return;
        actualSelection = event.model;
        break;
    case Kind::answering:
        if (stage == Stage::answering) return;
        acceptanceFills();
        next = Stage::answering;
        break;
    case Kind::waitingForApproval:
        if (stage == Stage::waitingForApproval) return;
        acceptanceFills();
        next = Stage::waitingForApproval;
        break;
    case Kind::completed:
        acceptanceFills();
        next = Stage::completed;
        break;
    case Kind::failed:
        failure = event.failure;
        next = event.deliveryUncertain && submittedAt && !acceptedAt ? Stage::unconfirmed : Stage::failed;
        break;
    case Kind::cancelled:
        next = Stage::cancelled;
        break;
    case Kind::interrupted:
        next = submittedAt && !acceptedAt ? Stage::unconfirmed : Stage::interrupted;
        break;
    }
    stage = next;
    updatedAt = at;
    if (isTerminal(stage))
        finishedAt = at;
    else
        lastActiveStage = stage;
}

// ---- stored form ----

QJsonObject QuickAnswerDeliveryRecord::Destination::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"providerID", providerID);
    if (selection) w.put(u"selection", selection->toJson());
    w.put(u"conversationID", conversationID)
        .put(u"conversationGroupID", conversationGroupID)
        .put(u"title", title)
        .put(u"workspacePath", workspacePath)
        .put(u"existingSessionID", existingSessionID);
    return w.take();
}

QuickAnswerDeliveryRecord::Destination QuickAnswerDeliveryRecord::Destination::fromJson(const QJsonObject& object,
                                                                                        KeyCoding coding) {
    const RecordReader r(object, coding);
    Destination d;
    d.providerID = r.required<QuickAnswerProviderID>(u"providerID");
    d.selection = optSelection(r, u"selection");
    d.conversationID = r.required<QString>(u"conversationID");
    d.conversationGroupID = r.optional<QString>(u"conversationGroupID");
    d.title = r.optional<QString>(u"title");
    d.workspacePath = r.optional<QString>(u"workspacePath");
    d.existingSessionID = r.optional<QString>(u"existingSessionID");
    return d;
}

QJsonObject QuickAnswerDeliveryRecord::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"attemptID", uuidUpper(attemptID))
        .put(u"ownerRuntimeID", ownerRuntimeID ? std::optional<QString>(uuidUpper(*ownerRuntimeID)) : std::nullopt)
        .put(u"turnID", turnID)
        .put(u"startedAt", dateSeconds(startedAt, QStringLiteral("startedAt")))
        .put(u"destination", destination)
        .put(u"stage", stage)
        .put(u"lastActiveStage", lastActiveStage)
        .put(u"updatedAt", dateSeconds(updatedAt, QStringLiteral("updatedAt")))
        .put(u"submittedAt", optDateSeconds(submittedAt, QStringLiteral("submittedAt")))
        .put(u"acceptedAt", optDateSeconds(acceptedAt, QStringLiteral("acceptedAt")))
        .put(u"finishedAt", optDateSeconds(finishedAt, QStringLiteral("finishedAt")))
        .put(u"providerSessionID", providerSessionID)
        .put(u"providerTurnID", providerTurnID);
    w.put(u"actualSelection", actualSelection);
    w.put(u"failure", failure);
    return w.take();
}

QuickAnswerDeliveryRecord QuickAnswerDeliveryRecord::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerDeliveryRecord d;
    d.attemptID = readUuid(r, u"attemptID");
    d.ownerRuntimeID = optUuid(r, u"ownerRuntimeID");
    d.turnID = r.required<QString>(u"turnID");
    d.startedAt = readDate(r, u"startedAt");
    d.destination = r.required<Destination>(u"destination");
    d.stage = readStage(r, u"stage");
    d.lastActiveStage = readStage(r, u"lastActiveStage");
    d.updatedAt = readDate(r, u"updatedAt");
    d.submittedAt = optDate(r, u"submittedAt");
    d.acceptedAt = optDate(r, u"acceptedAt");
    d.finishedAt = optDate(r, u"finishedAt");
    d.providerSessionID = r.optional<QString>(u"providerSessionID");
    d.providerTurnID = r.optional<QString>(u"providerTurnID");
    d.actualSelection = optSelection(r, u"actualSelection");
    d.failure = r.optional<QuickAnswerFailureRecord>(u"failure");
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
    a.question = r.optional<QString>(u"question");
    return a;
}

} // namespace ostrel
