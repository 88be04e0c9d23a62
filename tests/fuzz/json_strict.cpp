// The strict record reader on any JSON, with both key codings: a record decodes or throws a
// decoding error, and a decoded record is written and read back the same.
#include "FuzzInput.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonDocument>

#include <limits>

using namespace ostrel;

namespace {

enum class Shade { light, dark };
constexpr auto enumText(Shade) {
    using enum Shade;
    return std::to_array<EnumCase<Shade>>({{light, "light"}, {dark, "dark"}});
}

struct Leaf {
    QString itemId;
    std::optional<qint64> count;
    std::optional<double> ratio;

    QJsonObject toJson(KeyCoding coding) const {
        RecordWriter w(coding);
        w.put(u"itemId", itemId).put(u"count", count).put(u"ratio", ratio);
        return w.take();
    }
    static Leaf fromJson(const QJsonObject& object, KeyCoding coding) {
        const RecordReader r(object, coding);
        return {r.required<QString>(u"itemId"), r.optional<qint64>(u"count"), r.optional<double>(u"ratio")};
    }
    friend bool operator==(const Leaf&, const Leaf&) = default;
};

// One field of every value type the reader knows.
struct Sample {
    QString displayName;
    std::optional<bool> isOn;
    std::optional<int> small;
    std::optional<quint64> bigNumber;
    std::optional<Shade> shade;
    std::optional<std::vector<float>> vector;
    std::optional<QList<Leaf>> leaves;
    std::optional<QMap<QString, QList<QString>>> tagsByKey;
    std::optional<QJsonValue> extra;

    QJsonObject toJson(KeyCoding coding) const {
        RecordWriter w(coding);
        w.put(u"displayName", displayName)
            .put(u"isOn", isOn)
            .put(u"small", small)
            .put(u"bigNumber", bigNumber)
            .put(u"shade", shade)
            .put(u"vector", vector)
            .put(u"leaves", leaves)
            .put(u"tagsByKey", tagsByKey)
            .put(u"extra", extra);
        return w.take();
    }
    static Sample fromJson(const QJsonObject& object, KeyCoding coding) {
        const RecordReader r(object, coding);
        Sample s;
        s.displayName = r.required<QString>(u"displayName");
        s.isOn = r.optional<bool>(u"isOn");
        s.small = r.optional<int>(u"small");
        s.bigNumber = r.optional<quint64>(u"bigNumber");
        s.shade = r.optional<Shade>(u"shade");
        s.vector = r.optional<std::vector<float>>(u"vector");
        s.leaves = r.optional<QList<Leaf>>(u"leaves");
        s.tagsByKey = r.optional<QMap<QString, QList<QString>>>(u"tagsByKey");
        s.extra = r.optional<QJsonValue>(u"extra");
        return s;
    }
    friend bool operator==(const Sample&, const Sample&) = default;
};

void roundTrip(const QJsonObject& object, KeyCoding coding) {
    std::optional<Sample> sample;
    try {
        sample = Sample::fromJson(object, coding);
    } catch (const DecodingError&) {
        return;
    }
    QJsonObject written;
    try {
        written = sample->toJson(coding);
    } catch (const EncodingError&) {
        // Whole numbers above 2^63 - 1 are read (as digit strings) but cannot be written.
        fuzz::check(sample->bigNumber && *sample->bigNumber > quint64(std::numeric_limits<qint64>::max()),
                    "a decoded record does not encode");
        return;
    }
    try {
        fuzz::check(Sample::fromJson(written, coding) == *sample, "a written record reads back otherwise");
    } catch (const DecodingError&) {
        fuzz::fail("a written record does not decode");
    }
}

template <class F>
void attempt(F&& read) {
    try {
        read();
    } catch (const DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::view(data, size).toByteArray());
    if (document.isObject()) {
        roundTrip(document.object(), KeyCoding::plain);
        roundTrip(document.object(), KeyCoding::backend);
    }
    // The value readers on the top value, or on each element of a top array.
    const QJsonArray values = document.isArray() ? document.array() : QJsonArray{document.object()};
    for (const QJsonValue& v : values) {
        attempt([&] { json::readString(v, QStringLiteral("v")); });
        attempt([&] { json::readInt(v, QStringLiteral("v")); });
        attempt([&] { json::readDouble(v, QStringLiteral("v")); });
        attempt([&] { json::readBool(v, QStringLiteral("v")); });
        attempt([&] { json::decode<QMap<QString, std::vector<float>>>(v, KeyCoding::plain); });
        attempt([&] {
            const qint64 n = json::readInt64(v, QStringLiteral("v"));
            fuzz::check(v.isDouble() && v.toDouble() == double(n), "a whole number that is not the value");
        });
        attempt([&] {
            const quint64 n = json::readUInt64(v, QStringLiteral("v"));
            fuzz::check(json::parseUInt64(QString::number(n)) == n, "digits do not read back");
        });
        if (v.isString()) {
            const QString text = v.toString();
            if (const auto n = json::parseUInt64(text))
                fuzz::check(json::parseUInt64(QString::number(*n)) == *n, "digits do not read back");
            convertFromSnakeCase(convertToSnakeCase(text));
        }
    }
    return 0;
}
