// The generic request routine, end to end against the fake backend.

#include "backend/BackendManager.h"
#include "foundation/URLError.h"
#include "foundation/UserFacingError.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/SerialQueue.h"
#include "support/backend/FakeBackend.h"
#include "support/runtime/AsyncTestSupport.h"
#include "transport/BackendUploadProgressDelegate.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace std::chrono_literals;
using test::FakeBackend;

namespace {

QJsonObject transcriptData(const QString& text) { return QJsonObject{{QStringLiteral("text"), text}}; }

class BackendRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        sessionExpired = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kSessionExpiredNotification), &observerContext, [this](const Notification& n) {
                ++expiredPosts;
                expiredOnMain = isMainThread();
                expiredHadPayload = n.object || !n.userInfo.isEmpty();
            });
    }
    void TearDown() override { sessionExpired.remove(); }

    TranscribeRequest sampleRequest() const {
        TranscribeRequest request;
        request.sessionID = QStringLiteral("S-1");
        request.activeMaterialIDs = QList<QString>{QStringLiteral("m1"), QStringLiteral("m2")};
        request.inputMode = DictalineTranscribeInputMode::materialsOnly;
        return request;
    }

    auto transcribe(const QString& path = QStringLiteral("/api/transcribe"), BackendProgressHandler progress = {},
                    CancellationToken token = {}) {
        return test::startTask(
            [=, this] { return manager.performRequest<TranscriptionData>(path, sampleRequest(), progress, token); });
    }

    FakeBackend backend;
    ManualClock clock;
    std::shared_ptr<FixedBackendSessionProvider> provider =
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok-1"));
    BackendManager manager{provider, &clock};

    QObject observerContext;
    NotificationToken sessionExpired;
    int expiredPosts = 0;
    bool expiredOnMain = false;
    bool expiredHadPayload = false;
};

TEST_F(BackendRequestTest, PostsSnakeCaseJsonWithBearerTokenAndDecodesTheEnvelopeData) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::envelope(
                                           200, "ok", QJsonObject{{"text", "hello"}, {"resolved_mode", "polished"}}));
    auto run = transcribe();
    ASSERT_TRUE(run->waitFinished());
    run->rethrow();
    EXPECT_EQ(run->value->text, "hello");
    EXPECT_EQ(run->value->resolvedMode, "polished");

    ASSERT_EQ(backend.requests().size(), 1);
    const FakeBackend::Request& sent = backend.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/transcribe");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(sent.header("X-Request-ID"));
    EXPECT_FALSE(sent.header("Retry-After"));
    const QJsonObject body = sent.json();
    EXPECT_EQ(body.value("session_id"), "S-1");
    EXPECT_EQ(body.value("active_material_ids"), QJsonArray({"m1", "m2"}));
    EXPECT_EQ(body.value("input_mode"), "materials_only");
    EXPECT_EQ(body.size(), 3);
    EXPECT_EQ(expiredPosts, 0);
}

TEST_F(BackendRequestTest, SignedOutRequestGoesWithoutAuthorizationAndA401ExpiresTheSession) {
    provider->setToken(std::nullopt);
    backend.enqueue("/api/transcribe", FakeBackend::Reply::json(401, R"({"code":40101,"message":"token expired"})"));
    auto run = transcribe();
    ASSERT_TRUE(run->waitFinished());

    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_FALSE(backend.requests()[0].header("Authorization"));
    const auto* error = run->errorAs<BackendError>();
    ASSERT_TRUE(error);
    ASSERT_EQ(error->kind(), BackendError::Kind::server);
    EXPECT_EQ(error->context()->httpStatus, 401);
    EXPECT_EQ(error->context()->endpoint, "/api/transcribe");
    EXPECT_EQ(error->description(), "Server error [40101]: token expired");
    // Posted once, on the main actor, bare, and before the caller saw the failure.
    EXPECT_EQ(expiredPosts, 1);
    EXPECT_TRUE(expiredOnMain);
    EXPECT_FALSE(expiredHadPayload);
}

