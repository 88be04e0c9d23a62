// The Claude Code session bridge against the stand-in claude program, a real child process:
// turns with progress and approvals, cancels before and after the question is written, an
// abandoned answer drained before the next question, live model changes and restarts, the cap
// of live sessions, the idle recycler, turn failures, the sign-in check, the model catalog and
// the hand-off.

#include "quickanswer/ClaudeCodeSessionBridge.h"
#include "support/runtime/HelperProgram.h"

#include "../support/runtime/RealAgentSupport.h"
#include "../support/runtime/TestEnvironment.h"
#include "../support/runtime/TestSupport.h"
#include "runtime/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace ostrel;
using Kind = ClaudeCodeSessionError::Kind;
using EventKind = QuickAnswerTurnEvent::Kind;

namespace {

struct Outcome {
    QList<QuickAnswerTurnEvent> events;
    std::exception_ptr error;
    bool done = false;

    bool has(EventKind kind) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; });
    }
    QList<EventKind> kinds() const {
        QList<EventKind> k;
        for (const auto& e : events)
            if (e.kind != EventKind::progress) k << e.kind;
        return k;
    }
    QString text() const { return events.isEmpty() ? QString() : events.last().text; }
};

std::shared_ptr<Outcome> collect(QuickAnswerTurnStream stream) {
    auto out = std::make_shared<Outcome>();
    [](QuickAnswerTurnStream s, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            while (auto e = co_await s.next()) o->events << *e;
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(stream), out);
    return out;
}

std::optional<QString> errorCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (const QuickAnswerProviderErrorDescribing& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<QString> codeOf(QCoro::Task<T> task) {
    try {
        test::await(std::move(task), std::chrono::seconds(20));
    } catch (...) {
        return errorCode(std::current_exception());
    }
    return std::nullopt;
}

QJsonObject text(const char* s) { return {{"text", s}}; }

class ClaudeBridgeAgent : public ::testing::Test {
protected:
    void SetUp() override {
        clock = dynamic_cast<ManualClock*>(&Clock::shared());
        ASSERT_NE(clock, nullptr);
        root = test::testRoot() + "/claude-standin";
        QDir().mkpath(root);
        qputenv("OSTREL_STANDIN_DIR", root.toUtf8());
        qputenv("CLAUDECODE", "1");
        qputenv("CLAUDE_CONFIG_DIR", "/nowhere");
    }
    void TearDown() override {
        if (bridge) {
            bridge->shutdown();
            test::waitUntil([&] { return false; }, std::chrono::milliseconds(100));
        }
        qunsetenv("OSTREL_STANDIN_DIR");
        qunsetenv("CLAUDECODE");
        qunsetenv("CLAUDE_CONFIG_DIR");
    }

    void script(const QJsonObject& s) {
        QFile f(root + "/standin-script.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(s).toJson());
    }

    void makeBridge(
        ClaudeDesktopDeepLink::Availability::Kind desktop = ClaudeDesktopDeepLink::Availability::Kind::notInstalled) {
        ClaudeCodeSessionBridge::Configuration c;
        c.processFactory = &AgentProcessControlling::makeDefault;
        c.executableResolver = [] { return AgentExecutable{test::helperProgram(OSTREL_STANDIN_CLAUDE_AGENT), {}}; };
        c.workingDirectory = root + "/work";
        c.desktopAvailability = [desktop] { return ClaudeDesktopDeepLink::Availability{desktop, {}}; };
        bridge = std::make_shared<ClaudeCodeSessionBridge>(std::move(c));
    }

    static QList<QJsonObject> readLines(const QString& path) {
        QList<QJsonObject> lines;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
        return lines;
    }
    QList<QJsonObject> received() const { return readLines(root + "/standin-log.jsonl"); }
    QList<QStringList> starts() const {
        QList<QStringList> out;
        for (const auto& s : readLines(root + "/standin-starts.jsonl")) {
            QStringList argv;
            for (const auto& a : s.value("argv").toArray()) argv << a.toString();
            out << argv;
        }
        return out;
    }
    QList<QJsonObject> userMessages() const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (m.value("type") == "user") out << m;
        return out;
    }
    QList<QJsonObject> controlRequests(const char* subtype) const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (m.value("type") == "control_request" &&
                m.value("request").toObject().value("subtype") == QString::fromUtf8(subtype))
                out << m.value("request").toObject();
        return out;
    }
    QList<QJsonObject> answers() const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (m.value("type") == "control_response") out << m.value("response").toObject();
        return out;
    }

    static QuickAnswerProviderTurnRequest request(const char* conversation, const char* question) {
        QuickAnswerProviderTurnRequest r;
        r.conversationID = conversation;
        r.question = question;
        r.modelID = "sonnet";
        r.approvalMode = {"claude_code:default"};
        r.developerInstructions = "RULES";
        return r;
    }

    std::shared_ptr<Outcome> finishTurn(QuickAnswerProviderTurnRequest r) {
        auto out = collect(bridge->startTurn(std::move(r)));
        EXPECT_TRUE(test::waitUntil([&] { return out->done; }));
        return out;
    }

    static QString valueAfter(const QStringList& argv, const char* flag) {
        const qsizetype i = argv.indexOf(QString::fromUtf8(flag));
        return i < 0 ? QString() : argv.value(i + 1);
    }

    ManualClock* clock = nullptr;
    QString root;
    std::shared_ptr<ClaudeCodeSessionBridge> bridge;
};

} // namespace

