#include "foundation/CrashReporter.h"

#include "DiagnosticsTestSupport.h"
#include "foundation/EnvelopeTelemetryClient.h"
#include "foundation/LaunchTelemetryCoordinator.h"
#include "foundation/RecordingTelemetryClient.h"
#include "foundation/Sha256.h"
#include "foundation/SignInSession.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/Environment.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/ScriptedHttpServer.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;
using Result = CrashReporter::DiagnosticUploadResult;

namespace {

class FakeSignIn : public SignInSession {
public:
    bool authenticated = false;
    std::optional<QString> userID;
    std::optional<std::chrono::milliseconds> awaitedTimeout;

    bool isAuthenticated() const override { return authenticated; }
    std::optional<QString> currentUserID() const override { return userID; }
    QCoro::Task<void> awaitInitialSessionCheck(std::chrono::milliseconds timeout) override {
        awaitedTimeout = timeout;
        co_return;
    }
};

const QJsonObject kInfo{{"CFBundleShortVersionString", "2.4.0"},
                        {"CFBundleVersion", "241"},
                        {"OstrelBuildChannel", "stable"},
                        {"OstrelTelemetryDSN", "https://0123456789abcdef0123456789abcdef@ingest.example.test/42"}};

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        setInfo(kInfo);
        defaults_ = std::make_unique<UserDefaults>(root_.filePath("defaults.json"));
        launch_ = std::make_unique<LaunchTelemetryCoordinator>(std::make_shared<SentryTelemetrySink>(client_));
    }
    void TearDown() override {
        reporter_.reset();
        ServiceRegistry::instance().reset();
    }

    void setInfo(const QJsonObject& info) {
        QDir(root_.path()).mkpath("bundle");
        QFile file(root_.filePath("bundle/Info.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(info).toJson());
        file.close();
        bundle_ = std::make_unique<Bundle>(root_.filePath("bundle"));
    }

    CrashReporter& makeReporter(QHash<QString, QString> environment = {}) {
        environment_ = std::make_unique<Environment>(std::move(environment));
        CrashReporter::Dependencies deps;
        deps.client = clientOverride_ ? clientOverride_ : std::shared_ptr<TelemetryClient>(client_);
        deps.diagnosticUploadTimeout = uploadTimeout_;
        deps.environment = environment_.get();
        deps.defaults = defaults_.get();
        deps.bundle = bundle_.get();
        deps.logger = &log_.logger();
        deps.signIn = [this]() -> SignInSession& { return signIn_; };
        deps.launchTelemetry = [this]() -> LaunchTelemetryCoordinator& { return *launch_; };
        deps.buildBundle = [this](const std::optional<QString>& prefix, bool authenticated) {
            builtWith_ = {prefix, authenticated};
            if (buildError_) throw DiagnosticBundleError(DiagnosticBundleError::Kind::zipFailed, *buildError_);
            return bundleToReturn_;
        };
        reporter_ = std::make_unique<CrashReporter>(std::move(deps));
        return *reporter_;
    }

    // Starts reporting and waits for the launch event.
    CrashReporter& startedReporter() {
        CrashReporter& reporter = makeReporter();
        reporter.start();
        EXPECT_TRUE(test::waitUntil([&] { return launch_->hasEmittedLaunch; }));
        return reporter;
    }

    Result upload(CrashReporter& reporter) {
        return QCoro::waitFor(reporter.uploadDiagnosticBundle([this] {
            ++uploadStartedCalls_;
            eventsWhenStarted_ = client_->events("diagnostic_bundle_upload").size();
        }));
    }

    static DiagnosticBundle bundleOfSize(qint64 size) {
        return {"0a1b2c3d",
                "/data/Ostrel/diagnostics/ostrel-diagnostic-0a1b2c3d.zip",
                size,
                {{"0a1b2c3d_manifest.json", "{}", "application/json"},
                 {"0a1b2c3d_logs_ostrel-2024-03-10.log", "{}\n", "text/plain"}}};
    }

    QTemporaryDir root_;
    test::LogCapture log_;
    std::shared_ptr<RecordingTelemetryClient> client_ = std::make_shared<RecordingTelemetryClient>();
    std::shared_ptr<TelemetryClient> clientOverride_; // the reporter's client instead of client_
    std::chrono::milliseconds uploadTimeout_ = std::chrono::seconds(60);
    std::unique_ptr<Bundle> bundle_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<LaunchTelemetryCoordinator> launch_;
    FakeSignIn signIn_;
    std::unique_ptr<CrashReporter> reporter_;

    DiagnosticBundle bundleToReturn_ = bundleOfSize(1000);
    std::optional<QString> buildError_;
    std::optional<std::pair<std::optional<QString>, bool>> builtWith_;
    int uploadStartedCalls_ = 0;
    qsizetype eventsWhenStarted_ = -1;
};

TEST_F(CrashReporterTest, OnlyOstrelCiOfExactlyOneKeepsReportingOff) {
    struct Case {
        std::optional<QString> ci;
        bool starts;
    };
    for (const Case& c : {Case{"1", false}, Case{"0", true}, Case{"true", true}, Case{"", true}, Case{{}, true}}) {
        client_ = std::make_shared<RecordingTelemetryClient>();
        launch_ = std::make_unique<LaunchTelemetryCoordinator>(std::make_shared<SentryTelemetrySink>(client_));
        QHash<QString, QString> env;
        if (c.ci) env.insert("OSTREL_CI", *c.ci);
        CrashReporter& reporter = makeReporter(env);
        reporter.start();
        const std::string label = c.ci ? c.ci->toStdString() : "<unset>";
        if (c.starts) {
            ASSERT_TRUE(test::waitUntil([&] { return client_->events("app_launch").size() == 1; })) << label;
            const TelemetryOptions options = client_->options();
            EXPECT_EQ(options.dsn, kInfo["OstrelTelemetryDSN"].toString());
            EXPECT_TRUE(options.enableAutoSessionTracking);
            EXPECT_TRUE(options.enableAutoPerformanceTracing);
            EXPECT_DOUBLE_EQ(options.tracesSampleRate, 0.2);
            EXPECT_TRUE(options.enableMetricKit);
            EXPECT_TRUE(reporter.isInitialized()) << label;
        } else {
            test::waitUntil([] { return false; }, 100ms);
            EXPECT_EQ(client_->startCount(), 0);
            EXPECT_TRUE(client_->events().isEmpty());
            EXPECT_FALSE(reporter.isInitialized());
            EXPECT_FALSE(launch_->hasEmittedLaunch);
        }
    }
}

TEST_F(CrashReporterTest, LaunchEventTagsTheUserAndFlushesAPendingIdentity) {
    signIn_.authenticated = true;
    signIn_.userID = "5D1F0C9A-3B7E-4C2A-9F10-0123456789AB";
    launch_->pendingIdentityBind =
        LaunchTelemetryCoordinator::IdentityBind{*signIn_.userID, LaunchTelemetryCoordinator::BindReason::freshLogin};
    startedReporter();
    ASSERT_TRUE(test::waitUntil([&] { return client_->events().size() == 2; }));

    EXPECT_EQ(signIn_.awaitedTimeout, 500ms);
    const auto events = client_->events();
    const TelemetryEvent launch = events[0];
    EXPECT_EQ(launch.message, "app_launch");
    EXPECT_EQ(launch.level, TelemetryLevel::info);
    EXPECT_EQ(launch.tags.value("launch_id"), launch_->launchId);
    EXPECT_EQ(launch.tags.value("app_version"), "2.4.0");
    EXPECT_EQ(launch.tags.value("build_number"), "241");
    EXPECT_FALSE(launch.tags.value("os_version").isEmpty());
    EXPECT_EQ(launch.tags.value("is_first_launch"), "true");
    bool ok = false;
    EXPECT_GE(launch.tags.value("time_to_emit_ms").toLongLong(&ok), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(launch.tags.value("user_id"), *signIn_.userID);
    EXPECT_EQ(launch.userID, signIn_.userID); // the raw id, set before the event
    EXPECT_EQ(launch.tags.value("build_channel"), "stable");
    EXPECT_EQ(launch.tags.value("update_channel"), "stable");

    const TelemetryEvent bound = events[1];
    EXPECT_EQ(bound.message, "app_launch_identity_bound");
    EXPECT_EQ(bound.tags.value("bind_reason"), "fresh_login");
    EXPECT_EQ(bound.tags.value("user_id"), *signIn_.userID);
    EXPECT_EQ(bound.tags.value("launch_id"), launch_->launchId);
    EXPECT_FALSE(launch_->pendingIdentityBind.has_value());
    EXPECT_TRUE(launch_->hasEmittedIdentityBound);
}

TEST_F(CrashReporterTest, LaunchWithoutUserAndRepeatedLaunches) {
    defaults_->setBool("onboarding.completed", false); // stored at all: not a first launch
    startedReporter();
    ASSERT_TRUE(test::waitUntil([&] { return client_->events("app_launch").size() == 1; }));
    const TelemetryEvent launch = client_->events("app_launch")[0];
    EXPECT_FALSE(launch.tags.contains("user_id"));
    EXPECT_EQ(launch.tags.value("is_first_launch"), "false");
    EXPECT_TRUE(client_->userChanges().isEmpty());

    // A second reporter in the same launch finds the launch event sent.
    reporter_.reset();
    makeReporter().start();
    test::waitUntil([] { return false; }, 150ms);
    EXPECT_EQ(client_->events("app_launch").size(), 1);
}

TEST_F(CrashReporterTest, EveryEventLeavesWithTheFourCommonTags) {
    QJsonObject info = kInfo;
    info.remove("CFBundleShortVersionString");
    info["OstrelBuildChannel"] = " Beta \n";
    setInfo(info);
    defaults_->setBool("updates.betaChannelEnabled", true);
    CrashReporter& reporter = startedReporter();
    reporter.trackFeatureEvent("qa", "copy", QString("answer"));

    ASSERT_TRUE(test::waitUntil([&] { return client_->events().size() == 2; }));
    for (const TelemetryEvent& e : client_->events()) {
        // The launch event sets "unknown"; with no version in the bundle the tag goes.
        EXPECT_FALSE(e.tags.contains("app_version")) << e.message.toStdString();
        EXPECT_EQ(e.tags.value("build_number"), "241");
        EXPECT_EQ(e.tags.value("build_channel"), "beta");
        EXPECT_EQ(e.tags.value("update_channel"), "beta");
    }
}

TEST_F(CrashReporterTest, ACallbackRunningOnAnotherThreadHoldsOffTheReportersEnd) {
    startedReporter();
    const auto beforeSend = client_->options().beforeSend;
    ASSERT_TRUE(beforeSend);

    // Tags shared with another copy: the callback's first insert copies them all, which keeps
    // it inside the reporter for a good while.
    QMap<QString, QString> many;
    for (int i = 0; i < 200000; ++i) many.insert(QString::number(i), QStringLiteral("v"));
    TelemetryEvent event;
    event.tags = many;

    using Steady = std::chrono::steady_clock;
    std::atomic<bool> started = false;
    Steady::time_point callbackReturned;
    std::thread client([&] {
        started = true;
        beforeSend(event);
        callbackReturned = Steady::now();
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(5ms);
    // The owner ends the reporter, then the dependencies it gave it.
    reporter_.reset();
    const Steady::time_point reporterEnded = Steady::now();
    bundle_.reset();
    defaults_.reset();
    client.join();
    // A callback that got in (it tagged the event) ended before the reporter did; one that
    // came too late left the event alone. The copy keeps a running callback busy far longer
    // than the margin, which only absorbs the thread being descheduled right after it.
    const bool tagged = event.tags.contains("build_number");
    EXPECT_TRUE(!tagged || callbackReturned - reporterEnded < 40ms);
}

TEST_F(CrashReporterTest, NamedEventsCarryTheirTagsAndContexts) {
    CrashReporter& reporter = startedReporter();
    reporter.trackFeatureEvent("transcript", "dismiss");
    reporter.trackFeatureEvent("prompt", "copy", QString("built_prompt"));
    reporter.trackOnboardingStep("first_recording");
    reporter.trackInjectionOutcome("clipboard", "ax_value", "com.example.chat",
                                   {{"outcome", "clipboard"}, {"char_count", "42"}, {"latency_ms", "unknown"}});

    const TelemetryEvent dismiss = client_->events("widget_dismiss").value(0);
    EXPECT_EQ(dismiss.tags.value("feature_type"), "transcript");
    EXPECT_EQ(dismiss.tags.value("widget_action"), "dismiss");
    EXPECT_FALSE(dismiss.tags.contains("widget_detail"));
    EXPECT_EQ(client_->events("widget_copy").value(0).tags.value("widget_detail"), "built_prompt");

    const TelemetryEvent step = client_->events("onboarding_first_recording").value(0);
    EXPECT_EQ(step.tags.value("onboarding_step"), "first_recording");
    EXPECT_EQ(step.level, TelemetryLevel::info);

    const TelemetryEvent injection = client_->events("injection_outcome").value(0);
    EXPECT_EQ(injection.tags.value("injection_outcome"), "clipboard");
    EXPECT_EQ(injection.tags.value("detection_hit"), "ax_value");
    EXPECT_EQ(injection.tags.value("target_app"), "com.example.chat");
    EXPECT_EQ(injection.contexts.value("injection").value("char_count"), "42");
}

TEST_F(CrashReporterTest, AudioDiagnosticsAreLimitedToFiveALocalDay) {
    const AudioDiagnosticsPayload payload{
        "USB Mic", 48000, 2, 2.5, 0.0123456, 0.45678, true, AudioDiagnosticsPayload::Outcome::transcriptionEmpty};

    CrashReporter& reporter = makeReporter();
    reporter.reportAudioDiagnostics(payload); // not started: nothing sent, nothing counted
    EXPECT_TRUE(client_->events().isEmpty());
    EXPECT_FALSE(defaults_->object(CrashReporter::kAudioDayKey).has_value());
    EXPECT_FALSE(defaults_->object(CrashReporter::kAudioCountKey).has_value());

    reporter_.reset();
    startedReporter();
    for (int i = 0; i < 6; ++i) reporter_->reportAudioDiagnostics(payload);
    EXPECT_EQ(client_->events("audio_diagnostics").size(), 5);
    EXPECT_EQ(defaults_->integerForKey(CrashReporter::kAudioCountKey), 5);
    const QString today = Clock::shared().now().toTimeZone(QTimeZone::systemTimeZone()).toString("yyyy-MM-dd");
    EXPECT_EQ(defaults_->stringForKey(CrashReporter::kAudioDayKey), today);

    const TelemetryEvent e = client_->events("audio_diagnostics")[0];
    EXPECT_EQ(e.level, TelemetryLevel::warning);
    EXPECT_EQ(e.contexts.value("audio_diagnostics"), (QMap<QString, QString>{{"input_device", "USB Mic"},
                                                                             {"sample_rate", "48000"},
                                                                             {"channel_count", "2"},
                                                                             {"duration_sec", "2.50"},
                                                                             {"rms_max", "0.01235"},
                                                                             {"rms_max_normalized", "0.457"},
                                                                             {"is_near_silent", "true"},
                                                                             {"outcome", "transcription_empty"}}));
    EXPECT_EQ(e.tags.value("audio_outcome"), "transcription_empty");
    EXPECT_EQ(e.tags.value("audio_is_near_silent"), "true");
    EXPECT_EQ(e.tags.value("audio_channel_count"), "2");

    // Another stored day (any change of the text) starts a new count.
    defaults_->setString(CrashReporter::kAudioDayKey, today + " ");
    reporter_->reportAudioDiagnostics(payload);
    EXPECT_EQ(client_->events("audio_diagnostics").size(), 6);
    EXPECT_EQ(defaults_->integerForKey(CrashReporter::kAudioCountKey), 1);
    EXPECT_EQ(defaults_->stringForKey(CrashReporter::kAudioDayKey), today);
}

TEST(AudioDiagnosticsOutcome, ReadsOnlyItsThreeTexts) {
    using O = AudioDiagnosticsPayload::Outcome;
    EXPECT_EQ(fromString<O>(u"silent"), O::silent);
    EXPECT_EQ(fromString<O>(u"normal"), O::normal);
    EXPECT_EQ(fromString<O>(u"transcription_empty"), O::transcriptionEmpty);
    EXPECT_EQ(fromString<O>(u"transcriptionEmpty"), std::nullopt);
    EXPECT_EQ(fromString<O>(u""), std::nullopt);
}

TEST_F(CrashReporterTest, UploadSendsUpToTwentyMebibytesAndSavesLargerBundlesLocally) {
    CrashReporter& reporter = startedReporter();

    bundleToReturn_ = bundleOfSize(20971520);
    const Result sent = upload(reporter);
    EXPECT_EQ(sent.kind, Result::Kind::uploaded);
    EXPECT_EQ(sent.diagnosticID, "0a1b2c3d");
    EXPECT_EQ(uploadStartedCalls_, 1);
    EXPECT_EQ(eventsWhenStarted_, 0); // told before the event goes
    const auto events = client_->events("diagnostic_bundle_upload");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].attachments,
              (QList<TelemetryAttachment>{{"{}", "0a1b2c3d_manifest.json", "application/json"},
                                          {"{}\n", "0a1b2c3d_logs_ostrel-2024-03-10.log", "text/plain"}}));
    EXPECT_EQ(events[0].tags.value("diagnostic_id"), "0a1b2c3d");
    EXPECT_EQ(events[0].tags.value("upload_type"), "user_triggered");
    EXPECT_EQ(events[0].tags.value("attachment_count"), "2");
    EXPECT_EQ(events[0].tags.value("app_version"), "2.4.0");

    bundleToReturn_ = bundleOfSize(20971521);
    const Result kept = upload(reporter);
    EXPECT_EQ(kept.kind, Result::Kind::savedLocally);
    EXPECT_EQ(kept.reason, Result::SavedLocallyReason::tooLarge);
    EXPECT_EQ(kept.zipURL, bundleToReturn_.zipURL);
    EXPECT_EQ(uploadStartedCalls_, 1);
    EXPECT_EQ(client_->events("diagnostic_bundle_upload").size(), 1);

    const auto records = log_.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]["event"].toString(), "diagnostic_bundle_uploaded");
    EXPECT_EQ(records[0]["result"].toString(), "uploaded");
    EXPECT_EQ(records[0]["size_bytes"].toInteger(), 20971520);
    EXPECT_EQ(records[0]["attachment_count"].toInteger(), 2);
    EXPECT_EQ(records[1]["result"].toString(), "saved_locally_too_large");
    EXPECT_EQ(records[1]["size_bytes"].toInteger(), 20971521);
    EXPECT_FALSE(records[1].contains("attachment_count"));
}

