// The Cursor bridge against the stand-in agent, a real child process: turns with updates and
// permission requests, cancels, the idle watchdog, session reuse and reload, the model catalog
// cache, a missing agent and the status command.

#include "providers/CursorACPBridge.h"
#include "support/runtime/HelperProgram.h"

#include "../support/runtime/TestEnvironment.h"
#include "../support/runtime/TestSupport.h"
#include "foundation/Loc.h"
#include "runtime/Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

using namespace ostrel;
using Kind = CursorACPError::Kind;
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
        for (const auto& e : events) k << e.kind;
        return k;
    }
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

std::optional<Kind> cursorKind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorACPError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QJsonObject chunk(const char* text) { return {{"chunk", text}}; }

class CursorBridgeAgent : public ::testing::Test {
protected:
    void SetUp() override {
        clock = dynamic_cast<ManualClock*>(&Clock::shared());
        ASSERT_NE(clock, nullptr);
        root = test::testRoot() + "/cursor";
        QDir().mkpath(root);
    }
    void TearDown() override {
        if (bridge) {
            bridge->shutdown();
            test::waitUntil([&] { return false; }, std::chrono::milliseconds(50));
        }
    }

    void script(const QJsonObject& s) {
        QFile f(root + "/standin-script.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(s).toJson());
    }

    std::shared_ptr<CursorACPBridge> makeBridge(double statusTimeout = 30, CursorAgentExecutable agent = {}) {
        CursorACPBridge::Configuration c;
        c.processFactory = &CursorACPBridge::makeProcessController;
        if (agent.executablePath.isEmpty()) agent = {test::helperProgram(OSTREL_STANDIN_CURSOR_AGENT), {}};
        c.executableResolver = [agent] { return agent; };
        c.layout = {root};
        c.statusTimeout = statusTimeout;
        bridge = std::make_shared<CursorACPBridge>(std::move(c));
        return bridge;
    }

    // Every message the agent received, in order.
    QList<QJsonObject> received() const {
        QList<QJsonObject> lines;
        QFile f(root + "/standin-log.jsonl");
        if (!f.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
        return lines;
    }
    QList<QJsonObject> receivedCalls(const char* method) const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (m.value("method") == QString::fromUtf8(method)) out << m;
        return out;
    }

    static QuickAnswerProviderTurnRequest request(const char* conversation, const char* question) {
        QuickAnswerProviderTurnRequest r;
        r.conversationID = conversation;
        r.question = question;
        r.modelID = "m1";
        r.approvalMode = {"cursor:allowlist"};
        r.developerInstructions = "RULES";
        return r;
    }

    std::shared_ptr<Outcome> finishTurn(QuickAnswerProviderTurnRequest r) {
        auto out = collect(bridge->startTurn(std::move(r)));
        EXPECT_TRUE(test::waitUntil([&] { return out->done; }));
        return out;
    }

    ManualClock* clock = nullptr;
    QString root;
    std::shared_ptr<CursorACPBridge> bridge;
};

} // namespace

