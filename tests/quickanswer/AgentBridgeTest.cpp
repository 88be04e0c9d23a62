// The paper lane's runner against the stand-in claude program: the answer and its stored
// session, the retry without the session, the deadline, a replacing question, runs sharing a
// folder, and the ways a run fails. And the material folder and prompt on their own.

#include "quickanswer/AgentBridge.h"
#include "support/runtime/HelperProgram.h"

#include "foundation/Loc.h"

#include "../support/runtime/TestEnvironment.h"
#include "../support/runtime/TestSupport.h"
#include "runtime/Clock.h"
#include "support/runtime/HeldDisk.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace ostrel;
using BridgeKind = AgentBridgeError::Kind;

namespace {

struct Read {
    QList<AgentEvent> events;
    std::exception_ptr error;
    bool done = false;

    QString text() const {
        QString t;
        for (const auto& e : events)
            if (e.kind == AgentEvent::Kind::delta) t += e.text;
        return t;
    }
    QStringList sessions() const {
        QStringList ids;
        for (const auto& e : events)
            if (e.kind == AgentEvent::Kind::sessionStarted) ids << e.text;
        return ids;
    }
};

std::shared_ptr<Read> read(AgentEventStream stream) {
    auto out = std::make_shared<Read>();
    [](AgentEventStream s, std::shared_ptr<Read> o) -> QCoro::Task<void> {
        try {
            while (auto e = co_await s.next()) o->events << *e;
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(stream), out);
    return out;
}

std::optional<BridgeKind> kindOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const AgentBridgeError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

bool cancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

ZoteroMaterialPackage material(const QString& attachment, const QString& itemKey, std::optional<QByteArray> png = {}) {
    ZoteroMaterialPackage m;
    m.identity = {1, attachment};
    m.item.key = itemKey;
    m.item.title = "A Paper";
    m.attachment.fileName = "paper.pdf";
    m.target.pageIndex = 3;
    m.hit.textPreview = "Block text";
    if (png) {
        ZoteroCropResponse crop;
        crop.pngBase64 = QString::fromLatin1(png->toBase64());
        m.crop = crop;
    }
    return m;
}

AgentTurn turn(const QString& question, const QString& attachment = "ATT1", const QString& itemKey = "ITEM1") {
    AgentTurn t;
    t.generation = QUuid::createUuid();
    t.question = question;
    t.materials = {material(attachment, itemKey, QByteArray("PNG-BYTES"))};
    t.primaryDocumentIdentity = ZoteroLaneIdentity{1, attachment};
    return t;
}

class PaperAgentRunner : public ::testing::Test {
protected:
    void SetUp() override {
        clock = dynamic_cast<ManualClock*>(&Clock::shared());
        ASSERT_NE(clock, nullptr);
        root = test::testRoot() + "/paper";
        standin = root + "/standin";
        support = root + "/support";
        QDir().mkpath(standin);
        QDir().mkpath(support);
        qputenv("OSTREL_STANDIN_DIR", standin.toUtf8());
    }
    void TearDown() override {
        // Every run has ended, its child with it (a run holds the runner until then): none is
        // left to the program's exit.
        EXPECT_TRUE(test::waitUntil([&] { return !bridge || bridge.use_count() == 1; })) << "a run never ended";
        qunsetenv("OSTREL_STANDIN_DIR");
    }

    void script(const QJsonObject& s) {
        QFile f(standin + "/standin-script.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(s).toJson());
    }
    void makeBridge(bool installed = true) {
        AgentBridge::Configuration c;
        c.processFactory = &AgentProcessControlling::makeDefault;
        if (installed)
            c.executableResolver = [] { return AgentExecutable{test::helperProgram(OSTREL_STANDIN_CLAUDE_AGENT), {}}; };
        else
            c.executableResolver = []() -> AgentExecutable { throw AgentBridgeError::of(BridgeKind::notInstalled); };
        c.supportDirectory = support;
        bridge = std::make_shared<AgentBridge>(std::move(c));
    }
    std::shared_ptr<Read> finish(AgentTurn t) {
        auto out = read(bridge->stream(std::move(t)));
        EXPECT_TRUE(test::waitUntil([&] { return out->done; }));
        return out;
    }
    QList<QJsonObject> starts() const {
        QList<QJsonObject> out;
        QFile f(standin + "/standin-starts.jsonl");
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }
    static QStringList argv(const QJsonObject& start) {
        QStringList a;
        for (const auto& v : start.value("argv").toArray()) a << v.toString();
        return a;
    }
    QJsonObject registry() const {
        QFile f(support + "/agent-sessions.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    QString folder() const { return support + "/zotero-lane/1-ITEM1"; }

    ManualClock* clock = nullptr;
    QString root, standin, support;
    std::shared_ptr<AgentBridge> bridge;
};

} // namespace

TEST_F(PaperAgentRunner, ARunAnswersAndStoresItsSessionWhichTheNextQuestionResumes) {
    qputenv("CLAUDECODE", "1");
    script({});
    makeBridge();
    auto first = finish(turn("What is this?"));
    qunsetenv("CLAUDECODE");
    ASSERT_FALSE(first->error);
    EXPECT_EQ(first->sessions(), QStringList{"paper-1"});
    EXPECT_EQ(first->text(), "Paper answer");
    ASSERT_EQ(first->events.last().kind, AgentEvent::Kind::done);
    EXPECT_EQ(first->events.last().result.text, "Paper answer");
    EXPECT_EQ(registry(), (QJsonObject{{"1/ATT1", "paper-1"}}));

    ASSERT_EQ(starts().size(), 1);
    const QStringList a = argv(starts()[0]);
    EXPECT_EQ(a.value(0), "-p");
    EXPECT_TRUE(a.value(1).endsWith("用户问题\nWhat is this?"));
    EXPECT_EQ(a.value(14), "Read(" + folder() + "/**)");
    EXPECT_EQ(a.last(), "6");
    EXPECT_EQ(starts()[0].value("cwd"), folder());
    EXPECT_TRUE(starts()[0].value("claudeVariables").toArray().isEmpty());
    QFile image(folder() + "/material-01.png");
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), "PNG-BYTES");
    EXPECT_TRUE(QFile::exists(folder() + "/prompt.txt"));

    ASSERT_FALSE(finish(turn("And this?"))->error);
    const QStringList again = argv(starts()[1]);
    EXPECT_EQ(again.mid(again.size() - 2), (QStringList{"--resume", "paper-1"}));
}

TEST_F(PaperAgentRunner, AFailedResumeIsRetriedOnceAfreshWithTheDialogueButNotAfterText) {
    {
        QFile f(support + "/agent-sessions.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"1/ATT1": "old"})");
    }
    const QJsonObject rejected{{"result", QJsonObject{{"is_error", true}, {"subtype", "error_during_execution"}}}};
    script({{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{rejected}}}, QJsonObject{}}}});
    makeBridge();
    AgentTurn t = turn("Again?");
    for (int i = 0; i < 8; ++i)
        t.recentHistory << AgentHistoryEntry{i % 2 ? AgentHistoryEntry::Role::assistant : AgentHistoryEntry::Role::user,
                                             QString("entry %1").arg(i)};
    auto out = finish(t);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->sessions(), (QStringList{"old", "paper-2"}));
    EXPECT_EQ(out->text(), "Paper answer");
    ASSERT_EQ(starts().size(), 2);
    EXPECT_TRUE(argv(starts()[0]).contains("--resume"));
    EXPECT_FALSE(argv(starts()[1]).contains("--resume"));
    const QString retryPrompt = argv(starts()[1]).value(1);
    EXPECT_TRUE(retryPrompt.contains("最近对话"));
    EXPECT_FALSE(retryPrompt.contains("entry 1"));
    EXPECT_TRUE(retryPrompt.contains("- user：entry 2\n- assistant：entry 3"));
    EXPECT_FALSE(argv(starts()[0]).value(1).contains("最近对话"));
    EXPECT_EQ(registry(), (QJsonObject{{"1/ATT1", "paper-2"}}));
    EXPECT_TRUE(QFile::exists(folder() + "/stream-fail.raw"));

    // Once text was shown, a failure stands and the stored session stays.
    script({{"paper",
             QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"text", "half"}}, QJsonObject{{"exit", 1}}}}}}}});
    auto failed = finish(turn("Once more"));
    EXPECT_EQ(kindOf(failed->error), BridgeKind::processFailed);
    EXPECT_EQ(failed->text(), "half");
    EXPECT_EQ(starts().size(), 3);
    EXPECT_EQ(registry(), (QJsonObject{{"1/ATT1", "paper-2"}}));
}

