// The three agents' wire messages, as recorded lines, turned into progress events.

#include "providers/ProviderProgressDecoders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ostrel;
using E = QuickAnswerProgressEvent;
using Phase = QuickAnswerProgressPhase;
using Kind = QuickAnswerToolKind;
using Status = QuickAnswerToolStatus;

namespace {

QJsonObject line(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

} // namespace

TEST(ProgressDecoders, CodexNotifications) {
    struct Step {
        const char* method;
        const char* params;
        QList<E> events;
    };
    const QList<Step> steps = {
        {"item/reasoning/summaryTextDelta", R"({"itemId":"r1","delta":"T"})", {E::thinkingDelta("T")}},
        {"item/completed", R"({"item":{"type":"reasoning","id":"r1","summary":["T"]}})", {E::phase(Phase::processing)}},
        {"item/completed",
         R"({"item":{"type":"reasoning","id":"r2","summary":["A","B"]}})",
         {E::thinkingDelta("A\n\nB"), E::phase(Phase::processing)}},
        {"item/completed",
         R"({"item":{"type":"reasoning","id":"r2","summary":["A","B"]}})",
         {E::phase(Phase::processing)}},
        {"item/completed",
         R"({"item":{"type":"reasoning","id":"r3","summary":"not a list"}})",
         {E::phase(Phase::processing)}},
        {"item/reasoning/summaryTextDelta", R"({"itemId":"r4","delta":""})", {}},
        {"item/reasoning/summaryPartAdded", R"({"summaryIndex":0})", {}},
        {"item/reasoning/summaryPartAdded", R"({"summaryIndex":2})", {E::thinkingDelta("\n\n")}},
        {"item/reasoning/summaryPartAdded", R"({"summaryIndex":1.5})", {}},
        {"item/reasoning/summaryPartAdded", R"({"summaryIndex":1e300})", {}},
        {"item/reasoning/textDelta", R"({"delta":"raw"})", {E::phase(Phase::thinking)}},
        {"item/commandExecution/outputDelta", "{}", {E::heartbeat()}},
        {"item/started", R"({"item":{"type":"reasoning","id":"r5"}})", {E::phase(Phase::thinking)}},
        {"item/started", R"({"item":{"type":"agentMessage","id":"m1"}})", {E::phase(Phase::writing)}},
        {"item/completed", R"({"item":{"type":"agentMessage","id":"m1"}})", {}},
        {"item/started",
         R"({"item":{"type":"commandExecution","id":"c1"}})",
         {E::tool("c1", Kind::execute, Status::inProgress)}},
        {"item/completed",
         R"({"item":{"type":"commandExecution","id":"c1","status":"declined"}})",
         {E::tool("c1", Kind::execute, Status::failed)}},
        {"item/completed",
         R"({"item":{"type":"fileChange","id":"f1","status":"weird"}})",
         {E::tool("f1", Kind::edit, Status::completed)}},
        {"item/started",
         R"({"item":{"type":"mcpToolCall","id":"t1","tool":"WebFetch"}})",
         {E::tool("t1", Kind::fetch, Status::inProgress)}},
        {"item/started",
         R"({"item":{"type":"dynamicToolCall","id":"t2"}})",
         {E::tool("t2", Kind::other, Status::inProgress)}},
        {"item/started",
         R"({"item":{"type":"webSearch","id":"w1","status":"pending"}})",
         {E::tool("w1", Kind::search, Status::pending)}},
        {"item/started",
         R"({"item":{"type":"contextCompaction","id":"x1"}})",
         {E::tool("x1", Kind::other, Status::inProgress)}},
        {"item/started", R"({"item":{"type":"somethingNew","id":"n1"}})", {}},
        {"item/completed", R"({"item":{"type":"reasoning","summary":["T"]}})", {}},
        {"turn/started", "{}", {}},
        // The real server's retry notices without network, and a final error that is none.
        {"error",
         R"({"error":{"message":"Reconnecting... 2/5"},"willRetry":true})",
         {E::reconnecting("Reconnecting... 2/5")}},
        {"error", R"({"error":{"message":"boom"},"willRetry":false})", {}},
    };
    CodexQuickAnswerProgressDecoder decoder;
    for (const Step& s : steps)
        EXPECT_EQ(decoder.decode(QString::fromUtf8(s.method), line(s.params)), s.events) << s.method << " " << s.params;
}

TEST(ProgressDecoders, ClaudeStreamMessages) {
    struct Step {
        const char* message;
        QList<E> events;
    };
    const QList<Step> steps = {
        {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1"}}})",
         {E::phase(Phase::processing)}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"T"}}})",
         {E::thinkingDelta("T")}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"answer"}}})",
         {}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta"}}})",
         {E::heartbeat()}},
        {R"({"type":"stream_event","event":{"type":"content_block_stop"}})", {E::heartbeat()}},
        {R"({"type":"assistant","message":{"id":"m1","content":[{"type":"thinking","thinking":"T"},{"type":"tool_use","id":"u1","name":"Grep"}]}})",
         {E::tool("u1", Kind::search, Status::pending)}},
        {R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"u1","name":"Grep"}]}})", {}},
        // Without an id, thinking is skipped while the current message streamed its thinking.
        {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"again"}]}})", {}},
        {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m2"}}})",
         {E::phase(Phase::processing)}},
        {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"again"}]}})",
         {E::thinkingDelta("again")}},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"thinking","thinking":""}}})",
         {E::phase(Phase::thinking)}},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"u2","name":"MultiEdit"}}})",
         {E::tool("u2", Kind::edit, Status::pending)}},
        {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"u2","is_error":"true"},{"type":"tool_result","tool_use_id":"u1","is_error":true}]}})",
         {E::tool("u2", std::nullopt, Status::completed), E::tool("u1", std::nullopt, Status::failed)}},
        {R"({"type":"tool_progress","tool_use_id":"u3"})", {E::tool("u3", std::nullopt, Status::inProgress)}},
        {R"({"type":"tool_progress","tool_name":"Bash"})", {}},
        {R"({"type":"result","result":"done"})", {}},
        {R"({"event":{}})", {}},
    };
    ClaudeQuickAnswerProgressDecoder decoder;
    for (const Step& s : steps) EXPECT_EQ(decoder.decode(line(s.message)), s.events) << s.message;
}

