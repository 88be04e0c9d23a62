#include "foundation/BackendErrorParsing.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

HTTPResponse reply(qint64 status, QList<HTTPResponse::Header> headers = {}) { return HTTPResponse{status, headers}; }

const QByteArray kRateLimitBody = R"j({"code": 429, "message": "Slow down (ref: abc-123)"})j";

} // namespace

TEST(BackendErrorParsing, EnvelopeWithReferenceAndLowerCaseRetryAfter) {
    const auto ctx = BackendErrorParsing::failureContext(QStringLiteral("/api/transcribe"),
                                                         reply(429, {{"retry-after", "30"}}), kRateLimitBody);
    EXPECT_EQ(ctx.endpoint, QStringLiteral("/api/transcribe"));
    EXPECT_EQ(ctx.httpStatus, 429);
    EXPECT_EQ(ctx.responseCode, 429);
    EXPECT_EQ(ctx.responseMessage, QStringLiteral("Slow down (ref: abc-123)"));
    EXPECT_EQ(ctx.requestID, QStringLiteral("abc-123"));
    EXPECT_EQ(ctx.retryAfter, 30.0);
    EXPECT_FALSE(ctx.quotaDetail);
}

TEST(BackendErrorParsing, RequestIdHeaderWinsOverReferenceAndIsTrimmed) {
    const auto ctx = BackendErrorParsing::failureContext(
        QStringLiteral("/x"), reply(429, {{"x-request-id", "  req-9 \t"}, {"Retry-After", "30"}}), kRateLimitBody);
    EXPECT_EQ(ctx.requestID, QStringLiteral("req-9"));
}

TEST(BackendErrorParsing, HeaderLookupIgnoresCaseAndSkipsBlankValues) {
    const auto r = reply(200, {{"X-REQUEST-ID", "   "}, {"x-Request-Id", "second"}});
    EXPECT_EQ(BackendErrorParsing::headerValue(QStringLiteral("X-Request-ID"), r), QStringLiteral("second"));
    EXPECT_FALSE(BackendErrorParsing::headerValue(QStringLiteral("Retry-After"), r));
}

TEST(BackendErrorParsing, ARepeatedHeaderThatQtJoinedGivesItsFirstValue) {
    const auto ctx = BackendErrorParsing::failureContext(
        QStringLiteral("/x"), reply(429, {{"X-Request-ID", "req-1, req-2"}, {"Retry-After", " , 30, 60"}}),
        QByteArray());
    EXPECT_EQ(ctx.requestID, QStringLiteral("req-1"));
    EXPECT_EQ(ctx.retryAfter, 30.0);
}

