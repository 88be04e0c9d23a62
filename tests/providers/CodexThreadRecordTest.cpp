// Codex thread records as outside sessions: which threads are offered, their titles, models and
// availability (writer locks probed only for a Codex that keeps them), the thread-list page, and
// the version rule for writer locks.

#include "platform/FileServices.h"
#include "providers/CodexAppServerBridge.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;
using A = QuickAnswerDestinationAvailability;

namespace {

const QString kID = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

TEST(CodexThreadRecord, WriterLockVersionRule) {
    const struct {
        const char* agent;
        bool supports;
    } cases[] = {{"codex_cli_rs/0.147.0 (Linux)", true},
                 {"codex/1.0.0", true},
                 {"codex/0.146.9", false},
                 {"codex/0.99.3", false},
                 {"codex 0.200.0", false},
                 {"codex/0.200", false},
                 {"x/0.1.2 codex/0.150.0", false},
                 {"codex/99999999999999999999.0.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CodexAppServerBridge::supportsWriterLocks(QString::fromUtf8(c.agent)), c.supports) << c.agent;
}

TEST(CodexThreadRecord, OfferedThreadsAndTheirAvailability) {
    const QString home = AppPaths::shared().home();
    const QString work = home + QStringLiteral("/work");
    const QString codexHome = home + QStringLiteral("/.codex");
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QDir().mkpath(codexHome + QStringLiteral("/thread-writer-locks")));
    const QJsonObject base{{"id", kID},
                           {"cwd", work + QStringLiteral("/.")},
                           {"canAcceptDirectInput", true},
                           {"cliVersion", "0.150.0"},
                           {"updatedAt", 1700000000.5},
                           {"status", QJsonObject{{"type", "idle"}}}};
    auto with = [&](std::initializer_list<std::pair<QString, QJsonValue>> changes) {
        QJsonObject o = base;
        for (const auto& [key, value] : changes) {
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
        }
        return o;
    };
    auto read = [&](const QJsonObject& o, bool probe = true) {
        return CodexAppServerBridge::codexExternalSession(o, probe, codexHome);
    };

    const auto session = read(base);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cwd, work);
    EXPECT_EQ(session->title, QStringLiteral("Codex · 0A1B2C"));
    EXPECT_EQ(session->availability, A::resumable);
    EXPECT_EQ(session->updatedAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC));
    EXPECT_FALSE(session->selection);
    for (const double outOfRange : {1.7e81, -1.0})
        EXPECT_EQ(read(with({{"updatedAt", outOfRange}}))->updatedAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));

    for (const auto& hidden :
         {with({{"id", "t-1"}}), with({{"ephemeral", true}}), with({{"canAcceptDirectInput", false}}),
          with({{"cwd", "relative"}}), with({{"parentThreadId", "p"}}),
          with({{"source", QJsonObject{{"subAgent", QJsonValue()}}}})})
        EXPECT_FALSE(read(hidden));

    EXPECT_EQ(read(with({{"name", ""}, {"preview", " Fix\nit "}}))->title, QStringLiteral("Fix it"));
    EXPECT_EQ(read(with({{"name", "Named"}, {"preview", "p"}}))->title, QStringLiteral("Named"));
    const auto modelled = read(with({{"model", "gpt-5"}, {"reasoningEffort", "high"}}));
    ASSERT_TRUE(modelled->selection);
    EXPECT_EQ(*modelled->selection,
              (QuickAnswerModelSelection{QuickAnswerProviderID::codex, "gpt-5", "gpt-5", QStringLiteral("high")}));

    const struct {
        QJsonObject record;
        bool probe;
        A availability;
    } cases[] = {
        {with({{"cwd", work + QStringLiteral("/gone")}, {"status", QJsonObject{{"type", "active"}}}}), true,
         A::notResumable},
        {with({{"status", QJsonObject{{"type", "active"}}}}), true, A::busy},
        {with({{"status", QJsonObject{{"type", "active"}, {"activeFlags", QJsonArray{"waitingOnApproval"}}}}}), true,
         A::approvalPending},
        {base, false, A::externalOwnerUnknown},
        {with({{"cliVersion", "0.146.0"}}), true, A::externalOwnerUnknown},
        {with({{"canAcceptDirectInput", QJsonValue::Undefined}}), true, A::externalOwnerUnknown},
        {with({{"canAcceptDirectInput", QJsonValue::Undefined}, {"status", QJsonObject{{"type", "notLoaded"}}}}), true,
         A::resumable},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.record, c.probe)->availability, c.availability);

    const QString lock = codexHome + QStringLiteral("/thread-writer-locks/") + kID.toLower() + QStringLiteral(".lock");
    FileLock holder(lock);
    ASSERT_TRUE(holder.tryLock());
    EXPECT_EQ(read(base)->availability, A::busy);
}

TEST(CodexThreadRecord, ThreadListPage) {
    const QString home = AppPaths::shared().home();
    const QJsonObject usable{{"id", kID}, {"cwd", home}};
    const auto page = CodexAppServerBridge::threadListPage(
        QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "x"}}, usable}}, {"nextCursor", "c2"}}, false, home);
    ASSERT_EQ(page.sessions.size(), 1);
    EXPECT_EQ(page.nextCursor, "c2");
    EXPECT_FALSE(
        CodexAppServerBridge::threadListPage(QJsonObject{{"data", QJsonArray{}}, {"nextCursor", ""}}, false, home)
            .nextCursor);
    for (const QJsonValue& bad : {QJsonValue(QJsonObject{}), QJsonValue(QJsonObject{{"data", "x"}}),
                                  QJsonValue(QJsonObject{{"data", QJsonArray{usable, 1}}}), QJsonValue(3)}) {
        try {
            CodexAppServerBridge::threadListPage(bad, false, home);
            ADD_FAILURE() << "accepted a result without a directory";
        } catch (const CodexAppServerError& e) {
            EXPECT_EQ(e.kind(), CodexAppServerError::Kind::protocolFailure);
            EXPECT_EQ(e.payload(), "thread/list returned no directory");
        }
    }
}

} // namespace
