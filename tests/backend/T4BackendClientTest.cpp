// The prompt builder's backend client.

#include "backend/T4BackendClient.h"
#include "backend/T4BuildRequest.h"
#include "foundation/URLError.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using test::FakeBackend;

namespace {

class T4BackendClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        expired =
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kSessionExpiredNotification), &context,
                                                            [this](const Notification&) { ++expiredPosts; });
    }
    void TearDown() override { expired.remove(); }

    auto build(const QString& path = QStringLiteral("/api/v1/prompt/build")) {
        T4BuildRequest body;
        body.sessionId = QStringLiteral("B-1");
        body.refinedText = QStringLiteral("Fix it");
        body.targetLlm = QStringLiteral("Codex Terminal");
        return test::startTask([=, this] { return client.post<T4BuildResponseData>(path, body); });
    }
    auto refine() {
        T4CaptureBundle bundle;
        bundle.sessionId = QStringLiteral("R-1");
        bundle.audioBase64 = QStringLiteral("UklGRg==");
        return test::startTask([this, bundle] { return client.refine(bundle); });
    }

    FakeBackend backend;
    ManualClock clock;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-3"));
    T4BackendClient client{provider, &clock};
    QObject context;
    NotificationToken expired;
    int expiredPosts = 0;
};

TEST_F(T4BackendClientTest, RefineSendsTheCaptureAndFillsAMissingTranscriptWithEmptyText) {
    backend.enqueue("/api/v1/prompt/refine",
                    FakeBackend::Reply::envelope(
                        200, "ok",
                        QJsonObject{{"session_id", "R-1"},
                                    {"refined_text", "Summarise the report"},
                                    {"references", QJsonArray{QJsonObject{{"original_phrase", "this"},
                                                                          {"corrected_phrase", "the report"},
                                                                          {"corrections", QJsonArray{}}}}},
                                    {"debug_info", QJsonObject{{"gemini_elapsed_s", 2}}}}));
    auto run = refine();
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    const T4RefineResult& result = *run->value;
    EXPECT_EQ(result.sessionId, "R-1");
    EXPECT_EQ(result.rawTranscript, "");
    EXPECT_EQ(result.refinedText, "Summarise the report");
    ASSERT_EQ(result.references.size(), 1);
    EXPECT_EQ(result.references[0].id(), "thisnil");
    ASSERT_TRUE(result.debugInfo);
    EXPECT_EQ(result.debugInfo->geminiElapsedS, 2.0);
    EXPECT_FALSE(result.debugInfo->whisperElapsedS);

    ASSERT_EQ(backend.requests().size(), 1);
    const FakeBackend::Request& sent = backend.requests()[0];
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-3");
    EXPECT_EQ(sent.json(), (QJsonObject{{"session_id", "R-1"},
                                        {"audio", QJsonObject{{"format", "wav"},
                                                              {"sample_rate", 16000},
                                                              {"channels", 1},
                                                              {"audio_data_base64", "UklGRg=="}}},
                                        {"timeline", QJsonArray{}},
                                        {"available_resources", QJsonArray{}}}));
}

TEST_F(T4BackendClientTest, BuildSendsTheRequestAndReadsThePlan) {
    backend.enqueue("/api/v1/prompt/build",
                    FakeBackend::Reply::envelope(
                        200, "ok",
                        QJsonObject{{"session_id", "B-1"},
                                    {"task_type", "code"},
                                    {"final_prompt", "Fix report.py"},
                                    {"attachment_plan", QJsonArray{QJsonObject{{"resource_id", "res_001"},
                                                                               {"artifact_id", "res_001_art_001"},
                                                                               {"order", 1},
                                                                               {"label", "report.py"},
                                                                               {"inline", false}}}}}));
    auto run = build();
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(run->value->finalPrompt, "Fix report.py");
    ASSERT_EQ(run->value->attachmentPlan.size(), 1);
    EXPECT_EQ(run->value->attachmentPlan[0].id(), "res_001_res_001_art_001");
    EXPECT_EQ(backend.requests().at(0).json(), (QJsonObject{{"session_id", "B-1"},
                                                            {"refined_text", "Fix it"},
                                                            {"resources", QJsonArray{}},
                                                            {"target_llm", "Codex Terminal"}}));

    // A plan item with a fractional position fails the whole reply.
    backend.enqueue(
        "/api/v1/prompt/build",
        FakeBackend::Reply::envelope(
            200, "ok",
            QJsonObject{
                {"session_id", "B-1"},
                {"task_type", "code"},
                {"final_prompt", "P"},
                {"attachment_plan",
                 QJsonArray{QJsonObject{
                     {"resource_id", "r"}, {"artifact_id", "a"}, {"order", 2.5}, {"label", "L"}, {"inline", true}}}}}));
    auto fractional = build();
    ASSERT_TRUE(fractional->waitFinished());
    EXPECT_TRUE(fractional->errorAs<DecodingError>());
}

TEST_F(T4BackendClientTest, FailuresCarryTheT4Texts) {
    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::envelope(400, "bad target"));
    auto envelope = build();
    ASSERT_TRUE(envelope->waitFinished());
    const auto* server = envelope->errorAs<T4Error>();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->kind(), T4Error::Kind::server);
    EXPECT_EQ(server->description(), "T4: Server error [400]: bad target");
    EXPECT_EQ(expiredPosts, 0);

    backend.enqueue("/api/v1/prompt/build", FakeBackend::Reply::text(401, "expired"));
    auto unauthorized = build();
    ASSERT_TRUE(unauthorized->waitFinished());
    const auto* expiredError = unauthorized->errorAs<T4Error>();
    ASSERT_TRUE(expiredError);
    EXPECT_EQ(expiredError->context()->httpStatus, 401);
    EXPECT_EQ(expiredPosts, 1);

    auto badPath = build(QStringLiteral("/api/v1/prompt/bad path"));
    ASSERT_TRUE(badPath->waitFinished());
    const auto* invalid = badPath->errorAs<T4Error>();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->description(), "T4: Invalid URL for /api/v1/prompt/bad path");

    provider->setBaseURL({});
    auto unconfigured = build();
    ASSERT_TRUE(unconfigured->waitFinished());
    EXPECT_TRUE(unconfigured->errorAs<BackendNotConfiguredError>());
}

TEST_F(T4BackendClientTest, EveryPathGetsTheSameRequestTimeOut) {
    for (const QString& path : {QStringLiteral("/api/v1/prompt/refine"), QStringLiteral("/api/v1/prompt/build")}) {
        SCOPED_TRACE(path.toStdString());
        backend.enqueue(path, FakeBackend::Reply::held());
        const int held = backend.heldCount();
        auto run = build(path);
        ASSERT_TRUE(backend.waitForHeld(held + 1));
        clock.advance(119s);
        test::drainMain();
        EXPECT_FALSE(run->finished);
        clock.advance(1s);
        ASSERT_TRUE(run->waitFinished());
        const auto* error = run->errorAs<URLError>();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isTimedOut());
    }
}

} // namespace
