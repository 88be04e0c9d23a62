#include "gaze/GazeLineBuffer.h"
#include "gaze/SidecarMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SidecarMessage, DecodesStrictlyPerKey) {
    const struct {
        const char* line;
        bool decodes;
    } cases[] = {
        {R"({"type":"gaze","x":0.25,"y":1,"status":"tracking","accuracy_px":30,"t":12.5,"seq":4})", true},
        {R"({"type":"gaze","x":null,"y":0.5})", true},         // null leaves the field absent
        {R"({"type":"pong","extra":{"nested":[1,2]}})", true}, // unknown keys are ignored
        {R"({"type":"whatever"})", true},
        {"", false},
        {"not json", false},
        {R"([{"type":"pong"}])", false},
        {R"({"x":0.5})", false},
        {R"({"type":null})", false},
        {R"({"type":3})", false},
        {R"({"type":"gaze","x":"0.5","y":0.5})", false},
        {R"({"type":"gaze","seq":-1})", false},
        {R"({"type":"gaze","seq":1.5})", false},
        {R"({"type":"gaze","seq":"4"})", false},
        {R"({"type":"gaze","seq":18446744073709551616})", false},
        {R"({"type":"hello_ack","protocol_version":0.1})", false},
        {R"({"type":"status","state":true})", false},
        {R"({"type":"pong"} trailing)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SidecarMessage::decode(QByteArray(c.line)).has_value(), c.decodes) << c.line;

    const auto gaze = SidecarMessage::decode(QByteArray(cases[0].line));
    EXPECT_EQ(gaze->type, "gaze");
    EXPECT_EQ(gaze->x, 0.25);
    EXPECT_EQ(gaze->y, 1.0);
    EXPECT_EQ(gaze->accuracy_px, 30.0);
    EXPECT_EQ(gaze->t, 12.5);
    EXPECT_EQ(gaze->seq, 4u);
    EXPECT_FALSE(SidecarMessage::decode(QByteArray(cases[1].line))->x);

    // Sequence numbers keep every digit up to the largest unsigned 64-bit value.
    EXPECT_EQ(SidecarMessage::decode(R"({"type":"gaze","seq":9007199254740993})")->seq, 9007199254740993u);
    EXPECT_EQ(SidecarMessage::decode(R"({"type":"gaze","seq":18446744073709551615})")->seq, 18446744073709551615u);

    const auto ack = SidecarMessage::decode(
        R"({"type":"hello_ack","protocol_version":"0.1","sidecarVersion":"a","sidecar_version":"b","app_version":"c","model_id":"m","model_version":"v","landmark_source":"l","status":"ok"})");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->protocol_version, "0.1");
    EXPECT_EQ(ack->sidecarVersion, "a");
    EXPECT_EQ(ack->sidecar_version, "b");
    EXPECT_EQ(ack->app_version, "c");
    EXPECT_EQ(ack->landmark_source, "l");
}

TEST(SidecarMessage, OutgoingLinesAreCompactJson) {
    const auto object = [](const QString& line) { return QJsonDocument::fromJson(line.toUtf8()).object(); };
    EXPECT_FALSE(sidecar::helloLine().contains(QLatin1Char(' ')));
    EXPECT_EQ(object(sidecar::helloLine()),
              (QJsonObject{{"type", "hello"}, {"client", "ostrel-mac"}, {"version", "0.1"}}));
    EXPECT_EQ(object(sidecar::startStreamingLine()), (QJsonObject{{"type", "command"}, {"name", "start_streaming"}}));
    EXPECT_EQ(object(sidecar::stopStreamingLine()), (QJsonObject{{"type", "command"}, {"name", "stop_streaming"}}));
    EXPECT_EQ(object(sidecar::pingLine(1700000000.25)), (QJsonObject{{"type", "ping"}, {"t", 1700000000.25}}));
    EXPECT_FALSE(sidecar::serialize({{"t", qQNaN()}}));
}

TEST(GazeLineBuffer, CutsAtBareLineFeedsAndKeepsSplitCharactersWhole) {
    const QByteArray umlaut = QStringLiteral("ü").toUtf8(); // two bytes
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        QList<QByteArray> lines;
        qsizetype left;
    } cases[] = {
        {"two lines in one chunk", {"a\nb\n"}, {"a", "b"}, 0},
        {"a line over two chunks", {"ab", "c\nd"}, {"abc"}, 1},
        {"an empty line", {"\n"}, {""}, 0},
        {"a character split across reads", {"x" + umlaut.left(1), umlaut.mid(1) + "\n"}, {"x" + umlaut}, 0},
        {"CR LF does not end a line", {"a\r\nb"}, {}, 4},
        {"CR LF across reads either", {"a\r", "\nb\n"}, {"a\r\nb"}, 0},
        {"a bare line feed after CR LF does", {"a\r\n\n"}, {"a\r\n"}, 0},
    };
    for (const auto& c : cases) {
        GazeLineBuffer buffer;
        QList<QByteArray> lines;
        for (const QByteArray& chunk : c.chunks) EXPECT_TRUE(buffer.feed(chunk, lines)) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.buffered(), c.left) << c.name;
    }
    EXPECT_EQ(QString::fromUtf8(cases[3].lines.first()), QStringLiteral("xü"));
}

TEST(GazeLineBuffer, DropsALineThatPassesTheCap) {
    GazeLineBuffer buffer(16);
    QList<QByteArray> lines;
    EXPECT_TRUE(buffer.feed("done\n0123456789", lines));
    EXPECT_FALSE(buffer.feed("0123456789", lines));
    EXPECT_EQ(lines, QList<QByteArray>{"done"});
    EXPECT_EQ(buffer.buffered(), 0);
    EXPECT_TRUE(buffer.feed("next\n", lines));
    EXPECT_EQ(lines.last(), "next");
}

} // namespace
} // namespace ostrel
