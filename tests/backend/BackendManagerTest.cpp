// The ready-made calls of the backend client, the dictation context builder and the body collector.

#include "backend/BackendManager.h"
#include "foundation/UserFacingError.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QJsonArray>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using test::FakeBackend;

namespace {

class BackendManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        expired =
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kSessionExpiredNotification), &context,
                                                            [this](const Notification&) { ++expiredPosts; });
    }
    void TearDown() override { expired.remove(); }

    // Runs the completion-style call to its end and returns what the handler got.
    QList<BackendResult> transcribe(const QByteArray& audio, bool encodingFailed) {
        auto results = std::make_shared<QList<BackendResult>>();
        auto run = test::startTask([&] {
            return manager.transcribe(audio, encodingFailed, [results](BackendResult r) { results->append(r); });
        });
        EXPECT_TRUE(run->waitFinished());
        return *results;
    }

    FakeBackend backend;
    ManualClock clock;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-2"));
    BackendManager manager{provider, &clock};
    QObject context;
    NotificationToken expired;
    int expiredPosts = 0;
};

TEST_F(BackendManagerTest, SessionEndSendsOnlyTheSessionIdAndSwallowsEveryFailure) {
    backend.enqueue("/api/dictaline/session/end", FakeBackend::Reply::json(401, R"({"code":401,"message":"no"})"));
    auto run = test::startTask([&] { return manager.endDictalineSession(QStringLiteral("S-9")); });
    ASSERT_TRUE(run->waitFinished());
    EXPECT_FALSE(run->error);
    ASSERT_EQ(backend.requests().size(), 1);
    const FakeBackend::Request& sent = backend.requests()[0];
    EXPECT_EQ(sent.body, R"({"session_id":"S-9"})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(expiredPosts, 0);

    // Offline (nothing listens on the port), not configured, or a dropped connection.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QString offline = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    backend.enqueue("/api/dictaline/session/end", FakeBackend::Reply::drop());
    for (const QString& base : {offline, QString(), backend.baseURL()}) {
        provider->setBaseURL(base);
        auto failing = test::startTask([&] { return manager.endDictalineSession(QStringLiteral("S-9")); });
        ASSERT_TRUE(failing->waitFinished());
        EXPECT_FALSE(failing->error) << base.toStdString();
    }
}

TEST_F(BackendManagerTest, MaterialsOnlyTranscriptionLeavesAnEmptyMaterialListOut) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", "done"}}));
    DictalineContext context;
    context.appName = QStringLiteral("Editor");
    auto run = test::startTask([&] { return manager.transcribeMaterialsOnly(QStringLiteral("S-3"), {}, context); });
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(run->value->text, "done");

    ASSERT_EQ(backend.requests().size(), 1);
    const QJsonObject body = backend.requests()[0].json();
    EXPECT_EQ(body, (QJsonObject{{"polish", false},
                                 {"session_id", "S-3"},
                                 {"context", QJsonObject{{"app_name", "Editor"}}},
                                 {"input_mode", "materials_only"},
                                 {"client_capabilities", QJsonArray{"dictaline.materials_only.v1"}}}));
}

TEST_F(BackendManagerTest, CompletionTranscriptionReportsTheTranscriptOrTheMappedErrorOnce) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", "hi there"}}));
    const QList<BackendResult> ok = transcribe(QByteArray("RIFF\x01\x02", 6), false);
    ASSERT_EQ(ok.size(), 1);
    BackendResult expected;
    expected.transcript = QStringLiteral("hi there");
    EXPECT_EQ(ok[0], expected);

    ASSERT_EQ(backend.requests().size(), 1);
    const QJsonObject body = backend.requests()[0].json();
    EXPECT_EQ(body, (QJsonObject{{"audio_data", QString::fromLatin1(QByteArray("RIFF\x01\x02", 6).toBase64())},
                                 {"polish", true},
                                 {"input_mode", "audio"},
                                 {"client_capabilities", QJsonArray{"dictaline.materials_only.v1"}}}));

    backend.enqueue("/api/transcribe", FakeBackend::Reply::json(401, R"({"code":401,"message":"expired"})"));
    const QList<BackendResult> failed = transcribe("RIFF", false);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed[0].transcript);
    ASSERT_TRUE(failed[0].mappedError);
    EXPECT_EQ(failed[0].mappedError->httpStatus, 401);
    EXPECT_FALSE(failed[0].errorSurface);
    EXPECT_EQ(expiredPosts, 1);
}