TEST_F(BackendRequestTest, UnusableAddressesFailBeforeTheTokenIsAskedForOrAnythingIsSent) {
    struct Case {
        QString baseURL;
        QString path;
        bool notConfigured;
    };
    const QList<Case> cases = {
        {backend.baseURL(), "/api/has space", false},
        {backend.baseURL(), "/api/a|b", false},
        {"not a url", "/api/transcribe", false},
        {"", "/api/transcribe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.baseURL + c.path).toStdString());
        provider->setBaseURL(c.baseURL);
        auto run = transcribe(c.path);
        ASSERT_TRUE(run->waitFinished());
        if (c.notConfigured) {
            const auto* error = run->errorAs<BackendNotConfiguredError>();
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->description().contains("not configured"));
        } else {
            const auto* error = run->errorAs<BackendError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), BackendError::Kind::invalidURL);
            EXPECT_EQ(error->urlText(), c.path);
            EXPECT_EQ(error->description(), "Invalid URL for endpoint: " + c.path);
        }
    }
    EXPECT_EQ(provider->tokenRequests(), 0);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(BackendRequestTest, FailedRepliesBecomeServerErrorsWithTheirContext) {
    struct Case {
        const char* name;
        FakeBackend::Reply reply;
        QString description;
        std::optional<qint64> responseCode;
        qint64 httpStatus;
        std::optional<QString> requestID;
        std::optional<double> retryAfter;
    };
    const QList<Case> cases = {
        {"envelope code 500", FakeBackend::Reply::envelope(500, "boom", transcriptData("x")),
         "Server error [500]: boom", 500, 200, std::nullopt, std::nullopt},
        {"envelope code 429 with data of another shape",
         FakeBackend::Reply::envelope(429, "quota", QJsonObject{{QStringLiteral("limit"), 5}}),
         "Server error [429]: quota", 429, 200, std::nullopt, std::nullopt},
        {"code 200 without data", FakeBackend::Reply::envelope(200, "ok"), "Server error [200]: ok", 200, 200,
         std::nullopt, std::nullopt},
        {"code 200 with null data", FakeBackend::Reply::envelope(200, "ok", QJsonValue::Null), "Server error [200]: ok",
         200, 200, std::nullopt, std::nullopt},
        {"503 with text", FakeBackend::Reply::text(503, "  upstream overloaded \n"),
         "Server error [503]: upstream overloaded", std::nullopt, 503, std::nullopt, std::nullopt},
        // Qt reports these statuses as protocol or content errors; they are still replies.
        {"400 with text", FakeBackend::Reply::text(400, "bad field"), "Server error [400]: bad field", std::nullopt,
         400, std::nullopt, std::nullopt},
        {"404 with text", FakeBackend::Reply::text(404, "no route"), "Server error [404]: no route", std::nullopt, 404,
         std::nullopt, std::nullopt},
        {"503 empty", FakeBackend::Reply::text(503, ""), "Server error [503]: Unknown error", std::nullopt, 503,
         std::nullopt, std::nullopt},
        {"reference in the message", FakeBackend::Reply::envelope(429, "slow down (ref: ab-12)"),
         "Server error [429]: slow down (ref: ab-12)", 429, 200, QString("ab-12"), std::nullopt},
        {"header wins over the reference",
         FakeBackend::Reply::envelope(429, "slow down (ref: ab-12)").withHeader("x-request-id", " req-9 "),
         "Server error [429]: slow down (ref: ab-12)", 429, 200, QString("req-9"), std::nullopt},
        {"retry after 30", FakeBackend::Reply::envelope(429, "later").withHeader("Retry-After", "30"),
         "Server error [429]: later", 429, 200, std::nullopt, 30.0},
        {"repeated headers give their first values",
         FakeBackend::Reply::envelope(429, "later")
             .withHeader("X-Request-ID", "req-1")
             .withHeader("X-Request-ID", "req-2")
             .withHeader("Retry-After", "30")
             .withHeader("Retry-After", "60"),
         "Server error [429]: later", 429, 200, QString("req-1"), 30.0},
        {"retry after no number", FakeBackend::Reply::envelope(429, "later").withHeader("Retry-After", "soon"),
         "Server error [429]: later", 429, 200, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.enqueue("/api/transcribe", c.reply);
        auto run = transcribe();
        ASSERT_TRUE(run->waitFinished());
        const auto* error = run->errorAs<BackendError>();
        ASSERT_TRUE(error);
        ASSERT_EQ(error->kind(), BackendError::Kind::server);
        EXPECT_EQ(error->description(), c.description);
        const BackendFailureContext& context = *error->context();
        EXPECT_EQ(context.endpoint, "/api/transcribe");
        EXPECT_EQ(context.httpStatus, c.httpStatus);
        EXPECT_EQ(context.responseCode, c.responseCode);
        EXPECT_EQ(context.requestID, c.requestID);
        EXPECT_EQ(context.retryAfter, c.retryAfter);
    }
    EXPECT_EQ(expiredPosts, 0);
}

TEST_F(BackendRequestTest, UndecodableSuccessfulRepliesFailWithTheDecodersError) {
    const QList<QByteArray> bodies = {
        R"({"code":200,"data":{"text":"x"}})",      // no message
        R"({"message":"ok","data":{"text":"x"}})",  // no code
        R"({"code":200,"message":"ok","data":{}})", // data without its required text
        "<html>gateway</html>",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        backend.enqueue("/api/transcribe", FakeBackend::Reply::json(200, body));
        auto run = transcribe();
        ASSERT_TRUE(run->waitFinished());
        EXPECT_TRUE(run->errorAs<DecodingError>());
        EXPECT_FALSE(run->errorAs<BackendError>());
    }
}

TEST_F(BackendRequestTest, ABodyThatCannotBeEncodedIsNeverSent) {
    TranscribeRequest request;
    DictalineRecentSpeechContext speech;
    speech.ageSec = std::numeric_limits<double>::quiet_NaN();
    request.recentSpeechContext = QList<DictalineRecentSpeechContext>{speech};
    auto run = test::startTask(
        [&] { return manager.performRequest<TranscriptionData>(QStringLiteral("/api/transcribe"), request); });
    ASSERT_TRUE(run->waitFinished());
    EXPECT_TRUE(run->errorAs<EncodingError>());
    backend.waitForRequests(1, 100ms);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(BackendRequestTest, RequestTimeOutsFollowThePathExactly) {
    const QList<std::pair<QString, int>> cases = {
        {"/api/transcribe", 120},
        {"/api/v1/prompt/refine", 120},
        {"/api/quickanswer/attention/turn/stream", 180},
        {"/api/quickanswer/attention/answer", 180},
        {"/api/memory/embed", 60},
        {"/api/transcribe/", 60},
        {"/API/transcribe", 60},
    };
    for (const auto& [path, seconds] : cases)
        EXPECT_EQ(BackendManager::requestTimeout(path), std::chrono::seconds(seconds)) << path.toStdString();
}

TEST_F(BackendRequestTest, ASilentServerTimesOutAfterThePathsRequestTimeOut) {
    for (const auto& [path, limit] :
         QList<std::pair<QString, std::chrono::seconds>>{{"/api/transcribe", 120s}, {"/api/memory/embed", 60s}}) {
        SCOPED_TRACE(path.toStdString());
        backend.enqueue(path, FakeBackend::Reply::held());
        const int held = backend.heldCount();
        auto run = transcribe(path);
        ASSERT_TRUE(backend.waitForHeld(held + 1));

        clock.advance(limit - 1s);
        test::drainMain();
        EXPECT_FALSE(run->finished);

        clock.advance(1s);
        ASSERT_TRUE(run->waitFinished());
        const auto* error = run->errorAs<URLError>();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isTimedOut());
        const auto mapped = MappedUserFacingError::fromError(run->error);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->error.kind(), UserFacingError::Kind::requestTimeout);
    }
}

