#include "foundation/UserFacingError.h"

#include "foundation/ErrorHintText.h"
#include "foundation/Loc.h"
#include "foundation/URLError.h"
#include "runtime/Error.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include "support/foundation/ErrorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace ostrel;
using test::failureContext;
using test::isLocalSupportID;
using test::thrownAround;

namespace {

using K = UserFacingError::Kind;

template <class E>
std::optional<MappedUserFacingError> mapped(E error) {
    return MappedUserFacingError::fromError(std::make_exception_ptr(std::move(error)));
}

} // namespace

TEST(UserFacingError, FailureContextMapping) {
    const struct {
        const char* name;
        BackendFailureContext ctx;
        K kind;
    } cases[] = {
        {"phrases first, any case", failureContext(500, QStringLiteral("No Speech Detected")), K::noSpeech},
        {"too short", failureContext(400, QStringLiteral("Recording TOO SHORT")), K::recordingTooShort},
        {"moderation", failureContext(400, QStringLiteral("content was moderated")), K::contentModerated},
        {"unsafe content", failureContext(200, QStringLiteral("Unsafe Content"), 422), K::contentModerated},
        {"500", failureContext(500), K::serverUnavailable},
        {"502", failureContext(502), K::serverUnavailable},
        {"503", failureContext(503), K::serverUnavailable},
        {"504", failureContext(504), K::serverUnavailable},
        {"501 is not unavailable", failureContext(501), K::unexpected},
        {"404", failureContext(404), K::serverUnavailable},
        {"413", failureContext(413), K::payloadTooLarge},
        {"400", failureContext(400), K::requestInvalid},
        {"401", failureContext(401), K::sessionExpired},
        {"402", failureContext(402), K::quotaExhausted},
        {"403", failureContext(403), K::unexpected},
        {"envelope code decides", failureContext(200, QStringLiteral("slow down"), 429), K::rateLimited},
    };
    for (const auto& c : cases) {
        const MappedUserFacingError m(c.ctx);
        EXPECT_EQ(m.error.kind(), c.kind) << c.name;
        EXPECT_EQ(m.httpStatus, c.ctx.httpStatus) << c.name;
        EXPECT_EQ(m.endpoint, QStringLiteral("/api/transcribe")) << c.name;
    }
}

TEST(UserFacingError, RateLimitKeepsRetryAfter) {
    BackendFailureContext ctx = failureContext(429);
    ctx.retryAfter = 30;
    const MappedUserFacingError m(ctx);
    EXPECT_EQ(m.error, UserFacingError::rateLimited(30.0));
    EXPECT_FALSE(m.supportID);
}

TEST(UserFacingError, SupportReference) {
    BackendFailureContext withID = failureContext(418);
    withID.requestID = QStringLiteral("abc");
    const MappedUserFacingError a(withID);
    EXPECT_EQ(a.error, UserFacingError::unexpected(QStringLiteral("abc")));
    EXPECT_EQ(a.supportID, QStringLiteral("abc"));

    // An empty request ID falls back to the reference in the message; known cases keep it too.
    BackendFailureContext emptyID = failureContext(503, QStringLiteral("down (ref: r-77)"));
    emptyID.requestID = QString();
    const MappedUserFacingError b(emptyID);
    EXPECT_EQ(b.error.kind(), K::serverUnavailable);
    EXPECT_EQ(b.supportID, QStringLiteral("r-77"));

    const MappedUserFacingError c(failureContext(418));
    const MappedUserFacingError d(failureContext(418));
    ASSERT_TRUE(c.supportID);
    EXPECT_TRUE(isLocalSupportID(*c.supportID)) << c.supportID->toStdString();
    EXPECT_EQ(c.error.supportID(), c.supportID);
    EXPECT_NE(c.supportID, d.supportID);
}