TEST_F(ClaudeBridgeAgent, ATurnStreamsProgressAndItsAnswerAndTheSessionIsReused) {
    script({{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{{"thinking", "pondering"}}, text("Hi "),
                                                       text("there"), QJsonObject{{"assistant", true}}}}}},
            {"mcpServers", QJsonArray{QJsonObject{{"name", " files "}, {"status", "connected"}}}}});
    makeBridge();
    auto r = request("c1", "hello");
    r.images = {{QByteArray("\xFF\xD8\xFF\xE0jpeg", 8), "a.jpg", "caption one"}, {"PNGDATA", "b.png", "two"}};
    auto out = finishTurn(r);
    ASSERT_FALSE(out->error) << errorCode(out->error).value_or("?").toStdString();
    EXPECT_EQ(out->kinds(), (QList<EventKind>{EventKind::submissionStarted, EventKind::threadStarted, EventKind::delta,
                                              EventKind::delta, EventKind::completed}));
    EXPECT_TRUE(out->has(EventKind::progress));
    EXPECT_EQ(out->text(), "Hi there"); // the whole message after its partials adds nothing

    ASSERT_EQ(starts().size(), 1);
    const QStringList argv = starts()[0];
    const QString sessionID = valueAfter(argv, "--session-id");
    EXPECT_EQ(sessionID, sessionID.toLower());
    EXPECT_FALSE(QUuid::fromString(sessionID).isNull());
    EXPECT_FALSE(argv.contains("--resume"));
    EXPECT_EQ(valueAfter(argv, "--model"), "sonnet");
    EXPECT_FALSE(argv.contains("--effort"));
    EXPECT_EQ(valueAfter(argv, "--permission-mode"), "default");
    EXPECT_EQ(valueAfter(argv, "--append-system-prompt"), "RULES");
    EXPECT_EQ(out->events[1].text, sessionID);
    EXPECT_EQ(readLines(root + "/standin-starts.jsonl")[0].value("claudeVariables").toArray(),
              QJsonArray{"CLAUDE_CODE_DISABLE_AUTO_MEMORY"});

    ASSERT_EQ(userMessages().size(), 1);
    const QJsonArray content = userMessages()[0].value("message").toObject().value("content").toArray();
    ASSERT_EQ(content.size(), 3);
    EXPECT_EQ(content[0].toObject(), (QJsonObject{{"type", "text"}, {"text", "hello"}}));
    EXPECT_EQ(content[1].toObject().value("source").toObject().value("media_type"), "image/jpeg");
    EXPECT_EQ(content[2].toObject().value("source").toObject().value("media_type"), "image/png");
    EXPECT_EQ(content[2].toObject().value("source").toObject().value("data"), "UE5HREFUQQ==");
    EXPECT_FALSE(QJsonDocument(userMessages()[0]).toJson().contains("caption"));

    const QuickAnswerMCPStatus mcp = test::await(bridge->mcpStatus("c1"), std::chrono::seconds(20));
    EXPECT_EQ(mcp, QuickAnswerMCPStatus::fromMcpServersJSON(QJsonObject{
                       {"mcpServers", QJsonArray{QJsonObject{{"name", "files"}, {"status", "connected"}}}}}));
    EXPECT_EQ(test::await(bridge->mcpStatus("other"), std::chrono::seconds(20)), QuickAnswerMCPStatus::unknown());

    auto second = finishTurn(request("c1", "again"));
    ASSERT_FALSE(second->error);
    EXPECT_EQ(second->kinds(),
              (QList<EventKind>{EventKind::submissionStarted, EventKind::delta, EventKind::completed}));
    EXPECT_EQ(second->text(), "Answer to again");
    EXPECT_EQ(starts().size(), 1);
    EXPECT_EQ(controlRequests("initialize").size(), 1);
}

