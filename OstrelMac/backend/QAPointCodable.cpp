#include "backend/QAPointCodable.h"

namespace ostrel {

QJsonObject QAPointCodable::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"x", x).put(u"y", y);
    return w.take();
}

QAPointCodable QAPointCodable::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<double>(u"x"), r.required<double>(u"y")};
}

QJsonObject QATimedPointCodable::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"t", t).put(u"x", x).put(u"y", y);
    return w.take();
}

QATimedPointCodable QATimedPointCodable::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<double>(u"t"), r.required<double>(u"x"), r.required<double>(u"y")};
}

QJsonObject QARectCodable::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"x", x).put(u"y", y).put(u"width", width).put(u"height", height);
    return w.take();
}

QARectCodable QARectCodable::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<double>(u"x"), r.required<double>(u"y"), r.required<double>(u"width"),
            r.required<double>(u"height")};
}

QString toString(QACoordinateSpace space) {
    switch (space) {
    case QACoordinateSpace::screen: return QStringLiteral("screen");
    case QACoordinateSpace::window: return QStringLiteral("window");
    case QACoordinateSpace::frame: return QStringLiteral("frame");
    }
    return {};
}

template <>
std::optional<QACoordinateSpace> fromString<QACoordinateSpace>(QStringView text) {
    if (text == u"screen") return QACoordinateSpace::screen;
    if (text == u"window") return QACoordinateSpace::window;
    if (text == u"frame") return QACoordinateSpace::frame;
    return std::nullopt;
}

QString toString(QuickAnswerAttentionMaterialKind kind) {
    switch (kind) {
    case QuickAnswerAttentionMaterialKind::selectedText: return QStringLiteral("selected_text");
    case QuickAnswerAttentionMaterialKind::manualScreenshot: return QStringLiteral("manual_screenshot");
    case QuickAnswerAttentionMaterialKind::gazeFrame: return QStringLiteral("gaze_frame");
    case QuickAnswerAttentionMaterialKind::activeWindowFrame: return QStringLiteral("active_window_frame");
    }
    return {};
}

template <>
std::optional<QuickAnswerAttentionMaterialKind> fromString<QuickAnswerAttentionMaterialKind>(QStringView text) {
    if (text == u"selected_text") return QuickAnswerAttentionMaterialKind::selectedText;
    if (text == u"manual_screenshot") return QuickAnswerAttentionMaterialKind::manualScreenshot;
    if (text == u"gaze_frame") return QuickAnswerAttentionMaterialKind::gazeFrame;
    if (text == u"active_window_frame") return QuickAnswerAttentionMaterialKind::activeWindowFrame;
    return std::nullopt;
}

} // namespace ostrel