TEST_F(CrashReporterTest, UploadBuildsWithTheUserHashOnlyWhenSignedIn) {
    CrashReporter& reporter = startedReporter();
    upload(reporter);
    EXPECT_EQ(builtWith_, (std::pair<std::optional<QString>, bool>{std::nullopt, false}));

    signIn_.authenticated = true;
    signIn_.userID = "5D1F0C9A-3B7E-4C2A-9F10-0123456789AB";
    upload(reporter);
    EXPECT_EQ(builtWith_, (std::pair<std::optional<QString>, bool>{sha256HexPrefix(*signIn_.userID, 12), true}));
}

TEST_F(CrashReporterTest, AFailedBuildIsReportedWithItsMessage) {
    CrashReporter& reporter = startedReporter();
    buildError_ = "zip exited with 12: ";
    const Result result = upload(reporter);
    EXPECT_EQ(result.kind, Result::Kind::failed);
    EXPECT_EQ(result.message, "Failed to create diagnostic zip: zip exited with 12: ");
    EXPECT_EQ(uploadStartedCalls_, 0);
    EXPECT_TRUE(client_->events("diagnostic_bundle_upload").isEmpty());
    EXPECT_TRUE(log_.records().isEmpty());
}

// Nothing leaves the machine when reporting is off or the client refuses the event: the
// bundle is then kept, and the result must say so rather than claim it was sent.
TEST_F(CrashReporterTest, AnUploadNobodyTookIsSavedLocallyAsFailed) {
    CrashReporter& off = makeReporter({{"OSTREL_CI", "1"}});
    off.start();
    const Result notRunning = upload(off);
    EXPECT_EQ(notRunning.kind, Result::Kind::savedLocally);
    EXPECT_EQ(notRunning.reason, Result::SavedLocallyReason::uploadFailed);
    EXPECT_EQ(notRunning.zipURL, bundleToReturn_.zipURL);
    EXPECT_EQ(uploadStartedCalls_, 0);

    reporter_.reset();
    CrashReporter& reporter = startedReporter();
    client_->setAcceptsEvents(false);
    const Result refused = upload(reporter);
    EXPECT_EQ(refused.kind, Result::Kind::savedLocally);
    EXPECT_EQ(refused.reason, Result::SavedLocallyReason::uploadFailed);
    EXPECT_EQ(uploadStartedCalls_, 1);

    const auto records = log_.records();
    ASSERT_EQ(records.size(), 2);
    for (const auto& r : records) EXPECT_EQ(r["result"].toString(), "saved_locally_upload_failed");
}