TEST_F(PaperAgentRunner, ARunStopsAtItsDeadlineAndItsChildIsEnded) {
    script({{"paper", QJsonArray{QJsonObject{
                          {"steps", QJsonArray{QJsonObject{{"text", "thinking"}}, QJsonObject{{"hang", true}}}}}}}});
    makeBridge();
    auto out = read(bridge->stream(turn("Slow?")));
    ASSERT_TRUE(test::waitUntil([&] { return !out->events.isEmpty() && out->text() == "thinking"; }));
    clock->advance(std::chrono::seconds(119));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(out->done);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_EQ(kindOf(out->error), BridgeKind::timedOut);
    QFile report(folder() + "/stream-fail.raw");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().startsWith("== AgentBridge failure: timedOut =="));
}

TEST_F(PaperAgentRunner, ANewQuestionAboutTheSameDocumentReplacesTheRunningOne) {
    script({{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"hang", true}}}}}, QJsonObject{}}}});
    makeBridge();
    auto first = read(bridge->stream(turn("First")));
    // The first child has taken its script (it names its session once it has).
    ASSERT_TRUE(test::waitUntil([&] { return !first->events.isEmpty(); }));
    bridge->cancel(QUuid::createUuid()); // no such run
    EXPECT_FALSE(first->done);
    auto second = finish(turn("Second"));
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_TRUE(cancelled(first->error));
    ASSERT_FALSE(second->error);
    EXPECT_EQ(second->text(), "Paper answer");

    // A cancel by generation, and the consumer dropping its stream, end a run the same way.
    script({{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"hang", true}}}}}}}});
    AgentTurn third = turn("Third");
    auto out = read(bridge->stream(third));
    ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 3; }));
    bridge->cancel(third.generation);
    bridge->cancel(third.generation);
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(cancelled(out->error));
}

