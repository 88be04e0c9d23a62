#pragma once
// The one coding layer of every backend record.
//
// A record names each field by a key name: its field name, or a key it declares where the field
// name would convert badly. Towards the backend the key names are converted to snake_case; replies
// have their keys converted back to camel case before they are matched, which is why reply records
// name identifier fields "...Id". Local stores (history items) keep the key names unconverted.
// Absent optionals are left out, never written as null; non-finite numbers refuse to encode; keys
// of a map (the frames map) are data, never converted.
//
// Records use RecordWriter and RecordReader inside their hand-written toJson()/fromJson(); the
// encode/decode templates map C++ field types to JSON: QString, bool, qint64, double, enums with
// toString()/fromString<E>(), nested records, QList<T>, QMap<QString, T> and std::vector<float>.

#include "runtime/Error.h"
#include "runtime/json/Json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <cmath>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

enum class KeyCoding {
    backend, // snake_case on the way out, camel case before matching on the way in
    plain,   // key names as they are (local stores)
};

// "bundleID" -> "bundle_id", "screenOcrText" -> "screen_ocr_text", "URLString" -> "url_string".
// Already snake_case names pass unchanged.
QString convertToSnakeCase(QStringView keyName);
// "delivery_text" -> "deliveryText", "session_id" -> "sessionId"; a key without an inner "_" is
// left exactly as it is; leading and trailing underscores are kept.
QString convertFromSnakeCase(QStringView key);

// Backend date strings (UTC, letter Z): "2024-05-01T08:30:00Z" and "2024-05-01T08:30:00.250Z".
QString iso8601InternetDateTime(const QDateTime& date);
QString iso8601WithFractionalSeconds(const QDateTime& date);

namespace wire {

template <class T>
struct ListTraits : std::false_type {};
template <class T>
struct ListTraits<QList<T>> : std::true_type {
    using Element = T;
};
template <class T>
struct MapTraits : std::false_type {};
template <class T>
struct MapTraits<QMap<QString, T>> : std::true_type {
    using Element = T;
};

template <class T>
concept EncodableRecord = requires(const T& t, KeyCoding c) {
    { t.toJson(c) } -> std::convertible_to<QJsonObject>;
};
template <class T>
concept DecodableRecord = requires(const QJsonObject& o, KeyCoding c) {
    { T::fromJson(o, c) } -> std::convertible_to<T>;
};

// Puts `outer` in front of the path of an error thrown by f.
template <class F>
auto prefixed(const QString& outer, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const DecodingError& e) {
        throw DecodingError(e.path().isEmpty() ? outer : outer + QLatin1Char('.') + e.path(), e.reason());
    } catch (const EncodingError& e) {
        throw EncodingError(e.path().isEmpty() ? outer : outer + QLatin1Char('.') + e.path(), e.reason());
    }
}

