// The agent's stream-json output: lines split on bytes, the session once per id, each piece of
// answer text once, the result last; and the control-channel lines.

#include "quickanswer/AgentStreamJSONParser.h"

#include "runtime/Error.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;
using Event = AgentEvent;

namespace {

QList<Event> feed(AgentStreamJSONParser& parser, const QList<QByteArray>& lines) {
    QList<Event> out;
    for (const QByteArray& line : lines) out.append(parser.consume(line + '\n'));
    return out;
}

const QByteArray start = R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"M"}}})";
QByteArray textDelta(const char* text) {
    return QByteArray(
               R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")") +
           text + R"("}}})";
}
QByteArray assistant(const char* id, const char* text) {
    return QByteArray(R"({"type":"assistant","message":{"id":")") + id + R"(","content":[{"type":"text","text":")" +
           text + R"("},{"type":"tool_use"}]}})";
}
QByteArray result(const char* text) {
    return QByteArray(R"({"type":"result","session_id":"S","result":")") + text +
           R"(","duration_ms":1200,"total_cost_usd":0.25})";
}

TEST(AgentStreamJSONParser, LinesAreSplitOnBytesAndBadLinesAreCounted) {
    AgentStreamJSONParser parser;
    const QList<Event> events =
        parser.consume(R"({"type":"system","session_id":"A"})"
                       "\r\n \t\r\nplain words\n{\"type\":\"stream_event\",\"session_id\":\"A\"}\n{\"type\":\"sys");
    EXPECT_EQ(events, QList<Event>{Event::sessionStarted("A")});
    EXPECT_EQ(parser.skippedLineCount, 1) << "a blank line is not counted, plain words are";
    EXPECT_EQ(parser.pending, R"({"type":"sys)");
    EXPECT_EQ(parser.consume(R"(tem","session_id":"B"})"
                             "\n"),
              QList<Event>{Event::sessionStarted("B")});

    // A line over the cap is dropped as it comes; the next line is read.
    AgentStreamJSONParser big;
    big.consume(QByteArray(AgentStreamJSONParser::maximumLineBytes + 1, 'x'));
    EXPECT_TRUE(big.pending.isEmpty());
    EXPECT_EQ(big.consume("rest of it\n{\"type\":\"system\",\"session_id\":\"C\"}\n"),
              QList<Event>{Event::sessionStarted("C")});
    EXPECT_EQ(big.skippedLineCount, 1);

    for (const char* undecodable :
         {R"({"type":"result","duration_ms":1.5})", R"({"type":"result","is_error":1})",
          R"({"type":"assistant","message":{"content":"text"}})", R"({"subtype":"x"})", R"([1,2])"}) {
        AgentStreamJSONParser p;
        EXPECT_TRUE(feed(p, {undecodable}).isEmpty()) << undecodable;
        EXPECT_EQ(p.skippedLineCount, 1) << undecodable;
        EXPECT_FALSE(p.reachedTerminal) << undecodable;
    }
}

TEST(AgentStreamJSONParser, EachPieceOfAnswerTextIsHandedOutOnce) {
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        QList<Event> events;
    };
    const Event done = Event::done({"Hello", "S", 1200, 0.25});
    const QList<Case> cases{
        {"partial deltas, then the whole message and the result",
         {start, textDelta("Hel"), textDelta("lo"), assistant("M", "Hello"), result("Hello")},
         {Event::delta("Hel"), Event::delta("lo"), Event::sessionStarted("S"), done}},
        {"a whole message alone, repeated",
         {assistant("M", "Hello"), assistant("M", "Hello"), result("Hello")},
         {Event::delta("Hello"), Event::sessionStarted("S"), done}},
        {"a late delta after the whole message",
         {start, assistant("M", "Hello"), textDelta("late"), result("")},
         {Event::delta("Hello"), Event::sessionStarted("S"), done}},
        {"another message while one streams",
         {start, textDelta("He"), assistant("N", "[N]"), textDelta("llo"), assistant("M", "Hello")},
         {Event::delta("He"), Event::delta("[N]"), Event::delta("llo")}},
        {"only a result",
         {result("Answer")},
         {Event::sessionStarted("S"), Event::delta("Answer"), Event::done({"Answer", "S", 1200, 0.25})}},
        {"the streamed text wins over a different result",
         {textDelta("Answer."), result("Answer")},
         {Event::delta("Answer."), Event::sessionStarted("S"), Event::done({"Answer.", "S", 1200, 0.25})}},
        {"thinking, tool input, empty text and block edges give nothing",
         {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","text":"hm"}}})",
          R"({"type":"stream_event","event":{"type":"content_block_start"}})", textDelta(""),
          R"({"type":"stream_event","event":{"type":"content_block_stop"}})"},
         {}},
        {"nothing after the result",
         {result("Hello"), textDelta("more"), assistant("Z", "more")},
         {Event::sessionStarted("S"), Event::delta("Hello"), done}},
    };
    for (const Case& c : cases) {
        AgentStreamJSONParser parser;
        EXPECT_EQ(feed(parser, c.lines), c.events) << c.name;
        EXPECT_EQ(parser.skippedLineCount, 0) << c.name;
    }
}

TEST(AgentStreamJSONParser, AnErrorResultThrowsAndEndsTheRun) {
    AgentStreamJSONParser parser;
    try {
        parser.consume(R"({"type":"result","is_error":true,"subtype":"error_max_budget_usd","session_id":"S"})"
                       "\nignored\n");
        FAIL() << "no failure";
    } catch (const ParserFailure& failure) {
        EXPECT_EQ(failure.subtype(), "error_max_budget_usd");
    }
    EXPECT_TRUE(parser.reachedTerminal);
    EXPECT_TRUE(parser.emittedSessionIDs.contains("S"));
    EXPECT_EQ(parser.pending, "ignored\n") << "the lines after the failing one wait";
    EXPECT_TRUE(parser.consume("").isEmpty());
}

