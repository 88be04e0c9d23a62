#pragma once
// JSON value helpers shared by every record (records themselves use RecordCoding.h).
//
// Strict readers throw DecodingError with a dotted path ("frames.3.id") so a bad reply names the
// value that broke it. Lenient readers never throw and fall back to a default, for peers whose JSON
// must never fail. Writers refuse non-finite numbers, which Qt would otherwise write as null.

#include "runtime/Error.h" // DecodingError, EncodingError

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {
namespace json {

// "a" + "b" -> "a.b"; "" + "b" -> "b"; "a" + "" -> "a"; "a" + 3 -> "a.3". The one way a path grows.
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
// Records read their fields with RecordReader (RecordCoding.h); these read single values.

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
// Records write with RecordWriter (RecordCoding.h); these make single values.

// A finite number as a JSON value; throws EncodingError(path) on NaN or infinity.
QJsonValue finiteNumber(double value, const QString& path = {});
// Integers above 2^63 - 1 cannot be held by QJsonValue; they throw EncodingError.
QJsonValue unsignedNumber(quint64 value, const QString& path = {});

} // namespace json
} // namespace ostrel
