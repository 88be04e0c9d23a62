#pragma once
// Compact JSON text with keys in the order the caller writes them. QJsonObject sorts its keys and
// writes NaN as null; this writer keeps the caller's order and refuses non-finite numbers.
//
//   OrderedJsonWriter w;
//   w.beginObject().key("b").value(1).key("a").value("x").endObject();
//   w.data() == R"({"b":1,"a":"x"})"
//
// Numbers never depend on the C locale: integers as integers, doubles as the shortest text that
// reads back to the same value.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <vector>

namespace ostrel {

class OrderedJsonWriter {
public:
    struct Options {
        bool escapeSlash = false; // write "/" as "\/"
        bool asciiOnly = false;   // write non-ASCII as \uXXXX instead of raw UTF-8
    };

    OrderedJsonWriter() : OrderedJsonWriter(Options()) {}
    explicit OrderedJsonWriter(Options options) : options_(options) {}

    OrderedJsonWriter& beginObject();
    OrderedJsonWriter& endObject();
    OrderedJsonWriter& beginArray();
    OrderedJsonWriter& endArray();
    OrderedJsonWriter& key(QStringView name);
    OrderedJsonWriter& key(const char* name) { return key(QString::fromUtf8(name)); }

    OrderedJsonWriter& value(QStringView text);
    OrderedJsonWriter& value(const QString& text) { return value(QStringView(text)); }
    OrderedJsonWriter& value(const char* text) { return value(QString::fromUtf8(text)); }
    OrderedJsonWriter& value(bool b);
    OrderedJsonWriter& value(int n) { return value(static_cast<qint64>(n)); }
    OrderedJsonWriter& value(qint64 n);
    OrderedJsonWriter& value(quint64 n);
    // Throws EncodingError on NaN or infinity.
    OrderedJsonWriter& value(double d);
    OrderedJsonWriter& null();
    // A Qt value; its object keys come out in QJsonObject's (sorted) order.
    OrderedJsonWriter& value(const QJsonValue& v);
    OrderedJsonWriter& value(const QJsonObject& o) { return value(QJsonValue(o)); }
    OrderedJsonWriter& value(const QJsonArray& a) { return value(QJsonValue(a)); }

    // Appends already-encoded JSON text as one value (the caller vouches for it).
    OrderedJsonWriter& raw(const QByteArray& json);

    const QByteArray& data() const { return out_; }
    QByteArray take();

    // The escaped, quoted form of one string.
    static QByteArray quote(QStringView text, Options options);
    static QByteArray quote(QStringView text) { return quote(text, Options()); }
    // Shortest round-trip text of a finite double ("0.1", "3", "1e+21").
    static QByteArray formatDouble(double d);

private:
    void beforeValue();

    enum class Frame { Object, Array };
    struct Level {
        Frame frame;
        bool first = true;
        bool expectingValue = false; // object: a key has been written
    };

    Options options_;
    QByteArray out_;
    std::vector<Level> stack_;
};

} // namespace ostrel