// What the service answers decides the outcome, not whether the client queued the event: only
// an accepted send is "uploaded"; a refusal, a send nobody answers in time and a service that
// cannot be reached all keep the zip.
TEST_F(CrashReporterTest, OnlyASendTheServiceAcceptedCountsAsUploaded) {
    using Response = test::ScriptedHttpServer::Response;
    struct Case {
        const char* name;
        std::optional<Response> diagnosticReply; // none: the service is not reachable
        Result::Kind kind;
    };
    const Case cases[] = {
        {"accepted", Response::json(200, R"({"id":"x"})"), Result::Kind::uploaded},
        {"refused", Response::json(429, "{}"), Result::Kind::savedLocally},
        {"server error", Response::text(503, "busy"), Result::Kind::savedLocally},
        {"stalled", Response::json(200, "{}").after(3s), Result::Kind::savedLocally},
        {"dropped", Response::drop(), Result::Kind::savedLocally},
        {"offline", std::nullopt, Result::Kind::savedLocally},
    };
    uploadTimeout_ = 400ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHttpServer server;
        int diagnosticPosts = 0;
        server.setHandler([&](const test::ScriptedHttpServer::Request& request) -> std::optional<Response> {
            if (!request.body.contains("diagnostic_bundle_upload")) return Response::json(200, "{}");
            ++diagnosticPosts;
            return c.diagnosticReply;
        });
        QUrl dsn = server.url("/7");
        dsn.setUserName("pubkey");
        if (!c.diagnosticReply) dsn.setPort(1); // nothing listens there
        auto endpoint = EnvelopeTelemetryClient::parseDSN(dsn.toString());
        ASSERT_TRUE(endpoint);
        clientOverride_ = std::make_shared<EnvelopeTelemetryClient>(*endpoint);
        reporter_.reset();
        CrashReporter& reporter = makeReporter();
        reporter.start();
        ASSERT_TRUE(test::waitUntil([&] { return clientOverride_->isEnabled(); }));

        const Result result = upload(reporter);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Result::Kind::uploaded) {
            EXPECT_EQ(result.diagnosticID, "0a1b2c3d");
        } else {
            EXPECT_EQ(result.reason, Result::SavedLocallyReason::uploadFailed);
            EXPECT_EQ(result.zipURL, bundleToReturn_.zipURL);
        }
        if (c.diagnosticReply) {
            EXPECT_GE(diagnosticPosts, 1); // a dropped connection may be tried twice
        }
        reporter_.reset();
    }
}

} // namespace
