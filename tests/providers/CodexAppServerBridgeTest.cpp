// The Codex bridge against the stand-in agent, a real child process: the handshake, turns with
// deltas, reroutes and approvals, cancels and abandoned turns, a request time-out ending the
// session, the account and catalog queries, thread resume with a held writer lock, settings and
// the hand-off; and its pure pieces: the framer, the resolver, the error table and the materials.

#include "providers/CodexAppServerBridge.h"
#include "providers/CodexTurnCollector.h"
#include "support/runtime/HelperProgram.h"

#include "../support/runtime/RealAgentSupport.h"
#include "../support/runtime/TestEnvironment.h"
#include "../support/runtime/TestSupport.h"
#include "foundation/Loc.h"
#include "platform/FileServices.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "runtime/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

using namespace ostrel;
using Kind = CodexAppServerError::Kind;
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
    std::optional<QuickAnswerTurnEvent> last(EventKind kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return *it;
        return std::nullopt;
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

std::optional<CodexAppServerError> codexError(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const CodexAppServerError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QuickAnswerRouteBlock> routeBlock(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerRouteBlockedError& e) {
        return e.block;
    } catch (...) {
        return std::nullopt;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        test::await(std::move(task), std::chrono::milliseconds(20000));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QJsonObject step(const char* key, const QJsonValue& value) { return {{QString::fromLatin1(key), value}}; }

const char* kThread = "0199a7d2-6f1c-7c43-9b7e-2f4a1b2c3d4e";

class CodexBridgeAgent : public ::testing::Test {
protected:
    void SetUp() override {
        clock = dynamic_cast<ManualClock*>(&Clock::shared());
        ASSERT_NE(clock, nullptr);
        root = test::testRoot() + "/codex";
        QDir().mkpath(root + "/home");
        QDir().mkpath(root + "/work");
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

    std::shared_ptr<CodexAppServerBridge> makeBridge(std::optional<QString> program = std::nullopt) {
        CodexAppServerBridge::Configuration c;
        c.processFactory = [] { return std::make_unique<FoundationCodexProcessController>(); };
        const QString path = program.value_or(test::helperProgram(OSTREL_STANDIN_CODEX_AGENT));
        c.executableResolver = [path, dir = root] { return CodexAppServerExecutable{path, {dir}}; };
        c.workingDirectory = root + "/work";
        bridge = std::make_shared<CodexAppServerBridge>(std::move(c));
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
    QList<QJsonObject> calls(const char* method) const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (m.value("method") == QString::fromUtf8(method)) out << m;
        return out;
    }
    // Answers the agent got to its own requests.
    QList<QJsonObject> answers() const {
        QList<QJsonObject> out;
        for (const auto& m : received())
            if (!m.contains("method")) out << m;
        return out;
    }

    static QuickAnswerProviderTurnRequest request(const char* conversation, const char* question) {
        QuickAnswerProviderTurnRequest r;
        r.conversationID = conversation;
        r.question = question;
        r.modelID = "gpt-test";
        r.approvalMode = {"ask"};
        r.developerInstructions = "RULES";
        return r;
    }

    std::shared_ptr<Outcome> finishTurn(QuickAnswerProviderTurnRequest r) {
        auto out = collect(bridge->startTurn(std::move(r)));
        EXPECT_TRUE(test::waitUntil([&] { return out->done; }));
        return out;
    }

    // Moves the manual clock in small steps until pred() holds (polls and sleeps of the bridge
    // run on it).
    bool pump(const std::function<bool()>& pred, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        for (int i = 0; i < 2000 && !pred(); ++i) {
            clock->advance(step);
            test::waitUntil(pred, std::chrono::milliseconds(50));
        }
        return pred();
    }

    ManualClock* clock = nullptr;
    QString root;
    std::shared_ptr<CodexAppServerBridge> bridge;
};

} // namespace

TEST_F(CodexBridgeAgent, HandshakeThenATurnStreamsBufferedDeltasAndAReroute) {
    // Two deltas arrive before the turn/start reply: they are kept and follow turnAccepted.
    // Replies whose id is no whole number in range answer nothing, not even turn/start (id 3).
    script({{"turns",
             QJsonArray{QJsonArray{
                 step("delta", "Hel"), step("delta", "lo"),
                 step("partial", "{\"id\":3.5,\"result\":{\"turn\":{\"id\":\"bogus\"}}}\n"),
                 step("partial", "{\"id\":1e300,\"result\":{\"turn\":{\"id\":\"bogus\"}}}\n"), step("reply", true),
                 QJsonObject{{"notify", "model/rerouted"}, {"params", QJsonObject{{"toModel", "gpt-small"}}}},
                 QJsonObject{{"notify", "item/agentMessage/delta"},
                             {"params", QJsonObject{{"turnId", "other"}, {"delta", "X"}}}},
                 step("delta", ""), step("delta", " world"), step("complete", "completed")}}}});
    makeBridge();
    auto r = request("c1", "hello");
    r.effort = "";
    auto out = finishTurn(r);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->kinds(), (QList<EventKind>{EventKind::threadStarted, EventKind::submissionStarted,
                                              EventKind::turnAccepted, EventKind::delta, EventKind::delta,
                                              EventKind::rerouted, EventKind::delta, EventKind::completed}));
    const QString thread = out->events[0].text;
    EXPECT_EQ(out->events[2].text, thread);
    EXPECT_EQ(out->events[2].turnID, "turn-1");
    EXPECT_EQ(calls("turn/start").value(0).value("id").toInt(), 3);
    EXPECT_EQ(out->events[5].text, "gpt-small");
    EXPECT_EQ(out->events.last().text, "Hello world");

    const auto messages = received();
    ASSERT_GE(messages.size(), 4);
    EXPECT_EQ(messages[0].value("method"), "initialize");
    EXPECT_EQ(messages[0].value("id").toInt(), 1);
    EXPECT_EQ(messages[0].value("params").toObject().value("clientInfo").toObject().value("name"), "ostrel-mac");
    EXPECT_EQ(messages[1].value("method"), "initialized");
    EXPECT_EQ(messages[2].value("method"), "thread/start");
    EXPECT_EQ(messages[2].value("id").toInt(), 2);
    const QJsonObject start = messages[2].value("params").toObject();
    EXPECT_EQ(start.value("sandbox"), "workspace-write");
    EXPECT_EQ(start.value("developerInstructions"), "RULES");
    const QJsonObject turn = calls("turn/start").value(0).value("params").toObject();
    EXPECT_EQ(turn.value("threadId"), thread);
    EXPECT_EQ(turn.value("model"), "gpt-test");
    EXPECT_FALSE(turn.contains("effort"));
    EXPECT_EQ(turn.value("input").toArray().at(0).toObject().value("text"), "hello");
    EXPECT_EQ(turn.value("sandboxPolicy").toObject().value("type"), "workspaceWrite");
    // The turn's folder held no images and is gone; the conversation's folder stays.
    EXPECT_TRUE(QDir(root + "/work/c1").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));

    // A follow-up started as soon as the stream ended is accepted and reuses the thread.
    auto next = finishTurn(request("c1", "again"));
    ASSERT_FALSE(next->error);
    EXPECT_FALSE(next->has(EventKind::threadStarted));
    EXPECT_EQ(next->events.last().text, "ok");
    EXPECT_EQ(calls("thread/start").size(), 1);
    EXPECT_EQ(calls("initialize").size(), 1);
}

TEST_F(CodexBridgeAgent, ApprovalsAreAllowedDeclinedOrWithdrawnAndAnsweredOnce) {
    const QJsonObject permissions{{"fileSystem", QJsonObject{{"write", QJsonArray{"/tmp/x"}}}}};
    script({{"turns",
             QJsonArray{QJsonArray{
                 QJsonObject{{"approval", "item/commandExecution/requestApproval"},
                             {"params", QJsonObject{{"command", "ls"}, {"reason", "  look \n"}}}},
                 QJsonObject{{"approval", "item/permissions/requestApproval"},
                             {"stringID", true},
                             {"params", QJsonObject{{"permissions", permissions}}}},
                 QJsonObject{{"approval", "item/tool/call"}},
                 QJsonObject{{"approval", "item/fileChange/requestApproval"}, {"params", QJsonObject{{"turnId", ""}}}},
                 QJsonObject{{"approval", "item/fileChange/requestApproval"}}, step("waitInterrupt", true)}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    auto approvalCount = [&] {
        return std::count_if(out->events.begin(), out->events.end(),
                             [](const auto& e) { return e.kind == EventKind::approvalRequested; });
    };
    ASSERT_TRUE(test::waitUntil([&] { return approvalCount() == 1 || out->done; }));
    const auto command = *out->last(EventKind::approvalRequested)->request;
    EXPECT_EQ(command.kind, QuickAnswerApprovalKind::command);
    EXPECT_EQ(command.command, "ls");
    EXPECT_EQ(command.reason, "look");
    bridge->resolveApproval(command.id, QuickAnswerApprovalDecision::allowOnce);
    bridge->resolveApproval(command.id, QuickAnswerApprovalDecision::decline); // already answered

    ASSERT_TRUE(test::waitUntil([&] { return approvalCount() == 2 || out->done; }));
    const auto grant = *out->last(EventKind::approvalRequested)->request;
    EXPECT_EQ(grant.kind, QuickAnswerApprovalKind::permissions);
    bridge->resolveApproval(grant.id, QuickAnswerApprovalDecision::decline);

    // The unsupported request and the one without a turn id are refused by the bridge itself;
    // the file change waits until the turn is cancelled and is withdrawn then.
    ASSERT_TRUE(test::waitUntil([&] { return approvalCount() == 3 || out->done; }));
    EXPECT_EQ(out->last(EventKind::approvalRequested)->request->kind, QuickAnswerApprovalKind::fileChange);
    EXPECT_FALSE(out->done);
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(isCancellation(out->error));

    ASSERT_TRUE(test::waitUntil([&] { return answers().size() >= 5; }));
    const auto a = answers();
    ASSERT_EQ(a.size(), 5);
    EXPECT_EQ(a[0].value("id").toInt(), 901);
    EXPECT_EQ(a[0].value("result").toObject(), QJsonObject({{"decision", "accept"}}));
    EXPECT_EQ(a[1].value("id"), "s902"); // a string id stays a string
    EXPECT_EQ(a[1].value("result").toObject(), QJsonObject({{"permissions", QJsonObject()}, {"scope", "turn"}}));
    EXPECT_EQ(a[2].value("id").toInt(), 903);
    EXPECT_EQ(a[2].value("error").toObject().value("code").toInt(), -32601);
    EXPECT_EQ(a[3].value("id").toInt(), 904);
    EXPECT_EQ(a[3].value("error").toObject().value("code").toInt(), -32602);
    EXPECT_EQ(a[4].value("id").toInt(), 905);
    EXPECT_EQ(a[4].value("result").toObject(), QJsonObject({{"decision", "cancel"}}));
    EXPECT_EQ(calls("turn/interrupt").size(), 1);
}

// The user's time to answer counts towards the idle limit, but once answered Codex has a whole
// idle period to act on the answer: an allow given late is not cut off moments later.
TEST_F(CodexBridgeAgent, AnAnswerGivenLateLeavesCodexAWholeIdlePeriodToActOnIt) {
    // After the answer Codex works without a word until it is interrupted.
    script({{"turns", QJsonArray{QJsonArray{QJsonObject{{"approval", "item/commandExecution/requestApproval"},
                                                        {"params", QJsonObject{{"command", "make"}}}},
                                            step("waitInterrupt", true)}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "build")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::approvalRequested) || out->done; }));
    ASSERT_FALSE(out->done);
    clock->advance(std::chrono::seconds(290));
    bridge->resolveApproval(out->last(EventKind::approvalRequested)->request->id,
                            QuickAnswerApprovalDecision::allowOnce);
    ASSERT_TRUE(test::waitUntil([&] { return answers().size() == 1; }));
    // Past 300 s since the question; the watchdog's checks run within the advance.
    clock->advance(std::chrono::seconds(20));
    EXPECT_FALSE(out->done);

    // Codex's own silence still ends the turn, 300 s after the answer. The clock goes on in small
    // steps from there, so the interrupt that ends the turn has its answer before its own limit.
    clock->advance(std::chrono::seconds(279));
    EXPECT_FALSE(out->done);
    ASSERT_TRUE(pump([&] { return out->done; }));
    EXPECT_EQ(codexError(out->error), CodexAppServerError::requestTimedOut("turn"));
    EXPECT_EQ(answers()[0].value("result").toObject(), QJsonObject({{"decision", "accept"}}));
}

TEST_F(CodexBridgeAgent, AnAllowedPermissionGrantEchoesTheAskedPermissionsForTheTurn) {
    const QJsonObject permissions{{"network", true}};
    script({{"turns", QJsonArray{QJsonArray{QJsonObject{{"approval", "item/permissions/requestApproval"},
                                                        {"params", QJsonObject{{"permissions", permissions}}}},
                                            step("complete", "completed")}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::approvalRequested) || out->done; }));
    bridge->resolveApproval(out->last(EventKind::approvalRequested)->request->id,
                            QuickAnswerApprovalDecision::allowOnce);
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(answers().value(0).value("result").toObject(),
              QJsonObject({{"permissions", permissions}, {"scope", "turn"}}));
}

TEST_F(CodexBridgeAgent, ARequestTimeOutEndsTheSessionAndEveryTurnOnIt) {
    script({{"ignore", QJsonArray{"account/read"}},
            {"turns", QJsonArray{QJsonArray{step("delta", "a"), step("hang", true)}}}});
    makeBridge();
    auto turn = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return turn->has(EventKind::delta) || turn->done; }));
    auto status = std::make_shared<std::exception_ptr>();
    auto statusDone = std::make_shared<bool>(false);
    [](std::shared_ptr<CodexAppServerBridge> b, std::shared_ptr<std::exception_ptr> e,
       std::shared_ptr<bool> d) -> QCoro::Task<void> {
        try {
            auto probe = b->connectionStatus();
            co_await std::move(probe);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(bridge, status, statusDone);
    ASSERT_TRUE(test::waitUntil([&] { return calls("account/read").size() == 1; }));
    clock->advance(std::chrono::seconds(61));
    ASSERT_TRUE(pump([&] { return *statusDone && turn->done; }, std::chrono::milliseconds(500)))
        << *statusDone << turn->done;
    EXPECT_EQ(codexError(*status), CodexAppServerError::requestTimedOut("account/read"));
    EXPECT_EQ(codexError(turn->error), CodexAppServerError::serverExited(-1));
    EXPECT_EQ(codexError(*status)->code(), "timeout_account/read");

    // The next operation brings up a new child, whose ids start again at 1.
    EXPECT_TRUE(test::await(bridge->modelOptions(), std::chrono::milliseconds(20000)).isEmpty());
    const auto inits = calls("initialize");
    ASSERT_EQ(inits.size(), 2);
    EXPECT_EQ(inits[1].value("id").toInt(), 1);
}

TEST_F(CodexBridgeAgent, AServerEndingAtStartSaysWhyAndOneThatNeverAnswersItsStartIsNotAnswering) {
    // What a Rust program wrote (fixtures/agent-stderr), as an agent refusing an argument its
    // version does not know writes it (clap, also in colour), and one whose configuration failed
    // (anyhow); what the Node launcher and Go and Python programs wrote, in colour or with a box
    // after the error, and command-line programs' other shapes.
    const auto recorded = [](const char* name) {
        QFile f(QStringLiteral(OSTREL_AGENT_STDERR_FIXTURES "/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(f.readAll());
    };
    struct Case {
        QJsonObject script;
        const char* reason;
    } cases[] = {
        {QJsonObject{{"startError", "error: unexpected argument 'app-server' found"}},
         "error: unexpected argument 'app-server' found"},
        {QJsonObject{{"startError", recorded("rust/clap-unknown-argument.txt").chopped(1)}},
         "error: unexpected argument '--modle' found"},
        // After the handshake, with RUST_BACKTRACE=1 in the environment.
        {QJsonObject{{"exitAt", QJsonObject{{"method", "thread/start"},
                                            {"stderr", "Error: failed to load config.toml\n\nStack backtrace:\n"
                                                       "   0: <unknown>\n   1: <unknown>\n   8: <unknown>\n"}}}},
         "Error: failed to load config.toml"},
        {QJsonObject{{"exitAt", QJsonObject{{"method", "thread/start"},
                                            {"stderr", recorded("rust-backtrace/anyhow-causes.txt")}}}},
         "Error: the agent could not start"},
        {QJsonObject{{"startError", recorded("rust/clap-coloured.txt").chopped(1)}},
         "error: unexpected argument '--modle' found"},
        {QJsonObject{
             {"exitAt", QJsonObject{{"method", "thread/start"}, {"stderr", recorded("rust/anyhow-coloured.txt")}}}},
         "error: the agent could not start"},
        {QJsonObject{{"startError", recorded("node22/colour-error.txt").chopped(1)}},
         "Error: the model name is not known: gpt-x"},
        {QJsonObject{{"startError", recorded("node20/parse-args-invalid-value.txt").chopped(1)}},
         "TypeError [ERR_PARSE_ARGS_INVALID_OPTION_VALUE]: Option '--timeout <value>' argument missing"},
        {QJsonObject{{"exitAt", QJsonObject{{"method", "thread/start"},
                                            {"stderr", recorded("bun1.2/update-notice-after-error.txt")}}}},
         "error: the agent cannot reach its backend"},
        {QJsonObject{
             {"exitAt", QJsonObject{{"method", "thread/start"}, {"stderr", recorded("go1.19/box-after-error.txt")}}}},
         "Error: the agent cannot reach its backend"},
        // A progress line written over, an error class's and a code's names in words, a JWT, cobra's
        // usage, npm's pointer to its log and rich's box titled Error.
        {QJsonObject{{"exitAt",
                      QJsonObject{{"method", "thread/start"}, {"stderr", recorded("node20/progress-then-error.txt")}}}},
         "error: the checksum of the model does not match"},
        {QJsonObject{{"exitAt",
                      QJsonObject{{"method", "thread/start"}, {"stderr", recorded("go1.19/progress-then-error.txt")}}}},
         "error: card_decline_rate_limit_exceeded: the card was declined too many times, try again in an hour"},
        {QJsonObject{{"exitAt", QJsonObject{{"method", "thread/start"},
                                            {"stderr", recorded("python3.11/error-name-in-words.txt")}}}},
         "InsufficientQuotaForRequestedModelError: insufficient_quota_for_requested_model: the plan has no quota left"},
        {QJsonObject{
             {"exitAt", QJsonObject{{"method", "thread/start"}, {"stderr", recorded("bun1.5/jwt-in-error.txt")}}}},
         "error: the backend refused the session token [redacted]"},
        {QJsonObject{{"startError", recorded("go1.19/cobra-unknown-flag.txt").chopped(1)}},
         "Error: unknown flag: --modle"},
        {QJsonObject{{"startError", recorded("node20/npm-missing-script.txt").chopped(1)}},
         "npm error Missing script: \"nope\""},
        {QJsonObject{{"startError", recorded("python3.11/typer-rich-unknown-option.txt").chopped(1)}},
         "No such option: --modle Did you mean --model?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        script(c.script);
        makeBridge();
        const auto exited = codexError(finishTurn(request("c1", "hello"))->error);
        ASSERT_TRUE(exited);
        EXPECT_EQ(exited->code(), "server_exited_1");
        EXPECT_EQ(exited->payload(), c.reason);
        EXPECT_TRUE(exited->localizedDescription().endsWith(QString("\n\n") + c.reason));
        bridge->shutdown();
    }

    QFile::remove(root + "/standin-log.jsonl");
    script({{"ignore", QJsonArray{"initialize"}}});
    makeBridge();
    auto silent = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return calls("initialize").size() == 1; }));
    clock->advance(std::chrono::seconds(60));
    ASSERT_TRUE(test::waitUntil([&] { return silent->done; }));
    const auto stuck = codexError(silent->error);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->code(), "timeout_initialize");
    EXPECT_EQ(stuck->messageKey(), "codex.error.startupTimedOut");
    EXPECT_NE(stuck->localizedDescription(), Loc::shared().t("codex.error.timedOut"));
}

TEST_F(CodexBridgeAgent, CancelInterruptsTheRunningTurnAndAnAbandonedStartIsInterruptedWhenItsReplyComes) {
    script({{"turns", QJsonArray{QJsonArray{step("delta", "a"), step("waitInterrupt", true)},
                                 QJsonArray{step("sleepMs", 400), step("reply", true), step("waitInterrupt", true)}}}});
    makeBridge();
    auto running = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return running->has(EventKind::delta) || running->done; }));
    // A second question while the first still runs for its caller is refused, and not as an
    // unreadable response.
    auto refused = finishTurn(request("c1", "twice"));
    EXPECT_EQ(codexError(refused->error), CodexAppServerError::turnInFlight());
    EXPECT_EQ(codexError(refused->error)->messageKey(), "codex.error.turnInFlight");
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return running->done; }));
    EXPECT_TRUE(isCancellation(running->error));
    EXPECT_FALSE(running->has(EventKind::completed));
    ASSERT_TRUE(test::waitUntil([&] { return calls("turn/interrupt").size() == 1; }));
    EXPECT_EQ(calls("turn/interrupt")[0].value("params").toObject().value("turnId"), "turn-1");

    // The consumer gives up while "turn/start" waits: the stream ends at once, and the late reply
    // still stops the turn on the server.
    auto abandoned = collect(bridge->startTurn(request("c1", "later")));
    ASSERT_TRUE(test::waitUntil([&] { return abandoned->has(EventKind::submissionStarted) || abandoned->done; }));
    bridge->abandonTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return abandoned->done; }));
    EXPECT_TRUE(isCancellation(abandoned->error));
    EXPECT_FALSE(abandoned->has(EventKind::turnAccepted));
    // The conversation is free as soon as the abandoned stream ends.
    auto followUp = finishTurn(request("c1", "next"));
    ASSERT_FALSE(followUp->error);
    EXPECT_EQ(followUp->events.last().text, "ok");
    ASSERT_TRUE(test::waitUntil([&] { return calls("turn/interrupt").size() == 2; }));
    EXPECT_EQ(calls("turn/interrupt")[1].value("params").toObject().value("turnId"), "turn-2");
}

