#include "backend/QuickAnswerAttentionEvidence.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

QJsonObject VisualFrameContext::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"windowKey", windowKey)
        .put(u"windowTitle", windowTitle)
        .put(u"processName", processName)
        .put(u"bundleId", bundleId)
        .put(u"browserUrl", browserUrl)
        .put(u"windowBounds", windowBounds)
        .put(u"screenBounds", screenBounds)
        .put(u"captureMethod", captureMethod);
    return w.take();
}

VisualFrameContext VisualFrameContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    VisualFrameContext c;
    c.windowKey = r.optional<QString>(u"windowKey");
    c.windowTitle = r.optional<QString>(u"windowTitle");
    c.processName = r.optional<QString>(u"processName");
    c.bundleId = r.optional<QString>(u"bundleId");
    c.browserUrl = r.optional<QString>(u"browserUrl");
    c.windowBounds = r.optional<QARectCodable>(u"windowBounds");
    c.screenBounds = r.optional<QARectCodable>(u"screenBounds");
    c.captureMethod = r.required<QString>(u"captureMethod");
    return c;
}

QJsonObject QuickAnswerFrame::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"frameId", frameId)
        .put(u"imageBase64", imageBase64)
        .put(u"context", context)
        .put(u"capturedAtSec", capturedAtSec);
    return w.take();
}

QuickAnswerFrame QuickAnswerFrame::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerFrame f;
    f.frameId = r.required<QString>(u"frameId");
    f.imageBase64 = r.required<QString>(u"imageBase64");
    f.context = r.required<VisualFrameContext>(u"context");
    f.capturedAtSec = r.required<double>(u"capturedAtSec");
    return f;
}

QJsonObject GazeHint::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"centerNorm", centerNorm)
        .put(u"centerScreenNorm", centerScreenNorm)
        .put(u"recentPathNorm", recentPathNorm)
        .put(u"coordinateSpace", coordinateSpace)
        .put(u"anchorPhrase", anchorPhrase)
        .put(u"sampleTimeSec", sampleTimeSec);
    return w.take();
}

GazeHint GazeHint::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    GazeHint g;
    g.centerNorm = r.required<QAPointCodable>(u"centerNorm");
    g.centerScreenNorm = r.optional<QAPointCodable>(u"centerScreenNorm");
    g.recentPathNorm = r.optional<QList<QATimedPointCodable>>(u"recentPathNorm");
    g.coordinateSpace = r.required<QACoordinateSpace>(u"coordinateSpace");
    g.anchorPhrase = r.required<QString>(u"anchorPhrase");
    g.sampleTimeSec = r.required<double>(u"sampleTimeSec");
    return g;
}

QJsonObject QuickAnswerAttentionMaterial::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"kind", kind)
        .put(u"label", label)
        .put(u"text", text)
        .put(u"frameId", frameId)
        .put(u"context", context)
        .put(u"gazeHint", gazeHint)
        .put(u"capturedAtSec", capturedAtSec);
    return w.take();
}

QuickAnswerAttentionMaterial QuickAnswerAttentionMaterial::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionMaterial m;
    m.id = r.required<QString>(u"id");
    m.kind = r.required<QuickAnswerAttentionMaterialKind>(u"kind");
    m.label = r.required<QString>(u"label");
    m.text = r.optional<QString>(u"text");
    m.frameId = r.optional<QString>(u"frameId");
    m.context = r.optional<VisualFrameContext>(u"context");
    m.gazeHint = r.optional<GazeHint>(u"gazeHint");
    m.capturedAtSec = r.required<double>(u"capturedAtSec");
    return m;
}

QJsonObject QuickAnswerGazeSample::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"t", t)
        .put(u"screenNorm", screenNorm)
        .put(u"windowNorm", windowNorm)
        .put(u"windowKey", windowKey)
        .put(u"status", status);
    return w.take();
}

QuickAnswerGazeSample QuickAnswerGazeSample::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerGazeSample s;
    s.t = r.required<double>(u"t");
    s.screenNorm = r.required<QAPointCodable>(u"screenNorm");
    s.windowNorm = r.optional<QAPointCodable>(u"windowNorm");
    s.windowKey = r.optional<QString>(u"windowKey");
    s.status = r.required<QString>(u"status");
    return s;
}

QList<QuickAnswerTimelineEvent> QuickAnswerTimelineEvent::build(const QList<QuickAnswerAttentionMaterial>& materials,
                                                                const QList<QuickAnswerGazeSample>& gazeSamples) {
    QList<QuickAnswerTimelineEvent> events;
    events.reserve(materials.size() + gazeSamples.size());
    for (const auto& m : materials)
        events.push_back({m.capturedAtSec, materialCaptured, m.id, m.frameId,
                          m.context ? m.context->windowKey : std::nullopt, m.label});
    for (const auto& s : gazeSamples)
        events.push_back({s.t, gazeSample, std::nullopt, std::nullopt, s.windowKey, s.status});
    // A NaN time sorts last, keeping the ordering strict (the encoder refuses it anyway).
    std::stable_sort(events.begin(), events.end(),
                     [](const QuickAnswerTimelineEvent& a, const QuickAnswerTimelineEvent& b) {
                         const bool aNan = std::isnan(a.t);
                         const bool bNan = std::isnan(b.t);
                         if (aNan || bNan) return !aNan && bNan;
                         if (a.t != b.t) return a.t < b.t;
                         return a.type < b.type;
                     });
    return events;
}

QJsonObject QuickAnswerTimelineEvent::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"t", t)
        .put(u"type", type)
        .put(u"materialId", materialId)
        .put(u"frameId", frameId)
        .put(u"windowKey", windowKey)
        .put(u"label", label);
    return w.take();
}

QuickAnswerTimelineEvent QuickAnswerTimelineEvent::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerTimelineEvent e;
    e.t = r.required<double>(u"t");
    e.type = r.required<QString>(u"type");
    e.materialId = r.optional<QString>(u"materialId");
    e.frameId = r.optional<QString>(u"frameId");
    e.windowKey = r.optional<QString>(u"windowKey");
    e.label = r.optional<QString>(u"label");
    return e;
}

} // namespace ostrel
