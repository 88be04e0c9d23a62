// The history page over 10,000 stored items: building the page to its first paint (target:
// 150 ms) and one search keystroke to the narrowed list (target: 30 ms). Offscreen.

#include "account/Namespace.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/pages/HistoryView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<HistoryStore> filledStore() {
    auto store =
        std::make_unique<HistoryStore>(Namespace::user(QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0B01"_s)));
    QList<HistoryItem> items;
    const QDateTime now = Clock::shared().now();
    for (int i = 0; i < 10000; ++i) {
        const auto type = i % 3 == 0 ? HistoryItem::ItemType::transcript
                                     : (i % 3 == 1 ? HistoryItem::ItemType::qa : HistoryItem::ItemType::prompt);
        HistoryItem item =
            HistoryItem::make(type, u"Stored line number %1 about topic %2"_s.arg(i).arg(i % 97), now.addSecs(-60 * i));
        if (type == HistoryItem::ItemType::qa) {
            QuickAnswerContextEnvelope envelope;
            envelope.conversationGroupId = u"conv-%1"_s.arg(i / 9);
            item.quickAnswerContextEnvelope = envelope;
            item.answer = u"An answer to question %1"_s.arg(i);
        }
        items.append(item);
    }
    store->items.set(items);
    return store;
}

HistoryView::Dependencies dependencies(HistoryStore* store) {
    HistoryView::Dependencies deps;
    deps.store = [store] { return store; };
    deps.widgetManager = &WidgetWindowManager::shared();
    return deps;
}

void BM_OpenToFirstPaint(benchmark::State& state) {
    const auto store = filledStore();
    QImage image(QSize(900, 760), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        HistoryView page(dependencies(store.get()));
        page.resize(900, 760);
        page.render(&image);
    }
}

void BM_SearchKeystroke(benchmark::State& state) {
    const auto store = filledStore();
    HistoryView page(dependencies(store.get()));
    page.resize(900, 760);
    page.setSearchText(u"topic 4"_s);
    int i = 0;
    for (auto _ : state) {
        page.setSearchText(i++ % 2 ? u"topic 4"_s : u"topic 42"_s);
        benchmark::DoNotOptimize(page.timelineRows().size());
    }
}

BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings and history in a throwaway folder, never this user's.
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
