#include "foundation/MainThreadStallMonitor.h"

#include "DiagnosticsTestSupport.h"
#include "foundation/UIFreezeDiagnostics.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Blocks the GUI thread the way a stuck call on it would.
void blockMainThread(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void pump(std::chrono::milliseconds d) {
    test::waitUntil([] { return false; }, d);
}

// Real time, with a way to hold the monitor's own thread in one reading of the clock: before it
// reads the time, or after it read it and before it goes on.
class HeldClock final : public Clock {
public:
    enum class Hold { none, beforeReading, afterReading };

    void holdNextRead(Hold hold, std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        holdFor_ = d;
    }

    Duration uptime() const override {
        Hold hold = Hold::none;
        if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::lock_guard lock(mutex_);
            hold = std::exchange(hold_, Hold::none);
        }
        if (hold == Hold::beforeReading) std::this_thread::sleep_for(holdFor_);
        const Duration read = system_.uptime();
        if (hold == Hold::afterReading) std::this_thread::sleep_for(holdFor_);
        return read;
    }
    QDateTime now() const override { return system_.now(); }
    TimerHandle after(Duration d, QObject* context, std::function<void()> fn) override {
        return system_.after(d, context, std::move(fn));
    }
    TimerHandle every(Duration d, QObject* context, std::function<void()> fn) override {
        return system_.every(d, context, std::move(fn));
    }
    void blockFor(Duration d) override { system_.blockFor(d); }

private:
    mutable SystemClock system_;
    mutable std::mutex mutex_;
    mutable Hold hold_ = Hold::none;
    std::chrono::milliseconds holdFor_{0};
};

class MainThreadStallMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests freeze the GUI thread for real, so the monitor runs on real time.
        ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>());
        desktop_.install();
        desktop_.launch("com.example.editor", "Editor");
        RecordingStateSource::install(recording_);
    }
    void TearDown() override {
        log_.reset();
        ServiceRegistry::instance().reset();
    }

    SimDesktop desktop_;
    std::shared_ptr<test::FakeRecordingState> recording_ = std::make_shared<test::FakeRecordingState>();
    std::unique_ptr<test::LogCapture> log_ = std::make_unique<test::LogCapture>();
};

// Real time and the real thresholds: a 1.2 s freeze is below the stall threshold; a 3 s
// freeze gives one stall record while it lasts and one recovery record after it.
TEST_F(MainThreadStallMonitorTest, RealFreezesOfOnePointTwoAndThreeSeconds) {
    recording_->mode = RecordingMode::transcript;
    MainThreadStallMonitor monitor(MainThreadStallMonitor::Configuration{}, nullptr, &log_->logger());
    monitor.start();
    pump(1200ms);

    blockMainThread(1200ms);
    pump(800ms);
    EXPECT_TRUE(log_->records().isEmpty());

    blockMainThread(3000ms);
    pump(800ms);
    const auto stalls = log_->records("main_thread_stall");
    const auto recoveries = log_->records("main_thread_recovered");
    ASSERT_EQ(stalls.size(), 1);
    ASSERT_EQ(recoveries.size(), 1);

    const QJsonObject stall = stalls[0];
    EXPECT_EQ(stall["event"].toString(), "ui_freeze_diagnostic");
    EXPECT_EQ(stall["level"].toString(), "warn");
    EXPECT_EQ(stall["thread"].toString(), "background");
    EXPECT_GE(stall["stall_ms"].toInteger(), 1500);
    EXPECT_EQ(stall["front_bundle_id"].toString(), "com.example.editor");
    EXPECT_EQ(stall["recording_mode"].toString(), "transcript"); // from the last answered ping
    EXPECT_EQ(stall["active_operation"].toString(), "none");

    const QJsonObject recovered = recoveries[0];
    EXPECT_EQ(recovered["thread"].toString(), "main");
    EXPECT_GE(recovered["stall_ms"].toInteger(), 2500);
    EXPECT_EQ(recovered["pending_ping_id"].toInteger(), stall["pending_ping_id"].toInteger());
    EXPECT_GT(stall["pending_ping_id"].toInteger(), 1);
}

