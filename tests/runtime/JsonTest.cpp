#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::json;

namespace {

enum class Shade { Light, Dark };

QJsonObject parse(const char* text) {
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(QByteArray(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object();
}

struct Frame {
    QString id;
    qint64 width = 0;
    static Frame fromJson(const QJsonObject& o) {
        ObjectReader r(o);
        return {r.string(u"id"), r.int64(u"width")};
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

template <>
std::optional<Shade> ostrel::fromString<Shade>(QStringView text) {
    if (text == u"light") return Shade::Light;
    if (text == u"dark") return Shade::Dark;
    return std::nullopt;
}

TEST(JsonStrict, RequiredFieldsRejectWrongTypesWithTheirPath) {
    const ObjectReader r(parse(R"({"s":"x","i":1200,"f":1200.5,"big":9007199254740993,"huge":1e30,
        "b":true,"n":null,"o":{},"a":[],"num":"12"})"),
                         QStringLiteral("root"));
    struct Case {
        std::function<void()> read;
        const char* path;
    };
    const Case cases[] = {
        {[&] { r.string(u"i"); }, "root.i"},
        {[&] { r.string(u"missing"); }, "root.missing"},
        {[&] { r.string(u"n"); }, "root.n"},
        {[&] { r.int64(u"f"); }, "root.f"},
        {[&] { r.int64(u"num"); }, "root.num"},
        {[&] { r.int64(u"huge"); }, "root.huge"},
        {[&] { r.int64(u"b"); }, "root.b"},
        {[&] { r.number(u"s"); }, "root.s"},
        {[] { readDouble(QJsonValue(std::numeric_limits<double>::infinity()), QStringLiteral("root.inf")); }, "root.inf"},
        {[&] { r.boolean(u"i"); }, "root.i"},
        {[&] { r.object(u"a"); }, "root.a"},
        {[&] { r.array(u"o"); }, "root.o"},
        {[&] { r.integer(u"big"); }, "root.big"},
        {[&] { r.enumeration<Shade>(u"s"); }, "root.s"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.read).first, QString::fromLatin1(c.path));

    EXPECT_EQ(r.int64(u"i"), 1200);
    EXPECT_EQ(r.number(u"f"), 1200.5);
    EXPECT_EQ(r.int64(u"big"), 9007199254740993LL); // above 2^53, still exact
    EXPECT_TRUE(r.boolean(u"b"));
}

TEST(JsonStrict, OptionalFieldsAbsentOrNullAreEmptyButWrongTypesFail) {
    const ObjectReader r(parse(R"({"n":null,"s":"dark","i":"7"})"));
    EXPECT_EQ(r.optString(u"missing"), std::nullopt);
    EXPECT_EQ(r.optString(u"n"), std::nullopt);
    EXPECT_EQ(r.optEnumeration<Shade>(u"s"), Shade::Dark);
    EXPECT_EQ(r.optEnumeration<Shade>(u"n"), std::nullopt);
    EXPECT_EQ(failure([&] { r.optInt64(u"i"); }).first, "i");
    EXPECT_EQ(failure([&] { r.optBoolean(u"s"); }).first, "s");
}

TEST(JsonStrict, OneBadListElementFailsWithTheElementPath) {
    const ObjectReader ok(parse(R"({"frames":[{"id":"a","width":1},{"id":"b","width":2}]})"));
    const auto frames = ok.list(u"frames", recordElement<Frame>);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[1].id, "b");

    const ObjectReader bad(
        parse(R"({"frames":[{"id":"a","width":1},{"id":"b","width":2},{"id":"c","width":3},{"id":4,"width":4}]})"));
    EXPECT_EQ(failure([&] { bad.list(u"frames", recordElement<Frame>); }).first, "frames.3.id");
    const ObjectReader widths(parse(R"({"w":[1,2,2.5]})"));
    EXPECT_EQ(failure([&] { widths.list(u"w", int64Element); }).first, "w.2");
    EXPECT_EQ(ok.optList(u"none", stringElement), std::nullopt);
}

TEST(JsonStrict, UnsignedValuesAboveTwoToThe63ComeFromDigits) {
    EXPECT_EQ(parseUInt64(u"18446744073709551615"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(parseUInt64(u"9223372036854775808"), 9223372036854775808ULL);
    for (const char16_t* bad : {u"18446744073709551616", u"", u"-1", u"+1", u"1 ", u"0x10", u"1.0"})
        EXPECT_EQ(parseUInt64(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();

    const ObjectReader r(parse(R"({"digits":"18446744073709551615","n":42,"neg":-1,"lossy":1.8446744073709552e19})"));
    EXPECT_EQ(r.uint64(u"digits"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(r.uint64(u"n"), 42u);
    EXPECT_EQ(failure([&] { r.uint64(u"neg"); }).first, "neg");
    EXPECT_EQ(failure([&] { r.uint64(u"lossy"); }).first, "lossy");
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
    QJsonObject o;
    putOptional(o, QStringLiteral("absent"), std::optional<QString>{});
    putOptional(o, QStringLiteral("count"), std::optional<int>{3});
    putOptional(o, QStringLiteral("flag"), std::optional<bool>{false});
    putOptional(o, QStringLiteral("ratio"), std::optional<double>{0.5});
    EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact), R"({"count":3,"flag":false,"ratio":0.5})");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(putOptional(o, QStringLiteral("bad"), std::optional<double>{nan}), EncodingError);
    EXPECT_THROW(put(o, QStringLiteral("bad"), std::numeric_limits<double>::infinity()), EncodingError);
    try {
        arrayOf(QList<double>{1, 2, nan}, QStringLiteral("samples"));
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_EQ(e.path(), "samples.2");
    }
    EXPECT_FALSE(o.contains(QStringLiteral("bad")));
    EXPECT_THROW(unsignedNumber(1ULL << 63), EncodingError);
}

TEST(JsonPaths, NestedRecordErrorsCarryTheOuterPath) {
    EXPECT_EQ(childPath(QString(), u"a"), "a");
    EXPECT_EQ(childPath(QStringLiteral("a"), 3), "a.3");
    const ObjectReader r(parse(R"({"frame":{"id":"x"}})"));
    EXPECT_EQ(failure([&] { r.record<Frame>(u"frame"); }).first, "frame.width");
    EXPECT_EQ(r.optRecord<Frame>(u"none").has_value(), false);
}