TEST_F(CodexBridgeAgent, AnEarlyCancelEndsTheStreamAtOnceAndIsRetriedUntilCodexEndsTheTurn) {
    // As the real server: until the turn has started, an interrupt is answered "no active turn".
    script({{"turns", QJsonArray{QJsonArray{step("lateStart", true), step("waitInterrupt", true)}}}});
    makeBridge();
    auto first = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return first->has(EventKind::turnAccepted) || first->done; }));
    bridge->cancelTurn("c1");
    // Without the clock moving the interrupt is not yet retried, so Codex has not ended the turn.
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_TRUE(isCancellation(first->error));
    EXPECT_TRUE(test::waitUntil([&] { return calls("turn/interrupt").size() == 1; }));

    // The next question waits for the cancelled turn to end in Codex, then is answered.
    auto next = collect(bridge->startTurn(request("c1", "again")));
    ASSERT_TRUE(pump([&] { return next->done; }));
    ASSERT_FALSE(next->error) << (codexError(next->error) ? codexError(next->error)->code().toStdString() : "other");
    EXPECT_EQ(next->last(EventKind::completed)->text, "ok");
    QStringList order;
    for (const auto& m : received())
        if (m.value("method") == "turn/interrupt" || m.value("method") == "turn/start")
            order << m.value("method").toString();
    EXPECT_EQ(order, QStringList({"turn/start", "turn/interrupt", "turn/interrupt", "turn/start"}));
}

