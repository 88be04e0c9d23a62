#include "gaze/SidecarMessage.h"

#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <cmath>

namespace ostrel {

namespace {

struct Undecodable {};

bool absent(const QJsonObject& o, QLatin1StringView key) {
    const auto it = o.constFind(key);
    return it == o.constEnd() || it->isNull();
}

std::optional<QString> optString(const QJsonObject& o, QLatin1StringView key) {
    if (absent(o, key)) return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw Undecodable{};
    return v.toString();
}

std::optional<double> optDouble(const QJsonObject& o, QLatin1StringView key) {
    if (absent(o, key)) return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) throw Undecodable{};
    return v.toDouble();
}

// A whole JSON number from 0 to 2^64 - 1. Above 2^63 Qt holds it as a double, so the digits are
// read again from the line itself.
std::optional<quint64> optUnsigned(const QJsonObject& o, QLatin1StringView key, QByteArrayView line) {
    if (absent(o, key)) return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) throw Undecodable{};
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong) {
        const qint64 n = raw.toLongLong();
        if (n < 0) throw Undecodable{};
        return quint64(n);
    }
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d != std::floor(d)) throw Undecodable{};
    if (d < 9223372036854775808.0) return quint64(d); // written as 12.0 or 1e3
    static const QRegularExpression digits(QStringLiteral("\"seq\"\\s*:\\s*(\\d+)\\s*[,}]"));
    const QString text = QString::fromUtf8(line.data(), line.size());
    QRegularExpressionMatchIterator it = digits.globalMatch(text);
    std::optional<quint64> found;
    int matches = 0;
    while (it.hasNext()) {
        found = json::parseUInt64(it.next().capturedView(1));
        ++matches;
    }
    if (matches != 1 || !found) throw Undecodable{};
    return found;
}

} // namespace

std::optional<SidecarMessage> SidecarMessage::decode(QByteArrayView line) {
    if (line.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    try {
        SidecarMessage m;
        const std::optional<QString> type = optString(o, QLatin1StringView("type"));
        if (!type) return std::nullopt;
        m.type = *type;
        m.x = optDouble(o, QLatin1StringView("x"));
        m.y = optDouble(o, QLatin1StringView("y"));
        m.status = optString(o, QLatin1StringView("status"));
        m.accuracy_px = optDouble(o, QLatin1StringView("accuracy_px"));
        m.state = optString(o, QLatin1StringView("state"));
        m.t = optDouble(o, QLatin1StringView("t"));
        m.seq = optUnsigned(o, QLatin1StringView("seq"), line);
        m.sidecarVersion = optString(o, QLatin1StringView("sidecarVersion"));
        m.sidecar_version = optString(o, QLatin1StringView("sidecar_version"));
        m.protocol_version = optString(o, QLatin1StringView("protocol_version"));
        m.app_version = optString(o, QLatin1StringView("app_version"));
        m.model_id = optString(o, QLatin1StringView("model_id"));
        m.model_version = optString(o, QLatin1StringView("model_version"));
        m.landmark_source = optString(o, QLatin1StringView("landmark_source"));
        return m;
    } catch (const Undecodable&) {
        return std::nullopt;
    }
}

namespace sidecar {

std::optional<QString> serialize(const QVariantMap& message) {
    for (const QVariant& v : message)
        if (v.typeId() == QMetaType::Double && !std::isfinite(v.toDouble())) return std::nullopt;
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact));
}

QString helloLine() {
    return *serialize({{QStringLiteral("type"), QStringLiteral("hello")},
                       {QStringLiteral("client"), QStringLiteral("ostrel-mac")},
                       {QStringLiteral("version"), QStringLiteral("0.1")}});
}

QString startStreamingLine() {
    return *serialize({{QStringLiteral("type"), QStringLiteral("command")},
                       {QStringLiteral("name"), QStringLiteral("start_streaming")}});
}

QString stopStreamingLine() {
    return *serialize({{QStringLiteral("type"), QStringLiteral("command")},
                       {QStringLiteral("name"), QStringLiteral("stop_streaming")}});
}

QString pingLine(double unixSeconds) {
    return serialize({{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("t"), unixSeconds}})
        .value_or(QStringLiteral("{\"type\":\"ping\"}"));
}

} // namespace sidecar

} // namespace ostrel
