#include "runtime/json/Json.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ostrel;
using namespace ostrel::json;

namespace {

enum class Shade { light, dark, extraDark };
constexpr auto enumText(Shade) {
    using enum Shade;
    return std::to_array<EnumCase<Shade>>({{light, "light"}, {dark, "dark"}, {extraDark, "extra_dark"}});
}

struct Palette {
    enum class Kind { warm, cold };
};
constexpr auto enumText(Palette::Kind) {
    using enum Palette::Kind;
    return std::to_array<EnumCase<Palette::Kind>>({{warm, "warm"}, {cold, "cold"}});
}

// Listed out of declaration order, so the text comes from the row that names the case.
enum class Order { first, second, third };
constexpr auto enumText(Order) {
    using enum Order;
    return std::to_array<EnumCase<Order>>({{third, "3"}, {first, "1"}, {second, "2"}});
}

QJsonObject parse(const char* text) {
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(QByteArray(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object();
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

struct Frame {
    QString frameID;
    qint64 width = 0;
    std::optional<Shade> shade;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const {
        RecordWriter w(coding);
        w.put(u"frameId", frameID).put(u"width", width).put(u"shade", shade);
        return w.take();
    }
    static Frame fromJson(const QJsonObject& o, KeyCoding coding = KeyCoding::plain) {
        const RecordReader r(o, coding);
        return {r.required<QString>(u"frameId"), r.required<qint64>(u"width"), r.optional<Shade>(u"shade")};
    }
};

// Runs f and returns the DecodingError's path and reason ("" when nothing was thrown).
template <class F>
std::pair<QString, QString> failure(F&& f) {
    try {
        f();
    } catch (const DecodingError& e) {
        return {e.path(), e.reason()};
    }
    return {};
}

} // namespace

TEST(EnumText, CasesAndTextsMapBothWaysAndUnknownTextIsNothing) {
    EXPECT_EQ(toString(Shade::extraDark), "extra_dark");
    EXPECT_EQ(toString(Palette::Kind::cold), "cold");
    EXPECT_EQ(toString(Order::first), "1");
    EXPECT_EQ(toString(Order::second), "2");
    EXPECT_EQ(toString(Order::third), "3");
    EXPECT_EQ(fromString<Order>(u"3"), Order::third);
    for (Shade s : {Shade::light, Shade::dark, Shade::extraDark}) EXPECT_EQ(fromString<Shade>(toString(s)), s);
    for (const char16_t* unknown : {u"", u"Dark", u"dark ", u"extraDark", u"warm"})
        EXPECT_EQ(fromString<Shade>(unknown), std::nullopt) << QString::fromUtf16(unknown).toStdString();
}

TEST(EnumText, TablesNamingACaseOrATextTwiceAreRefused) {
    enum class E { a, b };
    EXPECT_TRUE(enum_text_detail::distinct(std::to_array<EnumCase<E>>({{E::a, "a"}, {E::b, "b"}})));
    EXPECT_FALSE(enum_text_detail::distinct(std::to_array<EnumCase<E>>({{E::a, "a"}, {E::b, "a"}})));
    EXPECT_FALSE(enum_text_detail::distinct(std::to_array<EnumCase<E>>({{E::a, "a"}, {E::a, "b"}})));
    static_assert(enum_text_detail::distinct(enumText(Shade{})));
}

TEST(JsonStrict, RequiredFieldsRejectWrongTypesWithTheirPath) {
    const RecordReader r(parse(R"({"s":"x","i":1200,"f":1200.5,"big":9007199254740993,"huge":1e30,
        "b":true,"n":null,"o":{},"a":[],"num":"12"})"));
    struct Case {
        std::function<void()> read;
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        {[&] { r.required<QString>(u"i"); }, "i", "expected a string, found a number"},
        {[&] { r.required<QString>(u"missing"); }, "missing", "missing required field"},
        {[&] { r.required<QString>(u"n"); }, "n", "required field is null"},
        {[&] { r.required<qint64>(u"f"); }, "f", "expected an integer, found 1200.5"},
        {[&] { r.required<qint64>(u"num"); }, "num", "expected an integer, found a string"},
        {[&] { r.required<qint64>(u"huge"); }, "huge", "integer out of range"},
        {[&] { r.required<qint64>(u"b"); }, "b", "expected an integer, found a Boolean"},
        {[&] { r.required<double>(u"s"); }, "s", "expected a number, found a string"},
        {[] { readDouble(QJsonValue(std::numeric_limits<double>::infinity()), QStringLiteral("inf")); }, "inf",
         "number is not finite"},
        {[&] { r.required<bool>(u"i"); }, "i", "expected a Boolean, found a number"},
        {[&] { r.required<QJsonObject>(u"a"); }, "a", "expected an object, found an array"},
        {[&] { r.required<QJsonArray>(u"o"); }, "o", "expected an array, found an object"},
        {[&] { r.required<int>(u"big"); }, "big", "integer out of range"},
        {[&] { r.required<Shade>(u"s"); }, "s", "unknown value \"x\""},
    };
    for (const auto& c : cases) {
        const auto [path, reason] = failure(c.read);
        EXPECT_EQ(path, QString::fromLatin1(c.path));
        EXPECT_EQ(reason, QString::fromLatin1(c.reason)) << c.path;
    }

    EXPECT_EQ(r.required<qint64>(u"i"), 1200);
    EXPECT_EQ(r.required<double>(u"f"), 1200.5);
    EXPECT_EQ(r.required<qint64>(u"big"), 9007199254740993LL); // above 2^53, still exact
    EXPECT_TRUE(r.required<bool>(u"b"));
}

TEST(JsonStrict, OptionalFieldsAbsentOrNullAreEmptyButWrongTypesFail) {
    const RecordReader r(parse(R"({"n":null,"s":"dark","i":"7"})"));
    EXPECT_EQ(r.optional<QString>(u"missing"), std::nullopt);
    EXPECT_EQ(r.optional<QString>(u"n"), std::nullopt);
    EXPECT_FALSE(r.has(u"n"));
    EXPECT_TRUE(r.value(u"n").isNull());
    EXPECT_EQ(r.optional<Shade>(u"s"), Shade::dark);
    EXPECT_EQ(r.optional<Shade>(u"n"), std::nullopt);
    EXPECT_EQ(failure([&] { r.optional<qint64>(u"i"); }).first, "i");
    EXPECT_EQ(failure([&] { r.optional<bool>(u"s"); }).first, "s");
}

TEST(JsonStrict, OneBadListElementFailsWithTheElementPath) {
    const RecordReader ok(parse(R"({"frames":[{"frameId":"a","width":1},{"frameId":"b","width":2}]})"));
    const auto frames = ok.required<QList<Frame>>(u"frames");
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[1].frameID, "b");

    const RecordReader bad(parse(
        R"({"frames":[{"frameId":"a","width":1},{"frameId":"b","width":2},{"frameId":"c","width":3},{"frameId":4,"width":4}]})"));
    EXPECT_EQ(failure([&] { bad.required<QList<Frame>>(u"frames"); }).first, "frames.3.frameId");
    const RecordReader widths(parse(R"({"w":[1,2,2.5],"m":{"a":{"frameId":"x"}}})"));
    EXPECT_EQ(failure([&] { widths.required<QList<qint64>>(u"w"); }).first, "w.2");
    EXPECT_EQ(failure([&] { widths.required<QMap<QString, Frame>>(u"m"); }).first, "m.a.width");
    EXPECT_EQ(ok.optional<QList<QString>>(u"none"), std::nullopt);
    EXPECT_EQ(failure([] { decode<QList<Frame>>(QJsonValue(QJsonArray{1}), KeyCoding::plain); }).first, "0");
}

TEST(JsonStrict, UnsignedValuesAboveTwoToThe63ComeFromDigits) {
    EXPECT_EQ(parseUInt64(u"18446744073709551615"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(parseUInt64(u"9223372036854775808"), 9223372036854775808ULL);
    for (const char16_t* bad : {u"18446744073709551616", u"", u"-1", u"+1", u"1 ", u"0x10", u"1.0"})
        EXPECT_EQ(parseUInt64(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();

    const RecordReader r(parse(R"({"digits":"18446744073709551615","n":42,"neg":-1,"lossy":1.8446744073709552e19})"));
    EXPECT_EQ(r.required<quint64>(u"digits"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(r.required<quint64>(u"n"), 42u);
    EXPECT_EQ(failure([&] { r.required<quint64>(u"neg"); }).first, "neg");
    EXPECT_EQ(failure([&] { r.required<quint64>(u"lossy"); }).first, "lossy");
}

TEST(JsonLenient, WrongOrMissingValuesGiveTheFallback) {
    const QJsonObject o = parse(R"({"s":1,"i":2.5,"d":"x","b":"true","ok":"yes","n":3})");
    EXPECT_EQ(stringOr(o, u"s", "dflt"), "dflt");
    EXPECT_EQ(stringOr(o, u"ok"), "yes");
    EXPECT_EQ(int64Or(o, u"i", 9), 9);
    EXPECT_EQ(int64Or(o, u"n", 9), 3);
    EXPECT_EQ(doubleOr(o, u"d", 1.5), 1.5);
    EXPECT_EQ(boolOr(o, u"b", false), false);
    EXPECT_TRUE(objectOr(o, u"missing").isEmpty());
    EXPECT_EQ(optInt64Lenient(o, u"i"), std::nullopt);
}

TEST(JsonWriters, OptionalsAreLeftOutAndNonFiniteNumbersFail) {
    RecordWriter w;
    w.put(u"absent", std::optional<QString>{})
        .put(u"count", std::optional<int>{3})
        .put(u"flag", std::optional<bool>{false})
        .put(u"ratio", std::optional<double>{0.5})
        .put(u"shade", Shade::extraDark)
        .put(u"tags", QList<QString>{QStringLiteral("a")})
        .put(u"big", quint64{1} << 62);
    EXPECT_EQ(compact(w.take()),
              R"({"big":4611686018427387904,"count":3,"flag":false,"ratio":0.5,"shade":"extra_dark","tags":["a"]})");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void()> write;
        const char* path;
    };
    const Case cases[] = {
        {[&] { RecordWriter().put(u"bad", std::optional<double>{nan}); }, "bad"},
        {[&] { RecordWriter().put(u"bad", std::numeric_limits<double>::infinity()); }, "bad"},
        {[&] {
             RecordWriter().put(u"samples", QList<double>{1, 2, nan});
         },
         "samples.2"},
        {[&] {
             RecordWriter().put(u"vector", std::vector<float>{1, std::numeric_limits<float>::quiet_NaN()});
         },
         "vector.1"},
        {[&] { RecordWriter().put(u"huge", quint64{1} << 63); }, "huge"},
    };
    for (const auto& c : cases) {
        try {
            c.write();
            ADD_FAILURE() << c.path;
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.path(), QString::fromLatin1(c.path));
        }
    }
}

TEST(JsonPaths, PathsGrowOneWayAndNestedErrorsCarryTheOuterPath) {
    EXPECT_EQ(childPath(QString(), u"a"), "a");
    EXPECT_EQ(childPath(QStringLiteral("a"), u""), "a");
    EXPECT_EQ(childPath(QStringLiteral("a"), 3), "a.3");
    EXPECT_EQ(
        failure([] { prefixed(QStringLiteral("outer"), [] { return readInt64(QJsonValue(), QString()); }); }).first,
        "outer");
    const RecordReader r(parse(R"({"frame":{"frameId":"x"}})"));
    EXPECT_EQ(failure([&] { r.required<Frame>(u"frame"); }).first, "frame.width");
    EXPECT_FALSE(r.optional<Frame>(u"none").has_value());
}

TEST(RecordCoding, BackendCodingConvertsKeysBothWaysAndPlainKeepsThem) {
    const Frame frame{QStringLiteral("f1"), 640, Shade::dark};
    EXPECT_EQ(compact(frame.toJson(KeyCoding::backend)), R"({"frame_id":"f1","shade":"dark","width":640})");
    EXPECT_EQ(compact(frame.toJson(KeyCoding::plain)), R"({"frameId":"f1","shade":"dark","width":640})");

    EXPECT_EQ(Frame::fromJson(parse(R"({"frame_id":"a","width":1})"), KeyCoding::backend).frameID, "a");
    EXPECT_EQ(Frame::fromJson(parse(R"({"frameId":"a","width":1})"), KeyCoding::backend).frameID, "a");
    EXPECT_EQ(Frame::fromJson(parse(R"({"frameId":"a","width":1})"), KeyCoding::plain).frameID, "a");
    // Plain coding never converts, and error paths name the key as the peer writes it.
    EXPECT_EQ(failure([] { Frame::fromJson(parse(R"({"frame_id":"a","width":1})"), KeyCoding::plain); }).first,
              "frameId");
    EXPECT_EQ(failure([] { Frame::fromJson(parse(R"({"width":1})"), KeyCoding::backend); }).first, "frame_id");
    const QJsonObject nested = parse(R"({"frames":[{"frame_id":"a","width":"w"}]})");
    EXPECT_EQ(failure([&] { RecordReader(nested, KeyCoding::backend).required<QList<Frame>>(u"frames"); }).first,
              "frames.0.width");
}

namespace {

// A record nesting records in a list and a map, written in an order QJsonObject would not keep.
struct Album {
    QString title;
    QList<Frame> frames;
    QMap<QString, Frame> covers;
    std::optional<Frame> back;
    QString artist;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const {
        RecordWriter w(coding);
        w.put(u"title", title).put(u"frames", frames).put(u"covers", covers).put(u"back", back).put(u"artist", artist);
        QJsonObject o = w.take();
        o.insert(QStringLiteral("kept"), QJsonObject{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}});
        return o;
    }
};

TEST(RecordCoding, OrderedTextKeepsTheOrderEachRecordPutsItsKeysIn) {
    const Frame frame{QStringLiteral("f"), 3, Shade::dark};
    const Album album{QStringLiteral("t"),
                      {frame, Frame{QStringLiteral("g"), 4, std::nullopt}},
                      {{QStringLiteral("b"), frame}, {QStringLiteral("a"), frame}},
                      frame,
                      QStringLiteral("x")};
    const QByteArray f = R"({"frameId":"f","width":3,"shade":"dark"})";
    EXPECT_EQ(orderedRecordJson(album), R"({"title":"t","frames":[)" + f +
                                            R"(,{"frameId":"g","width":4}],"covers":{"a":)" + f + R"(,"b":)" + f +
                                            R"(},"back":)" + f + R"(,"artist":"x","kept":{"a":2,"z":1}})");
    // The same object as QJsonObject's, key order apart; backend keys come out converted.
    EXPECT_EQ(QJsonDocument::fromJson(orderedRecordJson(album)).object(), album.toJson());
    EXPECT_EQ(orderedRecordJson(frame, KeyCoding::backend), R"({"frame_id":"f","width":3,"shade":"dark"})");
    // Outside orderedRecordJson() nothing is kept aside.
    EXPECT_EQ(json::keyOrderSlot, nullptr);
}

} // namespace