TEST_F(CursorBridgeAgent, ATurnStreamsUpdatesAndAnAnsweredPermissionThenTheSessionIsReused) {
    QJsonObject permission{
        {"toolCall",
         QJsonObject{{"kind", "execute"},
                     {"title", "ls -la"},
                     {"content", QJsonArray{QJsonObject{{"content", QJsonObject{{"text", "  list files \n"}}}}}}}},
        {"options", QJsonArray{QJsonObject{{"kind", "allow_once"}, {"optionId", "yes-once"}},
                               QJsonObject{{"kind", "reject_once"}, {"optionId", "no-once"}}}}};
    script(
        {{"prompts", QJsonObject{{"hello", QJsonArray{chunk("Hi "),
                                                      QJsonObject{{"update", QJsonObject{{"sessionUpdate", "plan"}}}},
                                                      QJsonObject{{"permission", permission}}, chunk("there")}},
                                 {"again", QJsonArray{chunk("more")}}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::approvalRequested) || out->done; }));
    const auto approval = out->events.last();
    ASSERT_EQ(approval.kind, EventKind::approvalRequested) << out->kinds().size();
    EXPECT_EQ(approval.request->kind, QuickAnswerApprovalKind::command);
    EXPECT_EQ(approval.request->reason, "list files");
    EXPECT_EQ(approval.request->command, "ls -la");
    bridge->resolveApproval(approval.request->id, QuickAnswerApprovalDecision::allowOnce);
    bridge->resolveApproval(approval.request->id, QuickAnswerApprovalDecision::decline); // already answered
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->kinds(), (QList<EventKind>{EventKind::threadStarted, EventKind::submissionStarted, EventKind::delta,
                                              EventKind::approvalRequested, EventKind::delta, EventKind::completed}));
    EXPECT_EQ(out->events[0].text, "sess-1");
    EXPECT_EQ(out->events.last().text, "Hi there");

    const auto messages = received();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages[0].value("method"), "initialize");
    EXPECT_EQ(messages[0].value("id").toInt(), 1);
    EXPECT_EQ(messages[0].value("params").toObject().value("clientInfo").toObject().value("name"), "ostrel-mac");
    const auto answers = std::count_if(messages.begin(), messages.end(), [](const QJsonObject& m) {
        return m.value("id") == "perm-1" && !m.contains("method");
    });
    EXPECT_EQ(answers, 1);
    for (const auto& m : messages) {
        if (m.value("id") == "perm-1") {
            EXPECT_EQ(m.value("result").toObject().value("outcome").toObject(),
                      QJsonObject({{"outcome", "selected"}, {"optionId", "yes-once"}}));
        }
    }
    QFile rule(root + "/conversations/c1/.cursor/rules/ostrel-quickanswer.mdc");
    ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
    EXPECT_EQ(rule.readAll(), "---\nalwaysApply: true\n---\nRULES\n");

    auto second = finishTurn(request("c1", "again"));
    ASSERT_FALSE(second->error);
    EXPECT_EQ(second->kinds(),
              (QList<EventKind>{EventKind::submissionStarted, EventKind::delta, EventKind::completed}));
    EXPECT_EQ(receivedCalls("session/new").size(), 1);
    EXPECT_EQ(receivedCalls("session/set_model").size(), 1);
    EXPECT_EQ(receivedCalls("session/set_mode").size(), 1);
    EXPECT_EQ(receivedCalls("initialize").size(), 1);
}

TEST_F(CursorBridgeAgent, ACancelBeforeTheSessionIsBoundEndsTheTurnWithoutAPrompt) {
    script({});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(isCancellation(out->error));
    EXPECT_FALSE(out->has(EventKind::completed));
    EXPECT_FALSE(out->has(EventKind::submissionStarted));
    EXPECT_TRUE(receivedCalls("session/prompt").isEmpty());

    // The conversation is free again.
    auto next = finishTurn(request("c1", "hello"));
    EXPECT_FALSE(next->error);
    EXPECT_EQ(receivedCalls("session/prompt").size(), 1);
}

TEST_F(CursorBridgeAgent, AStopWhileTheAgentStartsEndsTheTurnAndTheNextQuestionIsAnswered) {
    // The agent holds its answer to one start-up request until the test lets it go.
    for (const char* held : {"initialize", "session/new", "session/set_mode"}) {
        SCOPED_TRACE(held);
        root = test::testRoot() + "/cursor-" + QString::fromLatin1(held).replace('/', '-');
        QDir().mkpath(root);
        script({{"hold", QJsonArray{held}}});
        makeBridge();
        auto stopped = collect(bridge->startTurn(request("c1", "hello")));
        ASSERT_TRUE(test::waitUntil([&] { return receivedCalls(held).size() == 1; }));
        bridge->cancelTurn("c1");
        ASSERT_TRUE(test::waitUntil([&] { return stopped->done; }));
        EXPECT_TRUE(isCancellation(stopped->error));
        EXPECT_FALSE(stopped->has(EventKind::submissionStarted));

        // Asked while the agent still holds it, the next question waits for it and is answered.
        auto next = collect(bridge->startTurn(request("c1", "hello")));
        EXPECT_FALSE(test::waitUntil([&] { return next->done; }, std::chrono::milliseconds(200)));
        QFile release(root + "/standin-release");
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
        release.close();
        ASSERT_TRUE(test::waitUntil([&] { return next->done; }));
        EXPECT_FALSE(next->error) << cursorKind(next->error).has_value();
        EXPECT_TRUE(next->has(EventKind::completed));
        EXPECT_EQ(receivedCalls("initialize").size(), 1);
        EXPECT_EQ(receivedCalls("session/prompt").size(), 1);
        bridge->shutdown();
    }
}

