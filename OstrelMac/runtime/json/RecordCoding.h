#pragma once
// The one reader and writer of every JSON record, with the key coding as a parameter.
//
// How a record codes itself:
//
//   struct Frame {
//       QString frameID;
//       std::optional<double> confidence;
//       QList<Word> words;
//       Shade shade = Shade::light;                 // an enum with an enumText table (EnumText.h)
//
//       QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
//       static Frame fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
//   };
//
//   QJsonObject Frame::toJson(KeyCoding coding) const {
//       RecordWriter w(coding);
//       w.put(u"frameId", frameID).put(u"confidence", confidence).put(u"words", words).put(u"shade", shade);
//       return w.take();
//   }
//   Frame Frame::fromJson(const QJsonObject& object, KeyCoding coding) {
//       const RecordReader r(object, coding);
//       Frame f;
//       f.frameID = r.required<QString>(u"frameId");
//       f.confidence = r.optional<double>(u"confidence");
//       f.words = r.optional<QList<Word>>(u"words").value_or(QList<Word>());
//       f.shade = r.required<Shade>(u"shade");
//       return f;
//   }
//
// - Every record has exactly these two signatures. The default coding is the one of the place the
//   record lives: `KeyCoding::backend` for backend requests and replies, `KeyCoding::plain` for local
//   stores and peers that name their keys exactly. Nested records, lists and maps are coded with the
//   coding their parent was given.
// - Keys are key names: with `plain` they are written and matched exactly; with `backend` they are
//   converted to snake_case on the way out, and a reply's keys are converted back to camel case
//   before they are matched, which is why reply records name identifier fields "...Id". A record
//   that must fix its wire key exactly (a name that converts badly, "activeMaterialIDs") declares it
//   in snake_case; such keys also match a reply's key as it is.
// - A required field that is missing, null or of the wrong type throws DecodingError; an optional one
//   that is missing or null is absent, and of the wrong type throws. Unknown keys are ignored.
//   Errors carry the path of the value ("words.1.end"), each key named as the peer writes it.
// - Absent optionals are left out, never written as null; non-finite numbers throw EncodingError;
//   keys of a map are data and never converted.
// - Value types: QString, bool, int, qint64, quint64 (a string of digits above 2^53 too), double,
//   std::vector<float>, enums with a text table, QJsonObject, QJsonArray, QJsonValue, records,
//   QList<T> and QMap<QString, T> of these, and types with `toJsonValue()` and a static
//   `fromJsonValue(value)` for forms that are not objects. Anything else (dates, UUIDs, custom forms) is read with
//   `value(key)` and the json:: value readers, under `json::prefixed(r.pathFor(key), ...)`.
// - Lenient reading (a peer whose JSON must never fail) uses the json:: lenient readers instead.

#include "runtime/Error.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/Json.h"
#include "runtime/json/OrderedJsonWriter.h"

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
    plain,   // key names as they are (local stores, peers with exact keys)
};

// "bundleID" -> "bundle_id", "screenOcrText" -> "screen_ocr_text", "URLString" -> "url_string".
// Already snake_case names pass unchanged.
QString convertToSnakeCase(QStringView keyName);
// "delivery_text" -> "deliveryText", "session_id" -> "sessionId"; a key without an inner "_" is
// left exactly as it is; leading and trailing underscores are kept.
QString convertFromSnakeCase(QStringView key);