// Short thresholds: a long freeze reports again only after the cooldown, with the same ping
// and a growing stall, names the operation begun last, and ends with one recovery record.
TEST_F(MainThreadStallMonitorTest, RepeatedStallRecordsKeepTheCooldownAndNameTheLatestOperation) {
    // Thresholds well above a loaded machine's scheduling delays, so only the real block counts.
    const MainThreadStallMonitor::Configuration fast{10ms, 200ms, 300ms};
    MainThreadStallMonitor monitor(fast, nullptr, &log_->logger());
    monitor.start();
    pump(200ms);
    EXPECT_TRUE(log_->records().isEmpty()) << "a responsive GUI thread writes nothing";

    const QString older = UIFreezeDiagnostics::beginOperation("ax", "older", "Test", "com.a", 1);
    std::this_thread::sleep_for(5ms);
    const QString newer = UIFreezeDiagnostics::beginOperation("script", "newer", "Test", "com.b", 2);
    blockMainThread(1400ms);
    pump(300ms);
    UIFreezeDiagnostics::endOperation(newer, "success");
    UIFreezeDiagnostics::endOperation(older, "success");

    const auto stalls = log_->records("main_thread_stall");
    const auto recoveries = log_->records("main_thread_recovered");
    ASSERT_GE(stalls.size(), 2);
    ASSERT_EQ(recoveries.size(), 1);
    for (qsizetype i = 0; i < stalls.size(); ++i) {
        EXPECT_EQ(stalls[i]["pending_ping_id"], stalls[0]["pending_ping_id"]);
        EXPECT_EQ(stalls[i]["active_operation"].toString(), "script.newer");
        EXPECT_EQ(stalls[i]["active_operation_id"].toString(), newer);
        if (i > 0) {
            EXPECT_GE(stalls[i]["stall_ms"].toInteger() - stalls[i - 1]["stall_ms"].toInteger(), 299);
        }
    }
    EXPECT_GE(stalls[0]["stall_ms"].toInteger(), 200);
    EXPECT_EQ(recoveries[0]["pending_ping_id"], stalls[0]["pending_ping_id"]);
    EXPECT_GE(recoveries[0]["stall_ms"].toInteger(), stalls.last()["stall_ms"].toInteger());
}

// The monitor's own thread held for a second where it reads the clock, while the GUI thread
// answers every ping well within the threshold: held after reading the time of a ping it then
// hands over, or held before reading the time while the GUI thread's answer to the pending ping
// waits behind it. Neither is a stall of the GUI thread: nothing is written.
TEST_F(MainThreadStallMonitorTest, AMonitorHeldItselfWritesNoStallOrRecovery) {
    struct Case {
        const char* name;
        HeldClock::Hold hold;
        std::chrono::milliseconds armAfter; // from another thread, while the GUI thread is busy
        std::chrono::milliseconds guiBusy;  // far below the threshold
    };
    const Case cases[] = {
        {"held after reading the time of a ping", HeldClock::Hold::afterReading, 0ms, 0ms},
        {"held before seeing the answer", HeldClock::Hold::beforeReading, 40ms, 120ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldClock clock;
        MainThreadStallMonitor monitor({20ms, 500ms, 300ms}, &clock, &log_->logger());
        monitor.start();
        pump(200ms);
        std::thread arming([&] {
            std::this_thread::sleep_for(c.armAfter);
            clock.holdNextRead(c.hold, 1000ms);
        });
        if (c.guiBusy > 0ms) blockMainThread(c.guiBusy);
        arming.join();
        pump(1500ms);
        EXPECT_EQ(log_->records("main_thread_stall").size(), 0);
        EXPECT_EQ(log_->records("main_thread_recovered").size(), 0);
    }
}

} // namespace
