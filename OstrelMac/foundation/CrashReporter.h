#pragma once
// The one place that configures crash and telemetry reporting and sends the app's named
// events: the launch event, widget actions, onboarding steps, injection outcomes, audio
// diagnostics of failed recordings and the diagnostic bundle a user sends. Every event gets
// the four common tags ("app_version", "build_number", "build_channel", "update_channel")
// in the client's before-send callback. Reporting stays off when OSTREL_CI is "1".

#include "foundation/DiagnosticBundleBuilder.h"
#include "foundation/TelemetryClient.h"
#include "runtime/SerialQueue.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class AppLogger;
class Bundle;
class Clock;
class Environment;
class LaunchTelemetryCoordinator;
class SignInSession;
class UserDefaults;

struct AudioDiagnosticsPayload {
    enum class Outcome { silent, normal, transcriptionEmpty };

    QString inputDevice;
    qint64 sampleRate = 0;
    qint64 channelCount = 0;
    double durationSec = 0;
    double rmsMax = 0;
    double rmsMaxNormalized = 0;
    bool isNearSilent = false;
    Outcome outcome = Outcome::normal;
};

constexpr auto enumText(AudioDiagnosticsPayload::Outcome) {
    using enum AudioDiagnosticsPayload::Outcome;
    return std::to_array<EnumCase<AudioDiagnosticsPayload::Outcome>>({
        {silent, "silent"},
        {normal, "normal"},
        {transcriptionEmpty, "transcription_empty"},
    });
}

class CrashReporter {
public:
    static constexpr int audioDiagnosticsDailyLimit = 5;
    static constexpr qint64 kMaxUploadBytes = 20971520;
    static inline const QString kAudioDayKey = QStringLiteral("telemetry.audioDiagnostics.day");
    static inline const QString kAudioCountKey = QStringLiteral("telemetry.audioDiagnostics.count");

    struct DiagnosticUploadResult {
        enum class Kind { uploaded, savedLocally, failed };
        enum class SavedLocallyReason { uploadFailed, tooLarge };

        Kind kind = Kind::failed;
        QString diagnosticID;                                         // uploaded
        QString zipURL;                                               // savedLocally
        SavedLocallyReason reason = SavedLocallyReason::uploadFailed; // savedLocally
        QString message;                                              // failed

        static DiagnosticUploadResult uploaded(QString id) { return {Kind::uploaded, std::move(id), {}, {}, {}}; }
        static DiagnosticUploadResult savedLocally(QString zip, SavedLocallyReason why) {
            return {Kind::savedLocally, {}, std::move(zip), why, {}};
        }
        static DiagnosticUploadResult failed(QString message) { return {Kind::failed, {}, {}, {}, std::move(message)}; }
    };

    // What the reporter works with; unset members fall back to the shared services.
    struct Dependencies {
        std::shared_ptr<TelemetryClient> client; // default: the client for "OstrelTelemetryDSN"
        Environment* environment = nullptr;
        UserDefaults* defaults = nullptr;
        const Bundle* bundle = nullptr;
        Clock* clock = nullptr;
        AppLogger* logger = nullptr;
        std::function<SignInSession&()> signIn;
        std::function<LaunchTelemetryCoordinator&()> launchTelemetry;
        std::function<DiagnosticBundle(const std::optional<QString>& userHashPrefix, bool isAuthenticated)> buildBundle;
        // How long a diagnostic send waits for the service's answer before keeping the zip.
        std::chrono::milliseconds diagnosticUploadTimeout = std::chrono::seconds(60);
    };

    CrashReporter();
    explicit CrashReporter(Dependencies dependencies);
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    static CrashReporter& shared();

    // Starts the client on the reporter's queue, then sends the launch event from the GUI
    // thread. Does nothing when OSTREL_CI is exactly "1".
    void start();

    void trackFeatureEvent(const QString& featureType, const QString& action,
                           const std::optional<QString>& detail = std::nullopt);
    void trackOnboardingStep(const QString& step);
    void trackInjectionOutcome(const QString& outcome, const QString& detectionHit, const QString& targetApp,
                               const QMap<QString, QString>& context);
    // At most five a local day, and only once the client was started. GUI thread.
    void reportAudioDiagnostics(const AudioDiagnosticsPayload& payload);
    // Builds the bundle off the GUI thread and sends it as one event with attachments. Reports
    // `uploaded` only when the service accepted the event; offline, refused, unanswered in time
    // or with reporting off, the zip stays on disk and the result says where. Never throws.
    QCoro::Task<DiagnosticUploadResult> uploadDiagnosticBundle(std::function<void()> onUploadStarted);

    static QString hardwareModel();

    // True once the client has been started.
    bool isInitialized() const;
    std::shared_ptr<TelemetryClient> client() const { return client_; }

    // The tags every event leaves with.
    void applyCommonTags(TelemetryEvent& event) const;

private:
    QCoro::Task<void> emitLaunchEvent(std::weak_ptr<bool> alive);
    void logUploadResult(const QString& id, const QString& result, qint64 size,
                         std::optional<qint64> attachmentCount) const;

    Environment& environment() const;
    UserDefaults& defaults() const;
    const Bundle& bundle() const;
    Clock& clock() const;
    AppLogger& logger() const;

    Dependencies deps_;
    std::shared_ptr<TelemetryClient> client_;
    bool isInitialized_ = false; // on queue_ only
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Held while a client callback on another thread uses this reporter and its dependencies:
    // the reporter's end waits for a running one, and none goes in after it.
    struct CallbackGate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<CallbackGate> callbackGate_ = std::make_shared<CallbackGate>();
    // Last, so it drains its work while everything it touches still exists.
    SerialQueue queue_;
};

} // namespace ostrel
