// Real replies from a loopback server, read the way the backend client reads them, down to the
// error the user is shown.

#include "foundation/BackendErrorParsing.h"
#include "foundation/URLError.h"
#include "foundation/UserFacingError.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/ScriptedHttpServer.h"
#include "support/runtime/TestSupport.h"
#include "transport/BackendError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace ostrel;
using test::ScriptedHttpServer;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::exception_ptr error; // null when the call succeeded
    std::optional<BackendFailureContext> context;
};

// POSTs to the path and judges the reply like the backend client: transport failures are URL
// errors, statuses other than 200 are parsed, and a 200 envelope must have code 200 and data.
Outcome post(QNetworkAccessManager& network, const ScriptedHttpServer& server, const QString& path,
             std::optional<Clock::Duration> deadline = std::nullopt) {
    QNetworkRequest request(server.url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray(R"({"audio":"AAAA"})")));
    TimerHandle timer;
    if (deadline) timer = URLError::armDeadline(reply.get(), *deadline);
    EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    timer.cancel();

    const HTTPResponse response = HTTPResponse::fromReply(*reply);
    if (response.statusCode == 0) return {std::make_exception_ptr(URLError::fromReply(*reply)), std::nullopt};
    const QByteArray body = reply->readAll();
    if (response.statusCode != 200) {
        auto ctx = BackendErrorParsing::failureContext(path, response, body);
        return {std::make_exception_ptr(BackendError::server(ctx)), ctx};
    }
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    const qint64 code = envelope.value(QStringLiteral("code")).toInteger();
    if (code == 200 && envelope.contains(QStringLiteral("data"))) return {};
    BackendFailureContext ctx;
    ctx.endpoint = path;
    ctx.httpStatus = response.statusCode;
    ctx.responseCode = code;
    ctx.responseMessage = envelope.value(QStringLiteral("message")).toString();
    ctx.requestID = BackendErrorParsing::headerValue(QStringLiteral("X-Request-ID"), response);
    if (!ctx.requestID) ctx.requestID = BackendErrorParsing::supportID(ctx.responseMessage);
    ctx.retryAfter = BackendErrorParsing::retryAfter(response);
    return {std::make_exception_ptr(BackendError::server(ctx)), ctx};
}

class BackendFailureLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.isListening());
        network_.setProxy(QNetworkProxy::NoProxy); // loopback, whatever the environment says
        ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>()); // real replies, real deadlines
    }
    ScriptedHttpServer server_;
    QNetworkAccessManager network_;
};

} // namespace

TEST_F(BackendFailureLoopback, RateLimitWithLowerCaseRetryAfter) {
    server_.enqueue("/api/transcribe",
                    ScriptedHttpServer::Response::json(429, R"j({"code":429,"message":"Too many (ref: abc-123)"})j")
                        .withHeader("retry-after", "30"));
    const Outcome out = post(network_, server_, "/api/transcribe");
    ASSERT_TRUE(out.context);
    EXPECT_EQ(out.context->httpStatus, 429);
    EXPECT_EQ(out.context->responseCode, 429);
    EXPECT_EQ(out.context->requestID, QStringLiteral("abc-123"));
    EXPECT_EQ(out.context->retryAfter, 30.0);

    const auto mapped = MappedUserFacingError::fromError(out.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->error, UserFacingError::rateLimited(30.0));
    EXPECT_EQ(mapped->supportID, QStringLiteral("abc-123"));
    EXPECT_EQ(mapped->httpStatus, 429);
    EXPECT_EQ(mapped->endpoint, QStringLiteral("/api/transcribe"));

    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0].method, "POST");
    EXPECT_EQ(server_.requests()[0].body, R"({"audio":"AAAA"})");
}

TEST_F(BackendFailureLoopback, BadGatewayWithPlainTextBody) {
    server_.enqueue("/api/transcribe", ScriptedHttpServer::Response::text(502, "Bad Gateway\n"));
    const Outcome out = post(network_, server_, "/api/transcribe");
    ASSERT_TRUE(out.context);
    EXPECT_EQ(out.context->httpStatus, 502);
    EXPECT_FALSE(out.context->responseCode);
    EXPECT_EQ(out.context->responseMessage, QStringLiteral("Bad Gateway"));
    EXPECT_FALSE(out.context->requestID);

    const auto mapped = MappedUserFacingError::fromError(out.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->error.kind(), UserFacingError::Kind::serverUnavailable);
    EXPECT_EQ(mapped->httpStatus, 502);
    EXPECT_FALSE(mapped->supportID);
}

TEST_F(BackendFailureLoopback, EnvelopeFailureInsideHttp200) {
    server_.enqueue("/api/memory/embed",
                    ScriptedHttpServer::Response::json(200, R"({"code":402,"message":"Weekly quota used","data":null})")
                        .withHeader("x-request-id", " req-9 "));
    const Outcome out = post(network_, server_, "/api/memory/embed");
    ASSERT_TRUE(out.context);
    EXPECT_EQ(out.context->httpStatus, 200);
    EXPECT_EQ(out.context->responseCode, 402);

    const auto mapped = MappedUserFacingError::fromError(out.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->error.kind(), UserFacingError::Kind::quotaExhausted);
    EXPECT_EQ(mapped->httpStatus, 200);
    EXPECT_EQ(mapped->supportID, QStringLiteral("req-9"));
    EXPECT_TRUE(MappedUserFacingError::isQuotaExhausted(out.error));
}

TEST_F(BackendFailureLoopback, DroppedConnectionIsNetworkUnreachable) {
    // Qt sends the request again once when a connection closes unanswered; drop that one too.
    server_.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Response::drop(); });
    const Outcome out = post(network_, server_, "/api/transcribe");
    EXPECT_FALSE(out.context);
    ASSERT_TRUE(out.error);
    const auto mapped = MappedUserFacingError::fromError(out.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->error.kind(), UserFacingError::Kind::networkUnreachable);
    EXPECT_FALSE(mapped->supportID);
    EXPECT_FALSE(mapped->httpStatus);
    EXPECT_FALSE(mapped->endpoint);
    EXPECT_GE(server_.requests().size(), 1);
}

TEST_F(BackendFailureLoopback, OwnDeadlineIsATimeOutNotACancellation) {
    server_.enqueue("/api/transcribe", ScriptedHttpServer::Response::json(200, R"({"code":200,"data":{}})").after(5s));
    const Outcome timedOut = post(network_, server_, "/api/transcribe", Clock::fromSeconds(0.2));
    const auto mapped = MappedUserFacingError::fromError(timedOut.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->error.kind(), UserFacingError::Kind::requestTimeout);

    // An abort without the deadline's mark stays a cancellation, which is not shown. The request
    // has a path of its own: the deadline above may have ended the first one before it left (a
    // slow machine), so how many requests the server has seen says nothing.
    server_.enqueue("/api/abort", ScriptedHttpServer::Response::json(200, "{}").after(5s));
    QNetworkRequest request(server_.url("/api/abort"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network_.post(request, "{}"));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& seen = server_.requests();
        return std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/api/abort"; });
    }));
    reply->abort();
    EXPECT_FALSE(MappedUserFacingError::fromError(std::make_exception_ptr(URLError::fromReply(*reply))));
}