TEST_F(ClaudeBridgeAgent, ToolRequestsBecomeApprovalsAnsweredOnce) {
    const QJsonObject bashInput{{"command", "ls -la"}, {"extra", QJsonArray{1, 2}}};
    script({{"turns",
             QJsonObject{
                 {"tools", QJsonArray{QJsonObject{{"tool", QJsonObject{{"name", "Bash"}, {"input", bashInput}}}},
                                      QJsonObject{{"tool", QJsonObject{{"name", "Write"},
                                                                       {"input", QJsonObject{{"file_path", "/tmp/x"}}},
                                                                       {"description", "  write it \n"}}}},
                                      QJsonObject{{"tool", QJsonObject{{"name", "WebFetch"}}}}}}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "tools")));
    QList<QuickAnswerApprovalRequest> seen;
    const QuickAnswerApprovalDecision decisions[] = {QuickAnswerApprovalDecision::allowOnce,
                                                     QuickAnswerApprovalDecision::decline,
                                                     QuickAnswerApprovalDecision::decline};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::waitUntil([&] {
            return out->done || std::count_if(out->events.begin(), out->events.end(),
                                              [](const auto& e) { return e.kind == EventKind::approvalRequested; }) > i;
        }));
        ASSERT_FALSE(out->done);
        const auto it = std::find_if(out->events.rbegin(), out->events.rend(),
                                     [](const auto& e) { return e.kind == EventKind::approvalRequested; });
        seen << *it->request;
        bridge->resolveApproval(it->request->id, decisions[i]);
        bridge->resolveApproval(it->request->id, QuickAnswerApprovalDecision::allowOnce); // already answered
    }
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->text(), "[allow][deny][deny]");
    EXPECT_EQ(seen[0].kind, QuickAnswerApprovalKind::command);
    EXPECT_EQ(seen[0].command, "ls -la");
    EXPECT_EQ(seen[0].reason, std::nullopt);
    EXPECT_EQ(seen[1].kind, QuickAnswerApprovalKind::fileChange);
    EXPECT_EQ(seen[1].command, "/tmp/x");
    EXPECT_EQ(seen[1].reason, "write it");
    EXPECT_EQ(seen[2].kind, QuickAnswerApprovalKind::permissions);
    EXPECT_EQ(seen[2].reason, "WebFetch");

    const auto replies = answers();
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0].value("request_id"), "tool-1");
    EXPECT_EQ(replies[0].value("response").toObject(),
              (QJsonObject{{"behavior", "allow"}, {"updatedInput", bashInput}}));
    EXPECT_EQ(replies[1].value("response").toObject(),
              (QJsonObject{{"behavior", "deny"}, {"message", "The user declined this action in Ostrel QuickAnswer."}}));
}