TEST_F(CursorBridgeAgent, ASecondTurnOfABusyConversationFailsAndACancelledPromptIsNotComplete) {
    script({{"prompts", QJsonObject{{"wait", QJsonArray{chunk("partial"), QJsonObject{{"hang", true}}}}}}});
    makeBridge();
    auto first = collect(bridge->startTurn(request("c1", "wait")));
    ASSERT_TRUE(test::waitUntil([&] { return first->has(EventKind::delta); }));
    auto second = finishTurn(request("c1", "wait"));
    EXPECT_EQ(cursorKind(second->error), Kind::protocolFailure);
    EXPECT_FALSE(first->done);

    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_TRUE(isCancellation(first->error));
    EXPECT_FALSE(first->has(EventKind::completed));
    EXPECT_TRUE(test::waitUntil([&] { return receivedCalls("session/cancel").size() == 1; }));
}

TEST_F(CursorBridgeAgent, AStopAfterTheQuestionEndsTheTurnAtOnceAndTheNextQuestionWaitsForTheAgent) {
    struct Case {
        const char* name;
        bool ignoresCancel; // hung on a tool or the network
    } cases[] = {{"honours-cancel", false}, {"ignores-cancel", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = test::testRoot() + "/cursor-stop-" + c.name;
        QDir().mkpath(root);
        script({{"prompts",
                 QJsonObject{{"wait", QJsonArray{chunk("partial"),
                                                 QJsonObject{{"hang", true}, {"ignoreCancel", c.ignoresCancel}}}}}}});
        makeBridge();
        auto stopped = collect(bridge->startTurn(request("c1", "wait")));
        ASSERT_TRUE(test::waitUntil([&] { return stopped->has(EventKind::delta); }));
        bridge->cancelTurn("c1");
        ASSERT_TRUE(test::waitUntil([&] { return stopped->done; }, std::chrono::milliseconds(1000)));
        EXPECT_TRUE(isCancellation(stopped->error));
        EXPECT_FALSE(stopped->has(EventKind::completed));
        ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("session/cancel").size() == 1; }));

        auto next = collect(bridge->startTurn(request("c1", "next")));
        if (c.ignoresCancel) {
            // Held until the grace period is over, then asked of a new agent that reopens the session.
            EXPECT_FALSE(test::waitUntil([&] { return next->done; }, std::chrono::milliseconds(200)));
            clock->advance(std::chrono::milliseconds(4900));
            EXPECT_FALSE(test::waitUntil([&] { return next->done; }, std::chrono::milliseconds(200)));
            EXPECT_EQ(receivedCalls("session/prompt").size(), 1);
            clock->advance(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(test::waitUntil([&] { return next->done; }));
        EXPECT_FALSE(next->error) << cursorKind(next->error).has_value();
        EXPECT_TRUE(next->has(EventKind::completed));
        EXPECT_EQ(receivedCalls("session/prompt").size(), 2);
        EXPECT_EQ(receivedCalls("initialize").size(), c.ignoresCancel ? 2 : 1);
        const auto loads = receivedCalls("session/load");
        ASSERT_EQ(loads.size(), c.ignoresCancel ? 1 : 0);
        if (!loads.isEmpty()) {
            EXPECT_EQ(loads[0].value("params").toObject().value("sessionId"), "sess-1");
        }
        bridge->shutdown();
    }
}

