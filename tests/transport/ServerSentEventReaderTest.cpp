// The event-stream reader: line splitting over arbitrary pieces, and the rules of a line.

#include "transport/ServerSentEventReader.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <ostream>

using namespace ostrel;
using Event = ServerSentEventReader::Event;

namespace ostrel {
inline void PrintTo(const ServerSentEventReader::Event& e, std::ostream* os) {
    *os << '{' << e.name.toStdString() << ": " << e.data.toStdString() << '}';
}
} // namespace ostrel

namespace {

QList<Event> readScript(const QStringList& lines) {
    ServerSentEventReader reader;
    QList<Event> events;
    for (const QString& line : lines)
        if (auto e = reader.readLine(line)) events.append(*e);
    return events;
}

struct LineScript {
    const char* name;
    QStringList lines;
    QList<Event> events;
};

TEST(ServerSentEventReaderTest, LineRules) {
    const QList<LineScript> scripts = {
        {"event then data", {"event: token", R"(data: {"text":"a"})"}, {{"token", R"({"text":"a"})"}}},
        {"several data lines are several events of one name, never joined",
         {"event: token", "data: a", "data: b"},
         {{"token", "a"}, {"token", "b"}}},
        {"data before any event line is ignored", {"data: x", "event: chunk", "data: y"}, {{"chunk", "y"}}},
        {"an empty line clears the name", {"event: token", "", "data: x"}, {}},
        {"the name stays across other lines",
         {"event: token", ": comment", "id: 7", "retry: 10", "data: x"},
         {{"token", "x"}}},
        {"no blank after the colon is not a field", {"event:token", "data: x", "event: chunk", "data:y"}, {}},
        {"the name is taken unchanged, trailing blank included", {"event: token ", "data: x"}, {{"token ", "x"}}},
        {"the data is taken unchanged", {"event: e", "data:  spaced  ", "data: "}, {{"e", " spaced  "}, {"e", ""}}},
        {"letter case is kept", {"event: Token", "data: x"}, {{"Token", "x"}}},
        {"a later event line replaces the name", {"event: a", "event: b", "data: x"}, {{"b", "x"}}},
        {"event: with nothing after the blank clears the name", {"event: a", "event: ", "data: x"}, {}},
    };
    for (const LineScript& s : scripts) EXPECT_EQ(readScript(s.lines), s.events) << s.name;
}

// Feeds `pieces` and returns every line, the rest at the end included.
QStringList split(const QList<QByteArray>& pieces, qsizetype cap = ServerSentEventReader::kMaxLineBytes,
                  qsizetype* dropped = nullptr) {
    ServerSentEventReader reader(cap);
    QStringList lines;
    for (const QByteArray& piece : pieces) lines += reader.feed(piece);
    lines += reader.finish();
    if (dropped) *dropped = reader.droppedLines();
    return lines;
}

TEST(ServerSentEventReaderTest, SplitsLinesAtEveryTerminatorAcrossPieces) {
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        QStringList lines;
    };
    const QList<Case> cases = {
        {"CRLF with empty lines", {"event: a\r\ndata: 1\r\n\r\n"}, {"event: a", "data: 1", ""}},
        {"LF and lone CR", {"a\nb\rc\r\n"}, {"a", "b", "c"}},
        {"CRLF split across pieces is one line end", {"a\r", "\nb\r", "\r\n"}, {"a", "b", ""}},
        {"a line split across pieces", {"da", "ta: x", "yz\n"}, {"data: xyz"}},
        {"two CRs are two line ends", {"a\r\rb"}, {"a", "", "b"}},
        {"the unterminated rest is the last line", {"a\nb"}, {"a", "b"}},
        {"a body that ends with a line end has no extra line", {"a\n"}, {"a"}},
        {"empty pieces change nothing", {"a\r", "", "\n", ""}, {"a"}},
        {"a character split across pieces stays whole",
         {"data: \xC3", "\xA9\n"},
         {QString::fromUtf8("data: \xC3\xA9")}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.pieces), c.lines) << c.name;
}

TEST(ServerSentEventReaderTest, DropsOverlongLinesWholeAndGoesOn) {
    qsizetype dropped = 0;
    // Over the cap in one piece, and over it only after several pieces.
    EXPECT_EQ(split({"0123456789\nok\n", "01234", "56789", "\r\nend"}, 8, &dropped), QStringList({"ok", "end"}));
    EXPECT_EQ(dropped, 2);
    // A dropped line is not an empty line: the event name survives it.
    ServerSentEventReader reader(8);
    QList<Event> events;
    for (const QString& line : reader.feed("event: e\ndata: far too long\ndata: 1\n"))
        if (auto e = reader.readLine(line)) events.append(*e);
    EXPECT_EQ(events, QList<Event>({{"e", "1"}}));
}

TEST(ServerSentEventReaderTest, PayloadForms) {
    EXPECT_TRUE(ServerSentEventReader::jsonObject(R"({"a":1})"));
    EXPECT_FALSE(ServerSentEventReader::jsonObject(R"([1])"));
    EXPECT_FALSE(ServerSentEventReader::jsonObject(R"("text")"));
    EXPECT_FALSE(ServerSentEventReader::jsonObject(R"({"a":)"));
    EXPECT_FALSE(ServerSentEventReader::jsonObject(""));

    const auto texts = ServerSentEventReader::objectOfTexts(R"({"text":"hi","extra":"x"})");
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->value("text"), "hi");
    // One value that is not a string spoils the whole payload.
    EXPECT_FALSE(ServerSentEventReader::objectOfTexts(R"({"text":"hi","n":1})"));
    EXPECT_FALSE(ServerSentEventReader::objectOfTexts(R"({"text":null})"));
    EXPECT_TRUE(ServerSentEventReader::objectOfTexts(R"({})"));
}

} // namespace