TEST_F(BackendRequestTest, CancellingTheTokenAbortsTheExchangeAsCancelled) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::held());
    CancellationToken token;
    auto run = transcribe(QStringLiteral("/api/transcribe"), {}, token);
    ASSERT_TRUE(backend.waitForHeld());
    token.cancel();
    ASSERT_TRUE(run->waitFinished());
    const auto* error = run->errorAs<URLError>();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancelled());
    EXPECT_FALSE(MappedUserFacingError::fromError(run->error));
}

TEST_F(BackendRequestTest, ProgressRunsFromZeroToOneEvenWhenTheStatusFails) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::text(500, "nope"));
    QList<double> seen;
    TranscribeRequest request = sampleRequest();
    request.audioData = QString(QByteArray(256 * 1024, 'A'));
    auto run = test::startTask([&] {
        return manager.performRequest<TranscriptionData>(QStringLiteral("/api/transcribe"), request,
                                                         [&](double f) { seen.append(f); });
    });
    ASSERT_TRUE(run->waitFinished());
    ASSERT_TRUE(run->errorAs<BackendError>());
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.first(), 0.0);
    EXPECT_EQ(seen.last(), 1.0);
    for (qsizetype i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]);
        EXPECT_LE(seen[i], 1.0);
    }
}

TEST_F(BackendRequestTest, ProgressStopsAtZeroWhenTheTransportFails) {
    QTcpServer closed; // a port nobody listens on any more
    closed.listen(QHostAddress::LocalHost, 0);
    provider->setBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    QList<double> seen;
    auto run = transcribe(QStringLiteral("/api/transcribe"), [&](double f) { seen.append(f); });
    ASSERT_TRUE(run->waitFinished());
    ASSERT_TRUE(run->errorAs<URLError>()) << describe(run->error).toStdString();
    EXPECT_EQ(seen, QList<double>{0.0});
}

