// What the accessibility client keeps after many Quick Answer reads of one program over AT-SPI:
// the focused element, its attributes and selection, and a walk of its window's tree, 30, 300
// and 3,000 times, against a program whose tree stays the same and one whose panel of 20
// labels is replaced before every read (as a terminal's or a browser's tree changes). Prints
// this process's resident and anonymous memory and the number of the client library's element
// objects still alive once the reads' handles are dropped. Runs on the tests' private desktop;
// skipped when its X server or accessibility bus cannot start.

#include "BenchSmoke.h"
#include "ProcessMemory.h"
#include "support/platform/PrivateDesktopSession.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Desktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>

using namespace ostrel;

namespace {

long elementObjects() { return long(AtspiAccessibility::elementObjectsAlive()); }

// One question's reads; the number of elements the walk met.
int readLikeAQuestion(Accessibility& ax) {
    const auto focused = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement);
    const auto element = focused.value.element();
    if (!focused.ok() || !element) return 0;
    for (const QString& a : {AXNames::role, AXNames::value, AXNames::selectedText, AXNames::selectedTextRange,
                             AXNames::title, AXNames::numberOfCharacters})
        benchmark::DoNotOptimize(ax.copyAttributeValue(*element, a));
    const auto window = ax.copyAttributeValue(*element, AXNames::window).value.element();
    if (!window) return 1;
    int met = 0;
    std::vector<std::pair<AXElement, int>> queue{{*window, 0}};
    while (!queue.empty()) {
        const auto [e, depth] = queue.back();
        queue.pop_back();
        ++met;
        benchmark::DoNotOptimize(ax.copyAttributeValue(e, AXNames::role));
        benchmark::DoNotOptimize(ax.copyAttributeValue(e, AXNames::title));
        if (depth >= 8) continue;
        const auto children = ax.copyAttributeValue(e, AXNames::children);
        if (!children.ok() || !children.value.array()) continue;
        for (const AXValue& c : *children.value.array())
            if (const auto child = c.element()) queue.emplace_back(*child, depth + 1);
    }
    return met;
}

void BM_QuestionReads(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    auto clients = test::PrivateDesktopClients::join();
    if (!clients.failure.empty()) {
        state.SkipWithError(clients.failure.c_str());
        return;
    }
    test::DesktopProgram program;
    std::string failure;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/x11_field_window");
    if (!test::startFocusedFieldWindow(program, path, {QStringLiteral("--panel")}, clients, &failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    Accessibility& ax = *clients.accessibility;
    const auto settle = [&] {
        // Handles dropped are let go of on the client's thread; one more call runs after them.
        ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedApplication);
        malloc_trim(0);
    };
    readLikeAQuestion(ax);
    settle();
    const bench::ResidentMemory start = bench::residentMemory();
    const long startObjects = elementObjects();
    std::printf("%s tree: start RSS %.2f MB, anonymous %.2f MB, %ld element objects\n",
                changing ? "changing" : "steady", start.rssMB, start.anonymousMB, startObjects);
    int reads = 0, met = 0;
    bench::ResidentMemory now;
    long objects = 0;
    for (auto _ : state) {
        for (const int until : {bench::count(30), bench::count(300), bench::count(3000)}) {
            for (; reads < until; ++reads) {
                if (changing) {
                    program.process().write("churn 20\n");
                    if (program.readLine() != QLatin1String("churned")) {
                        state.SkipWithError("the program did not change its tree");
                        return;
                    }
                }
                met = readLikeAQuestion(ax);
            }
            settle();
            now = bench::residentMemory();
            objects = elementObjects();
            std::printf("  after %4d reads (%d elements a walk): RSS %+.2f MB, anonymous %+.2f MB, "
                        "%ld element objects (%+ld)\n",
                        reads, met, now.rssMB - start.rssMB, now.anonymousMB - start.anonymousMB, objects,
                        objects - startObjects);
            std::fflush(stdout);
        }
    }
    state.counters["rss_above_start_MB"] = now.rssMB - start.rssMB;
    state.counters["anonymous_above_start_MB"] = now.anonymousMB - start.anonymousMB;
    state.counters["element_objects_above_start"] = double(objects - startObjects);
    state.counters["elements_a_walk"] = met;
}
BENCHMARK(BM_QuestionReads)->ArgName("changing")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