TEST_F(CursorBridgeAgent, AnIdleTurnTimesOutAndTheOtherTurnOnItsProcessFailsAsExited) {
    script({{"prompts", QJsonObject{{"silent", QJsonArray{QJsonObject{{"hang", true}, {"ignoreCancel", true}}}}}}});
    makeBridge();
    auto quiet = collect(bridge->startTurn(request("a", "silent")));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("session/prompt").size() == 1; }));
    clock->advance(std::chrono::seconds(200));
    auto other = collect(bridge->startTurn(request("b", "silent")));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("session/prompt").size() == 2; }));

    clock->advance(std::chrono::milliseconds(100400));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("session/cancel").size() == 1; }));
    EXPECT_FALSE(quiet->done);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return quiet->done && other->done; }));
    EXPECT_EQ(cursorKind(quiet->error), Kind::requestTimedOut);
    ASSERT_EQ(cursorKind(other->error), Kind::processExited);
    try {
        std::rethrow_exception(other->error);
    } catch (const CursorACPError& e) {
        EXPECT_EQ(e.status(), -1);
    }
}

// The user's time to answer counts towards the idle limit, but once answered the agent has a whole
// idle period to act on the answer: an allow given late is not cut off by a cancel moments later.
TEST_F(CursorBridgeAgent, AnAnswerGivenLateLeavesTheAgentAWholeIdlePeriodToActOnIt) {
    const QJsonObject permission{
        {"toolCall", QJsonObject{{"kind", "execute"}, {"title", "make"}}},
        {"options", QJsonArray{QJsonObject{{"kind", "allow_once"}, {"optionId", "yes-once"}},
                               QJsonObject{{"kind", "reject_once"}, {"optionId", "no-once"}}}}};
    // After the answer the agent works without a word until it is cancelled.
    script({{"prompts", QJsonObject{{"build", QJsonArray{QJsonObject{{"permission", permission}},
                                                         QJsonObject{{"hang", true}}}}}}});
    makeBridge();
    auto turn = collect(bridge->startTurn(request("a", "build")));
    ASSERT_TRUE(test::waitUntil([&] { return turn->has(EventKind::approvalRequested) || turn->done; }));
    ASSERT_EQ(turn->events.last().kind, EventKind::approvalRequested);
    clock->advance(std::chrono::seconds(290));
    bridge->resolveApproval(turn->events.last().request->id, QuickAnswerApprovalDecision::allowOnce);
    // Past 300 s since the question, inside the grace period a cancel would open.
    clock->advance(std::chrono::milliseconds(10400));

    // Another conversation's turn on the same agent: once it is answered, the agent has read every
    // line written before it, a cancel of the first turn included.
    ASSERT_FALSE(finishTurn(request("b", "hello"))->error);
    EXPECT_TRUE(receivedCalls("session/cancel").isEmpty());
    EXPECT_FALSE(turn->done);

    // The agent's own silence still ends the turn, 300 s after the answer.
    clock->advance(std::chrono::milliseconds(290000));
    ASSERT_TRUE(test::waitUntil([&] { return turn->done; }));
    EXPECT_EQ(cursorKind(turn->error), Kind::requestTimedOut);
    EXPECT_EQ(receivedCalls("session/cancel").size(), 1);
    QList<QJsonObject> answers;
    for (const auto& m : received())
        if (m.value("id") == "perm-1" && !m.contains("method")) answers << m;
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("result").toObject().value("outcome").toObject(),
              QJsonObject({{"outcome", "selected"}, {"optionId", "yes-once"}}));
}