template <class T>
QJsonValue encode(const T& value, KeyCoding coding) {
    if constexpr (std::is_same_v<T, QString>) {
        return QJsonValue(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return QJsonValue(value);
    } else if constexpr (std::is_enum_v<T>) {
        return QJsonValue(toString(value));
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) <= sizeof(qint64) && std::is_signed_v<T>, "integers travel as signed 64-bit");
        return QJsonValue(static_cast<qint64>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return json::finiteNumber(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::vector<float>>) {
        QJsonArray out;
        for (std::size_t i = 0; i < value.size(); ++i)
            out.append(prefixed(QString::number(i), [&] { return json::finiteNumber(value[i]); }));
        return out;
    } else if constexpr (ListTraits<T>::value) {
        QJsonArray out;
        for (qsizetype i = 0; i < value.size(); ++i)
            out.append(prefixed(QString::number(i), [&] { return encode(value[i], coding); }));
        return out;
    } else if constexpr (MapTraits<T>::value) {
        QJsonObject out;
        for (auto it = value.cbegin(); it != value.cend(); ++it)
            out.insert(it.key(), prefixed(it.key(), [&] { return encode(it.value(), coding); }));
        return out;
    } else {
        static_assert(EncodableRecord<T>, "no JSON encoding for this type");
        return value.toJson(coding);
    }
}

template <class T>
T decode(const QJsonValue& value, KeyCoding coding) {
    const QString here;
    if constexpr (std::is_same_v<T, QString>) {
        return json::readString(value, here);
    } else if constexpr (std::is_same_v<T, bool>) {
        return json::readBool(value, here);
    } else if constexpr (std::is_enum_v<T>) {
        return json::readEnum<T>(value, here);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return json::readInt64(value, here);
    } else if constexpr (std::is_same_v<T, double>) {
        return json::readDouble(value, here);
    } else if constexpr (std::is_same_v<T, std::vector<float>>) {
        const QJsonArray array = json::readArray(value, here);
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            const double d = json::readDouble(array.at(i), QString::number(i));
            const float f = static_cast<float>(d); // the nearest single-precision value
            if (!std::isfinite(f)) throw DecodingError(QString::number(i), QStringLiteral("number does not fit in a 32-bit float"));
            out.push_back(f);
        }
        return out;
    } else if constexpr (ListTraits<T>::value) {
        using E = typename ListTraits<T>::Element;
        const QJsonArray array = json::readArray(value, here);
        T out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.push_back(prefixed(QString::number(i), [&] { return decode<E>(array.at(i), coding); }));
        return out;
    } else if constexpr (MapTraits<T>::value) {
        using E = typename MapTraits<T>::Element;
        const QJsonObject object = json::readObject(value, here);
        T out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), prefixed(it.key(), [&] { return decode<E>(it.value(), coding); }));
        return out;
    } else {
        static_assert(DecodableRecord<T>, "no JSON decoding for this type");
        return T::fromJson(json::readObject(value, here), coding);
    }
}

} // namespace wire

// Builds one record's JSON object.
class RecordWriter {
public:
    explicit RecordWriter(KeyCoding coding) : coding_(coding) {}

    KeyCoding coding() const { return coding_; }

    template <class T>
    RecordWriter& put(QStringView keyName, const T& value) {
        const QString key = wireKey(keyName);
        object_.insert(key, wire::prefixed(key, [&] { return wire::encode(value, coding_); }));
        return *this;
    }
    // Left out when absent.
    template <class T>
    RecordWriter& put(QStringView keyName, const std::optional<T>& value) {
        if (value) put(keyName, *value);
        return *this;
    }

    QJsonObject take() { return std::move(object_); }

private:
    QString wireKey(QStringView keyName) const;

    KeyCoding coding_;
    QJsonObject object_;
};

// Reads one record's JSON object. A required field that is missing, null or of the wrong type
// throws DecodingError; an optional one that is missing or null is absent; unknown keys are ignored.
class RecordReader {
public:
    RecordReader(const QJsonObject& object, KeyCoding coding);

    KeyCoding coding() const { return coding_; }
    // Present and not null.
    bool has(QStringView keyName) const;

    template <class T>
    T required(QStringView keyName) const {
        const QJsonValue v = find(keyName);
        if (v.isUndefined()) throw DecodingError(pathKey(keyName), QStringLiteral("missing required field"));
        if (v.isNull()) throw DecodingError(pathKey(keyName), QStringLiteral("required field is null"));
        return wire::prefixed(pathKey(keyName), [&] { return wire::decode<T>(v, coding_); });
    }

    template <class T>
    std::optional<T> optional(QStringView keyName) const {
        const QJsonValue v = find(keyName);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return wire::prefixed(pathKey(keyName), [&] { return wire::decode<T>(v, coding_); });
    }

private:
    QJsonValue find(QStringView keyName) const;
    QString pathKey(QStringView keyName) const;

    KeyCoding coding_;
    QJsonObject object_;
    // Backend replies: each key after the camel-case conversion, with its value.
    std::vector<std::pair<QString, QJsonValue>> converted_;
};

} // namespace ostrel