TEST(BackendUploadProgressDelegateTest, ReportsClampedFractionsOnlyForAKnownSize) {
    struct Case {
        qint64 sent;
        qint64 expected;
        std::optional<double> reported;
    };
    const QList<Case> cases = {
        {0, 0, std::nullopt}, {10, -1, std::nullopt}, {0, 10, 0.0}, {5, 10, 0.5}, {15, 10, 1.0}, {-5, 10, 0.0},
    };
    for (const Case& c : cases) {
        std::optional<double> reported;
        BackendUploadProgressDelegate delegate([&](double f) { reported = f; });
        delegate.didSendBodyData(c.sent, c.expected);
        EXPECT_EQ(reported, c.reported) << c.sent << "/" << c.expected;
    }
}

TEST_F(BackendRequestTest, ACallerOnAQueueResumesOnThatQueue) {
    backend.enqueue("/api/transcribe", FakeBackend::Reply::envelope(200, "ok", transcriptData("x")));
    SerialQueue queue(QStringLiteral("com.ostrel.tests.backend-caller"));
    QThread* queueThread = nullptr;
    QThread* resumedOn = nullptr;
    std::atomic<bool> done = false;
    queue.async([&] {
        queueThread = QThread::currentThread();
        [](BackendManager& m, TranscribeRequest r, QThread** resumed,
           std::atomic<bool>* finished) -> QCoro::Task<void> {
            try {
                auto performing = m.performRequest<TranscriptionData>(QStringLiteral("/api/transcribe"), r);
                (void)co_await std::move(performing);
            } catch (...) {
            }
            *resumed = QThread::currentThread();
            *finished = true;
        }(manager, sampleRequest(), &resumedOn, &done);
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(resumedOn, queueThread);
    EXPECT_NE(resumedOn, QThread::currentThread());
}

// The transport itself, called from a queue: the transfer runs on the main thread (where the
// network manager lives) and the caller goes on on its queue.
TEST_F(BackendRequestTest, ATransferStartedOnAQueueRunsOnTheMainThreadAndReturnsThere) {
    backend.enqueue("/plain", FakeBackend::Reply::envelope(200, "ok", transcriptData("x")));
    SerialQueue queue(QStringLiteral("com.ostrel.tests.transfer"));
    std::atomic<bool> backOnQueue = false;
    std::atomic<int> status = 0;
    std::atomic<bool> done = false;
    queue.async([&] {
        [](URLSession& session, QUrl url, SerialQueue& q, std::atomic<bool>& back, std::atomic<int>& code,
           std::atomic<bool>& finished) -> QCoro::Task<void> {
            URLSession::Request request;
            request.url = std::move(url);
            request.method = "POST";
            auto sending = session.data(std::move(request));
            const URLResponse reply = co_await std::move(sending);
            code = reply.response.statusCode;
            back = q.isCurrent();
            finished = true;
        }(manager.session, backend.url(QStringLiteral("/plain")), queue, backOnQueue, status, done);
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(backOnQueue);
}

// The deadlines on their own, with a reply that never moves unless told to.
TEST(TransferDeadlinesTest, TheRequestTimeOutRestartsOnActivityAndTheResourceTimeOutDoesNot) {
    struct Case {
        const char* name;
        QList<int> touchesAt; // seconds
        int idle;
        int total;
        int expiresAt;
    };
    const QList<Case> cases = {
        {"quiet", {}, 60, 240, 60},
        {"one touch", {50}, 60, 240, 110},
        {"steady trickle", {50, 100, 150, 200}, 60, 240, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.enqueue("/slow", FakeBackend::Reply::held());
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(backend.url("/slow"))));
        ASSERT_TRUE(backend.waitForHeld());

        ManualClock clock;
        TransferDeadlines deadlines(reply.get(), std::chrono::seconds(c.idle), std::chrono::seconds(c.total), clock);
        int now = 0;
        auto moveTo = [&](int t) {
            clock.advance(std::chrono::seconds(t - now));
            now = t;
        };
        for (int t : c.touchesAt) {
            moveTo(t);
            ASSERT_FALSE(reply->isFinished()) << "at " << t;
            deadlines.touch();
        }
        moveTo(c.expiresAt - 1);
        EXPECT_FALSE(reply->isFinished());
        moveTo(c.expiresAt);
        ASSERT_TRUE(reply->isFinished());
        EXPECT_TRUE(URLError::fromReply(*reply).isTimedOut());
    }
}

} // namespace