TEST_F(CursorBridgeAgent, SessionsAreLoadedFromTheTrimmedResumeIdAndAfterARecycle) {
    script({});
    makeBridge();
    auto r = request("c1", "hello");
    r.resumeSessionID = "  old-7\n";
    auto out = finishTurn(r);
    ASSERT_FALSE(out->error);
    EXPECT_FALSE(out->has(EventKind::threadStarted));
    ASSERT_EQ(receivedCalls("session/load").size(), 1);
    EXPECT_EQ(receivedCalls("session/load")[0].value("params").toObject().value("sessionId"), "old-7");
    EXPECT_TRUE(receivedCalls("session/new").isEmpty());

    clock->advance(std::chrono::seconds(599));
    bridge->recycleIdleProcesses();
    EXPECT_EQ(receivedCalls("initialize").size(), 1);
    clock->advance(std::chrono::seconds(1));
    bridge->recycleIdleProcesses();
    ASSERT_FALSE(finishTurn(request("c1", "hello"))->error);
    EXPECT_EQ(receivedCalls("initialize").size(), 2);
    EXPECT_EQ(receivedCalls("session/load").size(), 2);
    EXPECT_EQ(receivedCalls("session/set_model").size(), 2);
    EXPECT_EQ(receivedCalls("session/set_mode").size(), 2);
}

TEST_F(CursorBridgeAgent, ARefusedLoadFailsWithoutOpeningANewSession) {
    script({{"refuse", QJsonArray{"session/load"}}});
    makeBridge();
    auto r = request("c1", "hello");
    r.resumeSessionID = "gone";
    EXPECT_EQ(cursorKind(finishTurn(r)->error), Kind::sessionLoadFailed);
    EXPECT_TRUE(receivedCalls("session/new").isEmpty());
    EXPECT_TRUE(receivedCalls("session/prompt").isEmpty());
}

TEST_F(CursorBridgeAgent, AnswersToNoRequestOfOursAreIgnored) {
    // Ids no request has, one of them beyond any integer.
    script({{"strayAnswers", QJsonArray{1.7e300, -1e19, 1.5, 999}}});
    makeBridge();
    const auto out = finishTurn(request("s1", "hello"));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(receivedCalls("session/prompt").size(), 1);
}

TEST_F(CursorBridgeAgent, TheModelCatalogIsCachedForFiveMinutes) {
    script({{"models", QJsonObject{{"currentModelId", "b"},
                                   {"availableModels", QJsonArray{QJsonObject{{"modelId", "a[effort=high]"}},
                                                                  QJsonObject{{"modelId", "b"}, {"name", "Bee"}}}}}}});
    makeBridge();
    const auto models = test::await(bridge->modelOptions(), std::chrono::seconds(20));
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].defaultEffort, "high");
    EXPECT_TRUE(models[1].isDefault);
    clock->advance(std::chrono::seconds(299));
    test::await(bridge->modelOptions(), std::chrono::seconds(20));
    EXPECT_EQ(receivedCalls("session/new").size(), 1);
    clock->advance(std::chrono::seconds(1));
    test::await(bridge->modelOptions(), std::chrono::seconds(20));
    ASSERT_EQ(receivedCalls("session/new").size(), 2);
    EXPECT_EQ(receivedCalls("session/new")[1].value("params").toObject().value("cwd"), root + "/catalog");
}

TEST_F(CursorBridgeAgent, AnAgentAskingForASignInFailsAsSignedOutOrSignsInOnItsOwnWhereItCan) {
    // Only a browser sign-in offered: nothing is tried, and the turn says to sign in.
    script({{"authRequired", true}});
    makeBridge();
    auto out = finishTurn(request("c1", "hello"));
    EXPECT_EQ(cursorKind(out->error), Kind::notSignedIn);
    EXPECT_TRUE(receivedCalls("authenticate").isEmpty());
    bridge->shutdown();

    // A key method whose variable is set signs in, once, and the session opens.
    qputenv("STANDIN_API_KEY", "k");
    QFile::remove(root + "/standin-log.jsonl");
    script({{"authRequired", true},
            {"acceptAuth", QJsonArray{"standin-api-key"}},
            {"authMethods", QJsonArray{QJsonObject{{"id", "cursor_login"}}, QJsonObject{{"id", "standin-api-key"}}}}});
    makeBridge();
    auto signedIn = finishTurn(request("c2", "hello"));
    qunsetenv("STANDIN_API_KEY");
    EXPECT_FALSE(signedIn->error);
    ASSERT_EQ(receivedCalls("authenticate").size(), 1);
    EXPECT_EQ(receivedCalls("authenticate")[0].value("params").toObject().value("methodId"), "standin-api-key");
}

