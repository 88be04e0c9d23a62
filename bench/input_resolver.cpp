// One resolution of the text input nearest an anchor in a simulated window of about 2,000
// accessibility elements answering without latency: what the resolver itself (and the
// simulated interface it talks to) costs per element. Reported as nodes visited per ms.

#include "delivery/AXSurfaceInputResolver.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

struct World {
    std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>();
    AXSurfaceInputTarget target;

    // 100 groups of 19 elements each under the window, one text field in every fifth group;
    // the anchor sits on the first field.
    World() {
        desktop->install();
        const qint64 pid = desktop->launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        const CGRect frame(0, 0, 1600, 1000);
        const quint32 number = desktop->addWindow(pid, frame);
        const SimElementId window = desktop->windowElement(number);
        std::vector<SimAXNode> groups;
        for (int g = 0; g < 100; ++g) {
            const CGRect groupFrame(16 * (g % 10) * 10, 100 * (g / 10), 150, 90);
            SimAXNode group{QStringLiteral("AXGroup"), groupFrame};
            for (int c = 0; c < 19; ++c) {
                const CGRect childFrame(groupFrame.minX() + 2, groupFrame.minY() + 4 * c, 140, 4);
                if (c == 0 && g % 5 == 0)
                    group.children.push_back({QStringLiteral("AXTextField"),
                                              childFrame,
                                              {{AXNames::enabled, true}, {AXNames::editable, true}},
                                              {AXNames::focused, AXNames::value, AXNames::selectedText}});
                else
                    group.children.push_back({QStringLiteral("AXStaticText"), childFrame});
            }
            groups.push_back(std::move(group));
        }
        desktop->buildAccessibilityTree(window, groups);
        target = {qint32(pid), QStringLiteral("com.example.editor"), number, frame, {72, 4}};
    }
};

void BM_ResolveInTwoThousandElements(benchmark::State& state) {
    World world;
    AXSurfaceInputResolver resolver;
    qint64 visited = 0;
    bool resolved = false;
    for (auto _ : state) {
        auto outcome =
            resolver.resolveWithSettleSchedule(world.target, AXSurfaceInputCapabilityProfile::completeWindowGraph, {});
        if (const auto* r = std::get_if<AXSurfaceInputResolution>(&outcome)) {
            resolved = true;
            visited = r->diagnostics.visitedCount;
        } else {
            visited = std::get<AXSurfaceInputAbstention>(outcome).diagnostics.visitedCount;
        }
        benchmark::DoNotOptimize(outcome);
    }
    if (!resolved) state.SkipWithError("no resolution");
    state.counters["visited"] = double(visited);
    // Nodes per second: divide by 1000 for nodes per ms.
    state.counters["nodes"] =
        benchmark::Counter(double(visited) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveInTwoThousandElements)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