namespace json {

// The key order of what a record writes, kept beside its QJsonObject (which sorts its keys) while
// orderedRecordJson() encodes it: a record's keys in the order put() wrote them, a map's entries
// and a list's elements, each with the shape of its value.
struct KeyOrderShape {
    struct Field;
    bool record = false;
    std::vector<Field> fields;
    std::vector<KeyOrderShape> items;
};
struct KeyOrderShape::Field {
    QString key;
    KeyOrderShape shape;
};

// Where the value being encoded on this thread records its shape; none outside orderedRecordJson().
inline thread_local KeyOrderShape* keyOrderSlot = nullptr;

// Points the slot at `slot` for one value's encoding and puts the old one back.
class KeyOrderSlotScope {
public:
    explicit KeyOrderSlotScope(KeyOrderShape* slot) : previous_(keyOrderSlot) { keyOrderSlot = slot; }
    ~KeyOrderSlotScope() { keyOrderSlot = previous_; }
    KeyOrderSlotScope(const KeyOrderSlotScope&) = delete;
    KeyOrderSlotScope& operator=(const KeyOrderSlotScope&) = delete;

private:
    KeyOrderShape* previous_;
};

// The slot for the value about to be encoded, taken so that nothing inside it claims it again.
inline KeyOrderShape* takeKeyOrderSlot() { return std::exchange(keyOrderSlot, nullptr); }

// Writes `value` with the keys of each object in `shape`'s order; keys the shape does not know
// follow in QJsonObject's order.
void writeOrdered(OrderedJsonWriter& out, const QJsonValue& value, const KeyOrderShape& shape);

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

// A type whose JSON form is not an object (a box written as an array of numbers, say).
template <class T>
concept ValueEncodable = requires(const T& t) {
    { t.toJsonValue() } -> std::convertible_to<QJsonValue>;
};
template <class T>
concept ValueDecodable = requires(const QJsonValue& v) {
    { T::fromJsonValue(v) } -> std::convertible_to<T>;
};

template <TextEnum E>
E readEnum(const QJsonValue& v, const QString& path) {
    const QString text = readString(v, path);
    if (auto e = fromString<E>(text)) return *e;
    throw DecodingError(path, QStringLiteral("unknown value \"%1\"").arg(text));
}

// One value as JSON; errors carry the path below this value.
template <class T>
QJsonValue encode(const T& value, KeyCoding coding) {
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool> || std::is_same_v<T, QJsonObject> ||
                  std::is_same_v<T, QJsonArray> || std::is_same_v<T, QJsonValue>) {
        return QJsonValue(value);
    } else if constexpr (std::is_enum_v<T>) {
        return QJsonValue(toString(value));
    } else if constexpr (std::is_same_v<T, quint64>) {
        return unsignedNumber(value);
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) <= sizeof(qint64) && std::is_signed_v<T>, "integers travel as signed 64-bit");
        return QJsonValue(static_cast<qint64>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return finiteNumber(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::vector<float>>) {
        QJsonArray out;
        for (std::size_t i = 0; i < value.size(); ++i)
            out.append(prefixed(QString::number(i), [&] { return finiteNumber(value[i]); }));
        return out;
    } else if constexpr (ListTraits<T>::value) {
        KeyOrderShape* shape = takeKeyOrderSlot();
        QJsonArray out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const KeyOrderSlotScope scope(shape ? &shape->items.emplace_back() : nullptr);
            out.append(prefixed(QString::number(i), [&] { return encode(value[i], coding); }));
        }
        return out;
    } else if constexpr (MapTraits<T>::value) {
        KeyOrderShape* shape = takeKeyOrderSlot();
        QJsonObject out;
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            const KeyOrderSlotScope scope(shape ? &shape->fields.emplace_back(KeyOrderShape::Field{it.key(), {}}).shape
                                                : nullptr);
            out.insert(it.key(), prefixed(it.key(), [&] { return encode(it.value(), coding); }));
        }
        return out;
    } else if constexpr (ValueEncodable<T>) {
        return value.toJsonValue();
    } else {
        static_assert(EncodableRecord<T>, "no JSON encoding for this type");
        return value.toJson(coding);
    }
}

