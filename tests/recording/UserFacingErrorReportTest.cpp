#include "recording/UserFacingErrorReport.h"

#include "foundation/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Kind = UserFacingError::Kind;
using Tags = QMap<QString, QString>;

TEST(UserFacingErrorReport, TagsNameTheFailureItsSeverityAndWhereItWasShown) {
    struct Case {
        const char* name;
        MappedUserFacingError mapped;
        ErrorSurface surface;
        Tags tags;
    };
    const std::vector<Case> cases = {
        {"bare",
         MappedUserFacingError(UserFacingError(Kind::noSpeech)),
         ErrorSurface::dictaline,
         {{"reason", "no_speech"}, {"severity", "info"}, {"surface", "dicta_line"}}},
        {"status and endpoint",
         MappedUserFacingError(UserFacingError(Kind::requestTimeout), std::nullopt, 504,
                               QStringLiteral("/api/transcribe")),
         ErrorSurface::transcriptRetry,
         {{"reason", "request_timeout"},
          {"severity", "warning"},
          {"surface", "transcript_retry"},
          {"http_status", "504"},
          {"endpoint", "/api/transcribe"}}},
        {"an empty support ID is still sent",
         MappedUserFacingError(UserFacingError(Kind::serverUnavailable), QString(""), std::nullopt, std::nullopt),
         ErrorSurface::qaStream,
         {{"reason", "server_unavailable"}, {"severity", "error"}, {"surface", "qa_stream"}, {"support_id", ""}}},
        {"rate limiting is only information",
         MappedUserFacingError(UserFacingError::rateLimited(5.0)),
         ErrorSurface::qaRetry,
         {{"reason", "rate_limited"}, {"severity", "info"}, {"surface", "qa_retry"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(userFacingErrorTags(c.mapped, c.surface), c.tags) << c.name;
}

TEST(UserFacingErrorReport, SendsOneInfoEventEvenForErrors) {
    RecordingTelemetryClient client;
    client.start([](TelemetryOptions& o) { o.dsn = QStringLiteral("https://key@example.invalid/1"); });
    sendUserFacingErrorReport(client, MappedUserFacingError(UserFacingError(Kind::quotaExhausted)), ErrorSurface::qa);
    const QList<TelemetryEvent> events = client.events(QStringLiteral("user_facing_error"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].level, TelemetryLevel::info);
    EXPECT_EQ(events[0].tags.value("severity"), "error");
    EXPECT_EQ(events[0].tags.value("surface"), "qa");
}

} // namespace
} // namespace ostrel
