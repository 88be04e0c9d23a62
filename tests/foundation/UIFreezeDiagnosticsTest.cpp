#include "foundation/UIFreezeDiagnostics.h"

#include "DiagnosticsTestSupport.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <gtest/gtest.h>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class UIFreezeDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock_);
        log_ = std::make_unique<test::LogCapture>();
        desktop_.install();
        RecordingStateSource::install(recording_);
    }
    void TearDown() override {
        log_.reset();
        ServiceRegistry::instance().reset();
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeRecordingState> recording_ = std::make_shared<test::FakeRecordingState>();
    SimDesktop desktop_;
    std::unique_ptr<test::LogCapture> log_;
};

TEST_F(UIFreezeDiagnosticsTest, StartAndEndRecordsCarryOperationAppAndRecordingFields) {
    const qint64 pid = desktop_.launch("com.example.browser", "Browser");
    recording_->mode = RecordingMode::qa;
    recording_->recording = true;

    const QString id =
        UIFreezeDiagnostics::beginOperation("browser_context", "osascript_get_url", "ScreenCaptureManager",
                                            "com.example.browser", pid, {{"script_hash", "abc123"}});
    // "<uptime ms>-<6 upper-case UUID characters>"
    EXPECT_TRUE(QRegularExpression("^1000000-[0-9A-F]{6}$").match(id).hasMatch()) << id.toStdString();
    clock_->advance(250ms);
    UIFreezeDiagnostics::endOperation(id, "success", {{"thread", "overridden"}});

    const auto start = log_->records("operation_start");
    ASSERT_EQ(start.size(), 1);
    const QJsonObject s = start[0];
    EXPECT_EQ(s["event"].toString(), "ui_freeze_diagnostic");
    EXPECT_EQ(s["level"].toString(), "info");
    EXPECT_EQ(s["operation_id"].toString(), id);
    EXPECT_EQ(s["op_category"].toString(), "browser_context");
    EXPECT_EQ(s["op_name"].toString(), "osascript_get_url");
    EXPECT_EQ(s["op_source"].toString(), "ScreenCaptureManager");
    EXPECT_EQ(s["target_bundle_id"].toString(), "com.example.browser");
    EXPECT_EQ(s["target_pid"].toInteger(), pid);
    EXPECT_EQ(s["thread"].toString(), "main");
    EXPECT_EQ(s["front_bundle_id"].toString(), "com.example.browser");
    EXPECT_EQ(s["front_pid"].toInteger(), pid);
    EXPECT_EQ(s["recording_mode"].toString(), "qa");
    EXPECT_TRUE(s["is_recording"].toBool());
    EXPECT_FALSE(s["is_processing"].toBool());
    EXPECT_EQ(s["script_hash"].toString(), "abc123");

    const auto end = log_->records("operation_end");
    ASSERT_EQ(end.size(), 1);
    EXPECT_EQ(end[0]["status"].toString(), "success");
    EXPECT_EQ(end[0]["elapsed_ms"].toInteger(), 250);
    // The caller's fields are merged last.
    EXPECT_EQ(end[0]["thread"].toString(), "overridden");
}

TEST_F(UIFreezeDiagnosticsTest, EndLevelTurnsToWarnAt400msAndASecondEndWritesNothing) {
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* level;
    };
    for (const Case& c : {Case{399ms, "info"}, Case{400ms, "warn"}}) {
        const QString id = UIFreezeDiagnostics::beginOperation("ax", "copy_attribute", "Test", "com.x", 1);
        clock_->advance(c.elapsed);
        UIFreezeDiagnostics::endOperation(id, "empty");
        UIFreezeDiagnostics::endOperation(id, "empty");
    }
    const auto end = log_->records("operation_end");
    ASSERT_EQ(end.size(), 2);
    EXPECT_EQ(end[0]["elapsed_ms"].toInteger(), 399);
    EXPECT_EQ(end[0]["level"].toString(), "info");
    EXPECT_EQ(end[1]["elapsed_ms"].toInteger(), 400);
    EXPECT_EQ(end[1]["level"].toString(), "warn");
}

TEST_F(UIFreezeDiagnosticsTest, BackgroundOperationsCarryNoRecordingState) {
    recording_->mode = RecordingMode::prompt;
    std::thread worker([] {
        const QString id = UIFreezeDiagnostics::beginOperation("selection", "ax_selected_text", "Test", "com.x", 7);
        UIFreezeDiagnostics::endOperation(id, "miss");
    });
    worker.join();
    const auto records = log_->records();
    ASSERT_EQ(records.size(), 2);
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r["thread"].toString(), "background");
        EXPECT_FALSE(r.contains("recording_mode"));
        EXPECT_FALSE(r.contains("is_recording"));
        EXPECT_TRUE(r.contains("front_bundle_id"));
    }
}

TEST_F(UIFreezeDiagnosticsTest, ActiveOperationFieldsNameTheLatestStarted) {
    EXPECT_EQ(UIFreezeDiagnostics::activeOperationFields(),
              (UIFreezeDiagnostics::Fields{{"active_operation", "none"}}));

    const QString first = UIFreezeDiagnostics::beginOperation("ax", "first", "A", "com.a", 1);
    clock_->advance(100ms);
    const QString second = UIFreezeDiagnostics::beginOperation("script", "second", "B", "com.b", 2);
    clock_->advance(50ms);

    const auto fields = UIFreezeDiagnostics::activeOperationFields();
    EXPECT_EQ(fields.value("active_operation").toString(), "script.second");
    EXPECT_EQ(fields.value("active_operation_id").toString(), second);
    EXPECT_EQ(fields.value("active_operation_source").toString(), "B");
    EXPECT_EQ(fields.value("active_operation_age_ms").toLongLong(), 50);
    EXPECT_EQ(fields.value("active_operation_thread").toString(), "main");
    EXPECT_EQ(fields.value("active_target_bundle_id").toString(), "com.b");
    EXPECT_EQ(fields.value("active_target_pid").toLongLong(), 2);

    UIFreezeDiagnostics::endOperation(second, "success");
    EXPECT_EQ(UIFreezeDiagnostics::activeOperationFields().value("active_operation_id").toString(), first);
    UIFreezeDiagnostics::endOperation(first, "success");
}

TEST_F(UIFreezeDiagnosticsTest, AnOperationIsTimedOnTheClockItWasGiven) {
    ManualClock own; // a monitor's clock, not the shared one
    own.advance(7s);
    const QString id = UIFreezeDiagnostics::beginOperation("ax", "own", "A", "com.a", 1, {}, &own);
    own.advance(300ms);
    clock_->advance(5s);
    EXPECT_EQ(UIFreezeDiagnostics::activeOperationFields(&own).value("active_operation_age_ms").toLongLong(), 300);
    own.advance(200ms);
    UIFreezeDiagnostics::endOperation(id, "success", {}, &own);
    EXPECT_EQ(log_->records("operation_end").value(0)["elapsed_ms"].toInteger(), 500);
}

TEST_F(UIFreezeDiagnosticsTest, FrontmostFieldsSayNilWithoutAnApplicationOrIdentifier) {
    EXPECT_EQ(UIFreezeDiagnostics::frontmostAppFields(),
              (UIFreezeDiagnostics::Fields{{"front_bundle_id", "nil"}, {"front_pid", qint64(0)}}));
    const qint64 pid = desktop_.launch("", "Helper");
    EXPECT_EQ(UIFreezeDiagnostics::frontmostAppFields(),
              (UIFreezeDiagnostics::Fields{{"front_bundle_id", "nil"}, {"front_pid", pid}}));
}

} // namespace