// The user's time to answer counts towards the idle limit, but once answered the agent has a whole
// idle period to act on the answer: an allow given late is not cut off moments later.
TEST_F(ClaudeBridgeAgent, AnAnswerGivenLateLeavesTheAgentAWholeIdlePeriodToActOnIt) {
    script({{"turns",
             QJsonObject{{"build", QJsonArray{QJsonObject{{"tool", QJsonObject{{"name", "Bash"}}}, {"quiet", true}},
                                              QJsonObject{{"hang", true}}}}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "build")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::approvalRequested) || out->done; }));
    ASSERT_EQ(out->events.last().kind, EventKind::approvalRequested);
    clock->advance(std::chrono::seconds(290));
    bridge->resolveApproval(out->events.last().request->id, QuickAnswerApprovalDecision::allowOnce);
    ASSERT_TRUE(test::waitUntil([&] { return answers().size() == 1; }));
    // Past 300 s since the question; the watchdog's checks run within the advance.
    clock->advance(std::chrono::seconds(20));
    EXPECT_FALSE(out->done);

    // The agent's own silence still ends the turn, 300 s after the answer.
    clock->advance(std::chrono::seconds(281));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    try {
        std::rethrow_exception(out->error);
    } catch (const ClaudeCodeSessionError& e) {
        EXPECT_EQ(e.kind(), Kind::requestTimedOut);
    } catch (...) {
        ADD_FAILURE() << "the turn ended with another error";
    }
    EXPECT_EQ(answers()[0].value("response").toObject().value("behavior"), "allow");
}

TEST_F(ClaudeBridgeAgent, ACancelBeforeTheQuestionIsWrittenEndsTheTurnAndSendsNothing) {
    script({{"slowStartMs", 500}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    // The cancel comes while the child is still starting: the turn ends at once.
    ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 1; }));
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }, std::chrono::milliseconds(400)));
    EXPECT_EQ(errorCode(out->error), "cancelled");
    EXPECT_TRUE(out->events.isEmpty());
    // The child comes up for the conversation and never sees that question.
    ASSERT_TRUE(test::waitUntil([&] { return controlRequests("initialize").size() == 1; }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(userMessages().isEmpty());

    auto next = finishTurn(request("c1", "again"));
    ASSERT_FALSE(next->error);
    EXPECT_EQ(next->text(), "Answer to again");
    EXPECT_EQ(starts().size(), 1);
    EXPECT_EQ(userMessages().size(), 1);
}

TEST_F(ClaudeBridgeAgent, AnAbandonedAnswerIsDrainedBeforeTheNextQuestionsAnswer) {
    script({{"turns",
             QJsonObject{{"wait", QJsonArray{text("old "), QJsonObject{{"hang", true}, {"ignoreInterrupt", true}}}}}}});
    makeBridge();
    auto first = collect(bridge->startTurn(request("c1", "wait")));
    ASSERT_TRUE(test::waitUntil([&] { return first->has(EventKind::delta); }));
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return controlRequests("interrupt").size() == 1; }));
    EXPECT_FALSE(first->done);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(errorCode(first->error), "cancelled");
    EXPECT_FALSE(first->has(EventKind::completed));

    auto second = finishTurn(request("c1", "hello"));
    ASSERT_FALSE(second->error) << errorCode(second->error).value_or("?").toStdString();
    EXPECT_EQ(second->text(), "Answer to hello");
    for (const auto& e : second->events) EXPECT_FALSE(e.text.contains("stale"));
    EXPECT_EQ(starts().size(), 1);
}

TEST_F(ClaudeBridgeAgent, ModelChangesGoLiveAndEffortChangesRestartOnTheSameSession) {
    script({});
    makeBridge();
    ASSERT_FALSE(finishTurn(request("c1", "one"))->error);
    const QString sessionID = valueAfter(starts()[0], "--session-id");

    auto r = request("c1", "two");
    r.modelID = "opus";
    ASSERT_FALSE(finishTurn(r)->error);
    ASSERT_EQ(controlRequests("set_model").size(), 1);
    EXPECT_EQ(controlRequests("set_model")[0].value("model"), "opus");
    // The mode is sent again after a model change even though it did not change.
    ASSERT_EQ(controlRequests("set_permission_mode").size(), 1);
    EXPECT_EQ(controlRequests("set_permission_mode")[0].value("mode"), "default");
    EXPECT_EQ(starts().size(), 1);

    r.question = "three";
    r.effort = "high";
    auto third = finishTurn(r);
    ASSERT_FALSE(third->error);
    ASSERT_EQ(starts().size(), 2);
    EXPECT_EQ(valueAfter(starts()[1], "--resume"), sessionID);
    EXPECT_EQ(valueAfter(starts()[1], "--effort"), "high");

    // A mode the catalog does not know is refused without touching the child.
    EXPECT_EQ(codeOf(bridge->setApprovalMode("c1", {"nonsense"})), "approval_mode_unsupported");
    EXPECT_EQ(codeOf(bridge->setApprovalMode("c1", {"claude_code:plan"})), std::nullopt);
    EXPECT_EQ(controlRequests("set_permission_mode").last().value("mode"), "plan");
}

