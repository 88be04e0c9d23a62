// The client's own time from "transcript received" to "text in the field" for a 300-character
// transcript on the simulated desktop with zero latency: by paste (save the pasteboard, guarded
// write, Command+V) and by typing (20-unit Unicode chunks after a refused paste). The fixed
// pauses (0.05 s before Command+V, 5 ms between typed chunks) are awaited on a manual clock,
// moved on by each pause's length, and are reported apart as "paused_ms". Target: at most 50 ms
// by paste.

#include "delivery/TextInjector.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

using namespace ostrel;

namespace {

std::shared_ptr<SimDesktop> desktop;
std::shared_ptr<ManualClock> manualClock;
SimElementId field = 0;

QCoro::Task<void> collect(QCoro::Task<TextInjector::PreparedTextDeliveryResult> delivery,
                          std::optional<TextInjector::PreparedTextDeliveryResult>& out) {
    out = co_await delivery;
}

// The delivery's answer, the clock moved on by `step` while it waits.
TextInjector::PreparedTextDeliveryResult deliver(QCoro::Task<TextInjector::PreparedTextDeliveryResult> delivery,
                                                 Clock::Duration step) {
    std::optional<TextInjector::PreparedTextDeliveryResult> out;
    collect(std::move(delivery), out);
    while (!out) manualClock->advance(step);
    return *out;
}

QString transcript() {
    QString text;
    while (text.size() < 300) text += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    return text.left(300);
}

void run(benchmark::State& state, bool typing) {
    const Clock::Duration step = typing ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50);
    const QString text = transcript();
    TextInjector& injector = TextInjector::shared();
    desktop->setPasteboardWritesFail(typing);
    double paused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desktop->setAttribute(field, AXNames::value, QString());
        desktop->setAttribute(field, AXNames::selectedTextRange, AXRange{0, 0});
        desktop->userCopies(QStringLiteral("the user's clipboard"));
        desktop->clearEffects();
        const auto before = manualClock->uptime();
        state.ResumeTiming();

        const auto r = deliver(injector.injectText(text, false, false), step);

        state.PauseTiming();
        paused += std::chrono::duration<double, std::milli>(manualClock->uptime() - before).count();
        if (r.textResult !=
                (typing ? TextInjector::InjectionResult::cgevent : TextInjector::InjectionResult::clipboard) ||
            desktop->text(field) != text)
            state.SkipWithError("the text did not land in the field");
        manualClock->advance(std::chrono::seconds(1)); // the deferred restore
        state.ResumeTiming();
    }
    state.counters["paused_ms"] = benchmark::Counter(paused / double(state.iterations()));
}

void BM_TranscriptByPaste(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_TranscriptByPaste)->Unit(benchmark::kMillisecond);

void BM_TranscriptByTyping(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_TranscriptByTyping)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    manualClock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(manualClock);
    desktop = std::make_shared<SimDesktop>();
    desktop->install();
    const qint64 pid = desktop->launch(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    const quint32 window = desktop->addWindow(pid, CGRect(0, 0, 800, 600));
    field = desktop->addTextField(desktop->windowElement(window), CGRect(10, 10, 780, 580));
    desktop->focus(field);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    desktop.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