// One value from JSON; errors carry the path below this value.
template <class T>
T decode(const QJsonValue& value, KeyCoding coding) {
    const QString here;
    if constexpr (std::is_same_v<T, QString>) {
        return readString(value, here);
    } else if constexpr (std::is_same_v<T, bool>) {
        return readBool(value, here);
    } else if constexpr (std::is_enum_v<T>) {
        return readEnum<T>(value, here);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return readInt64(value, here);
    } else if constexpr (std::is_same_v<T, int>) {
        return readInt(value, here);
    } else if constexpr (std::is_same_v<T, quint64>) {
        return readUInt64(value, here);
    } else if constexpr (std::is_same_v<T, double>) {
        return readDouble(value, here);
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        return readObject(value, here);
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        return readArray(value, here);
    } else if constexpr (std::is_same_v<T, QJsonValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::vector<float>>) {
        const QJsonArray array = readArray(value, here);
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            const double d = readDouble(array.at(i), QString::number(i));
            const float f = static_cast<float>(d); // the nearest single-precision value
            if (!std::isfinite(f))
                throw DecodingError(QString::number(i), QStringLiteral("number does not fit in a 32-bit float"));
            out.push_back(f);
        }
        return out;
    } else if constexpr (ListTraits<T>::value) {
        using E = typename ListTraits<T>::Element;
        const QJsonArray array = readArray(value, here);
        T out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.push_back(prefixed(QString::number(i), [&] { return decode<E>(array.at(i), coding); }));
        return out;
    } else if constexpr (MapTraits<T>::value) {
        using E = typename MapTraits<T>::Element;
        const QJsonObject object = readObject(value, here);
        T out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), prefixed(it.key(), [&] { return decode<E>(it.value(), coding); }));
        return out;
    } else if constexpr (ValueDecodable<T>) {
        return T::fromJsonValue(value);
    } else {
        static_assert(DecodableRecord<T>, "no JSON decoding for this type");
        return T::fromJson(readObject(value, here), coding);
    }
}

} // namespace json

// Builds one record's JSON object.
class RecordWriter {
public:
    explicit RecordWriter(KeyCoding coding = KeyCoding::plain) : coding_(coding), shape_(json::takeKeyOrderSlot()) {
        if (shape_) shape_->record = true;
    }

    KeyCoding coding() const { return coding_; }

    template <class T>
    RecordWriter& put(QStringView keyName, const T& value) {
        const QString key = wireKey(keyName);
        const json::KeyOrderSlotScope scope(
            shape_ ? &shape_->fields.emplace_back(json::KeyOrderShape::Field{key, {}}).shape : nullptr);
        object_.insert(key, json::prefixed(key, [&] { return json::encode(value, coding_); }));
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
    json::KeyOrderShape* shape_; // where orderedRecordJson() keeps this record's key order
};

// Reads one record's JSON object (see the rules at the top).
class RecordReader {
public:
    explicit RecordReader(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    KeyCoding coding() const { return coding_; }
    const QJsonObject& object() const { return object_; }
    // Present and not null.
    bool has(QStringView keyName) const;
    // The raw value (undefined when absent), for forms the value types above do not cover.
    QJsonValue value(QStringView keyName) const;
    // The key as the peer writes it, for error paths.
    QString pathFor(QStringView keyName) const;

    template <class T>
    T required(QStringView keyName) const {
        const QJsonValue v = value(keyName);
        if (v.isUndefined()) throw DecodingError(pathFor(keyName), QStringLiteral("missing required field"));
        if (v.isNull()) throw DecodingError(pathFor(keyName), QStringLiteral("required field is null"));
        return json::prefixed(pathFor(keyName), [&] { return json::decode<T>(v, coding_); });
    }

    template <class T>
    std::optional<T> optional(QStringView keyName) const {
        const QJsonValue v = value(keyName);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return json::prefixed(pathFor(keyName), [&] { return json::decode<T>(v, coding_); });
    }

private:
    KeyCoding coding_;
    QJsonObject object_;
    // Backend replies: each key after the camel-case conversion, with its value.
    std::vector<std::pair<QString, QJsonValue>> converted_;
};

// A record's compact JSON text with its keys in the order its toJson() puts them, in nested
// records, lists and maps too (QJsonObject would sort them). Keys the record adds to the object by
// other means (kept unknown keys) follow in sorted order. Throws EncodingError.
template <class T>
QByteArray orderedRecordJson(const T& record, KeyCoding coding = KeyCoding::plain) {
    json::KeyOrderShape shape;
    QJsonObject object;
    {
        const json::KeyOrderSlotScope scope(&shape);
        object = record.toJson(coding);
    }
    OrderedJsonWriter out;
    json::writeOrdered(out, object, shape);
    return out.take();
}

} // namespace ostrel