TEST_F(ClaudeBridgeAgent, ThePermissionModeMustBeConfirmedAtStart) {
    makeBridge();
    script({{"initMode", "manual"}});
    EXPECT_FALSE(finishTurn(request("a", "hello"))->error);
    script({{"initMode", "plan"}});
    auto refused = finishTurn(request("b", "hello"));
    EXPECT_EQ(errorCode(refused->error), "permission_mode_unsupported");
    EXPECT_TRUE(refused->events.isEmpty());
}

TEST_F(ClaudeBridgeAgent, AtMostThreeSessionsLiveAndBusyOnesNeverGiveWay) {
    script({{"turns", QJsonObject{{"wait", QJsonArray{text("working"), QJsonObject{{"hang", true}}}}}}});
    makeBridge();
    for (const char* c : {"a", "b", "c"}) {
        ASSERT_FALSE(finishTurn(request(c, "hello"))->error);
        clock->advance(std::chrono::seconds(1));
    }
    ASSERT_FALSE(finishTurn(request("d", "hello"))->error);
    ASSERT_EQ(starts().size(), 4); // "a", the oldest, gave way
    ASSERT_FALSE(finishTurn(request("a", "hello"))->error);
    ASSERT_EQ(starts().size(), 5);
    EXPECT_EQ(valueAfter(starts()[4], "--resume"), valueAfter(starts()[0], "--session-id"));

    QList<std::shared_ptr<Outcome>> busy;
    for (const char* c : {"a", "c", "d"}) {
        busy << collect(bridge->startTurn(request(c, "wait")));
        ASSERT_TRUE(test::waitUntil([&] { return busy.last()->has(EventKind::delta); }));
    }
    auto refused = finishTurn(request("e", "hello"));
    EXPECT_EQ(errorCode(refused->error), "too_many_conversations");
    EXPECT_EQ(starts().size(), 5);
    for (const char* c : {"a", "c", "d"}) bridge->cancelTurn(c);
    for (const auto& b : busy) {
        ASSERT_TRUE(test::waitUntil([&] { return b->done; }));
        EXPECT_EQ(errorCode(b->error), "cancelled");
    }
}

TEST_F(ClaudeBridgeAgent, IdleSessionsAreRecycledAfterTenMinutes) {
    script({});
    makeBridge();
    ASSERT_FALSE(finishTurn(request("c1", "hello"))->error);
    clock->advance(std::chrono::seconds(570));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_FALSE(finishTurn(request("c1", "again"))->error);
    EXPECT_EQ(starts().size(), 1);

    clock->advance(std::chrono::seconds(630));
    // The released child reads the end of its input and goes; the next question resumes it.
    auto next = collect(bridge->startTurn(request("c1", "later")));
    ASSERT_TRUE(test::waitUntil([&] { return next->done; }));
    ASSERT_FALSE(next->error) << errorCode(next->error).value_or("?").toStdString();
    ASSERT_EQ(starts().size(), 2);
    EXPECT_EQ(valueAfter(starts()[1], "--resume"), valueAfter(starts()[0], "--session-id"));
}

