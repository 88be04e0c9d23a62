#include "backend/MemoryOrganizerRequest.h"

#include <utility>

namespace ostrel {

namespace {

bool isLocalFileAddress(const std::optional<QString>& address) {
    // A scheme is case-insensitive: "File://" names a local file as well.
    return address && address->startsWith(QLatin1String("file://"), Qt::CaseInsensitive);
}

} // namespace

MemoryOrganizerRequest::MemoryOrganizerRequest(const MemoryPacket& packet, QString locale,
                                               std::optional<QString> windowImageBase64) {
    event.schemaVersion = packet.schemaVersion;
    event.historyItemID = packet.historyItemID;
    event.createdAt = iso8601WithFractionalSeconds(packet.createdAt);
    event.locale = std::move(locale);

    event.source = packet.source;
    if (isLocalFileAddress(event.source.url)) event.source.url.reset();

    event.content.userQuestion = packet.content.userQuestion;
    event.content.refinedQuestion = packet.content.refinedQuestion;
    event.content.answer = packet.content.answerSummary;
    event.content.evidence = packet.evidence;
    for (MemoryPacket::Evidence::Item& item : event.content.evidence.items)
        if (isLocalFileAddress(item.sourceURL)) item.sourceURL.reset();

    event.windowImageBase64 = std::move(windowImageBase64);
}

QJsonObject MemoryOrganizerRequest::Content::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"user_question", userQuestion)
        .put(u"refined_question", refinedQuestion)
        .put(u"answer", answer)
        .put(u"evidence", evidence);
    return w.take();
}

QJsonObject MemoryOrganizerRequest::Event::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schema_version", schemaVersion)
        .put(u"history_item_id", historyItemID)
        .put(u"created_at", createdAt)
        .put(u"locale", locale)
        .put(u"source", source)
        .put(u"content", content)
        .put(u"window_image_base64", windowImageBase64);
    return w.take();
}

QJsonObject MemoryOrganizerRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"event", event);
    return w.take();
}

} // namespace ostrel
