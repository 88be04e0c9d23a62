#pragma once
// Coding helpers shared by the records stored in a history index: dates as seconds since
// 2001-01-01T00:00:00Z (a JSON number, fractions allowed), and nested records of lower layers
// read and written with their key names unconverted.

#include "backend/BackendCoding.h"
#include "runtime/json/Json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel::historycoding {

// Throws EncodingError for an invalid date.
QJsonValue dateValue(const QDateTime& date, const QString& path);
QDateTime readDate(const json::ObjectReader& r, QStringView key);
std::optional<QDateTime> optDate(const json::ObjectReader& r, QStringView key);
void putDate(QJsonObject& o, const QString& key, const std::optional<QDateTime>& date);

std::optional<QList<QString>> optStrings(const json::ObjectReader& r, QStringView key);
inline void putStrings(QJsonObject& o, const QString& key, const std::optional<QList<QString>>& list) {
    if (list) o.insert(key, json::arrayOf(*list));
}

// A nested record with `fromJson(object, KeyCoding)`, read with plain keys.
template <class T>
std::optional<T> optRecord(const json::ObjectReader& r, QStringView key) {
    if (!r.has(key)) return std::nullopt;
    const QString path = r.pathFor(key);
    const QJsonObject object = json::readObject(r.object().value(key), path);
    return json::withPath(path, [&] { return T::fromJson(object, KeyCoding::plain); });
}

template <class T>
std::optional<QList<T>> optRecords(const json::ObjectReader& r, QStringView key) {
    return r.optList(key, [](const QJsonValue& v, const QString& path) {
        const QJsonObject object = json::readObject(v, path);
        return json::withPath(path, [&] { return T::fromJson(object, KeyCoding::plain); });
    });
}

template <class T>
void putRecord(QJsonObject& o, const QString& key, const std::optional<T>& value) {
    if (value) o.insert(key, wire::prefixed(key, [&] { return value->toJson(KeyCoding::plain); }));
}

template <class T>
void putRecords(QJsonObject& o, const QString& key, const std::optional<QList<T>>& list) {
    if (!list) return;
    o.insert(key, wire::prefixed(key, [&] { return wire::encode(*list, KeyCoding::plain); }));
}

// Replaces (or removes, when absent) the value of `key`.
inline void replace(QJsonObject& o, const QString& key, const std::optional<QJsonValue>& value) {
    if (value) o.insert(key, *value);
    else o.remove(key);
}

} // namespace ostrel::historycoding
