#include "backend/MemoryEmbedRecords.h"

#include "runtime/Text.h"

namespace ostrel {

QJsonObject MemoryEmbedRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"texts", texts);
    return w.take();
}

MemoryEmbedResponse MemoryEmbedResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    MemoryEmbedResponse m;
    m.model = r.required<QString>(u"model");
    m.dimensions = r.required<qint64>(u"dimensions");
    m.embeddings = r.required<QList<std::vector<float>>>(u"embeddings");
    return m;
}

QJsonObject ProfileDigestItem::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"polished_text", polishedText)
        .put(u"language", language)
        .put(u"app_name", appName)
        .put(u"window_title", windowTitle)
        .put(u"url", url)
        .put(u"captured_at", capturedAt)
        .put(u"ocr_text", ocrText);
    return w.take();
}

QJsonObject ProfileDigestRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"batch_id", batchID)
        .put(u"since", since)
        .put(u"until", until)
        .put(u"items", items)
        .put(u"prior_profile", priorProfile);
    return w.take();
}

ProfileDigestData ProfileDigestData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ProfileDigestData d;
    d.batchID = r.optional<QString>(u"batchId");
    d.consumedUntil = r.optional<QString>(u"consumedUntil");
    d.summaryChars = r.optional<qint64>(u"summaryChars");
    d.keyTermsCount = r.optional<qint64>(u"keyTermsCount");
    d.primaryLanguage = r.optional<QString>(u"primaryLanguage");
    d.profileSummary = r.optional<QString>(u"profileSummary");
    d.keyTerms = r.optional<QList<QString>>(u"keyTerms");
    return d;
}

ProfileDigestData::Acceptance ProfileDigestData::accept(const QString& sentBatchID) const {
    if (!batchID || *batchID != sentBatchID) return {std::nullopt, QStringLiteral("batch_id mismatch or absent")};
    const QString summary = trimmedWhitespaceAndNewlines(profileSummary.value_or(QString()));
    if (summary.isEmpty()) return {std::nullopt, QStringLiteral("missing profile_summary")};
    return {UserProfileSnapshot{summary, keyTerms.value_or(QList<QString>()), primaryLanguage}, QString()};
}

} // namespace ostrel
