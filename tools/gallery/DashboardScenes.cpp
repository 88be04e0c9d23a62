// The dashboard: the page over a small history, an empty account with history from before it
// waiting to be restored, and a history that is not being kept.

#include "Gallery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "account/RecoveryAvailabilityObserver.h"
#include "foundation/UpdateManager.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/pages/DashboardView.h"

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0D0A"_s);

class IdleUpdater final : public UpdaterDriver {
public:
    void startUpdater(UpdaterDelegate*) override {}
    bool checkForUpdates() override { return true; }
};

HistoryItem item(Stage& stage, HistoryItem::ItemType type, const QString& text, double secondsAgo) {
    return HistoryItem::make(type, text, stage.clock().now().addMSecs(qint64(-secondsAgo * 1000)));
}

Shot dashboard(Stage& stage, bool filled, bool pendingRecovery, bool checking, bool notKept = false) {
    // Midday, so the rows' times read as minutes ago rather than yesterday.
    stage.advance(12 * 3600.0);
    if (notKept) {
        // A link in place of the account's history folder: it is refused, nothing is kept.
        const QString data = AppPaths::shared().applicationSupport();
        const QString folder = data + u"/namespaces/"_s + *Namespace::user(kUser).directoryName() + u"/history"_s;
        QDir().mkpath(data + u"/elsewhere"_s);
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile::link(data + u"/elsewhere"_s, folder);
    }
    auto store = std::make_shared<HistoryStore>(Namespace::user(kUser));
    stage.hold(store);
    if (filled) {
        HistoryItem memo =
            item(stage, HistoryItem::ItemType::transcript, u"Remind me to send the notes to Dana"_s, 600);
        memo.duration = 95;
        memo.serializedMaterials = QList<SerializedDLMaterial>{SerializedDLMaterial{}};
        store->addItem(memo);
        store->addItem(item(stage, HistoryItem::ItemType::prompt, u"Summarise this pull request"_s, 3600));
        for (int i = 0; i < 3; ++i) {
            HistoryItem turn =
                item(stage, HistoryItem::ItemType::qa, u"Why does the build fail? (%1)"_s.arg(i + 1), 300 - i * 60);
            QuickAnswerContextEnvelope envelope;
            envelope.conversationGroupId = u"conv-dashboard"_s;
            envelope.answerModel = u"codex:gpt-5"_s;
            turn.quickAnswerContextEnvelope = envelope;
            turn.answer = u"A header moved."_s;
            store->addItem(turn);
        }
        HistoryItem asked = item(stage, HistoryItem::ItemType::qa, u"What is on my calendar today?"_s, 40);
        QuickAnswerDeliveryRecord record;
        record.stage = QuickAnswerDeliveryRecord::Stage::completed;
        record.startedAt = record.updatedAt = stage.clock().now(); // a record the index can write
        asked.quickAnswerDelivery = record;
        store->addItem(asked);
        store->addItem(item(stage, HistoryItem::ItemType::transcript, u"Lunch at noon with the design team"_s, 5));
    }
    auto selection = stage.hold(std::make_shared<PageSelection>());
    auto recovery = stage.hold(std::make_shared<RecoveryAvailabilityObserver>());
    auto updates = stage.hold(
        std::make_shared<UpdateManager>(std::make_unique<IdleUpdater>(), UserDefaults::standard(), Bundle::main()));
    DashboardView::Dependencies deps;
    HistoryStore* raw = store.get();
    deps.store = [raw] { return raw; };
    deps.widgetManager = &stage.widgets();
    deps.recoveryObserver = recovery;
    deps.updateManager = updates;
    deps.hasQuota = [] { return true; };
    auto* page = stage.own(new DashboardView(*selection, deps));
    page->setWindowFlag(Qt::Window);
    page->resize(900, 900);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    // The figures and rows come from the pool.
    for (int i = 0; i < 400 && page->isLoadingHistory(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    // The rows and figures just set still have their layout requests queued.
    stage.advance(0.2);
    // After the page's own recount on showing.
    if (pendingRecovery) recovery->pendingRecoveryCount.set(1);
    if (checking) page->checkForUpdates();
    stage.advance(0.2);
    return Shot{page};
}

const GalleryScenes dashboardScenes{{
    {"dashboard.page", "The home page over a small history",
     [](Stage& stage) { return dashboard(stage, true, false, false); }},
    {"dashboard.page-empty", "A new account: nothing recent yet",
     [](Stage& stage) { return dashboard(stage, false, false, false); }},
    {"dashboard.page-recovery", "An empty account with earlier history to restore",
     [](Stage& stage) { return dashboard(stage, false, true, false); }},
    {"dashboard.page-checking", "Earlier history waiting above the cards, an update check running",
     [](Stage& stage) { return dashboard(stage, true, true, true); }},
    {"dashboard.page-not-kept", "The history's folder refused: the turns are listed under why they are not kept",
     [](Stage& stage) { return dashboard(stage, true, false, false, true); }},
}};

} // namespace
} // namespace ostrel::gallery