TEST(UserFacingError, QuotaResetDate) {
    const struct {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2026-01-05T08:30:00Z", QDateTime(QDate(2026, 1, 5), QTime(8, 30), Qt::UTC)},
        {"2026-01-05T08:30:00.250Z", QDateTime(QDate(2026, 1, 5), QTime(8, 30, 0, 250), Qt::UTC)},
        {"2026-01-05T16:30:00+08:00", QDateTime(QDate(2026, 1, 5), QTime(8, 30), Qt::UTC)},
        {"2026-01-05", std::nullopt},
        {"2026-01-05T08:30:00", std::nullopt},
        {"2026-02-30T08:30:00Z", std::nullopt},
        {"next Monday", std::nullopt},
    };
    for (const auto& c : cases) {
        BackendFailureContext ctx = failureContext(402);
        ctx.quotaDetail = QuotaExceededDetail{std::nullopt, std::nullopt, 0, QString::fromLatin1(c.text)};
        EXPECT_EQ(QuotaBlockInfo(ctx).weeklyResetAt, c.expected) << c.text;
    }
    EXPECT_FALSE(QuotaBlockInfo(failureContext(402)).weeklyResetAt);
}

TEST(UserFacingError, MapsNetworkAndUnknownErrors) {
    const struct {
        const char* name;
        std::exception_ptr error;
        std::optional<K> kind; // nullopt: no mapping
        bool localID = false;
    } cases[] = {
        {"no error", nullptr, std::nullopt},
        {"cancelled request", std::make_exception_ptr(URLError(QNetworkReply::OperationCanceledError)), std::nullopt},
        {"cancelled task", std::make_exception_ptr(CancellationError()), std::nullopt},
        {"timed out", std::make_exception_ptr(URLError(QNetworkReply::TimeoutError)), K::requestTimeout},
        {"host not found", std::make_exception_ptr(URLError(QNetworkReply::HostNotFoundError)), K::networkUnreachable},
        {"refused", std::make_exception_ptr(URLError(QNetworkReply::ConnectionRefusedError)), K::networkUnreachable},
        {"connection lost", std::make_exception_ptr(URLError(QNetworkReply::RemoteHostClosedError)),
         K::networkUnreachable},
        {"offline", std::make_exception_ptr(URLError(QNetworkReply::NetworkSessionFailedError)), K::networkUnreachable},
        {"other network failure", std::make_exception_ptr(URLError(QNetworkReply::SslHandshakeFailedError)),
         K::unexpected, true},
        {"unrelated", std::make_exception_ptr(std::runtime_error("disk")), K::unexpected, true},
        {"not a std::exception", std::make_exception_ptr(42), K::unexpected, true},
    };
    for (const auto& c : cases) {
        const auto m = MappedUserFacingError::fromError(c.error);
        ASSERT_EQ(m.has_value(), c.kind.has_value()) << c.name;
        if (!m) continue;
        EXPECT_EQ(m->error.kind(), *c.kind) << c.name;
        EXPECT_FALSE(m->endpoint) << c.name;
        EXPECT_FALSE(m->httpStatus) << c.name;
        if (c.localID) {
            ASSERT_TRUE(m->supportID) << c.name;
            EXPECT_TRUE(isLocalSupportID(*m->supportID)) << c.name;
            EXPECT_EQ(m->error.supportID(), m->supportID) << c.name;
        } else {
            EXPECT_FALSE(m->supportID) << c.name;
        }
    }
}

namespace {

class LayerError : public Error {
public:
    explicit LayerError(qint64 status) : Error(QStringLiteral("layer")), status(status) {}
    qint64 status;
};

class HiddenError : public Error {
public:
    HiddenError() : Error(QStringLiteral("hidden")) {}
};

} // namespace

