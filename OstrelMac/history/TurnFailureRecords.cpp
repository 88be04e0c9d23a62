#include "history/TurnFailureRecords.h"

#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "history/HistoryCoding.h"

namespace ostrel {

using namespace historycoding;

TranscriptFailureRecord TranscriptFailureRecord::make(const MappedUserFacingError& mapped, const QDateTime& now,
                                                      const Loc& loc) {
    TranscriptFailureRecord record;
    record.reason = mapped.error.code();
    record.title = loc.t(mapped.error.titleKey());
    record.message = mapped.error.messageText(mapped.supportID, loc);
    record.endpoint = mapped.endpoint;
    record.httpStatus = mapped.httpStatus;
    record.supportID = mapped.supportID;
    record.occurredAt = now;
    return record;
}

QJsonObject TranscriptFailureRecord::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"reason", reason)
        .put(u"title", title)
        .put(u"message", message)
        .put(u"endpoint", endpoint)
        .put(u"httpStatus", httpStatus)
        .put(u"supportID", supportID)
        .put(u"occurredAt", dateSeconds(occurredAt, QStringLiteral("occurredAt")));
    return w.take();
}

TranscriptFailureRecord TranscriptFailureRecord::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    TranscriptFailureRecord record;
    record.reason = r.required<QString>(u"reason");
    record.title = r.optional<QString>(u"title");
    record.message = r.optional<QString>(u"message");
    record.endpoint = r.optional<QString>(u"endpoint");
    record.httpStatus = r.optional<qint64>(u"httpStatus");
    record.supportID = r.optional<QString>(u"supportID");
    record.occurredAt = readDate(r, u"occurredAt");
    return record;
}

QuickAnswerFailureRecord QuickAnswerFailureRecord::make(const std::exception_ptr& error,
                                                        const std::optional<QString>& displayText,
                                                        const QDateTime& now) {
    QuickAnswerFailureRecord record;
    const QString description = describe(error);
    record.message = displayText ? *displayText : description;
    record.technicalMessage = description;
    if (const auto mapped = MappedUserFacingError::fromError(error)) {
        record.endpoint = mapped->endpoint;
        record.httpStatus = mapped->httpStatus;
        record.supportID = mapped->supportID;
    }
    record.occurredAt = now;
    return record;
}

QJsonObject QuickAnswerFailureRecord::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"message", message)
        .put(u"technicalMessage", technicalMessage)
        .put(u"endpoint", endpoint)
        .put(u"httpStatus", httpStatus)
        .put(u"supportID", supportID)
        .put(u"occurredAt", optDateSeconds(occurredAt, QStringLiteral("occurredAt")))
        .put(u"operation", operation);
    return w.take();
}

QuickAnswerFailureRecord QuickAnswerFailureRecord::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerFailureRecord record;
    record.message = r.optional<QString>(u"message");
    record.technicalMessage = r.optional<QString>(u"technicalMessage");
    record.endpoint = r.optional<QString>(u"endpoint");
    record.httpStatus = r.optional<qint64>(u"httpStatus");
    record.supportID = r.optional<QString>(u"supportID");
    record.occurredAt = optDate(r, u"occurredAt");
    record.operation = r.optional<QString>(u"operation");
    return record;
}

} // namespace ostrel
