#include "runtime/json/Json.h"

#include <cmath>
#include <limits>

namespace ostrel::json {

namespace {

QString typeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("absent");
}

[[noreturn]] void mismatch(const QJsonValue& v, const QString& path, const char* expected) {
    if (v.isUndefined()) throw DecodingError(path, QStringLiteral("missing %1").arg(QLatin1String(expected)));
    throw DecodingError(path, QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), typeName(v)));
}

// The exact integer a JSON number holds, if it is a whole number in the 64-bit range.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    // toInteger gives its fallback for fractions and out-of-range values, so two different
    // fallbacks tell a real value from the fallback without losing precision above 2^53.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b) return std::nullopt;
    return a;
}

} // namespace

QString childPath(const QString& path, QStringView key) {
    if (path.isEmpty()) return key.toString();
    if (key.isEmpty()) return path;
    QString out;
    out.reserve(path.size() + 1 + key.size());
    out.append(path).append(QLatin1Char('.')).append(key);
    return out;
}

QString childPath(const QString& path, qsizetype index) { return childPath(path, QString::number(index)); }

QString readString(const QJsonValue& v, const QString& path) {
    if (!v.isString()) mismatch(v, path, "a string");
    return v.toString();
}

qint64 readInt64(const QJsonValue& v, const QString& path) {
    if (!v.isDouble()) mismatch(v, path, "an integer");
    if (auto n = wholeNumber(v)) return *n;
    const double d = v.toDouble();
    if (std::isfinite(d) && d == std::floor(d)) throw DecodingError(path, QStringLiteral("integer out of range"));
    throw DecodingError(path, QStringLiteral("expected an integer, found %1").arg(QString::number(d, 'g', 17)));
}

int readInt(const QJsonValue& v, const QString& path) {
    const qint64 n = readInt64(v, path);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw DecodingError(path, QStringLiteral("integer out of range"));
    return static_cast<int>(n);
}

std::optional<quint64> parseUInt64(QStringView digits) {
    if (digits.isEmpty()) return std::nullopt;
    quint64 value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const quint64 d = static_cast<quint64>(c.unicode() - u'0');
        if (value > (std::numeric_limits<quint64>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

quint64 readUInt64(const QJsonValue& v, const QString& path) {
    if (v.isString()) {
        if (auto n = parseUInt64(v.toString())) return *n;
        throw DecodingError(path, QStringLiteral("expected unsigned decimal digits"));
    }
    if (!v.isDouble()) mismatch(v, path, "an unsigned integer");
    const auto n = wholeNumber(v);
    if (!n) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && d > 0)
            throw DecodingError(path, QStringLiteral("unsigned integer too large for a JSON number; expected digits"));
        throw DecodingError(path, QStringLiteral("expected an unsigned integer"));
    }
    if (*n < 0) throw DecodingError(path, QStringLiteral("expected an unsigned integer, found a negative number"));
    return static_cast<quint64>(*n);
}

double readDouble(const QJsonValue& v, const QString& path) {
    if (!v.isDouble()) mismatch(v, path, "a number");
    const double d = v.toDouble();
    if (!std::isfinite(d)) throw DecodingError(path, QStringLiteral("number is not finite"));
    return d;
}

bool readBool(const QJsonValue& v, const QString& path) {
    if (!v.isBool()) mismatch(v, path, "a Boolean");
    return v.toBool();
}

QJsonObject readObject(const QJsonValue& v, const QString& path) {
    if (!v.isObject()) mismatch(v, path, "an object");
    return v.toObject();
}

QJsonArray readArray(const QJsonValue& v, const QString& path) {
    if (!v.isArray()) mismatch(v, path, "an array");
    return v.toArray();
}

// ---- lenient readers ---------------------------------------------------------------------------

std::optional<QString> optStringLenient(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<qint64> optInt64Lenient(const QJsonObject& o, QStringView key) { return wholeNumber(o.value(key)); }

std::optional<double> optDoubleLenient(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    return v.toDouble();
}

std::optional<bool> optBoolLenient(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

QString stringOr(const QJsonObject& o, QStringView key, const QString& fallback) {
    return optStringLenient(o, key).value_or(fallback);
}
qint64 int64Or(const QJsonObject& o, QStringView key, qint64 fallback) {
    return optInt64Lenient(o, key).value_or(fallback);
}
double doubleOr(const QJsonObject& o, QStringView key, double fallback) {
    return optDoubleLenient(o, key).value_or(fallback);
}
bool boolOr(const QJsonObject& o, QStringView key, bool fallback) { return optBoolLenient(o, key).value_or(fallback); }
QJsonObject objectOr(const QJsonObject& o, QStringView key) { return o.value(key).toObject(); }
QJsonArray arrayOr(const QJsonObject& o, QStringView key) { return o.value(key).toArray(); }

// ---- writers -------------------------------------------------------------------------------------

QJsonValue finiteNumber(double value, const QString& path) {
    if (!std::isfinite(value)) throw EncodingError(path, QStringLiteral("number is not finite"));
    return QJsonValue(value);
}

QJsonValue unsignedNumber(quint64 value, const QString& path) {
    if (value > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        throw EncodingError(path, QStringLiteral("unsigned integer above 2^63 - 1"));
    return QJsonValue(static_cast<qint64>(value));
}

} // namespace ostrel::json
