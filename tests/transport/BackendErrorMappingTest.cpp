#include "transport/BackendErrorMapping.h"

#include "foundation/URLError.h"
#include "transport/BackendError.h"
#include "transport/T4Error.h"

#include "support/foundation/ErrorTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace ostrel;
using test::failureContext;
using test::isLocalSupportID;
using test::thrownAround;

namespace {

using K = UserFacingError::Kind;

} // namespace

// Every backend test runs with the program's backend mappers (the backend test support adds them).
TEST(BackendErrorMapping, MapsTheClientsErrors) {
    const struct {
        const char* name;
        std::exception_ptr error;
        K kind;
        bool localID = false;
        std::optional<QString> endpoint = std::nullopt;
        std::optional<qint64> status = std::nullopt;
    } cases[] = {
        {"server", std::make_exception_ptr(BackendError::server(failureContext(402))), K::quotaExhausted, false,
         QStringLiteral("/api/transcribe"), 402},
        {"audio encoding", std::make_exception_ptr(BackendError::audioEncodingFailed()), K::micUnavailable},
        {"invalid response", std::make_exception_ptr(BackendError::invalidResponse()), K::unexpected, true},
        {"invalid URL", std::make_exception_ptr(BackendError::invalidURL(QStringLiteral("/api/x"))), K::unexpected,
         true, QStringLiteral("/api/x")},
        {"prompt builder server", std::make_exception_ptr(T4Error::server(failureContext(503))), K::serverUnavailable,
         false, QStringLiteral("/api/transcribe"), 503},
        {"prompt builder URL", std::make_exception_ptr(T4Error::invalidURL(QStringLiteral("t4"))), K::unexpected, true,
         QStringLiteral("t4")},
        {"prompt builder response", std::make_exception_ptr(T4Error::invalidResponse()), K::unexpected, true},
        {"wrapped server error",
         thrownAround(BackendError::server(failureContext(402)), std::runtime_error("while uploading")),
         K::quotaExhausted, false, QStringLiteral("/api/transcribe"), 402},
        {"no backend in this build",
         std::make_exception_ptr(BackendNotConfiguredError(QStringLiteral("/api/transcribe"))), K::backendNotConfigured,
         false, QStringLiteral("/api/transcribe")},
        {"no backend, wrapped",
         thrownAround(BackendNotConfiguredError(QStringLiteral("/api/qa")), std::runtime_error("while answering")),
         K::backendNotConfigured, false, QStringLiteral("/api/qa")},
        {"network failure under a backend error",
         thrownAround(URLError(QNetworkReply::TimeoutError), BackendError::invalidResponse()), K::requestTimeout},
    };
    for (const auto& c : cases) {
        const auto m = MappedUserFacingError::fromError(c.error);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->error.kind(), c.kind) << c.name;
        EXPECT_EQ(m->endpoint, c.endpoint) << c.name;
        EXPECT_EQ(m->httpStatus, c.status) << c.name;
        if (c.localID) {
            ASSERT_TRUE(m->supportID) << c.name;
            EXPECT_TRUE(isLocalSupportID(*m->supportID)) << c.name;
            EXPECT_EQ(m->error.supportID(), m->supportID) << c.name;
        } else {
            EXPECT_FALSE(m->supportID) << c.name;
        }
    }
    EXPECT_TRUE(MappedUserFacingError::isQuotaExhausted(std::make_exception_ptr(T4Error::server(failureContext(402)))));
}

TEST(BackendErrorMapping, ClientErrorDescriptions) {
    BackendFailureContext withCode = failureContext(200, QStringLiteral("busy"), 503);
    const struct {
        QString actual;
        const char* expected;
    } cases[] = {
        {BackendError::invalidURL(QStringLiteral("/api/x")).description(), "Invalid URL for endpoint: /api/x"},
        {BackendError::server(withCode).description(), "Server error [503]: busy"},
        {BackendError::server(failureContext(502)).description(), "Server error [502]: Unknown error"},
        {BackendError::audioEncodingFailed().description(), "Failed to encode audio to WAV format"},
        {BackendError::invalidResponse().description(), "Invalid HTTP response from server"},
        {T4Error::invalidURL(QStringLiteral("build")).description(), "T4: Invalid URL for build"},
        {T4Error::server(failureContext(500)).description(), "T4: Server error [500]: Unknown error"},
        {T4Error::invalidResponse().description(), "T4: Invalid response from server"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
}