TEST(CursorACPBridge, TheSignInItCanDoWithoutAskingNeedsItsVariable) {
    QProcessEnvironment env;
    env.insert("OPENAI_API_KEY", "k");
    env.insert("MY_TOKEN", "t");
    const auto methods = [](std::initializer_list<QJsonObject> list) {
        QJsonArray a;
        for (const auto& m : list) a.append(m);
        return QJsonValue(a);
    };
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(
                  methods({{{"id", "chatgpt"}}, {{"id", "codex-api-key"}}, {{"id", "openai-api-key"}}}), env),
              "openai-api-key");
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(
                  methods({{{"id", "token"}, {"type", "env_var"}, {"varName", "MY_TOKEN"}}}), env),
              "token");
    // The protocol's form lists the variables, each by name; every one must be set.
    const QJsonObject listed{
        {"id", "token"}, {"name", "Token"}, {"vars", QJsonArray{QJsonObject{{"name", "MY_TOKEN"}}}}};
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(methods({listed}), env), "token");
    // Only the variables not marked optional must be set.
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(
                  methods({{{"id", "keyed"},
                            {"vars", QJsonArray{QJsonObject{{"name", "MY_TOKEN"}},
                                                QJsonObject{{"name", "MY_BASE_URL"}, {"optional", true}}}}}}),
                  env),
              "keyed");
    EXPECT_EQ(
        CursorACPBridge::signInWithoutAsking(
            methods({{{"id", "pair"},
                      {"vars", QJsonArray{QJsonObject{{"name", "MY_TOKEN"}}, QJsonObject{{"name", "MY_SECRET"}}}}}}),
            env),
        std::nullopt);
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(methods({{{"id", "claude-login"}}}), env), std::nullopt);
    EXPECT_EQ(CursorACPBridge::signInWithoutAsking(QJsonValue(), env), std::nullopt);
}

TEST_F(CursorBridgeAgent, AnAgentEndingAtStartSaysWhyAndOneThatNeverAnswersItsStartIsNotAnswering) {
    // Before its handshake, and after it while the conversation's session opens.
    const QJsonObject scripts[] = {
        {{"startError", "Error: unknown command 'acp'"}},
        {{"exitAt", QJsonObject{{"method", "session/new"}, {"stderr", "warming up\nError: unknown command 'acp'\n"}}}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(QJsonDocument(s).toJson().toStdString());
        script(s);
        makeBridge();
        try {
            std::rethrow_exception(finishTurn(request("c1", "hello"))->error);
        } catch (const CursorACPError& e) {
            EXPECT_EQ(e.code(), "process_exited_1");
            EXPECT_EQ(e.payload(), "Error: unknown command 'acp'");
            EXPECT_TRUE(e.localizedDescription().endsWith("\n\nError: unknown command 'acp'"));
        } catch (...) {
            ADD_FAILURE() << "not a Cursor error";
        }
        bridge->shutdown();
    }

    script({{"ignore", QJsonArray{"initialize"}}});
    makeBridge();
    auto silent = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("initialize").size() == 1; }));
    clock->advance(std::chrono::seconds(60));
    ASSERT_TRUE(test::waitUntil([&] { return silent->done; }));
    try {
        std::rethrow_exception(silent->error);
    } catch (const CursorACPError& e) {
        EXPECT_EQ(e.code(), "timeout_initialize");
        EXPECT_EQ(e.messageKey(), "cursor.error.startupTimedOut");
        EXPECT_NE(e.localizedDescription(), Loc::shared().t("cursor.error.timedOut"));
    } catch (...) {
        ADD_FAILURE() << "not a Cursor error";
    }
}

