#include "foundation/CrashReporter.h"

#include "foundation/AppLogger.h"
#include "foundation/BundleInfo.h"
#include "foundation/LaunchTelemetryCoordinator.h"
#include "foundation/Sha256.h"
#include "foundation/SignInSession.h"
#include "foundation/SupabaseConfig.h"
#include "foundation/UpdateManager.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/ContextGuard.h"
#include "runtime/Environment.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"

#include <QSysInfo>
#include <QTimeZone>

namespace ostrel {

namespace {

QString osVersion() { return QSysInfo::prettyProductName(); }

// The local calendar day; the zone is fixed the first time it is needed, as a formatter made
// once per process would be.
QString localDay(const QDateTime& now) {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return now.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

CrashReporter::CrashReporter() : CrashReporter(Dependencies{}) {}

CrashReporter::CrashReporter(Dependencies dependencies)
    : deps_(std::move(dependencies)), queue_(QStringLiteral("com.ostrel.crashreporter")) {
    client_ = deps_.client ? deps_.client
                           : TelemetryClient::forDSN(
                                 bundleInfoString(bundle(), QStringLiteral("OstrelTelemetryDSN")).value_or(QString()));
}

CrashReporter::~CrashReporter() {
    {
        const std::lock_guard lock(callbackGate_->mutex);
        callbackGate_->open = false;
    }
    alive_.reset();
}

CrashReporter& CrashReporter::shared() {
    return ServiceRegistry::instance().resolve<CrashReporter>([] { return std::make_shared<CrashReporter>(); });
}

Environment& CrashReporter::environment() const {
    return deps_.environment ? *deps_.environment : Environment::shared();
}
UserDefaults& CrashReporter::defaults() const { return deps_.defaults ? *deps_.defaults : UserDefaults::standard(); }
const Bundle& CrashReporter::bundle() const { return deps_.bundle ? *deps_.bundle : Bundle::main(); }
Clock& CrashReporter::clock() const { return deps_.clock ? *deps_.clock : Clock::shared(); }
AppLogger& CrashReporter::logger() const { return deps_.logger ? *deps_.logger : AppLogger::shared(); }

QString CrashReporter::hardwareModel() { return DiagnosticBundleBuilder::hardwareModel(); }

bool CrashReporter::isInitialized() const {
    return queue_.sync([this] { return isInitialized_; });
}

void CrashReporter::applyCommonTags(TelemetryEvent& event) const {
    const Bundle& info = bundle();
    if (const auto version = bundleInfoString(info, QStringLiteral("CFBundleShortVersionString")))
        event.tags.insert(QStringLiteral("app_version"), *version);
    else
        event.tags.remove(QStringLiteral("app_version"));
    if (const auto build = bundleInfoString(info, QStringLiteral("CFBundleVersion")))
        event.tags.insert(QStringLiteral("build_number"), *build);
    else
        event.tags.remove(QStringLiteral("build_number"));
    event.tags.insert(QStringLiteral("build_channel"),
                      SupabaseConfig::isBetaChannel(info) ? QStringLiteral("beta") : QStringLiteral("stable"));
    event.tags.insert(QStringLiteral("update_channel"), defaults().boolForKey(UpdateManager::kBetaChannelEnabledKey)
                                                            ? QStringLiteral("beta")
                                                            : QStringLiteral("stable"));
}

void CrashReporter::start() {
    if (environment().isCI()) return;
    std::weak_ptr<bool> alive = alive_;
    queue_.async([this, alive] {
        const QString dsn = bundleInfoString(bundle(), QStringLiteral("OstrelTelemetryDSN")).value_or(QString());
        client_->start([this, dsn](TelemetryOptions& options) {
            options.dsn = dsn;
            options.enableAutoSessionTracking = true;
            options.enableAutoPerformanceTracing = true;
            options.tracesSampleRate = 0.2;
            options.enableMetricKit = true;
            // The client may outlive this reporter (tests make several); it then sends as is.
            options.beforeSend = [this, gate = callbackGate_](TelemetryEvent& event) {
                const std::lock_guard lock(gate->mutex);
                if (gate->open) applyCommonTags(event);
            };
        });
        isInitialized_ = true;
        spawn([this, alive]() -> QCoro::Task<void> {
            if (alive.expired()) co_return;
            co_await emitLaunchEvent(alive);
        });
    });
}

QCoro::Task<void> CrashReporter::emitLaunchEvent(std::weak_ptr<bool> alive) {
    SignInSession& session = deps_.signIn ? deps_.signIn() : SignInSession::shared();
    auto sessionCheck = session.awaitInitialSessionCheck(std::chrono::milliseconds(500));
    const ContextGuard stillAlive(alive);
    co_await stillAlive(sessionCheck);

    const std::optional<QString> userID = session.currentUserID();
    LaunchTelemetryCoordinator& coordinator =
        deps_.launchTelemetry ? deps_.launchTelemetry() : LaunchTelemetryCoordinator::shared();
    const bool isFirstLaunch = !defaults().object(QStringLiteral("onboarding.completed")).has_value();
    const QString appVersion =
        bundleInfoString(bundle(), QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("unknown"));
    const QString buildNumber =
        bundleInfoString(bundle(), QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("unknown"));
    const QString os = osVersion();

    if (coordinator.hasEmittedLaunch) co_return;
    coordinator.hasEmittedLaunch = true;
    if (userID && client_->isEnabled()) client_->setUser(*userID);

    const qint64 timeToEmitMs = coordinator.launchStartedAt.msecsTo(clock().now());
    client_->captureMessage(QStringLiteral("app_launch"), [&](TelemetryScope& scope) {
        scope.setTag(QStringLiteral("launch_id"), coordinator.launchId);
        scope.setTag(QStringLiteral("app_version"), appVersion);
        scope.setTag(QStringLiteral("build_number"), buildNumber);
        scope.setTag(QStringLiteral("os_version"), os);
        scope.setTag(QStringLiteral("is_first_launch"),
                     isFirstLaunch ? QStringLiteral("true") : QStringLiteral("false"));
        scope.setTag(QStringLiteral("time_to_emit_ms"), QString::number(timeToEmitMs));
        if (userID) scope.setTag(QStringLiteral("user_id"), *userID);
        scope.setLevel(TelemetryLevel::info);
    });

    if (coordinator.pendingIdentityBind) {
        const auto bind = *coordinator.pendingIdentityBind;
        coordinator.pendingIdentityBind.reset();
        coordinator.emitIdentityBound(bind.userID, bind.reason);
    }
}

void CrashReporter::trackFeatureEvent(const QString& featureType, const QString& action,
                                      const std::optional<QString>& detail) {
    client_->captureMessage(QStringLiteral("widget_") + action, [&](TelemetryScope& scope) {
        scope.setTag(QStringLiteral("feature_type"), featureType);
        scope.setTag(QStringLiteral("widget_action"), action);
        if (detail) scope.setTag(QStringLiteral("widget_detail"), *detail);
        scope.setLevel(TelemetryLevel::info);
    });
}

void CrashReporter::trackOnboardingStep(const QString& step) {
    client_->captureMessage(QStringLiteral("onboarding_") + step, [&](TelemetryScope& scope) {
        scope.setTag(QStringLiteral("onboarding_step"), step);
        scope.setLevel(TelemetryLevel::info);
    });
}

void CrashReporter::trackInjectionOutcome(const QString& outcome, const QString& detectionHit, const QString& targetApp,
                                          const QMap<QString, QString>& context) {
    client_->captureMessage(QStringLiteral("injection_outcome"), [&](TelemetryScope& scope) {
        scope.setContext(QStringLiteral("injection"), context);
        scope.setTag(QStringLiteral("injection_outcome"), outcome);
        scope.setTag(QStringLiteral("detection_hit"), detectionHit);
        scope.setTag(QStringLiteral("target_app"), targetApp);
        scope.setLevel(TelemetryLevel::info);
    });
}

void CrashReporter::reportAudioDiagnostics(const AudioDiagnosticsPayload& payload) {
    if (!isInitialized()) return;

    UserDefaults& store = defaults();
    const QString today = localDay(clock().now());
    if (store.stringForKey(kAudioDayKey) != today) {
        store.setString(kAudioDayKey, today);
        store.setInteger(kAudioCountKey, 0);
    }
    const qint64 count = store.integerForKey(kAudioCountKey);
    if (count >= audioDiagnosticsDailyLimit) return;
    store.setInteger(kAudioCountKey, count + 1);

    const QString outcome = toString(payload.outcome);
    const QString nearSilent = payload.isNearSilent ? QStringLiteral("true") : QStringLiteral("false");
    const QMap<QString, QString> context{
        {QStringLiteral("input_device"), payload.inputDevice},
        {QStringLiteral("sample_rate"), QString::number(payload.sampleRate)},
        {QStringLiteral("channel_count"), QString::number(payload.channelCount)},
        {QStringLiteral("duration_sec"), QString::number(payload.durationSec, 'f', 2)},
        {QStringLiteral("rms_max"), QString::number(payload.rmsMax, 'f', 5)},
        {QStringLiteral("rms_max_normalized"), QString::number(payload.rmsMaxNormalized, 'f', 3)},
        {QStringLiteral("is_near_silent"), nearSilent},
        {QStringLiteral("outcome"), outcome},
    };
    client_->captureMessage(QStringLiteral("audio_diagnostics"), [&](TelemetryScope& scope) {
        scope.setContext(QStringLiteral("audio_diagnostics"), context);
        scope.setTag(QStringLiteral("audio_outcome"), outcome);
        scope.setTag(QStringLiteral("audio_is_near_silent"), nearSilent);
        scope.setTag(QStringLiteral("audio_channel_count"), QString::number(payload.channelCount));
        scope.setLevel(TelemetryLevel::warning);
    });
}

void CrashReporter::logUploadResult(const QString& id, const QString& result, qint64 size,
                                    std::optional<qint64> attachmentCount) const {
    AppLogger::Fields fields{{QStringLiteral("diagnostic_id"), id},
                             {QStringLiteral("result"), result},
                             {QStringLiteral("size_bytes"), size}};
    if (attachmentCount) fields.insert(QStringLiteral("attachment_count"), *attachmentCount);
    logger().log(AppLogger::Level::info, AppLogger::Event::diagnosticBundleUploaded, fields);
}

// The awaits below keep their tasks and callables in named locals: temporaries inside a
// co_await expression are easy to get wrong for the compiler.
QCoro::Task<CrashReporter::DiagnosticUploadResult>
CrashReporter::uploadDiagnosticBundle(std::function<void()> onUploadStarted) {
    co_await mainActor();
    SignInSession& session = deps_.signIn ? deps_.signIn() : SignInSession::shared();
    std::optional<QString> userHashPrefix;
    bool signedIn = false;
    if (session.isAuthenticated()) {
        const auto userID = session.currentUserID();
        if (userID && !userID->isEmpty()) {
            userHashPrefix = sha256HexPrefix(*userID, 12);
            signedIn = true;
        }
    }

    std::function<DiagnosticBundle()> build = [builder = deps_.buildBundle, userHashPrefix, signedIn] {
        return builder ? builder(userHashPrefix, signedIn) : DiagnosticBundleBuilder::build(userHashPrefix, signedIn);
    };
    std::optional<DiagnosticBundle> built;
    std::exception_ptr buildError;
    try {
        auto building = GlobalQueues::userInitiated().run(build);
        built = co_await std::move(building);
    } catch (...) {
        buildError = std::current_exception();
    }
    if (buildError) co_return DiagnosticUploadResult::failed(describe(buildError));

    if (built->sizeBytes > kMaxUploadBytes) {
        logUploadResult(built->id, QStringLiteral("saved_locally_too_large"), built->sizeBytes, std::nullopt);
        co_return DiagnosticUploadResult::savedLocally(built->zipURL,
                                                       DiagnosticUploadResult::SavedLocallyReason::tooLarge);
    }

    // Only a running client can send: without one, nothing would leave the machine.
    std::function<bool()> readInitialized = [this] { return isInitialized_; };
    auto reading = queue_.run(readInitialized);
    const bool initialized = co_await std::move(reading);
    if (!initialized || !client_->isEnabled()) {
        logUploadResult(built->id, QStringLiteral("saved_locally_upload_failed"), built->sizeBytes, std::nullopt);
        co_return DiagnosticUploadResult::savedLocally(built->zipURL,
                                                       DiagnosticUploadResult::SavedLocallyReason::uploadFailed);
    }

    co_await mainActor();
    if (onUploadStarted) onUploadStarted();

    const qint64 attachmentCount = built->attachableFiles.size();
    std::function<bool()> send = [client = client_, bundle = *built, attachmentCount,
                                  timeout = deps_.diagnosticUploadTimeout] {
        const auto configure = [&](TelemetryScope& scope) {
            for (const DiagnosticAttachableFile& file : bundle.attachableFiles)
                scope.addAttachment({file.data, file.filename, file.contentType});
            scope.setTag(QStringLiteral("diagnostic_id"), bundle.id);
            scope.setTag(QStringLiteral("upload_type"), QStringLiteral("user_triggered"));
            scope.setTag(QStringLiteral("attachment_count"), QString::number(attachmentCount));
            scope.setLevel(TelemetryLevel::info);
        };
        // Waits for the service: a queued event is not yet an upload the user can cite.
        return client->sendAndConfirm(QStringLiteral("diagnostic_bundle_upload"), configure, timeout);
    };
    auto sending = GlobalQueues::userInitiated().run(send);
    const bool taken = co_await std::move(sending);
    if (!taken) {
        logUploadResult(built->id, QStringLiteral("saved_locally_upload_failed"), built->sizeBytes, attachmentCount);
        co_return DiagnosticUploadResult::savedLocally(built->zipURL,
                                                       DiagnosticUploadResult::SavedLocallyReason::uploadFailed);
    }
    logUploadResult(built->id, QStringLiteral("uploaded"), built->sizeBytes, attachmentCount);
    co_return DiagnosticUploadResult::uploaded(built->id);
}

} // namespace ostrel
