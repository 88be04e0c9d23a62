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

} // namespace ostrel