TEST_F(PaperAgentRunner, RunsSharingAFolderTakeTurnsWithIt) {
    // Two attachments of one item: separate runs, one folder. The first answers with the last
    // line of the prompt it was started with, read after a pause.
    script({{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"sleepMs", 400}},
                                                                  QJsonObject{{"catLast", "prompt.txt"}},
                                                                  QJsonObject{{"result", QJsonObject()}}}}},
                                 QJsonObject{{"steps", QJsonArray{QJsonObject{{"catLast", "prompt.txt"}},
                                                                  QJsonObject{{"result", QJsonObject()}}}}}}}});
    makeBridge();
    auto first = read(bridge->stream(turn("first question", "ATT1")));
    ASSERT_TRUE(test::waitUntil([&] { return starts().size() == 1; }));
    auto second = read(bridge->stream(turn("second question", "ATT2")));
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    EXPECT_EQ(first->text(), "first question");
    EXPECT_EQ(second->text(), "second question");
}

TEST_F(PaperAgentRunner, ASignedOutRunFailsAsASignInShowsNoTextAndStoresNoSession) {
    script({{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"signedOut", true}}}}}}}});
    makeBridge();
    auto out = finish(turn("First"));
    EXPECT_EQ(kindOf(out->error), BridgeKind::notSignedIn);
    EXPECT_TRUE(out->text().isEmpty());
    EXPECT_FALSE(registry().value("1/ATT1").isString()) << "the rejected run's session is not resumed later";
    try {
        std::rethrow_exception(out->error);
    } catch (const AgentBridgeError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), Loc::shared().t("claude.error.notSignedIn"));
    }
}