// A real Node program as the agent, dying before it answers the way networked Node programs
// die: the user reads the error's own message, not a line of its stack, of what Node writes
// under it (an unhandled 'error' event's frames, a native stack) or of Node's hints, nor the
// colour codes of a shell that exports FORCE_COLOR, nor a box drawn beside the error, nor the
// progress line the error was written over; a key in the message is redacted whole.
TEST_F(CursorBridgeAgent, ANodeAgentThatDiesAtStartSaysWhy) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
    const QString programs = QStringLiteral(OSTREL_AGENT_STDERR_FIXTURES "/programs/");
    const auto exactly = [](const char* text) { return QRegularExpression::escape(QString::fromUtf8(text)); };
    const struct {
        QStringList arguments;
        QString reason; // a pattern
        int exit;
        bool colour = false; // started with FORCE_COLOR=1, as the program's environment line asks
    } agents[] = {
        {{programs + "fetch-wrapped.mjs"}, exactly("Error: the session could not be opened"), 1},
        {{programs + "cause-nested.cjs"}, exactly("Error: the session could not be loaded"), 1},
        {{programs + "aggregate.mjs"}, exactly("AggregateError: All promises were rejected"), 1},
        {{programs + "throw-string.cjs"}, exactly("the agent needs a signed-in account"), 1},
        {{programs + "emoji-error.mjs"}, exactly("Error: 💥💥"), 1},
        {{programs + "emoji-string.cjs"}, exactly("🔥"), 1},
        {{programs + "socket-refused.mjs"}, exactly("Error: connect ECONNREFUSED 127.0.0.1:") + "\\d+", 1},
        {{programs + "worker-error.mjs"},
         exactly("Error: the index worker could not start: the cache folder is read-only"),
         1},
        // The path the module was required from may be redacted in part or cut short.
        {{programs + "require-missing.cjs"},
         exactly("Error: Cannot find module './transport.js' Require stack: - ") + ".*",
         1},
        {{programs + "multiline-message.mjs"},
         exactly("Error: the configuration is invalid: model: required timeout: must be a number"),
         1},
        {{"--max-old-space-size=16", programs + "heap-limit.mjs"},
         exactly("FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory"),
         SIGABRT},
        {{programs + "colour-error.mjs"}, exactly("Error: the model name is not known: gpt-x"), 1, true},
        {{programs + "colour-logged-then-thrown.mjs"},
         exactly("RangeError: the context window is too small for this prompt"),
         1,
         true},
        {{programs + "hyperlink-message.mjs"},
         exactly("Error: the agent needs a signed-in account: run agent login (help)"),
         1,
         true},
        {{programs + "update-notice-after-error.mjs"}, exactly("Error: the agent cannot reach its backend"), 1, true},
        {{programs + "status-box-after-logged-error.mjs"}, exactly("Error: the agent cannot reach its backend"), 1},
        {{programs + "box-after-error-line.cjs"}, exactly("agent: the backend refused the session (401)"), 1},
        {{programs + "parse-args-invalid-value.mjs"},
         exactly("TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]: Option '--timeout <value>' argument missing"),
         1},
        {{programs + "progress-then-error.mjs"}, exactly("error: the checksum of the model does not match"), 1},
        {{programs + "readline-progress-then-error.mjs"}, exactly("error: the workspace folder is not readable"), 1},
        {{programs + "spinner-then-thrown-error.mjs"},
         exactly("Error: the backend did not answer within 30 seconds"),
         1},
        {{programs + "error-name-in-words.mjs"},
         exactly("ProvisionedThroughputExceededException: the model's provisioned throughput is used up"),
         1},
        {{programs + "jwt-in-error.mjs"}, exactly("Error: the backend refused the session token [redacted]"), 1},
        {{programs + "secret-key-in-error.mjs"},
         exactly("InvalidSignatureException: the request was signed with the secret access key [redacted] and "
                 "refused"),
         1},
        {{programs + "base64-key-in-error.mjs"},
         exactly("SignatureVerificationFailedError: the webhook payload does not match the signing key [redacted]"),
         1},
        {{programs + "syllable-key-in-error.mjs"},
         exactly("AccessDeniedException: the access key [redacted] is not allowed here"),
         1},
        {{programs + "acronym-error-name.mjs"},
         exactly("OAuth2AuthorizationCodeExpiredError: the authorization code has expired, sign in again"),
         1},
    };
    for (const auto& a : agents) {
        SCOPED_TRACE(a.arguments.join(u' ').toStdString());
        // The agent inherits the program's environment, as it inherits the user's.
        if (a.colour) qputenv("FORCE_COLOR", "1");
        makeBridge(30, {node, a.arguments});
        const auto finished = finishTurn(request("c1", "hello"));
        qunsetenv("FORCE_COLOR");
        try {
            std::rethrow_exception(finished->error);
        } catch (const CursorACPError& e) {
            EXPECT_EQ(e.code(), "process_exited_" + QString::number(a.exit));
            EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(a.reason)).match(e.payload()).hasMatch())
                << e.payload().toStdString();
        } catch (...) {
            ADD_FAILURE() << "not a Cursor error";
        }
        bridge->shutdown();
    }
}