TEST_F(BackendManagerTest, AFailedAudioEncodingNeverReachesTheNetwork) {
    const QList<BackendResult> results = transcribe({}, true);
    ASSERT_EQ(results.size(), 1);
    const auto expected =
        MappedUserFacingError::fromError(std::make_exception_ptr(BackendError::audioEncodingFailed()));
    ASSERT_TRUE(expected);
    BackendResult only;
    only.mappedError = expected;
    EXPECT_EQ(results[0], only);
    backend.waitForRequests(1, 100ms);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(BackendManagerTest, MaterialEventsGoToTheMaterialsEndpoint) {
    backend.enqueue("/api/dictaline/materials",
                    FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"material_id", "M-1"}, {"status", "stored"}}));
    DictalineMaterialEventRequest event;
    event.sessionID = QStringLiteral("S-1");
    event.materialID = QStringLiteral("M-1");
    event.type = DictalineMaterialEventType::selectedText;
    event.capturedAt = QStringLiteral("2024-01-01T00:00:00Z");
    DictalineMaterialEventSending& sender = manager;
    auto run = test::startTask([&] { return sender.sendMaterialEvent(event); });
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    ASSERT_TRUE(run->value->has_value());
    EXPECT_EQ((*run->value)->status, "stored");
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests()[0].json().value("material_id"), "M-1");
}

TEST(DictalineContextMakeTest, TrimsCutsAndOnlyReplacesTheSceneInputs) {
    DictalineContext base;
    base.appName = QStringLiteral("Mail");
    base.bundleID = QStringLiteral("com.example.mail");
    base.windowTitle = QStringLiteral("Inbox");
    base.vocabulary = QList<QString>{QStringLiteral("Ostrel")};
    base.screenOcrText = QStringLiteral("old screen");
    base.dictionaryTerms = QList<QString>{QStringLiteral("old")};

    // Nothing usable: the base comes back as it was, or nothing without a base.
    EXPECT_EQ(DictalineContext::make(base, QStringLiteral(" \n "), std::nullopt, QList<QString>{}), base);
    EXPECT_EQ(DictalineContext::make(std::nullopt, std::nullopt, std::nullopt, std::nullopt), std::nullopt);

    // A new selection only: the base's place, the new selection, none of the old scene texts.
    const auto selected = DictalineContext::make(base, std::nullopt, QStringLiteral("  pick me \n"), std::nullopt);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->appName, base.appName);
    EXPECT_EQ(selected->bundleID, base.bundleID);
    EXPECT_EQ(selected->windowTitle, base.windowTitle);
    EXPECT_EQ(selected->vocabulary, base.vocabulary);
    EXPECT_EQ(selected->selectedText, "pick me");
    EXPECT_FALSE(selected->screenOcrText);
    EXPECT_FALSE(selected->dictionaryTerms);

    // Long texts are cut by characters; blank-only ones vanish.
    const QString screen = QString(2500, QChar('s'));
    const auto cut = DictalineContext::make(std::nullopt, "\n\n" + screen + "\n\n", QStringLiteral("   "),
                                            QList<QString>{QStringLiteral("term")});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->screenOcrText, screen.left(2000));
    EXPECT_FALSE(cut->selectedText);
    EXPECT_EQ(cut->dictionaryTerms, QList<QString>{QStringLiteral("term")});
    EXPECT_FALSE(cut->appName);
}

TEST(BackendCollectBodyTest, JoinsLinesWithNewlinesAndPassesTheStreamsErrorOn) {
    struct Case {
        QList<QString> lines;
        QByteArray body;
    };
    for (const Case& c : QList<Case>{{{}, ""},
                                     {{"a", "b", "c"}, "a\nb\nc"},
                                     {{"{\"code\":500,", "\"x\":\"é\"}"}, "{\"code\":500,\n\"x\":\"é\"}"}}) {
        AsyncChannel<QString> lines;
        for (const QString& line : c.lines) lines.send(line);
        lines.finish();
        auto run = test::startTask([&] { return BackendManager::collectBody(lines); });
        ASSERT_TRUE(run->waitFinished());
        run->rethrow();
        EXPECT_EQ(*run->value, c.body);
    }

    AsyncChannel<QString> broken;
    broken.send(QStringLiteral("partial"));
    broken.finish(std::make_exception_ptr(DecodingError({}, QStringLiteral("stream broke"))));
    auto run = test::startTask([&] { return BackendManager::collectBody(broken); });
    ASSERT_TRUE(run->waitFinished());
    EXPECT_TRUE(run->errorAs<DecodingError>());
}

} // namespace