TEST(ProgressDecoders, ClaudeLooksAtTheFirst128Blocks) {
    QJsonArray content;
    for (int i = 0; i < 200; ++i)
        content.append(QJsonObject{{"type", "tool_use"}, {"id", QString::number(i)}, {"name", "Read"}});
    ClaudeQuickAnswerProgressDecoder decoder;
    const QList<E> events =
        decoder.decode({{"type", "assistant"}, {"message", QJsonObject{{"id", "big"}, {"content", content}}}});
    ASSERT_EQ(events.size(), 128);
    EXPECT_EQ(events.last(), E::tool("127", Kind::read, Status::pending));
}

TEST(ProgressDecoders, CursorSessionUpdates) {
    struct Case {
        const char* update;
        std::optional<E> event;
    };
    const QList<Case> cases = {
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","kind":"teleport","status":"in_progress"})",
         E::tool("t1", Kind::other, Status::inProgress)},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t2","kind":"read"})", E::tool("t2", Kind::read, std::nullopt)},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t3","status":"odd"})",
         E::tool("t3", std::nullopt, std::nullopt)},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"","status":"completed"})", std::nullopt},
        {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"}})", E::thinkingDelta("hm")},
        {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"image","text":"hm"}})", std::nullopt},
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"answer"}})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cursorProgressEvents(line(c.update)), c.event) << c.update;
}

TEST(ProgressDecoders, ToolWordsAndSeenIDs) {
    struct Case {
        const char* word;
        Kind kind;
    };
    for (const Case& c : QList<Case>{{"MultiEdit", Kind::edit},
                                     {"GREP", Kind::search},
                                     {"", Kind::other},
                                     {"commandExecution", Kind::execute},
                                     {"webfetch", Kind::fetch},
                                     {"Read", Kind::read}})
        EXPECT_EQ(classifyToolKind(QString::fromUtf8(c.word)), c.kind) << c.word;
    EXPECT_EQ(toolStatusFromWire("in_progress"), Status::inProgress);
    EXPECT_EQ(toolStatusFromWire("inProgress"), Status::inProgress);
    EXPECT_EQ(toolStatusFromWire("Completed"), std::nullopt);

    ProgressSeenIDs seen;
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(QString::number(i)));
    EXPECT_FALSE(seen.insert("5"));
    EXPECT_FALSE(seen.insert(""));
    EXPECT_FALSE(seen.insert(QString(257, u'x')));
    EXPECT_TRUE(seen.insert("64"));
    EXPECT_FALSE(seen.contains("0"));
    EXPECT_TRUE(seen.insert("0"));
    EXPECT_EQ(seen.values.size(), 64);
}
