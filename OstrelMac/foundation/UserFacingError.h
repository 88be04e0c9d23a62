#pragma once
// The one model every failure shown to the user goes through. An error value is mapped to a
// MappedUserFacingError (one of sixteen cases plus a support ID, status and endpoint); the case
// gives the localisation keys, a stable snake_case code for telemetry and a default action.
// An ErrorPresentation adds where it happened and the buttons the error hint shows.

#include "foundation/BackendFailureContext.h"
#include "platform/SystemSettings.h"
#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class Loc;

struct QuotaBlockInfo {
    enum class Kind { quotaExceeded };

    Kind kind = Kind::quotaExceeded;
    std::optional<QDateTime> weeklyResetAt; // when the weekly quota is refilled

    QuotaBlockInfo() = default;
    QuotaBlockInfo(Kind kind, std::optional<QDateTime> weeklyResetAt) : kind(kind), weeklyResetAt(weeklyResetAt) {}
    // The reset date of the context's quota detail, when it reads as an ISO 8601 date-time.
    explicit QuotaBlockInfo(const BackendFailureContext& failureContext);

    bool operator==(const QuotaBlockInfo&) const = default;

    // An internet date-time with or without fractional seconds ("2026-01-05T00:00:00.000Z",
    // "2026-01-05T08:30:00+08:00"); anything else gives nothing.
    static std::optional<QDateTime> parseInternetDateTime(const QString& text);
};

// What a button of the error hint does. Only openSystemSettings carries a value, its pane.
class ErrorActionKind {
public:
    enum class Case { openSystemSettings, retry, signIn, seeUsage, dismiss };

    static ErrorActionKind openSystemSettings(SystemSettingsPane pane) { return {Case::openSystemSettings, pane}; }
    static ErrorActionKind retry() { return {Case::retry, std::nullopt}; }
    static ErrorActionKind signIn() { return {Case::signIn, std::nullopt}; }
    static ErrorActionKind seeUsage() { return {Case::seeUsage, std::nullopt}; }
    static ErrorActionKind dismiss() { return {Case::dismiss, std::nullopt}; }

    Case value() const { return case_; }
    std::optional<SystemSettingsPane> pane() const { return pane_; }
    // The localisation key of the button's label.
    QString labelKey() const;

    bool operator==(const ErrorActionKind&) const = default;

private:
    ErrorActionKind(Case c, std::optional<SystemSettingsPane> pane) : case_(c), pane_(pane) {}
    Case case_;
    std::optional<SystemSettingsPane> pane_;
};

class UserFacingError {
public:
    enum class Kind {
        quotaExhausted,
        rateLimited,
        unexpected,
        noSpeech,
        recordingTooShort,
        // A press while the turn before was still finishing, held and let go of before it could
        // record: nothing of it was heard.
        turnStillFinishing,
        contentModerated,
        micPermissionDenied,
        screenRecordingPermissionDenied,
        micUnavailable,
        networkUnreachable,
        requestTimeout,
        sessionExpired,
        requestInvalid,
        payloadTooLarge,
        serverUnavailable,
        // This build names no backend address: nothing can be sent, and nothing the user does
        // here changes that.
        backendNotConfigured,
    };

    // The cases with a payload.
    static UserFacingError quotaExhausted(QuotaBlockInfo info);
    static UserFacingError rateLimited(std::optional<double> retryAfter);
    static UserFacingError unexpected(std::optional<QString> supportID);
    // Any case; a payload case gets an empty payload.
    explicit UserFacingError(Kind kind) : kind_(kind) {
        if (kind == Kind::quotaExhausted) quota_ = QuotaBlockInfo();
    }

    Kind kind() const { return kind_; }
    const std::optional<QuotaBlockInfo>& quotaBlockInfo() const { return quota_; } // quotaExhausted
    std::optional<double> retryAfter() const { return retryAfter_; }               // rateLimited
    const std::optional<QString>& supportID() const { return supportID_; }         // unexpected

    // The snake_case code used by telemetry and stored failure records.
    QString code() const;
    QString titleKey() const;
    std::optional<QString> messageKey() const;
    std::optional<ErrorActionKind> primaryActionKind() const;

    // The message: the case's text, the quota reset line for a quota refusal with a reset date,
    // and the support-ID line for an unexpected error with a support ID. Absent for the cases
    // without a message key. Reads the localisation's language: call on the GUI thread.
    std::optional<QString> messageText(const std::optional<QString>& supportID, const Loc& loc) const;

    bool operator==(const UserFacingError&) const = default;

private:
    Kind kind_;
    std::optional<QuotaBlockInfo> quota_;
    std::optional<double> retryAfter_;
    std::optional<QString> supportID_;
};