TEST(AgentStreamJSONParser, ASignedOutAgentsOwnErrorIsNoAnswerAndFailsAsASignIn) {
    // What the real program writes when no one is signed in: its error as an assistant message,
    // then a result whose subtype still says "success".
    const QByteArray synthetic =
        R"({"type":"assistant","session_id":"S","error":"authentication_failed","is_api_error_message":true,)"
        R"("api_error":"no_credential","message":{"id":"X","model":"<synthetic>","role":"assistant",)"
        R"("content":[{"type":"text","text":"Not logged in · Please run /login"}]}})";
    const QByteArray signedOut = R"({"type":"result","subtype":"success","is_error":true,"api_error":"no_credential",)"
                                 R"("result":"Not logged in · Please run /login","session_id":"S"})";
    AgentStreamJSONParser parser;
    const QList<Event> events = feed(parser, {synthetic});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, Event::Kind::sessionStarted);
    EXPECT_EQ(parser.agentError, "authentication_failed");
    try {
        feed(parser, {signedOut});
        FAIL() << "no failure";
    } catch (const ParserFailure& failure) {
        EXPECT_TRUE(failure.isAuthenticationFailure());
        EXPECT_EQ(failure.apiError(), "no_credential");
        EXPECT_EQ(failure.subtype(), "success");
    }
    EXPECT_TRUE(parser.emittedText.isEmpty());

    // The result alone says it too; an ordinary error result is no sign-in failure.
    AgentStreamJSONParser alone;
    try {
        feed(alone, {signedOut});
        FAIL() << "no failure";
    } catch (const ParserFailure& failure) {
        EXPECT_TRUE(failure.isAuthenticationFailure());
    }
    AgentStreamJSONParser budget;
    try {
        feed(budget, {R"({"type":"result","is_error":true,"subtype":"error_max_budget_usd"})"});
        FAIL() << "no failure";
    } catch (const ParserFailure& failure) {
        EXPECT_FALSE(failure.isAuthenticationFailure());
    }
}

TEST(AgentStreamJSONParser, ControlLinesAreRecognised) {
    using Kind = AgentControlMessage::Kind;
    const auto parse = [](const char* line) { return AgentControlMessage::parse(QByteArray(line)); };

    const std::optional<AgentControlMessage> request =
        parse(R"({"type":"control_request","request_id":7,"request":{"subtype":"can_use_tool","tool":"Bash"}})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, Kind::request);
    EXPECT_EQ(request->requestID, "7");
    EXPECT_EQ(request->subtype, "can_use_tool");
    EXPECT_EQ(request->payload.value("tool").toString(), "Bash");

    const std::optional<AgentControlMessage> failed =
        parse(R"({"type":"control_response","response":{"subtype":"error","request_id":"r1"}})");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "control request failed");
    EXPECT_EQ(parse(R"({"type":"control_response","response":{"request_id":"r1","error":{"message":"no"}}})")->error,
              "no");
    const std::optional<AgentControlMessage> success =
        parse(R"({"type":"control_response","response":{"request_id":"r2","response":{"ok":true}}})");
    EXPECT_EQ(success->subtype, "success");
    EXPECT_TRUE(success->payload.value("ok").toBool());
    EXPECT_EQ(parse(R"({"type":"control_cancel_request","request_id":"r3"})")->kind, Kind::cancelRequest);

    for (const char* nothing :
         {R"({"type":"control_request","request_id":7,"request":{"subtype":""}})",
          R"({"type":"control_request","request_id":7})",
          R"({"type":"control_request","request_id":"","request":{"subtype":"x"}})",
          R"({"type":"control_cancel_request"})", R"({"type":"stream_event"})", "not json", R"({"type":3})"})
        EXPECT_FALSE(parse(nothing)) << nothing;
}

TEST(AgentStreamJSONParser, EventsKeepTheirJSONForm) {
    const QuickAnswerApprovalRequest approval{"a1", QuickAnswerApprovalKind::permissions, QStringLiteral("why"), {}};
    const QList<Event> events{
        Event::sessionStarted("S"),
        Event::delta("text"),
        Event::providerProgress(QuickAnswerProgressEvent::thinkingDelta("hm")),
        Event::providerApproval(approval),
        Event::done({"all", "S", 1200, 0.5}),
        Event::done({"bare", {}, {}, {}}),
    };
    for (const Event& event : events) EXPECT_EQ(Event::fromJson(event.toJson()), event);
    EXPECT_EQ(QJsonDocument(Event::delta("x").toJson()).toJson(QJsonDocument::Compact), R"({"delta":{"_0":"x"}})");
    EXPECT_EQ(QJsonDocument(Event::done({"bare", {}, {}, {}}).toJson()).toJson(QJsonDocument::Compact),
              R"({"done":{"_0":{"text":"bare"}}})");

    for (const char* bad : {R"({})", R"({"delta":{"_0":"x"},"done":{"_0":{"text":""}}})",
                            R"({"done":{"_0":{"sessionID":"S"}}})", R"({"delta":{"_0":3}})"}) {
        const QJsonObject object = QJsonDocument::fromJson(bad).object();
        EXPECT_THROW(Event::fromJson(object), DecodingError) << bad;
    }
    try {
        Event::fromJson(QJsonDocument::fromJson(R"({"other":1})").object());
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_TRUE(e.description().contains("Invalid number of keys found, expected one.")) << e.what();
    }
}

} // namespace