TEST(UserFacingError, LayersMapTheirOwnErrorsThroughTheMappersTheyAdd) {
    // Nothing registered: a layer's error is unexpected.
    EXPECT_EQ(mapped(LayerError(402))->error.kind(), K::unexpected);

    auto& mappers = UserFacingErrorMappers::shared();
    mappers.addNested<LayerError>([](const LayerError& e) { return MappedUserFacingError(failureContext(e.status)); });
    mappers.addNested<LayerError>(
        [](const LayerError&) { return MappedUserFacingError(UserFacingError(K::noSpeech)); });
    mappers.addHidden<HiddenError>();
    const std::runtime_error uploading("while uploading");

    EXPECT_EQ(mapped(LayerError(402))->error.kind(), K::quotaExhausted) << "the first mapper that knows it decides";
    EXPECT_EQ(mapped(LayerError(402))->endpoint, QStringLiteral("/api/transcribe"));
    EXPECT_TRUE(MappedUserFacingError::isQuotaExhausted(thrownAround(LayerError(402), uploading)));
    EXPECT_FALSE(MappedUserFacingError::isQuotaExhausted(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_FALSE(mapped(HiddenError()));
    EXPECT_EQ(MappedUserFacingError::fromError(thrownAround(HiddenError(), uploading))->error.kind(), K::unexpected)
        << "only the hidden error itself is hidden, not one that wraps it";

    // Cancellation and network failures anywhere in the chain come before the layers' errors.
    EXPECT_EQ(MappedUserFacingError::fromError(thrownAround(URLError(QNetworkReply::TimeoutError), LayerError(402)))
                  ->error.kind(),
              K::requestTimeout);
    EXPECT_FALSE(MappedUserFacingError::fromError(thrownAround(CancellationError(), LayerError(402))));
    EXPECT_FALSE(
        MappedUserFacingError::fromError(thrownAround(URLError(QNetworkReply::OperationCanceledError), uploading)));
}

TEST(UserFacingError, CaseTable) {
    using A = ErrorActionKind;
    const struct {
        K kind;
        const char* code;
        const char* title;
        const char* message; // nullptr: none
        std::optional<A> action;
    } cases[] = {
        {K::quotaExhausted, "quota_exceeded", "error.quotaExhausted.title", "error.quotaExhausted.message", {}},
        {K::rateLimited, "rate_limited", "error.rateLimited.title", "error.rateLimited.message", {}},
        {K::unexpected, "unexpected", "error.unexpected.title", "error.unexpected.message", {}},
        {K::noSpeech, "no_speech", "error.noSpeech.title", "error.noSpeech.message", {}},
        {K::turnStillFinishing,
         "turn_still_finishing",
         "error.turnStillFinishing.title",
         "error.turnStillFinishing.message",
         {}},
        {K::recordingTooShort,
         "recording_too_short",
         "error.recordingTooShort.title",
         "error.recordingTooShort.message",
         {}},
        {K::contentModerated, "content_moderated", "error.contentModerated.title", nullptr, {}},
        {K::micPermissionDenied, "mic_permission_denied", "error.micPermission.title", "error.micPermission.message",
         A::openSystemSettings(SystemSettingsPane::microphone)},
        {K::screenRecordingPermissionDenied, "screen_recording_permission_denied",
         "error.screenRecordingPermission.title", "error.screenRecordingPermission.message",
         A::openSystemSettings(SystemSettingsPane::screenRecording)},
        {K::micUnavailable, "mic_unavailable", "error.micUnavailable.title", nullptr, {}},
        {K::networkUnreachable,
         "network_unreachable",
         "error.networkUnreachable.title",
         "error.networkUnreachable.message",
         {}},
        {K::requestTimeout, "request_timeout", "error.requestTimeout.title", "error.requestTimeout.message", {}},
        {K::sessionExpired, "session_expired", "error.sessionExpired.title", "error.sessionExpired.message",
         A::signIn()},
        {K::requestInvalid, "request_invalid", "error.requestInvalid.title", "error.requestInvalid.message", {}},
        {K::payloadTooLarge, "payload_too_large", "error.payloadTooLarge.title", "error.payloadTooLarge.message", {}},
        {K::serverUnavailable,
         "server_unavailable",
         "error.serverUnavailable.title",
         "error.serverUnavailable.message",
         {}},
        {K::backendNotConfigured,
         "backend_not_configured",
         "error.backendNotConfigured.title",
         "error.backendNotConfigured.message",
         {}},
    };
    for (const auto& c : cases) {
        const UserFacingError e(c.kind);
        EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
        EXPECT_EQ(e.titleKey(), QString::fromLatin1(c.title));
        EXPECT_EQ(e.messageKey(), c.message ? std::optional(QString::fromLatin1(c.message)) : std::nullopt);
        EXPECT_EQ(e.primaryActionKind(), c.action) << c.code;
    }
    EXPECT_NE(A::openSystemSettings(SystemSettingsPane::microphone),
              A::openSystemSettings(SystemSettingsPane::screenRecording));
}

TEST(UserFacingError, SurfaceRawValues) {
    const struct {
        ErrorSurface surface;
        const char* raw;
    } cases[] = {
        {ErrorSurface::dictaline, "dicta_line"},
        {ErrorSurface::qa, "qa"},
        {ErrorSurface::qaStream, "qa_stream"},
        {ErrorSurface::qaRetry, "qa_retry"},
        {ErrorSurface::transcriptRetry, "transcript_retry"},
        {ErrorSurface::t4Refine, "t4_refine"},
        {ErrorSurface::recordingStart, "recording_start"},
        {ErrorSurface::screenshotCapture, "screenshot_capture"},
        {ErrorSurface::onboardingPractice, "onboarding_practice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toString(c.surface), QString::fromLatin1(c.raw));
        EXPECT_EQ(fromString<ErrorSurface>(QString::fromLatin1(c.raw)), c.surface);
    }
    EXPECT_FALSE(fromString<ErrorSurface>(u"dictaline"));
}

// ---- texts -------------------------------------------------------------------------------------

namespace {

void writeTable(const QString& path, const QByteArray& json) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// The error texts in both languages, in a private table folder, with the process time zone set.
class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        writeTable(dir_.filePath("tables/en/error.json"), R"({
            "error.quotaExhausted.title": "Usage limit reached",
            "error.quotaExhausted.message": "You've used up this week's quota.",
            "error.quota.resetAt": "Resets %@",
            "error.rateLimited.message": "Ostrel is receiving too many requests right now. Try again shortly.",
            "error.unexpected.title": "Something went wrong",
            "error.unexpected.message": "Please try again. If this keeps happening, contact support.",
            "error.supportID": "Support ID: %@",
            "error.backendNotConfigured.message": "Set OSTREL_BACKEND_URL.",
            "error.contentModerated.title": "That request can't be processed",
            "error.action.retry": "Retry",
            "error.action.dismiss": "Dismiss"
        })");
        writeTable(dir_.filePath("tables/zh-Hans/error.json"), R"({
            "error.quotaExhausted.message": "本周额度已用完。",
            "error.quota.resetAt": "%@ 恢复",
            "error.unexpected.message": "请重试一次；如果仍然失败，请联系支持。",
            "error.supportID": "支持 ID：%@"
        })");
        defaults_ = std::make_unique<UserDefaults>(dir_.filePath("defaults.json"), nullptr, &center_);
        loc_ = std::make_unique<Loc>(
            dir_.filePath("tables"), *defaults_, [] { return Loc::kEnglish; }, &center_);
        const QByteArray tz = qgetenv("TZ");
        hadTZ_ = !tz.isNull();
        oldTZ_ = tz;
        setTimeZone("UTC");
    }
    void TearDown() override {
        if (hadTZ_)
            qputenv("TZ", oldTZ_);
        else
            qunsetenv("TZ");
        tzset();
    }
    static void setTimeZone(const char* zone) {
        qputenv("TZ", zone);
        tzset();
    }
    static UserFacingError quotaResettingAt(const char* date) {
        BackendFailureContext ctx = failureContext(402);
        ctx.quotaDetail = QuotaExceededDetail{std::nullopt, std::nullopt, 0, QString::fromLatin1(date)};
        return MappedUserFacingError(ctx).error;
    }

    QTemporaryDir dir_;
    NotificationCenter center_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<Loc> loc_;
    bool hadTZ_ = false;
    QByteArray oldTZ_;
};

} // namespace

