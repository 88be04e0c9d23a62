#include "backend/T4CaptureBundle.h"

#include "runtime/Text.h"

namespace ostrel {

namespace {

constexpr qsizetype kExcerptCharacters = 200;

T4ArtifactSummary summaryOf(const T4LocalArtifact& artifact) {
    T4ArtifactSummary s;
    s.artifactId = artifact.id;
    s.type = toString(artifact.type);
    s.label = artifact.label;
    if (artifact.textContent) s.textExcerpt = graphemePrefix(*artifact.textContent, kExcerptCharacters);
    s.desc = artifact.label;
    s.inlineCandidate = artifact.inlineCandidate;
    return s;
}

T4ResourceSummary summaryOf(const T4LocalResourceCandidate& candidate) {
    T4ResourceSummary s;
    s.id = candidate.id;
    s.sourceName = candidate.sourceName;
    s.sourceType = toString(candidate.sourceType);
    for (const T4LocalArtifact& artifact : candidate.artifacts) s.artifacts.append(summaryOf(artifact));
    s.evidence = candidate.evidence;
    s.confidence = candidate.confidence;
    return s;
}

} // namespace

QJsonObject T4AudioPayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"format", format)
        .put(u"sampleRate", sampleRate)
        .put(u"channels", channels)
        .put(u"audioDataBase64", audioDataBase64);
    return w.take();
}

QJsonObject T4ArtifactSummary::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"artifactId", artifactId)
        .put(u"type", type)
        .put(u"label", label)
        .put(u"textExcerpt", textExcerpt)
        .put(u"desc", desc)
        .put(u"inlineCandidate", inlineCandidate);
    return w.take();
}

T4ArtifactSummary T4ArtifactSummary::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4ArtifactSummary s;
    s.artifactId = r.required<QString>(u"artifactId");
    s.type = r.required<QString>(u"type");
    s.label = r.required<QString>(u"label");
    s.textExcerpt = r.optional<QString>(u"textExcerpt");
    s.desc = r.optional<QString>(u"desc");
    s.inlineCandidate = r.required<bool>(u"inlineCandidate");
    return s;
}

QJsonObject T4ResourceSummary::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"sourceName", sourceName)
        .put(u"sourceType", sourceType)
        .put(u"artifacts", artifacts)
        .put(u"evidence", evidence)
        .put(u"confidence", confidence);
    return w.take();
}

T4ResourceSummary T4ResourceSummary::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4ResourceSummary s;
    s.id = r.required<QString>(u"id");
    s.sourceName = r.required<QString>(u"sourceName");
    s.sourceType = r.required<QString>(u"sourceType");
    s.artifacts = r.required<QList<T4ArtifactSummary>>(u"artifacts");
    s.evidence = r.optional<QList<QString>>(u"evidence");
    s.confidence = r.optional<double>(u"confidence");
    return s;
}

QJsonObject T4RefineRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionId)
        .put(u"audio", audio)
        .put(u"timeline", timeline)
        .put(u"availableResources", availableResources);
    return w.take();
}

T4RefineRequest T4CaptureBundle::makeRefineRequest() const {
    T4RefineRequest request;
    request.sessionId = sessionId;
    request.audio.audioDataBase64 = audioBase64;
    request.timeline = timeline;
    for (const T4LocalResourceCandidate& candidate : availableResources)
        request.availableResources.append(summaryOf(candidate));
    return request;
}

QJsonObject T4RefineContext::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionId).put(u"timeline", timeline).put(u"availableResources", availableResources);
    return w.take();
}

T4RefineContext T4RefineContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4RefineContext c;
    c.sessionId = r.required<QString>(u"sessionId");
    c.timeline = r.required<QList<QString>>(u"timeline");
    c.availableResources = r.required<QList<T4LocalResourceCandidate>>(u"availableResources");
    return c;
}

} // namespace ostrel