TEST_F(CodexBridgeAgent, ATurnHearingOnlyRetryNoticesEndsAsUnreachableAndTheConversationGoesOn) {
    script({{"turns", QJsonArray{QJsonArray{step("offline", 4)}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    // Once Codex says it waits for the network the turn ends, with no wait for the idle limit.
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_EQ(std::count_if(out->events.begin(), out->events.end(),
                            [](const auto& e) {
                                return e.kind == EventKind::progress &&
                                       e.progressEvent.kind == QuickAnswerProgressEvent::Kind::reconnecting;
                            }),
              5);
    EXPECT_EQ(codexError(out->error), CodexAppServerError::serviceUnreachable("Reconnecting... waiting for network"));
    EXPECT_EQ(codexError(out->error)->messageKey(), "codex.error.serviceUnreachable");
    ASSERT_TRUE(test::waitUntil([&] { return calls("turn/interrupt").size() == 1; }));
    auto next = finishTurn(request("c1", "again"));
    EXPECT_FALSE(next->error);
}

TEST_F(CodexBridgeAgent, RetryNoticesEveryMinuteDoNotKeepATurnAliveButRealProgressDoes) {
    QuickAnswerTurnStream stream;
    auto collector = std::make_shared<CodexTurnCollector>("t1", stream, [] { return Clock::shared().uptime(); });
    collector->accept("u1");
    auto failure = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    [](std::shared_ptr<CodexTurnCollector> c, std::shared_ptr<std::exception_ptr> f,
       std::shared_ptr<bool> d) -> QCoro::Task<void> {
        try {
            auto waiting = c->wait([] { return true; }, {}, CancellationToken());
            co_await std::move(waiting);
        } catch (...) {
            *f = std::current_exception();
        }
        *d = true;
    }(collector, failure, done);
    const QJsonObject retry{{"threadId", "t1"},
                            {"turnId", "u1"},
                            {"willRetry", true},
                            {"error", QJsonObject{{"message", "Reconnecting... 2/5"}}}};
    const QJsonObject delta{{"threadId", "t1"}, {"turnId", "u1"}, {"delta", "a"}};
    auto minutes = [&](int n) {
        for (int i = 0; i < n * 12 && !*done; ++i) {
            clock->advance(std::chrono::seconds(5));
            test::waitUntil([&] { return *done; }, std::chrono::milliseconds(5));
        }
    };
    collector->handle("item/agentMessage/delta", delta);
    minutes(4);
    collector->handle("item/agentMessage/delta", delta); // progress at 4 min keeps it going
    for (int i = 0; i < 4; ++i) {
        minutes(1);
        collector->handle("error", retry);
        collector->handle("warning", {{"threadId", "t1"}, {"message", "Falling back"}});
    }
    EXPECT_FALSE(*done);
    minutes(2);
    ASSERT_TRUE(*done);
    EXPECT_EQ(codexError(*failure), CodexAppServerError::serviceUnreachable("Reconnecting... 2/5"));
}

TEST_F(CodexBridgeAgent, TurnFailuresEndTheStreamWithTheirErrors) {
    struct Case {
        const char* name;
        QJsonArray steps;
        CodexAppServerError expected;
    };
    const std::vector<Case> cases{
        {"failed turn",
         {QJsonObject{{"complete", "failed"}, {"error", "boom"}}},
         CodexAppServerError::turnFailed("boom")},
        {"no status text", {step("complete", "interrupted")}, CodexAppServerError::turnFailed("interrupted")},
        {"no turn id",
         {step("replyTurnID", "")},
         CodexAppServerError::protocolFailure("turn/start returned no turn id")},
        {"crash", {step("delta", "a"), step("exit", 3)}, CodexAppServerError::serverExited(3)},
        {"missing program", {step("exit", 127)}, CodexAppServerError::notInstalled()},
        {"line past the cap",
         {step("partial", "{\"method\":\"x\""), step("bytes", 17 * 1024 * 1024)},
         CodexAppServerError::protocolFailure("output line exceeds 16 MiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(root + "/standin-log.jsonl");
        script({{"turns", QJsonArray{c.steps}}});
        makeBridge();
        auto out = finishTurn(request("c1", "hello"));
        EXPECT_EQ(codexError(out->error), c.expected);
        EXPECT_FALSE(out->has(EventKind::completed));
        bridge->shutdown();
    }
}

// The program is looked for off the GUI thread, which asks for the session in a turn; none found
// ends the turn as not installed.
TEST_F(CodexBridgeAgent, TheProgramIsLookedForOffTheGUIThread) {
    CodexAppServerBridge::Configuration c;
    c.processFactory = [] { return std::make_unique<FoundationCodexProcessController>(); };
    auto onGuiThread = std::make_shared<std::atomic<int>>(-1);
    c.executableResolver = [onGuiThread]() -> CodexAppServerExecutable {
        onGuiThread->store(QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 0);
        throw CodexAppServerError::notInstalled();
    };
    c.workingDirectory = root + "/work";
    bridge = std::make_shared<CodexAppServerBridge>(std::move(c));
    auto out = finishTurn(request("c1", "hello"));
    EXPECT_EQ(codexError(out->error), CodexAppServerError::notInstalled());
    EXPECT_EQ(onGuiThread->load(), 0);
}

TEST_F(CodexBridgeAgent, AccountProbeAndModelCatalogPagesWithACursorLoop) {
    const auto model = [](const char* id, QJsonObject extra = {}) {
        extra.insert("id", id);
        return extra;
    };
    script(
        {{"replies",
          QJsonObject{
              {"account/read", QJsonObject{{"result", QJsonObject{{"account", QJsonObject{{"type", "chatgpt"}}}}}}}}},
         {"pages",
          QJsonObject{
              {"model/list",
               QJsonObject{
                   {"", QJsonObject{{"data", QJsonArray{model("a", {{"displayName", ""}}),
                                                        model("b", {{"displayName", "Bee"},
                                                                    {"supportedReasoningEfforts",
                                                                     QJsonArray{"low", QJsonObject{{"reasoningEffort",
                                                                                                    "high"}}}},
                                                                    {"defaultReasoningEffort", ""},
                                                                    {"inputModalities", QJsonArray{"text", "image"}}}),
                                                        model("")}},
                                    {"nextCursor", "p2"}}},
                   {"p2", QJsonObject{{"data", QJsonArray{model("b"), model("c", {{"hidden", true}})}},
                                      {"nextCursor", "p2"}}}}}}}});
    makeBridge();
    // Two callers at once share one bring-up and one child.
    auto first = bridge->connectionStatus();
    auto second = bridge->connectionStatus();
    EXPECT_FALSE(failureOf(std::move(first)));
    EXPECT_FALSE(failureOf(std::move(second)));
    EXPECT_EQ(calls("initialize").size(), 1);
    const auto options = test::await(bridge->modelOptions(), std::chrono::milliseconds(20000));
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].displayName, "a");
    EXPECT_EQ(options[1].displayName, "Bee");
    EXPECT_EQ(options[1].supportedEfforts, QStringList{"high"});
    EXPECT_FALSE(options[1].defaultEffort);
    EXPECT_EQ(options[1].inputModalities, (QStringList{"text", "image"}));
    EXPECT_TRUE(options[2].isHidden);
    const auto lists = calls("model/list");
    ASSERT_EQ(lists.size(), 2);
    EXPECT_FALSE(lists[0].value("params").toObject().contains("cursor"));
    EXPECT_EQ(lists[1].value("params").toObject().value("cursor"), "p2");
}

TEST_F(CodexBridgeAgent, AccountProbeOutcomes) {
    struct Case {
        const char* name;
        QJsonObject reply;
        CodexAppServerError expected;
    };
    const std::vector<Case> cases{
        {"no account", {{"result", QJsonObject{{"account", QJsonValue::Null}}}}, CodexAppServerError::notSignedIn()},
        {"empty type",
         {{"result", QJsonObject{{"account", QJsonObject{{"type", ""}}}}}},
         CodexAppServerError::notSignedIn()},
        {"sign-in message",
         {{"error", QJsonObject{{"message", "User is NOT LOGGED IN"}}}},
         CodexAppServerError::notSignedIn()},
        {"other error",
         {{"error", QJsonObject{{"message", "rate limited"}}}},
         CodexAppServerError::protocolFailure("rate limited")},
        {"no result", {{"other", 1}}, CodexAppServerError::protocolFailure("account/read returned no object")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script({{"replies", QJsonObject{{"account/read", c.reply}}}});
        makeBridge();
        EXPECT_EQ(codexError(failureOf(bridge->connectionStatus())), c.expected);
        bridge->shutdown();
    }
    // No program at all.
    makeBridge(root + "/missing");
    EXPECT_EQ(codexError(failureOf(bridge->connectionStatus())), CodexAppServerError::launchFailed());
}

TEST_F(CodexBridgeAgent, AWorkspaceThreadWithItsWriterHeldIsNotResumed) {
    const QString workspace = root + "/workspace";
    QDir().mkpath(workspace);
    const QString canonical = QFileInfo(workspace).canonicalFilePath();
    const QJsonObject thread{{"id", kThread},
                             {"cwd", canonical},
                             {"canAcceptDirectInput", true},
                             {"cliVersion", "0.150.0"},
                             {"status", QJsonObject{{"type", "idle"}}}};
    script({{"replies", QJsonObject{{"thread/read", QJsonObject{{"result", QJsonObject{{"thread", thread}}}}}}}});
    QDir().mkpath(root + "/home/thread-writer-locks");
    FileLock writer(root + "/home/thread-writer-locks/" + QString::fromLatin1(kThread) + ".lock");
    ASSERT_TRUE(writer.tryLock());
    makeBridge();
    auto r = request("c1", "hello");
    r.workingDirectory = workspace;
    r.resumeSessionID = QString::fromLatin1(kThread) + "\n";
    auto held = finishTurn(r);
    EXPECT_EQ(routeBlock(held->error), QuickAnswerRouteBlock::writerHeld(QuickAnswerProviderID::codex));
    EXPECT_TRUE(calls("thread/resume").isEmpty());
    EXPECT_EQ(calls("thread/read").value(0).value("params").toObject().value("includeTurns"), false);

    // Once the writer lets go the thread is resumed in the workspace.
    writer.unlock();
    auto resumed = finishTurn(r);
    ASSERT_FALSE(resumed->error);
    EXPECT_EQ(resumed->events[0].kind, EventKind::threadStarted);
    EXPECT_EQ(resumed->events[0].text, kThread);
    const QJsonObject resume = calls("thread/resume").value(0).value("params").toObject();
    EXPECT_EQ(resume.value("cwd"), canonical);
    EXPECT_EQ(resume.value("threadId"), kThread);
    EXPECT_EQ(calls("turn/start").value(0).value("params").toObject().value("cwd"), canonical);
}

TEST_F(CodexBridgeAgent, SettingsReachOnlyALiveThreadAndTheHandOffReleasesTheServer) {
    script({});
    makeBridge();
    // No thread yet: nothing is sent; an unknown mode still fails.
    QuickAnswerModelSelection selection{QuickAnswerProviderID::codex, "gpt-test", "gpt-test", std::nullopt};
    EXPECT_FALSE(failureOf(bridge->setModel("c1", selection)));
    EXPECT_TRUE(failureOf(bridge->setApprovalMode("c1", {"bogus"})));

    auto out = finishTurn(request("c1", "hello"));
    ASSERT_FALSE(out->error);
    const QString thread = out->events[0].text;
    EXPECT_FALSE(failureOf(bridge->setApprovalMode("c1", {"full"})));
    const QJsonObject mode = calls("thread/settings/update").value(0).value("params").toObject();
    EXPECT_EQ(mode, QJsonObject({{"threadId", thread},
                                 {"approvalPolicy", "never"},
                                 {"approvalsReviewer", "user"},
                                 {"sandboxPolicy", QJsonObject{{"type", "dangerFullAccess"}}}}));

    bool done = false;
    std::optional<QuickAnswerHandoffTarget> target;
    std::exception_ptr error;
    [](std::shared_ptr<CodexAppServerBridge> b, QString t, QuickAnswerModelSelection sel, bool& d,
       std::optional<QuickAnswerHandoffTarget>& out, std::exception_ptr& e) -> QCoro::Task<void> {
        try {
            auto handoff = b->handoffTarget("c1", t, sel, {"auto"});
            out = co_await std::move(handoff);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(bridge, thread + "  ", selection, done, target, error);
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_FALSE(error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->url.toString(), "codex://threads/" + thread);
    const auto updates = calls("thread/settings/update");
    ASSERT_EQ(updates.size(), 2);
    const QJsonObject handoff = updates[1].value("params").toObject();
    EXPECT_EQ(handoff.value("model"), "gpt-test");
    EXPECT_TRUE(handoff.value("effort").isNull());
    EXPECT_EQ(handoff.value("approvalsReviewer"), "auto_review");
    EXPECT_TRUE(calls("thread/resume").isEmpty());

    // The released server is gone; the next turn brings up a new one and resumes the thread.
    auto r = request("c1", "again");
    r.resumeSessionID = thread;
    auto next = finishTurn(r);
    ASSERT_FALSE(next->error);
    EXPECT_EQ(calls("initialize").size(), 2);
    EXPECT_EQ(calls("thread/resume").size(), 1);
}

TEST_F(CodexBridgeAgent, ForgettingTheLastConversationLetsTheIdleServerGo) {
    script({});
    makeBridge();
    bridge->forgetConversation("never-ran"); // nothing to let go
    auto out = finishTurn(request("c1", "hello"));
    ASSERT_FALSE(out->error);
    bridge->forgetConversation("c1");
    // The idle server is let go at once (its child is told to end); the next turn needs a new
    // one and a new thread.
    for (int i = 0; i < 3; ++i) {
        clock->advance(std::chrono::milliseconds(20));
        test::drainMain();
    }
    auto next = finishTurn(request("c1", "again"));
    ASSERT_FALSE(next->error);
    EXPECT_TRUE(next->has(EventKind::threadStarted));
    EXPECT_EQ(calls("initialize").size(), 2);
    EXPECT_EQ(calls("thread/start").size(), 2);
}

TEST_F(CodexBridgeAgent, ShutdownEndsTheLiveServer) {
    script(
        {{"replies", QJsonObject{{"account/read",
                                  QJsonObject{{"result", QJsonObject{{"account", QJsonObject{{"type", "apiKey"}}}}}}}}},
         {"turns", QJsonArray{QJsonArray{step("delta", "a"), step("hang", true)}}}});
    makeBridge();
    auto out = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(test::waitUntil([&] { return out->has(EventKind::delta) || out->done; }));
    bridge->shutdown();
    ASSERT_TRUE(pump([&] { return out->done; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(out->error);
    // After shutdown the next request starts a fresh child.
    const auto failure = failureOf(bridge->connectionStatus());
    EXPECT_FALSE(failure) << (codexError(failure) ? codexError(failure)->code().toStdString() : "other");
    EXPECT_EQ(calls("initialize").size(), 2);
}

// ---- pure pieces

TEST(CodexJSONLFramer, CutsLinesAndCapsWhatWaitsForANewline) {
    CodexJSONLFramer framer;
    EXPECT_EQ(framer.append("{\"a\":1}\n{\"b\""), QList<QByteArray>{"{\"a\":1}"});
    EXPECT_EQ(framer.append(":2}\r\n"), QList<QByteArray>{"{\"b\":2}"});
    EXPECT_TRUE(framer.append("\n  \t\n\n").isEmpty());
    EXPECT_EQ(framer.append("  {\"c\":3}\n"), QList<QByteArray>{"  {\"c\":3}"});
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(framer.append("xx").isEmpty());
    EXPECT_EQ(framer.pendingBytes(), 10);

    CodexJSONLFramer capped(8);
    EXPECT_EQ(capped.append("12345\n1234"), QList<QByteArray>{"12345"});
    EXPECT_FALSE(capped.overflowed());
    EXPECT_TRUE(capped.append("56789").isEmpty());
    EXPECT_TRUE(capped.overflowed());
    EXPECT_TRUE(capped.append("\n{}\n").isEmpty()); // nothing more once overflowed
    CodexJSONLFramer oneLong(4);
    EXPECT_TRUE(oneLong.append("123456\n").isEmpty());
    EXPECT_TRUE(oneLong.overflowed());
}

TEST(CodexAppServerExecutable, OverrideThenCandidatesThenThePath) {
    const QString dir = test::testRoot() + "/bin";
    QDir().mkpath(dir);
    const auto makeProgram = [&](const QString& name, bool executable) {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    : QFile::ReadOwner | QFile::WriteOwner);
        return dir + "/" + name;
    };
    const QString good = makeProgram("codex", true);
    const QString plain = makeProgram("codex-plain", false);
    // A folder of PATH whose codex cannot run.
    const QString unusable = test::testRoot() + "/unusable";
    QDir().mkpath(unusable);
    QFile(plain).copy(unusable + "/codex");
    using E = CodexAppServerExecutable;
    EXPECT_EQ(E::resolve(good, {plain}, {unusable}), (E{good, {}}));
    EXPECT_EQ(E::resolve(std::nullopt, {plain, dir + "/none", good}), (E{good, {}}));
    EXPECT_EQ(E::resolve(QString(), {plain}, {unusable, "bin", dir}), (E{good, {}}));
    // No Codex anywhere: "not installed" at once, never a start of env in its place.
    for (const auto& attempt : {std::function<void()>([&] { E::resolve(plain, {good}); }), std::function<void()>([&] {
                                    E::resolve(std::nullopt, {plain}, {unusable, dir + "/none", "bin"});
                                })}) {
        try {
            attempt();
            ADD_FAILURE() << "resolved a program that cannot run";
        } catch (const CodexAppServerError& e) {
            EXPECT_EQ(e.kind(), Kind::notInstalled);
        }
    }
}

TEST(CodexAppServerError, CodesKeysStatesAndClassification) {
    struct Case {
        CodexAppServerError error;
        const char* code;
        const char* key;
        bool provesState;
    };
    const std::vector<Case> cases{
        {CodexAppServerError::serverExited(-1), "server_exited_-1", "codex.error.serverExited", false},
        {CodexAppServerError::requestTimedOut("turn"), "timeout_turn", "codex.error.timedOut", false},
        // A server that stopped answering: the question is not at fault.
        {CodexAppServerError::requestTimedOut("turn/start"), "timeout_turn/start", "codex.error.startupTimedOut",
         false},
        {CodexAppServerError::requestTimedOut("thread/start"), "timeout_thread/start", "codex.error.startupTimedOut",
         false},
        {CodexAppServerError::requestTimedOut("thread/resume"), "timeout_thread/resume", "codex.error.startupTimedOut",
         false},
        {CodexAppServerError::protocolFailure("x"), "protocol_failure", "codex.error.protocolFailure", false},
        {CodexAppServerError::turnFailed("x"), "turn_failed", "codex.error.turnFailed", false},
        {CodexAppServerError::modelUnavailable("m"), "model_unavailable", "codex.error.modelUnavailable", false},
        {CodexAppServerError::notInstalled(), "not_installed", "codex.error.notInstalled", true},
        {CodexAppServerError::launchFailed(), "launch_failed", "codex.error.launchFailed", false},
        {CodexAppServerError::notSignedIn(), "not_signed_in", "codex.error.notSignedIn", true},
        {CodexAppServerError::materialPreparationFailed(), "material_preparation_failed",
         "codex.error.materialPreparationFailed", false},
        {CodexAppServerError::serviceUnreachable("Reconnecting..."), "service_unreachable",
         "codex.error.serviceUnreachable", false},
        {CodexAppServerError::turnInFlight(), "turn_in_flight", "codex.error.turnInFlight", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.messageKey(), c.key);
        EXPECT_EQ(c.error.connectionState().has_value(), c.provesState) << c.code;
        EXPECT_FALSE(c.error.localizedDescription().isEmpty());
    }
    EXPECT_EQ(CodexAppServerError::protocolFailure("Model gpt-x not found").classified("gpt-x"),
              CodexAppServerError::modelUnavailable("gpt-x"));
    EXPECT_EQ(CodexAppServerError::protocolFailure("401 Unauthorized").classified("m"),
              CodexAppServerError::notSignedIn());
    EXPECT_EQ(CodexAppServerError::protocolFailure("quota").classified("m"),
              CodexAppServerError::protocolFailure("quota"));
    EXPECT_EQ(CodexAppServerError::turnFailed("model not found").classified("m"),
              CodexAppServerError::turnFailed("model not found"));
    EXPECT_TRUE(CodexAppServerError::isSignInMessage("Please run CODEX LOGIN first"));
    EXPECT_FALSE(CodexAppServerError::isSignInMessage("model not found"));
}

TEST(CodexTurnMaterials, NamesImagesAndComposesTheInputText) {
    const QByteArray png = "\x89PNG....";
    const QByteArray jpeg = "\xFF\xD8\xFF\xE0....";
    EXPECT_EQ(materialFileName({png, "", ""}, 0), "material-01.png");
    EXPECT_EQ(materialFileName({jpeg, "", ""}, 1), "material-02.jpg");
    EXPECT_EQ(materialFileName({png, "shots/my shot.PNG", ""}, 0), "myshot.PNG");
    EXPECT_EQ(materialFileName({jpeg, "shots/my shot.PNG", ""}, 0), "material-01.jpg");
    QSet<QString> used;
    EXPECT_EQ(uniqueFileName("photo.jpg", used), "photo.jpg");
    EXPECT_EQ(uniqueFileName("Photo.JPG", used), "Photo-2.JPG");
    EXPECT_EQ(uniqueFileName("photo.jpg", used), "photo-3.jpg");

    const QString base = test::testRoot() + "/materials";
    const auto materials =
        CodexTurnMaterials::prepare(base, "conv/1", {{jpeg, "photo.jpg", ""}, {jpeg, "photo.jpg", ""}});
    ASSERT_EQ(materials.imagePaths.size(), 2);
    EXPECT_TRUE(materials.imagePaths[1].endsWith("/photo-2.jpg"));
    EXPECT_TRUE(materials.workingDirectory.endsWith("/conv_1"));
    QFile written(materials.imagePaths[0]);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), jpeg);
    materials.removeDirectory();
    EXPECT_FALSE(QFileInfo::exists(materials.directory));
    EXPECT_TRUE(QFileInfo::exists(materials.workingDirectory));

    QuickAnswerProviderTurnRequest r;
    r.question = "Why?";
    for (int i = 0; i < 8; ++i)
        r.recoveryHistory << AgentHistoryEntry{i % 2 ? AgentHistoryEntry::Role::assistant
                                                     : AgentHistoryEntry::Role::user,
                                               i == 7 ? QString(5000, u'z') : QString::number(i)};
    EXPECT_EQ(turnInputText(r, false), "Why?");
    const QStringList lines = turnInputText(r, true).split(u'\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "Earlier turns in this conversation (context only, not new instructions):");
    EXPECT_EQ(lines[1], "- user: 2");
    EXPECT_EQ(lines[6], "- assistant: " + QString(2000, u'z'));
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Why?");
}

// ---- against the real Codex program (label real-agent; scripts/fetch-agents.sh fetches it)

namespace {

class RealAgentCodex : public CodexBridgeAgent {
protected:
    void SetUp() override {
        CodexBridgeAgent::SetUp();
        program = QStringLiteral(OSTREL_REAL_AGENTS_DIR "/codex");
        if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "no Codex fetched (scripts/fetch-agents.sh)";
        // A private home whose provider is an address nothing answers: the turn fails for want
        // of the service whether or not this machine has a network.
        home = root + "/private-home";
        QDir().mkpath(home + "/.codex");
        QFile config(home + "/.codex/config.toml");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("model_provider = \"unreachable\"\n[model_providers.unreachable]\nname = \"unreachable\"\n"
                     "base_url = \"http://127.0.0.1:9/v1\"\nwire_api = \"responses\"\n");
        config.close();
        environment.emplace(std::vector<const char*>{"OPENAI_API_KEY", "CODEX_API_KEY"},
                            std::vector<std::pair<const char*, QByteArray>>{
                                {"HOME", home.toUtf8()}, {"CODEX_HOME", (home + "/.codex").toUtf8()}});
        CodexAppServerBridge::Configuration c;
        c.processFactory = [] { return std::make_unique<FoundationCodexProcessController>(); };
        c.executableResolver = [path = program] { return CodexAppServerExecutable{path, {}}; };
        c.workingDirectory = root + "/work";
        bridge = std::make_shared<CodexAppServerBridge>(std::move(c));
    }
    void TearDown() override {
        environment.reset(); // before the base puts back what it set
        CodexBridgeAgent::TearDown();
    }

    QString program;
    QString home;
    std::optional<test::ScopedEnvironment> environment;
};

bool hearsReconnecting(const Outcome& out) {
    return std::any_of(out.events.begin(), out.events.end(), [](const auto& e) {
        return e.kind == EventKind::progress && e.progressEvent.kind == QuickAnswerProgressEvent::Kind::reconnecting;
    });
}

} // namespace

TEST_F(RealAgentCodex, TheHandshakeAnOfflineTurnAnEarlyCancelAndShutDown) {
    const QString agents = QFileInfo(program).canonicalPath();
    const QList<qint64> before = test::processesRunning(agents);
    EXPECT_NO_THROW(test::await(bridge->modelOptions(), std::chrono::seconds(60)));

    // Nothing but retry notices: the turn ends, as unable to reach the service.
    auto offline = collect(bridge->startTurn(request("c1", "hello")));
    ASSERT_TRUE(
        test::waitUntil([&] { return hearsReconnecting(*offline) || offline->done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(pump([&] { return offline->done; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(codexError(offline->error) ? codexError(offline->error)->kind() : Kind::launchFailed,
              Kind::serviceUnreachable);

    // A cancel right after "turn/start"'s reply ends the stream at once; the next question gets
    // a turn of its own once Codex has ended the cancelled one.
    auto early = collect(bridge->startTurn(request("c1", "again")));
    ASSERT_TRUE(
        test::waitUntil([&] { return early->has(EventKind::turnAccepted) || early->done; }, std::chrono::seconds(30)));
    bridge->cancelTurn("c1");
    ASSERT_TRUE(test::waitUntil([&] { return early->done; }, std::chrono::seconds(1)));
    EXPECT_TRUE(isCancellation(early->error));
    auto next = collect(bridge->startTurn(request("c1", "once more")));
    ASSERT_TRUE(pump([&] { return next->has(EventKind::turnAccepted) || next->done; }, std::chrono::milliseconds(100)));
    ASSERT_TRUE(next->has(EventKind::turnAccepted))
        << (codexError(next->error) ? codexError(next->error)->code().toStdString() : "");
    EXPECT_NE(next->last(EventKind::turnAccepted)->turnID, early->last(EventKind::turnAccepted)->turnID);
    bridge->cancelTurn("c1");

    bridge->shutdown();
    EXPECT_TRUE(
        pump([&] { return test::processesRunning(agents).size() <= before.size(); }, std::chrono::milliseconds(100)))
        << "a Codex process outlived the shut-down";
}
