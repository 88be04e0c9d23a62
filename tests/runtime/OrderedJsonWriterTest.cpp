#include "runtime/json/OrderedJsonWriter.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

using namespace ostrel;

TEST(OrderedJsonWriter, KeepsCallerOrderAndWritesCompactNestedValues) {
    OrderedJsonWriter w;
    w.beginObject()
        .key("z")
        .value(1)
        .key("a")
        .beginArray()
        .value(true)
        .null()
        .value("x")
        .beginObject()
        .endObject()
        .endArray()
        .key("m")
        .value(QJsonObject{{"b", 2}, {"a", 1.5}})
        .endObject();
    EXPECT_EQ(w.take(), R"({"z":1,"a":[true,null,"x",{}],"m":{"a":1.5,"b":2}})");
}

TEST(OrderedJsonWriter, EscapesControlsQuotesAndOptionallySlashesAndNonAscii) {
    const QString text = QStringLiteral("a\"b\\c/d\n\t\x01\x1f") + QString::fromUtf8("é中😀");
    EXPECT_EQ(OrderedJsonWriter::quote(text), QByteArray("\"a\\\"b\\\\c/d\\n\\t\\u0001\\u001f") + "é中😀\"");
    EXPECT_EQ(OrderedJsonWriter::quote(text, {.escapeSlash = true}),
              QByteArray("\"a\\\"b\\\\c\\/d\\n\\t\\u0001\\u001f") + "é中😀\"");
    EXPECT_EQ(OrderedJsonWriter::quote(QString::fromUtf8("é😀"), {.asciiOnly = true}), R"("\u00e9\ud83d\ude00")");
    // A lone surrogate cannot be UTF-8; it is escaped so the output stays valid.
    EXPECT_EQ(OrderedJsonWriter::quote(QString(QChar(0xD800))), R"("\ud800")");

    // Whatever it writes, Qt reads back to the same text.
    const auto doc = QJsonDocument::fromJson("[" + OrderedJsonWriter::quote(text, {.escapeSlash = true}) + "]");
    EXPECT_EQ(doc.array().at(0).toString(), text);
}

TEST(OrderedJsonWriter, NumbersAreShortestRoundTripAndLocaleFree) {
    // A decimal-comma locale must not leak into the output.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {3.0, "3"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0, "0"},
        {5e-324, "5e-324"},
        {1234567.125, "1234567.125"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(OrderedJsonWriter::formatDouble(d), text);

    OrderedJsonWriter w;
    w.beginArray()
        .value(qint64(-9223372036854775807LL - 1))
        .value(std::numeric_limits<quint64>::max())
        .value(QJsonValue(qint64(9007199254740993LL)))
        .endArray();
    EXPECT_EQ(w.take(), "[-9223372036854775808,18446744073709551615,9007199254740993]");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(OrderedJsonWriter, RejectsNonFiniteNumbersAndMisuse) {
    OrderedJsonWriter w;
    w.beginObject().key("a");
    EXPECT_THROW(w.value(std::numeric_limits<double>::quiet_NaN()), EncodingError);
    EXPECT_THROW(w.value(QJsonValue(std::numeric_limits<double>::infinity())), EncodingError);
    EXPECT_THROW(w.endObject(), std::logic_error); // key without a value
    w.value(1).endObject();
    EXPECT_EQ(w.data(), R"({"a":1})");
    EXPECT_THROW(w.value(2), std::logic_error); // second top-level value

    OrderedJsonWriter open;
    open.beginArray();
    EXPECT_THROW(open.take(), std::logic_error);
    EXPECT_THROW(open.key("k"), std::logic_error);
}