TEST_F(ClaudeBridgeAgent, TurnFailuresEndTheStreamWithTheirError) {
    struct Case {
        const char* conversation;
        QJsonObject script;
        bool resume;
        const char* code;
    } cases[] = {
        {"budget",
         {{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{
                                              {"result", QJsonObject{{"is_error", true},
                                                                     {"subtype", "error_max_budget_usd"}}}}}}}}},
         false,
         "budget_exhausted"},
        {"rejected",
         {{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{{"result", QJsonObject{{"is_error", true}}}}}}}}},
         false,
         "turn_failed"},
        {"crash",
         {{"turns", QJsonObject{{"hello", QJsonArray{text("half"), QJsonObject{{"exit", 3}}}}}}},
         false,
         "process_exited_3"},
        {"overlong",
         {{"turns", QJsonObject{{"hello", QJsonArray{text("half"), QJsonObject{{"longLine", 17 * 1024 * 1024}}}}}}},
         false,
         "protocol_failure"},
        {"resume", {{"failResume", true}}, true, "resume_failed"},
        {"missing", {{"exitAtStart", 127}}, false, "not_installed"},
        {"signed out",
         {{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{{"signedOut", true}}}}}}},
         false,
         "not_signed_in"},
    };
    makeBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversation);
        script(c.script);
        auto r = request(c.conversation, "hello");
        if (c.resume) r.resumeSessionID = "  " + QUuid::createUuid().toString(QUuid::WithoutBraces) + "\n";
        auto out = finishTurn(r);
        EXPECT_EQ(errorCode(out->error), QString::fromUtf8(c.code));
        EXPECT_FALSE(out->has(EventKind::completed));
        if (QString::fromUtf8(c.conversation) == "signed out") {
            EXPECT_FALSE(out->has(EventKind::delta)) << "the agent's own error text is no answer";
        }
    }
    // The resumed child got the trimmed id.
    bool sawResume = false;
    for (const auto& argv : starts())
        if (argv.contains("--resume")) sawResume = !valueAfter(argv, "--resume").contains(' ');
    EXPECT_TRUE(sawResume);
}

TEST_F(ClaudeBridgeAgent, AChildRefusingToStartTellsWhyAndRootIsNotOfferedToSkipPermissions) {
    script({{"startError", "Error: unknown option '--frobnicate' key=sk-ant-0123456789abcdefghij"}});
    makeBridge();
    auto out = finishTurn(request("refused", "hello"));
    ASSERT_TRUE(out->error);
    try {
        std::rethrow_exception(out->error);
    } catch (const ClaudeCodeSessionError& e) {
        EXPECT_EQ(e.kind(), ClaudeCodeSessionError::Kind::processExited);
        EXPECT_EQ(e.payload(), "Error: unknown option '--frobnicate' key=[redacted]");
        EXPECT_TRUE(e.localizedDescription().endsWith("\n\nError: unknown option '--frobnicate' key=[redacted]"));
    }

    // The stand-in refuses, as the real program does, to let root skip permissions.
    script({});
    auto answered = finishTurn(request("asked", "hello"));
    ASSERT_FALSE(answered->error) << errorCode(answered->error).value_or("?").toStdString();
    EXPECT_EQ(starts().last().contains("--allow-dangerously-skip-permissions"), ::geteuid() != 0);
    EXPECT_EQ(lastStandardErrorLine("first\n  last line \n\n"), "last line");
    EXPECT_EQ(lastStandardErrorLine(""), "");
}

TEST_F(ClaudeBridgeAgent, TheSignInCheckReadsTheStatusCommand) {
    struct Case {
        const char* output;
        int exit;
        std::optional<QString> code;
    } cases[] = {
        {"warning: update available\n{\"loggedIn\": true, \"authMethod\": \"claude.ai\", \"subscriptionType\": "
         "\"pro\"}",
         0, std::nullopt},
        {"{\"loggedIn\": false}", 0, "not_signed_in"},
        {"{\"loggedIn\": \"yes\"}", 0, "protocol_failure"},
        {"", 1, "not_signed_in"},
        {"", 127, "not_installed"},
    };
    makeBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        script({{"auth", QJsonObject{{"output", c.output}, {"exit", c.exit}}}});
        EXPECT_EQ(codeOf(bridge->connectionStatus()), c.code);
    }
    const auto account = ClaudeCodeSessionBridge::claudeAccount(
        "note {\"loggedIn\": true, \"authMethod\": \"key\", \"subscriptionType\": 3}");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->authMethod, "key");
    EXPECT_EQ(account->subscriptionType, std::nullopt);
}

