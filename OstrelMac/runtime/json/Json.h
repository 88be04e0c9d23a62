#pragma once
// Hand-written JSON coding helpers shared by every record.
//
// Strict readers throw DecodingError with a dotted path ("frames.3.id") so a bad reply names the
// value that broke it. Lenient readers never throw and fall back to a default, for peers whose JSON
// must never fail. Writers leave absent optionals out (never null) and refuse non-finite numbers,
// which Qt would otherwise write as null.

#include "runtime/Error.h" // DecodingError, EncodingError
#include "runtime/json/EnumText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel {

namespace json {

// "a" + "b" -> "a.b"; "" + "b" -> "b"; "a" + 3 -> "a.3".
QString childPath(const QString& path, QStringView key);
QString childPath(const QString& path, qsizetype index);

// Runs f; a DecodingError or EncodingError it throws gets `path` in front of its own path.
template <class F>
auto prefixed(const QString& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const DecodingError& e) {
        throw DecodingError(childPath(path, e.path()), e.reason());
    } catch (const EncodingError& e) {
        throw EncodingError(childPath(path, e.path()), e.reason());
    }
}

// ---- strict value readers --------------------------------------------------------------------

QString readString(const QJsonValue& v, const QString& path);
// A whole number: rejects 1200.5, non-numbers and values outside the 64-bit range.
qint64 readInt64(const QJsonValue& v, const QString& path);
int readInt(const QJsonValue& v, const QString& path);
// A whole non-negative number, or a string of decimal digits for values above 2^53 that a JSON
// number (parsed as a double) cannot carry exactly.
quint64 readUInt64(const QJsonValue& v, const QString& path);
// A finite number.
double readDouble(const QJsonValue& v, const QString& path);
bool readBool(const QJsonValue& v, const QString& path);
QJsonObject readObject(const QJsonValue& v, const QString& path);
QJsonArray readArray(const QJsonValue& v, const QString& path);

// Decimal digits only (no sign, no spaces), up to 18446744073709551615; anything else is nullopt.
std::optional<quint64> parseUInt64(QStringView digits);

template <class E>
E readEnum(const QJsonValue& v, const QString& path) {
    const QString text = readString(v, path);
    if (auto e = fromString<E>(text)) return *e;
    throw DecodingError(path, QStringLiteral("unknown value \"%1\"").arg(text));
}

// Decodes each element with decode(value, path); one bad element fails the whole list.
template <class F>
auto readList(const QJsonValue& v, const QString& path, F&& decode) {
    using T = std::decay_t<std::invoke_result_t<F&, const QJsonValue&, const QString&>>;
    const QJsonArray array = readArray(v, path);
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) out.push_back(decode(array.at(i), childPath(path, i)));
    return out;
}

// Element decoders for readList.
inline QString stringElement(const QJsonValue& v, const QString& path) { return readString(v, path); }
inline qint64 int64Element(const QJsonValue& v, const QString& path) { return readInt64(v, path); }
inline double doubleElement(const QJsonValue& v, const QString& path) { return readDouble(v, path); }
// For records with `static T fromJson(const QJsonObject&)`; errors inside get the element's path.
template <class T>
T recordElement(const QJsonValue& v, const QString& path);

// Re-throws a nested record's DecodingError with the outer path in front.
template <class F>
auto withPath(const QString& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const DecodingError& e) {
        if (path.isEmpty()) throw;
        throw DecodingError(e.path().isEmpty() ? path : path + QLatin1Char('.') + e.path(), e.reason());
    }
}

template <class T>
T recordElement(const QJsonValue& v, const QString& path) {
    const QJsonObject object = readObject(v, path);
    return withPath(path, [&] { return T::fromJson(object); });
}

// ---- strict object reader ----------------------------------------------------------------------

// Reads fields of one object. Required fields throw when absent, null or of the wrong type;
// optional ones give nullopt when absent or null and throw when of the wrong type.
class ObjectReader {
public:
    explicit ObjectReader(QJsonObject object, QString path = {});

    const QJsonObject& object() const { return object_; }
    const QString& path() const { return path_; }
    QString pathFor(QStringView key) const { return childPath(path_, key); }
    // Present and not null.
    bool has(QStringView key) const;

