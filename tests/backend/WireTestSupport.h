#pragma once
// Helpers for the wire-model tests: JSON fixtures from text, readable failure output, and the
// path of a decoding or encoding failure.

#include "runtime/Error.h"
#include "runtime/json/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QJsonObject& o, std::ostream* os) {
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ostrel::test {

inline QJsonObject obj(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json;
    return doc.object();
}

inline QStringList sortedKeys(const QJsonObject& o) { return o.keys(); } // QJsonObject keeps keys sorted

// The path of the DecodingError f throws, or "<no error>".
template <class F>
QString decodingFailurePath(F&& f) {
    try {
        f();
    } catch (const DecodingError& e) {
        return e.path();
    }
    return QStringLiteral("<no error>");
}

template <class F>
QString encodingFailurePath(F&& f) {
    try {
        f();
    } catch (const EncodingError& e) {
        return e.path();
    }
    return QStringLiteral("<no error>");
}

} // namespace ostrel::test