TEST_F(ErrorTextTest, MessageText) {
    const MappedUserFacingError withID(UserFacingError::unexpected(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(withID.error.messageText(withID.supportID, *loc_),
              QStringLiteral("Please try again. If this keeps happening, contact support. Support ID: abc"));
    EXPECT_EQ(UserFacingError::unexpected(QString()).messageText(QString(), *loc_),
              QStringLiteral("Please try again. If this keeps happening, contact support."));

    BackendFailureContext limited = failureContext(429);
    limited.retryAfter = 30;
    EXPECT_EQ(MappedUserFacingError(limited).error.messageText(std::nullopt, *loc_),
              QStringLiteral("Ostrel is receiving too many requests right now. Try again shortly."));

    EXPECT_FALSE(UserFacingError(K::contentModerated).messageText(std::nullopt, *loc_));
    EXPECT_FALSE(UserFacingError(K::micUnavailable).messageText(std::nullopt, *loc_));

    // No support line, even when handed an ID: support cannot help with a build without a backend.
    EXPECT_EQ(UserFacingError(K::backendNotConfigured).messageText(QStringLiteral("abc"), *loc_),
              QStringLiteral("Set OSTREL_BACKEND_URL."));
}

TEST_F(ErrorTextTest, QuotaResetLineInBothLanguages) {
    const UserFacingError quota = quotaResettingAt("2026-01-05T08:30:00Z");
    EXPECT_EQ(quota.messageText(std::nullopt, *loc_),
              QStringLiteral("You've used up this week's quota. Resets Jan 5, 08:30"));
    loc_->language.set(Loc::kChinese);
    EXPECT_EQ(quota.messageText(std::nullopt, *loc_), QStringLiteral("本周额度已用完。 1月5日 08:30 恢复"));

    // The device's time zone decides the shown time.
    setTimeZone("Asia/Shanghai");
    EXPECT_EQ(quota.messageText(std::nullopt, *loc_), QStringLiteral("本周额度已用完。 1月5日 16:30 恢复"));

    loc_->language.set(Loc::kEnglish);
    EXPECT_EQ(quotaResettingAt("soon").messageText(std::nullopt, *loc_),
              QStringLiteral("You've used up this week's quota."));
}

TEST_F(ErrorTextTest, HintJoinsTrimmedPartsAndLabelsButtons) {
    ErrorPresentation presentation{
        MappedUserFacingError(UserFacingError::unexpected(QStringLiteral("abc")), QStringLiteral("abc")),
        ErrorSurface::dictaline, ErrorButton{ErrorActionKind::retry(), [] {}},
        ErrorButton{ErrorActionKind::dismiss(), [] {}}, QStringLiteral("  Your recording is saved in History.\n")};
    const ErrorHintText hint = ErrorHintText::make(presentation, *loc_);
    EXPECT_EQ(hint.title, QStringLiteral("Something went wrong"));
    EXPECT_EQ(hint.body, QStringLiteral("Please try again. If this keeps happening, contact support. Support ID: abc\n"
                                        "Your recording is saved in History."));
    ASSERT_EQ(hint.buttons.size(), 2);
    EXPECT_EQ(hint.buttons[0].label, QStringLiteral("Retry"));
    EXPECT_EQ(hint.buttons[1].kind, ErrorActionKind::dismiss());
    EXPECT_EQ(hint.buttons[1].label, QStringLiteral("Dismiss"));

    // Without a message only the additional message shows; a blank one shows nothing.
    ErrorPresentation moderated{MappedUserFacingError(UserFacingError(K::contentModerated)), ErrorSurface::qa,
                                std::nullopt, std::nullopt, QStringLiteral(" \n ")};
    const ErrorHintText bare = ErrorHintText::make(moderated, *loc_);
    EXPECT_EQ(bare.title, QStringLiteral("That request can't be processed"));
    EXPECT_EQ(bare.body, QString());
    EXPECT_TRUE(bare.buttons.isEmpty());
}