TEST(BackendErrorParsing, RetryAfterAcceptsOnlyFiniteNonNegativeSeconds) {
    const struct {
        const char* value;
        std::optional<double> expected;
    } cases[] = {
        {"30", 30.0},
        {" 1.5 ", 1.5},
        {"0", 0.0},
        {"+2", 2.0},
        {"1e2", 100.0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"30s", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
        {"3,5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ctx = BackendErrorParsing::failureContext(QStringLiteral("/x"),
                                                             reply(503, {{"Retry-After", c.value}}), std::nullopt);
        EXPECT_EQ(ctx.retryAfter, c.expected) << c.value;
    }
}

TEST(BackendErrorParsing, BodyForms) {
    const struct {
        const char* name;
        QByteArray body;
        std::optional<qint64> code;
        std::optional<QString> message;
        std::optional<QString> requestID;
    } cases[] = {
        {"plain text", "Bad Gateway\n", std::nullopt, QStringLiteral("Bad Gateway"), std::nullopt},
        // Not an envelope without "code": the whole text is the message and is not searched.
        {"message without code", R"j({"message": "busy (ref: r1)"})j", std::nullopt,
         QStringLiteral(R"j({"message": "busy (ref: r1)"})j"), std::nullopt},
        {"empty message", R"({"code": 500, "message": ""})", 500, QStringLiteral(R"({"code": 500, "message": ""})"),
         std::nullopt},
        {"code of another type", R"({"code": "500", "message": "m"})", std::nullopt,
         QStringLiteral(R"({"code": "500", "message": "m"})"), std::nullopt},
        {"fractional code", R"({"code": 500.5, "message": "m"})", std::nullopt,
         QStringLiteral(R"({"code": 500.5, "message": "m"})"), std::nullopt},
        {"message kept as sent", R"j({"code": 400, "message": "  Bad (REF:xY-9)  "})j", 400,
         QStringLiteral("  Bad (REF:xY-9)  "), QStringLiteral("xY-9")},
        {"not UTF-8", QByteArray("\xff\xfe\xfd", 3), std::nullopt, std::nullopt, std::nullopt},
        {"white space only", " \r\n\t", std::nullopt, std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ctx = BackendErrorParsing::failureContext(QStringLiteral("/x"), reply(502), c.body);
        EXPECT_EQ(ctx.httpStatus, 502) << c.name;
        EXPECT_EQ(ctx.responseCode, c.code) << c.name;
        EXPECT_EQ(ctx.responseMessage, c.message) << c.name;
        EXPECT_EQ(ctx.requestID, c.requestID) << c.name;
        EXPECT_FALSE(ctx.quotaDetail) << c.name;
    }
}

TEST(BackendErrorParsing, AbsentBodyStillReadsHeaders) {
    const auto ctx = BackendErrorParsing::failureContext(
        QStringLiteral("/x"), reply(503, {{"X-Request-ID", "r-1"}, {"Retry-After", "5"}}), std::nullopt);
    EXPECT_EQ(ctx.httpStatus, 503);
    EXPECT_FALSE(ctx.responseCode);
    EXPECT_FALSE(ctx.responseMessage);
    EXPECT_FALSE(ctx.quotaDetail);
    EXPECT_EQ(ctx.requestID, QStringLiteral("r-1"));
    EXPECT_EQ(ctx.retryAfter, 5.0);
}

TEST(BackendErrorParsing, QuotaDetail) {
    const auto ctx = BackendErrorParsing::failureContext(
        QStringLiteral("/x"), reply(402),
        R"({"code": 402, "message": "quota", "data": {"remaining": 0, "weekly_reset_at": "2026-01-05T08:30:00Z"}})");
    ASSERT_TRUE(ctx.quotaDetail);
    EXPECT_EQ(ctx.quotaDetail->remaining, 0);
    EXPECT_EQ(ctx.quotaDetail->weeklyResetAt, QStringLiteral("2026-01-05T08:30:00Z"));
    EXPECT_FALSE(ctx.quotaDetail->errorCode);
    EXPECT_FALSE(ctx.quotaDetail->status);

    const auto full = BackendErrorParsing::quotaDetail(
        R"({"data": {"error": "quota_exceeded", "status": "blocked", "remaining": null}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->errorCode, QStringLiteral("quota_exceeded"));
    EXPECT_EQ(full->status, QStringLiteral("blocked"));
    EXPECT_FALSE(full->remaining);
}

TEST(BackendErrorParsing, MistypedQuotaFieldLosesOnlyTheDetail) {
    const auto ctx = BackendErrorParsing::failureContext(
        QStringLiteral("/x"), reply(402), R"({"code": 402, "message": "quota", "data": {"remaining": "0"}})");
    EXPECT_FALSE(ctx.quotaDetail);
    EXPECT_EQ(ctx.responseCode, 402);
    EXPECT_EQ(ctx.responseMessage, QStringLiteral("quota"));

    EXPECT_FALSE(BackendErrorParsing::quotaDetail(R"({"data": null})"));
    EXPECT_FALSE(BackendErrorParsing::quotaDetail(R"({"data": "soon"})"));
    EXPECT_FALSE(BackendErrorParsing::quotaDetail("[1]"));
}

TEST(BackendErrorParsing, SupportIdFromMessage) {
    const struct {
        std::optional<QString> message;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("failed (ref: abc-123)"), QStringLiteral("abc-123")},
        {QStringLiteral("x (REF:abc) y (ref: second)"), QStringLiteral("abc")},
        {QStringLiteral("(Ref:\u3000id7)"), QStringLiteral("id7")},
        {QStringLiteral("(ref: )"), std::nullopt},
        {QStringLiteral("(ref: a_b)"), std::nullopt},
        {QStringLiteral("ref: abc"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackendErrorParsing::supportID(c.message), c.expected) << c.message.value_or("<none>").toStdString();
}
