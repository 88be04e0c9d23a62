#include "foundation/MainThreadStallMonitor.h"

#include "foundation/UIFreezeDiagnostics.h"
#include "runtime/Executor.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace ostrel {

using Fields = AppLogger::Fields;

// Everything below is touched on `queue` only, except `weakSelf`, which the GUI-thread answer
// holds so that an answer arriving after the monitor is gone does nothing, and `answeredPingID`,
// which the answer sets before it hands its step to the queue.
struct MainThreadStallMonitor::Core {
    Core(Configuration c, Clock* clk, AppLogger* log)
        : configuration(c), clock(clk), logger(log), queue(QStringLiteral("com.ostrel.main-thread-stall-monitor"), clk),
          pendingPingSentAt(clockRef().uptime()) {}

    Clock& clockRef() const { return clock ? *clock : Clock::shared(); }
    AppLogger& loggerRef() const { return logger ? *logger : AppLogger::shared(); }

    Configuration configuration;
    Clock* clock;
    AppLogger* logger;
    SerialQueue queue;
    std::weak_ptr<Core> weakSelf;
    std::atomic<qint64> answeredPingID{0};

    std::optional<TimerHandle> timer;
    bool pingPending = false;
    qint64 pendingPingID = 0;
    Clock::Duration pendingPingSentAt;
    // None until the first stall record (uptime may start near zero here).
    std::optional<Clock::Duration> lastReportAt;
    Fields lastMainSnapshot;

    static qint64 wholeMs(Clock::Duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    void startOnQueue() {
        if (timer) return;
        lastMainSnapshot = UIFreezeDiagnostics::frontmostAppFields();
        // Without a context the timer runs on this queue's own event loop; a manual clock in
        // tests calls it on its own thread, so hop onto the queue in that case.
        Core* self = this;
        timer = clockRef().every(configuration.interval, nullptr, [self] {
            if (self->queue.isCurrent())
                self->tick();
            else
                self->queue.async([self] { self->tick(); });
        });
    }

    void tick() {
        const Clock::Duration now = clockRef().uptime();
        if (!pingPending) {
            pingPending = true;
            ++pendingPingID;
            postAnswer(pendingPingID);
            // Timed from its hand-over to the GUI thread: a monitor held before it is not the GUI
            // thread's stall. An answer that comes before this counts as none.
            pendingPingSentAt = clockRef().uptime();
            return;
        }
        // The GUI thread has answered, the step that says so waits behind this one: a monitor
        // that was late itself writes no stall.
        if (answeredPingID.load(std::memory_order_acquire) == pendingPingID) return;
        const Clock::Duration stall = now - pendingPingSentAt;
        if (stall < configuration.stallThreshold) return;
        if (lastReportAt && now - *lastReportAt < configuration.reportCooldown) return;
        lastReportAt = now;
        Fields record = lastMainSnapshot;
        record.insert(QStringLiteral("phase"), QStringLiteral("main_thread_stall"));
        record.insert(QStringLiteral("pending_ping_id"), pendingPingID);
        record.insert(QStringLiteral("stall_ms"), wholeMs(stall));
        record.insert(QStringLiteral("thread"), QStringLiteral("background"));
        UIFreezeDiagnostics::merge(record, UIFreezeDiagnostics::activeOperationFields(clock));
        loggerRef().log(AppLogger::Level::warn, AppLogger::Event::uiFreezeDiagnostic, record);
    }

    void postAnswer(qint64 pingID) {
        const auto main = Executor::main();
        if (!main) return;
        std::weak_ptr<Core> weak = weakSelf;
        Clock* clk = clock;
        main->post([weak, clk, pingID] {
            const auto core = weak.lock();
            if (!core) return;
            const Clock::Duration answeredAt = (clk ? *clk : Clock::shared()).uptime();
            core->answeredPingID.store(pingID, std::memory_order_release);
            Fields fields = UIFreezeDiagnostics::frontmostAppFields();
            UIFreezeDiagnostics::merge(fields, UIFreezeDiagnostics::recordingStateFields());
            Core* self = core.get();
            self->queue.async([self, answeredAt, fields, pingID] { self->finish(answeredAt, fields, pingID); });
        });
    }

    void finish(Clock::Duration answeredAt, const Fields& mainFields, qint64 pingID) {
        const qint64 latencyMs = wholeMs(answeredAt - pendingPingSentAt);
        pingPending = false;
        lastMainSnapshot = mainFields;
        if (latencyMs < configuration.stallThreshold.count()) return;
        Fields record = mainFields;
        record.insert(QStringLiteral("phase"), QStringLiteral("main_thread_recovered"));
        record.insert(QStringLiteral("pending_ping_id"), pingID);
        record.insert(QStringLiteral("stall_ms"), latencyMs);
        record.insert(QStringLiteral("thread"), QStringLiteral("main"));
        UIFreezeDiagnostics::merge(record, UIFreezeDiagnostics::activeOperationFields(clock));
        loggerRef().log(AppLogger::Level::warn, AppLogger::Event::uiFreezeDiagnostic, record);
    }
};

MainThreadStallMonitor::MainThreadStallMonitor() : MainThreadStallMonitor(Configuration{}) {}

MainThreadStallMonitor::MainThreadStallMonitor(Configuration configuration, Clock* clock, AppLogger* logger)
    : core_(std::make_shared<Core>(configuration, clock, logger)) {
    core_->weakSelf = core_;
}

MainThreadStallMonitor::~MainThreadStallMonitor() {
    // Stop the timer, then let anything already queued (a tick, a finishing step) run out
    // before the state goes away. Answers still waiting on the GUI thread find it gone.
    Core* core = core_.get();
    core->queue.sync([core] {
        if (core->timer) core->timer->cancel();
    });
    core->queue.sync([] {});
}

MainThreadStallMonitor& MainThreadStallMonitor::shared() {
    return ServiceRegistry::instance().resolve<MainThreadStallMonitor>(
        [] { return std::make_shared<MainThreadStallMonitor>(); });
}

void MainThreadStallMonitor::start() {
    Core* core = core_.get();
    core->queue.async([core] { core->startOnQueue(); });
}

} // namespace ostrel