struct MappedUserFacingError {
    UserFacingError error;
    std::optional<QString> supportID; // request ID, a reference in the server's message, or a local ID
    std::optional<qint64> httpStatus;
    std::optional<QString> endpoint; // for an invalid URL, the text that failed to form one

    MappedUserFacingError(UserFacingError error, std::optional<QString> supportID = std::nullopt,
                          std::optional<qint64> httpStatus = std::nullopt,
                          std::optional<QString> endpoint = std::nullopt)
        : error(std::move(error)), supportID(std::move(supportID)), httpStatus(httpStatus),
          endpoint(std::move(endpoint)) {}
    explicit MappedUserFacingError(const BackendFailureContext& failureContext);

    // Through the shared UserFacingErrorMappers: nothing for failures not shown through this
    // model (a cancelled request or task, a null pointer, and what the layers' mappers hide);
    // anything no mapper knows is `unexpected` with a fresh local support ID.
    static std::optional<MappedUserFacingError> fromError(const std::exception_ptr& error);
    // `unexpected` with a fresh local support ID.
    static MappedUserFacingError unexpectedLocal(std::optional<QString> endpoint = std::nullopt);

    static bool isQuotaExhausted(const std::exception_ptr& error);

    bool operator==(const MappedUserFacingError&) const = default;
};

// The first exception of type T in a chain of nested exceptions (std::throw_with_nested), copied out.
template <class T>
std::optional<T> findNestedError(std::exception_ptr e) {
    for (int depth = 0; e && depth < 64; ++depth) {
        try {
            std::rethrow_exception(e);
        } catch (const T& found) {
            return found;
        } catch (const std::nested_exception& nested) {
            e = nested.nested_ptr();
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// How errors become user-facing errors. This layer maps cancellation (never shown) and network
// errors, looked for first anywhere in the chain of nested exceptions; each layer above adds
// mappers for its own error types when the program is assembled. The first mapper that knows
// an error decides.
class UserFacingErrorMappers {
public:
    // A mapper's answer for an error it knows: the mapping, or nothing when it is not shown.
    struct Verdict {
        std::optional<MappedUserFacingError> mapped;
    };
    // nullopt when the error is not of the mapper's kind.
    using Mapper = std::function<std::optional<Verdict>(const std::exception_ptr&)>;

    // The instance in the service registry.
    static UserFacingErrorMappers& shared();

    // Consulted in the order added, after this layer's own.
    void add(Mapper mapper);
    // Maps the first E in the chain of nested exceptions.
    template <class E>
    void addNested(std::function<MappedUserFacingError(const E&)> map) {
        add([map = std::move(map)](const std::exception_ptr& error) -> std::optional<Verdict> {
            if (auto found = findNestedError<E>(error)) return Verdict{map(*found)};
            return std::nullopt;
        });
    }
    // An error of type E (itself, not one it wraps) is never shown through this model: its
    // surface explains it.
    template <class E>
    void addHidden() {
        add([](const std::exception_ptr& error) -> std::optional<Verdict> {
            try {
                std::rethrow_exception(error);
            } catch (const E&) {
                return Verdict{};
            } catch (...) {
                return std::nullopt;
            }
        });
    }

    std::optional<MappedUserFacingError> map(const std::exception_ptr& error) const;

private:
    mutable std::mutex mutex_;
    std::vector<Mapper> mappers_;
};

// "local-" and eight lower-case hex digits, new on every call.
QString makeLocalSupportID();

enum class ErrorSurface {
    dictaline,
    qa,
    qaStream,
    qaRetry,
    transcriptRetry,
    t4Refine,
    recordingStart,
    screenshotCapture,
    onboardingPractice,
};

// The raw value used in telemetry ("dicta_line", "qa_stream", …).
constexpr auto enumText(ErrorSurface) {
    using enum ErrorSurface;
    return std::to_array<EnumCase<ErrorSurface>>({
        {dictaline, "dicta_line"},
        {qa, "qa"},
        {qaStream, "qa_stream"},
        {qaRetry, "qa_retry"},
        {transcriptRetry, "transcript_retry"},
        {t4Refine, "t4_refine"},
        {recordingStart, "recording_start"},
        {screenshotCapture, "screenshot_capture"},
        {onboardingPractice, "onboarding_practice"},
    });
}
inline size_t qHash(ErrorSurface surface, size_t seed = 0) noexcept { return ::qHash(int(surface), seed); }

struct ErrorButton {
    ErrorActionKind kind;
    std::function<void()> handler; // runs on the GUI thread
};

struct ErrorPresentation {
    MappedUserFacingError mappedError;
    ErrorSurface surface;
    std::optional<ErrorButton> primaryAction;
    std::optional<ErrorButton> secondaryAction;
    std::optional<QString> additionalMessage; // shown below the message
};

} // namespace ostrel