// The session is stored off the GUI thread, and the stream names it only once the file holds it;
// a registry that cannot be written still ends the run with its case.
TEST_F(PaperAgentRunner, TheSessionIsStoredOffTheGuiThreadBeforeItIsAnnounced) {
    script({});
    makeBridge();
    {
        test::HeldDisk disk(support);
        auto out = read(bridge->stream(turn("What is this?")));
        ASSERT_TRUE(test::waitUntil([&] { return disk.holding() > 0; }));
        EXPECT_TRUE(out->sessions().isEmpty()) << "announced before it was stored";
        EXPECT_FALSE(out->done);
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
        disk.release();
        ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
        ASSERT_FALSE(out->error);
        EXPECT_EQ(out->sessions(), QStringList{"paper-1"});
        EXPECT_EQ(registry(), (QJsonObject{{"1/ATT1", "paper-1"}}));
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
    }

    QFile::remove(support + "/agent-sessions.json");
    ASSERT_TRUE(QDir().mkpath(support + "/agent-sessions.json/taken"));
    makeBridge();
    auto blocked = finish(turn("Where is it kept?", "ATT2"));
    EXPECT_EQ(kindOf(blocked->error), BridgeKind::sessionRegistryFailed);
    EXPECT_TRUE(blocked->sessions().isEmpty());
}

TEST_F(PaperAgentRunner, FailuresEndTheStreamWithTheirCase) {
    const QByteArray big(1024 * 1024, 'e');
    struct Case {
        const char* name;
        QJsonObject script;
        std::optional<BridgeKind> kind; // none: answered
    } cases[] = {
        {"missing program", {{"exitAtStart", 127}}, BridgeKind::notInstalled},
        {"budget",
         {{"paper",
           QJsonArray{QJsonObject{
               {"steps", QJsonArray{QJsonObject{
                             {"result", QJsonObject{{"is_error", true}, {"subtype", "error_max_budget_usd"}}}}}}}}}},
         BridgeKind::budgetExhausted},
        {"no result",
         {{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"text", "x"}}}}}}}},
         BridgeKind::invalidStream},
        {"over-long line",
         {{"paper", QJsonArray{QJsonObject{{"steps", QJsonArray{QJsonObject{{"longLine", 17 * 1024 * 1024}},
                                                                QJsonObject{{"result", QJsonObject()}}}}}}}},
         BridgeKind::invalidStream},
        {"last line unterminated",
         {{"paper", QJsonArray{QJsonObject{
                        {"steps", QJsonArray{QJsonObject{{"noNewline", R"({"type":"result","result":"tail"})"}}}}}}}},
         std::nullopt},
        {"loud crash",
         {{"paper", QJsonArray{QJsonObject{
                        {"steps", QJsonArray{QJsonObject{{"stderr", big.size()}}, QJsonObject{{"exit", 1}}}}}}}},
         BridgeKind::processFailed},
    };
    makeBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.script);
        auto out = finish(turn(c.name));
        EXPECT_EQ(kindOf(out->error), c.kind);
        if (!c.kind) {
            ASSERT_FALSE(out->error);
            EXPECT_EQ(out->events.last().result.text, "tail");
        }
        if (c.kind == BridgeKind::processFailed) {
            try {
                std::rethrow_exception(out->error);
            } catch (const AgentBridgeError& e) {
                EXPECT_EQ(e.exitCode(), 1);
                EXPECT_EQ(e.diagnostic().byteCount, 1024 * 1024);
                EXPECT_EQ(e.diagnostic().tail.size(), 64 * 1024);
                EXPECT_EQ(QString::fromUtf8(e.what()), QString("Claude Code could not answer. Run `claude` in "
                                                               "Terminal, use `/login`, then retry this question."));
            }
        }
    }

    AgentTurn empty = turn("No materials");
    empty.materials.clear();
    EXPECT_EQ(kindOf(finish(empty)->error), BridgeKind::materialPreparationFailed);
    AgentTurn broken = turn("Bad crop");
    broken.materials[0].crop->pngBase64 = "not base64!";
    EXPECT_EQ(kindOf(finish(broken)->error), BridgeKind::materialPreparationFailed);
    const auto before = starts().size();
    makeBridge(false);
    EXPECT_EQ(kindOf(finish(turn("Nobody home"))->error), BridgeKind::notInstalled);
    EXPECT_EQ(starts().size(), before);
}