TEST_F(CursorBridgeAgent, AnAgentThatExitsWith127IsNotInstalled) {
    script({{"exitAtStart", 127}});
    makeBridge();
    EXPECT_EQ(cursorKind(finishTurn(request("c1", "hello"))->error), Kind::notInstalled);
    try {
        test::await(bridge->connectionStatus(), std::chrono::seconds(20));
        ADD_FAILURE() << "no error";
    } catch (const CursorACPError& e) {
        EXPECT_EQ(e.kind(), Kind::notInstalled);
    }
}

TEST_F(CursorBridgeAgent, TheStatusCommandIsJudgedByItsWholeOutput) {
    struct Case {
        const char* output;
        int exit;
        std::optional<Kind> failure;
    } cases[] = {
        {"Checking sign-in\n{\"isAuthenticated\": true}", 0, std::nullopt},
        {"{\"status\": \"authenticated\"}", 0, std::nullopt},
        {"{\"isAuthenticated\": false}", 0, Kind::notSignedIn},
        {"", 1, Kind::notSignedIn},
        {"", 0, Kind::protocolFailure},
    };
    makeBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        script({{"status", QJsonObject{{"output", c.output}, {"exit", c.exit}}}});
        std::optional<Kind> failure;
        try {
            test::await(bridge->connectionStatus(), std::chrono::seconds(20));
        } catch (const CursorACPError& e) {
            failure = e.kind();
        }
        EXPECT_EQ(failure, c.failure);
    }
    makeBridge(0.3);
    script({{"status", QJsonObject{{"output", "{\"isAuthenticated\": true}"}, {"sleepSeconds", 5}}}});
    try {
        test::await(bridge->connectionStatus(), std::chrono::seconds(20));
        ADD_FAILURE() << "no error";
    } catch (const CursorACPError& e) {
        EXPECT_EQ(e.code(), "timeout_status");
    }
}

TEST_F(CursorBridgeAgent, ARequestUnansweredForAMinuteEndsItsProcessAndTheNextStartsAfresh) {
    script({{"ignore", QJsonArray{"session/set_mode"}}});
    makeBridge();
    auto waiting = collect(bridge->startTurn(request("b", "wait")));
    auto stuck = collect(bridge->startTurn(request("a", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("session/set_mode").size() == 2; }));
    // Neither turn's mode is answered; both wait on the same process.
    clock->advance(std::chrono::seconds(59));
    EXPECT_FALSE(stuck->done);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return stuck->done && waiting->done; }));
    std::optional<QString> codes[2];
    for (int i = 0; i < 2; ++i) {
        try {
            std::rethrow_exception((i == 0 ? waiting : stuck)->error);
        } catch (const CursorACPError& e) {
            codes[i] = e.code();
        } catch (...) {
        }
    }
    // One request timed out; the other turn on the ended process failed, it was not cancelled.
    EXPECT_TRUE((codes[0] == "timeout_session/set_mode" && codes[1] == "process_exited_-1") ||
                (codes[1] == "timeout_session/set_mode" && codes[0] == "process_exited_-1"))
        << codes[0].value_or("none").toStdString() << " " << codes[1].value_or("none").toStdString();

    auto next = collect(bridge->startTurn(request("a", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return receivedCalls("initialize").size() == 2; }));
    EXPECT_EQ(receivedCalls("initialize")[1].value("id").toInt(), 1);
    bridge->cancelTurn("a");
}