TEST_F(ClaudeBridgeAgent, TheModelCatalogIsProbedAndCachedForThirtySeconds) {
    script({{"models",
             QJsonArray{QJsonObject{{"value", "  sonnet \n"},
                                    {"supportedEffortLevels", QJsonArray{"low", 3, "high"}},
                                    {"description", "Fast"}},
                        QJsonObject{{"value", "default"}, {"displayName", "Default"}, {"supportsAutoMode", true}},
                        QJsonObject{{"value", ""}}, "not an object"}}});
    makeBridge();
    const auto models = test::await(bridge->modelOptions(), std::chrono::seconds(20));
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].id, "sonnet");
    EXPECT_EQ(models[0].supportedEfforts, (QStringList{"low", "high"}));
    EXPECT_EQ(models[0].supportsAutoMode, std::nullopt);
    EXPECT_EQ(models[0].summary, "Fast");
    EXPECT_FALSE(models[0].isDefault);
    EXPECT_TRUE(models[1].isDefault);
    EXPECT_EQ(models[1].supportsAutoMode, true);
    ASSERT_EQ(starts().size(), 1);
    EXPECT_EQ(starts()[0], ClaudeCodeSessionBridge::probeArguments());

    clock->advance(std::chrono::seconds(29));
    test::await(bridge->modelOptions(), std::chrono::seconds(20));
    EXPECT_EQ(starts().size(), 1);
    clock->advance(std::chrono::seconds(2));
    test::await(bridge->modelOptions(), std::chrono::seconds(20));
    EXPECT_EQ(starts().size(), 2);
}

TEST_F(ClaudeBridgeAgent, TheHandOffEndsOurChildAndPointsAtTheSameSession) {
    script({});
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QuickAnswerModelSelection claude{QuickAnswerProviderID::claudeCode, "sonnet", "Sonnet", std::nullopt};
    const QuickAnswerModelSelection codex{QuickAnswerProviderID::codex, "gpt", "GPT", std::nullopt};
    const QuickAnswerApprovalMode mode{"claude_code:default"};

    makeBridge();
    EXPECT_FALSE(test::await(bridge->handoffTarget("c1", id, codex, mode), std::chrono::seconds(20)));
    EXPECT_EQ(codeOf(bridge->handoffTarget("c1", "not-a-uuid", claude, mode)), "protocol_failure");
    EXPECT_TRUE(starts().isEmpty());

    const auto terminal =
        test::await(bridge->handoffTarget("c1", " " + id + "\n", claude, mode), std::chrono::seconds(20));
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->kind, QuickAnswerHandoffTarget::Kind::terminalCommand);
    EXPECT_EQ(QFileInfo(terminal->url.toLocalFile()).absolutePath(), root + "/work/c1");
    ASSERT_EQ(starts().size(), 1);
    EXPECT_EQ(valueAfter(starts()[0], "--resume"), id);

    makeBridge(ClaudeDesktopDeepLink::Availability::Kind::desktop);
    const auto link = test::await(bridge->handoffTarget("c2", id, claude, mode), std::chrono::seconds(20));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, QuickAnswerHandoffTarget::Kind::deepLink);
    EXPECT_EQ(link->url.toString(), "claude://resume?session=" + id.toLower());
}

TEST_F(ClaudeBridgeAgent, ShutdownEndsARunningTurnAsCancelled) {
    script({{"turns", QJsonObject{{"wait", QJsonArray{text("working"), QJsonObject{{"hang", true}}}}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "wait")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::delta); }));
    bridge->shutdown();
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_EQ(errorCode(out->error), "cancelled");
}