TEST(AgentMaterialStore, TheFolderAndPromptFollowTheMaterials) {
    EXPECT_EQ(AgentMaterialStore::sanitizedFolderComponent("a/b:c"), "a_b_c");
    EXPECT_EQ(AgentMaterialStore::sanitizedFolderComponent("/:"), "__");
    EXPECT_EQ(AgentMaterialStore::sanitizedFolderComponent(""), "item");
    EXPECT_EQ(AgentMaterialStore::sanitizedFolderComponent("論文-1_x"), "論文-1_x");

    const QString root = test::testRoot() + "/store";
    AgentMaterialStore store(root);
    AgentTurn t;
    t.question = "Why?";
    t.materials = {material("A", "K"), material("A", "K", QByteArray("IMG")), material("A", "K")};
    t.materials[0].timeRangeMs = std::pair<qint64, qint64>(1234, 5678);
    t.materials[0].spokenLabel = "this";
    t.materials[0].wordOverlap = {"the", "curve"};
    t.materials[1].hit.type = ZoteroBlockType::math;
    t.materials[1].selectedText = "x^2";
    t.materials[2].item.creators = "";
    // An image of an earlier question goes, other files stay.
    QDir().mkpath(root + "/zotero-lane/1-K");
    for (const char* name : {"material-05.png", "crop.png", "notes.txt"}) {
        QFile f(root + "/zotero-lane/1-K/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const PreparedAgentMaterial prepared = store.prepare(t, false);
    EXPECT_EQ(prepared.directory, root + "/zotero-lane/1-K");
    EXPECT_EQ(QDir(prepared.directory).entryList(QDir::Files),
              (QStringList{"material-02.png", "notes.txt", "prompt.txt"}));
    const QStringList lines = prepared.prompt.split('\n');
    EXPECT_EQ(lines.first(), "请先直接回答用户问题，再补充必要解释。");
    EXPECT_TRUE(lines.contains("- 时间标注：你在第 1.234-5.678 秒指着它"));
    EXPECT_TRUE(lines.contains("- 口述标注：你说的『this』"));
    EXPECT_TRUE(lines.contains("- 时间重叠词：the curve"));
    EXPECT_TRUE(lines.contains("- 作者：")); // present but empty stays empty
    EXPECT_EQ(lines.count("- 材料文件：无配图；使用上面的结构文本。"), 2);
    const qsizetype selected = lines.indexOf("- 用户选中文本：x^2");
    ASSERT_GE(selected, 0);
    EXPECT_EQ(lines.value(selected + 1), "- 公式文本为 Unicode 线性化结果；如与配图冲突，以配图为准。");
    EXPECT_EQ(lines.value(selected + 2), "- 材料文件（相对当前目录）：material-02.png");
    EXPECT_FALSE(prepared.prompt.contains("本轮文档候选"));
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{"", "用户问题", "Why?"}));
    QFile written(prepared.directory + "/prompt.txt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), prepared.prompt.toUtf8());

    // History only on a retry: the last six, each cut to 2,000 characters.
    t.recentHistory = {{AgentHistoryEntry::Role::user, QString(2500, u'字')}};
    EXPECT_FALSE(AgentMaterialStore::buildAgentPrompt(t, {}, false).contains("最近对话"));
    EXPECT_TRUE(AgentMaterialStore::buildAgentPrompt(t, {}, true).contains("- user：" + QString(2000, u'字') + "\n\n"));
}

TEST(AgentMaterialStore, LongMaterialsAreCutToFitOneArgumentAndALongQuestionIsRefused) {
    AgentTurn t;
    t.question = "Summarise";
    for (int i = 0; i < 4; ++i) {
        ZoteroMaterialPackage m = material("A", "K");
        m.hit.textPreview = QString(40000, u'文'); // 120,000 bytes each
        m.selectedText = QString(1000, u'x');
        t.materials << m;
    }
    const QString prompt = AgentMaterialStore::buildAgentPrompt(t, {}, false);
    EXPECT_LE(prompt.toUtf8().size(), AgentMaterialStore::maximumPromptBytes);
    EXPECT_EQ(prompt.count("- 结构文本："), 4);
    EXPECT_TRUE(prompt.endsWith("用户问题\nSummarise"));

    AgentMaterialStore store(test::testRoot() + "/long");
    t.question = QString(AgentMaterialStore::maximumPromptBytes, u'q');
    try {
        store.prepare(t, false);
        ADD_FAILURE() << "no error";
    } catch (const AgentBridgeError& e) {
        EXPECT_EQ(e.kind(), BridgeKind::promptTooLong);
    }
    EXPECT_FALSE(QFile::exists(test::testRoot() + "/long/zotero-lane/1-K/prompt.txt"));
}

TEST(AgentExecutable, TheOverrideThenTheUsersOwnCopyThenEnv) {
    const QString home = test::testRoot() + "/home";
    QDir().mkpath(home + "/.local/bin");
    QProcessEnvironment environment;
    environment.insert("OSTREL_CLAUDE_PATH", test::helperProgram(OSTREL_STANDIN_CLAUDE_AGENT));
    EXPECT_EQ(AgentExecutable::resolve(home, environment),
              (AgentExecutable{test::helperProgram(OSTREL_STANDIN_CLAUDE_AGENT), {}}));

    // An override that is not a program is passed over.
    environment.insert("OSTREL_CLAUDE_PATH", home + "/nothing-here");
    QFile own(home + "/.local/bin/claude");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    const AgentExecutable fallback = AgentExecutable::resolve(home, environment);
    if (!QFile::exists("/usr/local/bin/claude")) {
        EXPECT_EQ(fallback, (AgentExecutable{"/usr/bin/env", {"claude"}}));
    }
    ASSERT_TRUE(own.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(AgentExecutable::resolve(home, environment), (AgentExecutable{home + "/.local/bin/claude", {}}));
}

TEST(AgentExecutable, ThePaperRunsArgumentsAndEnvironment) {
    const QStringList fresh = agentArguments("the prompt", "/tmp/a folder/", std::nullopt);
    EXPECT_EQ(fresh.value(1), "the prompt");
    EXPECT_EQ(fresh.value(10), "");
    EXPECT_EQ(fresh.value(14), "Read(/tmp/a folder/**)");
    EXPECT_EQ(fresh.value(16), "/tmp/a folder");
    EXPECT_EQ(fresh.mid(fresh.size() - 2), (QStringList{"--max-budget-usd", "6"}));
    const QStringList resumed = agentArguments("p", "/tmp/x", QString("abc"));
    EXPECT_EQ(resumed.mid(resumed.size() - 2), (QStringList{"--resume", "abc"}));

    QProcessEnvironment environment;
    environment.insert("CLAUDECODE", "1");
    environment.insert("CLAUDE_CONFIG_DIR", "/x");
    environment.insert("HOME", "/home/u");
    EXPECT_EQ(agentEnvironment(environment).keys(), QStringList{"HOME"});
    EXPECT_EQ(claudeSessionEnvironment(environment).value("CLAUDE_CODE_DISABLE_AUTO_MEMORY"), "1");
}