    QString string(QStringView key) const;
    qint64 int64(QStringView key) const;
    int integer(QStringView key) const;
    quint64 uint64(QStringView key) const;
    double number(QStringView key) const;
    bool boolean(QStringView key) const;
    QJsonObject object(QStringView key) const;
    QJsonArray array(QStringView key) const;
    ObjectReader child(QStringView key) const;

    std::optional<QString> optString(QStringView key) const;
    std::optional<qint64> optInt64(QStringView key) const;
    std::optional<int> optInteger(QStringView key) const;
    std::optional<quint64> optUInt64(QStringView key) const;
    std::optional<double> optNumber(QStringView key) const;
    std::optional<bool> optBoolean(QStringView key) const;
    std::optional<QJsonObject> optObject(QStringView key) const;
    std::optional<QJsonArray> optArray(QStringView key) const;

    template <class E>
    E enumeration(QStringView key) const {
        return readEnum<E>(required(key), pathFor(key));
    }
    template <class E>
    std::optional<E> optEnumeration(QStringView key) const {
        if (!has(key)) return std::nullopt;
        return readEnum<E>(object_.value(key), pathFor(key));
    }

    template <class F>
    auto list(QStringView key, F&& decode) const {
        return readList(required(key), pathFor(key), std::forward<F>(decode));
    }
    template <class F>
    auto optList(QStringView key, F&& decode) const
        -> std::optional<QList<std::decay_t<std::invoke_result_t<F&, const QJsonValue&, const QString&>>>> {
        if (!has(key)) return std::nullopt;
        return readList(object_.value(key), pathFor(key), std::forward<F>(decode));
    }

    // A nested record with `static T fromJson(const QJsonObject&)`.
    template <class T>
    T record(QStringView key) const {
        return recordElement<T>(required(key), pathFor(key));
    }
    template <class T>
    std::optional<T> optRecord(QStringView key) const {
        if (!has(key)) return std::nullopt;
        return recordElement<T>(object_.value(key), pathFor(key));
    }

private:
    QJsonValue required(QStringView key) const;

    QJsonObject object_;
    QString path_;
};

// ---- lenient readers ---------------------------------------------------------------------------
// Never throw: a missing, null or mistyped value gives the fallback.

QString stringOr(const QJsonObject& o, QStringView key, const QString& fallback = {});
qint64 int64Or(const QJsonObject& o, QStringView key, qint64 fallback = 0);  // whole numbers only
double doubleOr(const QJsonObject& o, QStringView key, double fallback = 0); // finite numbers only
bool boolOr(const QJsonObject& o, QStringView key, bool fallback = false);
QJsonObject objectOr(const QJsonObject& o, QStringView key);
QJsonArray arrayOr(const QJsonObject& o, QStringView key);
std::optional<QString> optStringLenient(const QJsonObject& o, QStringView key);
std::optional<qint64> optInt64Lenient(const QJsonObject& o, QStringView key);
std::optional<double> optDoubleLenient(const QJsonObject& o, QStringView key);
std::optional<bool> optBoolLenient(const QJsonObject& o, QStringView key);

// ---- writers ---------------------------------------------------------------------------------

// A finite number as a JSON value; throws EncodingError(path) on NaN or infinity.
QJsonValue finiteNumber(double value, const QString& path = {});
// Integers above 2^63 - 1 cannot be held by QJsonValue; they throw EncodingError.
QJsonValue unsignedNumber(quint64 value, const QString& path = {});

inline void put(QJsonObject& o, const QString& key, double value, const QString& path = {}) {
    o.insert(key, finiteNumber(value, path.isEmpty() ? key : path));
}

// Writes the value only when present; never writes null.
template <class T>
void putOptional(QJsonObject& o, const QString& key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_floating_point_v<T>)
        o.insert(key, finiteNumber(static_cast<double>(*value), key));
    else if constexpr (std::is_same_v<T, quint64>)
        o.insert(key, unsignedNumber(*value, key));
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        o.insert(key, QJsonValue(static_cast<qint64>(*value)));
    else
        o.insert(key, QJsonValue(*value));
}

template <class T, class F>
    requires std::invocable<F&, const T&>
QJsonArray arrayOf(const QList<T>& items, F&& encode) {
    QJsonArray out;
    for (const T& item : items) out.append(encode(item));
    return out;
}
QJsonArray arrayOf(const QList<QString>& items);
// Each element must be finite; the path names the offending index.
QJsonArray arrayOf(const QList<double>& items, const QString& path);

} // namespace json
} // namespace ostrel