TEST_F(ClaudeBridgeAgent, TheChildsOtherControlRequestsAreRefusedAndAWithdrawnApprovalIsNeverAnswered) {
    const QString unsupported = R"({"type":"control_request","request_id":"x1","request":{"subtype":"hook_callback"}})";
    const QString ask =
        R"({"type":"control_request","request_id":"t9","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf /"}}})";
    const QString withdraw = R"({"type":"control_cancel_request","request_id":"t9"})";
    script({{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{{"raw", unsupported}}, QJsonObject{{"raw", ask}},
                                                       QJsonObject{{"raw", withdraw}}, text("done")}}}}});
    makeBridge();
    auto out = finishTurn(request("c1", "hello"));
    ASSERT_FALSE(out->error);
    ASSERT_TRUE(out->has(EventKind::approvalRequested));
    const QString approval = std::find_if(out->events.begin(), out->events.end(), [](const auto& e) {
                                 return e.kind == EventKind::approvalRequested;
                             })->request->id;
    bridge->resolveApproval(approval, QuickAnswerApprovalDecision::allowOnce);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto replies = answers();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], (QJsonObject{{"subtype", "error"},
                                       {"request_id", "x1"},
                                       {"error", "Ostrel QuickAnswer does not implement this control request."}}));
}

TEST_F(ClaudeBridgeAgent, AnApprovalStillOpenWhenItsTurnEndsIsDenied) {
    const QString ask =
        R"({"type":"control_request","request_id":"t7","request":{"subtype":"can_use_tool","tool_name":"Write","input":{}}})";
    script({{"turns", QJsonObject{{"hello", QJsonArray{QJsonObject{{"raw", ask}}, text("done")}}}}});
    makeBridge();
    auto out = finishTurn(request("c1", "hello"));
    ASSERT_FALSE(out->error);
    ASSERT_TRUE(test::waitUntil([&] { return !answers().isEmpty(); }));
    EXPECT_EQ(answers()[0].value("request_id"), "t7");
    EXPECT_EQ(answers()[0].value("response").toObject(),
              (QJsonObject{{"behavior", "deny"},
                           {"message", "Ostrel QuickAnswer turn ended; the action was not approved."}}));
}

// ---- against the real Claude Code program (label real-agent; scripts/fetch-agents.sh fetches it)

namespace {

class RealAgentClaude : public ClaudeBridgeAgent {
protected:
    void SetUp() override {
        ClaudeBridgeAgent::SetUp();
        program = QStringLiteral(OSTREL_REAL_AGENTS_DIR "/claude");
        if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "no Claude Code fetched (scripts/fetch-agents.sh)";
        // A private home with no credential in it or in the environment: signed out.
        home = root + "/private-home";
        QDir().mkpath(home);
        environment.emplace(std::vector<const char*>{"CLAUDECODE", "CLAUDE_CONFIG_DIR", "ANTHROPIC_API_KEY",
                                                     "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"},
                            std::vector<std::pair<const char*, QByteArray>>{{"HOME", home.toUtf8()}});
        ClaudeCodeSessionBridge::Configuration c;
        c.processFactory = &AgentProcessControlling::makeDefault;
        c.executableResolver = [path = program] { return AgentExecutable{path, {}}; };
        c.workingDirectory = root + "/work";
        c.desktopAvailability = [] {
            return ClaudeDesktopDeepLink::Availability{ClaudeDesktopDeepLink::Availability::Kind::notInstalled, {}};
        };
        bridge = std::make_shared<ClaudeCodeSessionBridge>(std::move(c));
    }
    void TearDown() override {
        environment.reset(); // before the base puts back what it set
        ClaudeBridgeAgent::TearDown();
    }

    QString program;
    QString home;
    std::optional<test::ScopedEnvironment> environment;
};

} // namespace

TEST_F(RealAgentClaude, SignedOutTheCheckAndATurnSaySoAndShutDownLeavesNoProcess) {
    const auto before = test::processesRunning(program).size();
    EXPECT_EQ(codeOf(bridge->connectionStatus()), "not_signed_in");
    // The session starts for this user (root included) and its turn ends with the sign-in error.
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }, std::chrono::seconds(60)));
    EXPECT_EQ(errorCode(out->error), "not_signed_in");
    EXPECT_FALSE(out->has(EventKind::delta));
    bridge->shutdown();
    EXPECT_TRUE(
        test::waitUntil([&] { return test::processesRunning(program).size() <= before; }, std::chrono::seconds(10)))
        << "a Claude Code process outlived the shut-down";
}
