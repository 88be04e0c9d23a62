// The history and dictionary pages: the recovery card, the history page empty, full and on a
// full disk, and the dictionary page empty and with words.

#include "Gallery.h"

#include "account/StateFileWriter.h"
#include "history/DictionaryProvider.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/Clock.h"
#include "ui/pages/DictionaryView.h"
#include "ui/pages/HistoryView.h"
#include "ui/pages/LegacyRecoveryEmptyState.h"
#include "ui/parts/Palette.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A11"_s);

Shot recoveryCard(Stage& stage, int width) {
    auto* page = stage.own(new QWidget(nullptr, Qt::Window));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Palette::pageBackground());
    page->setPalette(pal);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new LegacyRecoveryEmptyState([] {}, page));
    layout->addStretch(1);
    page->resize(width, 320);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

HistoryItem item(Stage& stage, HistoryItem::ItemType type, const QString& text, double secondsAgo) {
    return HistoryItem::make(type, text, stage.clock().now().addMSecs(qint64(-secondsAgo * 1000)));
}

// A disk with no room left.
struct FullDiskWriter final : StateFileWriter {
    void writeAtomically(const QString& path, const QByteArray&) override { throw FileWriteError::outOfSpace(path); }
};

Shot historyPage(Stage& stage, bool filled, bool diskFull = false) {
    const auto writer = diskFull ? std::make_shared<FullDiskWriter>() : nullptr;
    auto store = std::make_shared<HistoryStore>(Namespace::user(kUser), nullptr, writer.get());
    stage.hold(store);
    if (writer) stage.hold(writer); // after the store, which writes through it
    if (filled) {
        HistoryItem memo =
            item(stage, HistoryItem::ItemType::transcript, u"Remind me to send the quarterly notes to Dana"_s, 7200);
        memo.transcriptStatus = TranscriptHistoryStatus::failed;
        memo.audioFilePath = u"audio.wav"_s;
        store->addItem(memo);
        store->addItem(
            item(stage, HistoryItem::ItemType::prompt, u"Summarise this pull request for the release notes"_s, 3600));
        for (int i = 0; i < 3; ++i) {
            HistoryItem turn =
                item(stage, HistoryItem::ItemType::qa, u"What does this error mean? (%1)"_s.arg(i + 1), 300 - i * 60);
            QuickAnswerContextEnvelope envelope;
            envelope.conversationGroupId = u"conv-gallery"_s;
            envelope.answerModel = u"codex:gpt-5"_s;
            turn.quickAnswerContextEnvelope = envelope;
            turn.answer = u"It means the file was moved."_s;
            store->addItem(turn);
        }
        HistoryItem waiting = item(stage, HistoryItem::ItemType::qa, u"Which branch should I rebase on?"_s, 30);
        QuickAnswerDeliveryRecord record;
        record.stage = QuickAnswerDeliveryRecord::Stage::waitingForApproval;
        record.startedAt = record.updatedAt = stage.clock().now(); // a record the index can write
        record.destination.providerID = QuickAnswerProviderID::claudeCode;
        waiting.quickAnswerDelivery = record;
        store->addItem(waiting);
        store->addItem(item(stage, HistoryItem::ItemType::transcript, u"Lunch at noon with the design team"_s, 5));
    }
    store->flushIndex(); // what the store learnt reaches it on the next turn
    stage.advance(0.1);
    HistoryView::Dependencies deps;
    HistoryStore* raw = store.get();
    deps.store = [raw] { return raw; };
    deps.widgetManager = &stage.widgets();
    auto* page = stage.own(new HistoryView(deps));
    page->setWindowFlag(Qt::Window);
    page->resize(900, 760);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

struct GalleryDictionaryStore final : DictionaryProvider::Store {
    QList<DictionaryEntry> rows;
    QList<DictionaryEntry> fetchAll() override { return rows; }
    void upsert(const DictionaryEntry& e) override { rows.append(e); }
    void deleteEntry(const QString&) override {}
};

Shot dictionaryPage(Stage& stage, bool filled, bool available) {
    const QDateTime now = stage.clock().now();
    auto provider = std::make_shared<DictionaryProvider>(
        false, [filled, now](const Namespace&) -> std::unique_ptr<DictionaryProvider::Store> {
            auto store = std::make_unique<GalleryDictionaryStore>();
            if (filled) {
                int i = 0;
                for (const QString& term : {u"Ostrel"_s, u"Kubernetes"_s, u"PostgreSQL"_s, u"Dana Whitfield"_s,
                                            u"OKR"_s, u"a very long product name that does not fit its column"_s}) {
                    const QDateTime at = now.addSecs(-60 * ++i);
                    store->rows.append({u"ID-%1"_s.arg(i), term, {}, i != 3, at, at});
                }
            }
            return store;
        });
    stage.hold(provider);
    if (available) {
        // The entries load on the provider's queue: let them arrive before the page is made.
        stage.finish(provider->activate(Namespace::user(kUser)));
    }
    auto* page = stage.own(new DictionaryView(provider.get()));
    page->setWindowFlag(Qt::Window);
    page->resize(860, 620);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

const GalleryScenes historyPageScenes{
    {"history.legacy-recovery", "The recovery card on a wide history page",
     [](Stage& stage) { return recoveryCard(stage, 760); }},
    {"history.legacy-recovery-narrow", "The recovery card on a narrow page: the message wraps, centred",
     [](Stage& stage) { return recoveryCard(stage, 380); }},
    {"history.page-empty", "The history page with nothing stored: no records",
     [](Stage& stage) { return historyPage(stage, false); }},
    {"history.page", "The history page with transcripts, a prompt, a conversation and a question awaiting approval",
     [](Stage& stage) { return historyPage(stage, true); }},
    {"history.page-not-kept", "The history page on a full disk: the items listed under why they are not kept",
     [](Stage& stage) { return historyPage(stage, true, true); }},
    {"dictionary.page-empty", "The dictionary page with no words yet",
     [](Stage& stage) { return dictionaryPage(stage, false, true); }},
    {"dictionary.page", "The dictionary page with words, one switched off and one cut off",
     [](Stage& stage) { return dictionaryPage(stage, true, true); }},
    {"dictionary.page-signed-out", "The dictionary page without an account: the notice and a grey Add",
     [](Stage& stage) { return dictionaryPage(stage, false, false); }},
};

} // namespace
} // namespace ostrel::gallery
