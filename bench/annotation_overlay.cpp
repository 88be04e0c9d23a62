// One tick of the annotation overlay, run ten times a second while a spatial dictation records:
// the layout of 12 annotated materials and the update of their reused panels (target: under
// 1 ms on the GUI thread). The second run also paints the panels that changed, offscreen.

#include "dictation/DictalineAnnotationOverlayController.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

const QRectF mainScreen(0, 0, 1440, 900);

DictalineAnnotationOverlayViewState twelveMaterials(int tick) {
    DictalineAnnotationOverlayViewState state;
    for (int i = 0; i < 12; ++i) {
        DictalineAnnotationOverlayItem item;
        item.materialID = QUuid(QStringLiteral("00000000-0000-0000-0000-0000000000%1").arg(i + 10));
        item.ordinal = i + 1;
        item.displayState = i == 11 ? DictalineAnnotationDisplayState::active : DictalineAnnotationDisplayState::frozen;
        if (i % 3 == 2) {
            item.selectionAnchorPoint = QPointF(200 + 90 * i, 120);
        } else {
            DictalineCaptureGeometry g;
            g.globalRect = QRectF(40 + 110 * (i % 6), 120 + 300 * (i / 6), 100, 80);
            g.screenFrame = mainScreen;
            g.token = {QUuid(QStringLiteral("10000000-0000-0000-0000-0000000000%1").arg(i + 10))};
            item.geometry = g;
        }
        // Only the live material's history grows; frozen ones keep theirs.
        const int count = 20 + (i == 11 ? tick % 40 : 0);
        for (int l = 0; l < count; ++l) item.waveformLevels << double((l * 7 + i) % 10) / 10;
        item.speechDuration = 0.5 * i;
        state.items << item;
    }
    state.isSpeaking = true;
    return state;
}

void BM_OverlayTick(benchmark::State& state) {
    const bool paint = state.range(0) != 0;
    DictalineAnnotationOverlayController controller(
        std::make_shared<DictalineAnnotationPanelRenderer>([] { return mainScreen; }));
    int tick = 0;
    controller.update(twelveMaterials(tick), {mainScreen}, {});
    QCoreApplication::processEvents();
    for (auto _ : state) {
        controller.update(twelveMaterials(++tick), {mainScreen}, {});
        if (paint) QCoreApplication::processEvents();
    }
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_OverlayTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings from a throwaway file, never this user's; the simulated desktop for the screens.
    QTemporaryDir dir;
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    auto desktop = std::make_unique<SimDesktop>();
    desktop->install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
