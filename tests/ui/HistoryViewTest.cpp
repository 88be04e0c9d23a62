// The history page: its lines, filters and counts, stars, deletion, retention and clearing, the
// rows' derived texts, and how a line reopens or retries.

#include "UiTestSupport.h"

#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/AppPaths.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "support/runtime/FullDisk.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/pages/HistoryListRow.h"
#include "ui/pages/HistoryNotKeptBanner.h"
#include "ui/pages/HistoryView.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace ostrel {
namespace {

using Type = HistoryItem::ItemType;
using Stage = QuickAnswerDeliveryRecord::Stage;
using namespace Qt::StringLiterals;

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEF001"_s);

HistoryItem makeItem(Type type, const QString& text, double secondsAgo) {
    return HistoryItem::make(type, text, Clock::shared().now().addMSecs(qint64(-secondsAgo * 1000)));
}

HistoryItem qaTurn(const QString& question, const QString& conversation, double secondsAgo) {
    HistoryItem item = makeItem(Type::qa, question, secondsAgo);
    QuickAnswerContextEnvelope envelope;
    envelope.conversationGroupId = conversation;
    item.quickAnswerContextEnvelope = envelope;
    item.answer = u"answer to "_s + question;
    return item;
}

class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        Loc::shared().language = Loc::kEnglish;
        UserDefaults::standard().removeObject(historyRetentionKey);
        store = std::make_unique<HistoryStore>(Namespace::user(kUser));
        HistoryReopenActions::installed() = {};
    }
    void TearDown() override { HistoryReopenActions::installed() = {}; }

    std::unique_ptr<HistoryView> makePage() {
        HistoryView::Dependencies deps;
        deps.store = [this] { return store.get(); };
        deps.widgetManager = &manager;
        return std::make_unique<HistoryView>(deps);
    }

    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    WidgetWindowManager manager;
};

TEST_F(HistoryViewTest, FiltersSearchAndTheCountLineCountLinesAgainstStoredItems) {
    store->addItem(makeItem(Type::transcript, u"Dictated memo"_s, 50));
    store->addItem(makeItem(Type::prompt, u"Write a haiku"_s, 40));
    store->addItem(qaTurn(u"First question"_s, u"conv-1"_s, 30));
    store->addItem(qaTurn(u"Second question"_s, u"conv-1"_s, 20));
    store->addItem(qaTurn(u"Third question"_s, u"conv-1"_s, 10));
    auto page = makePage();

    EXPECT_EQ(page->timelineRows().size(), 3);
    EXPECT_EQ(page->countLabel()->text(), u"All: 3 / 5"_s);
    EXPECT_EQ(page->itemCountPill()->text(), u"5"_s);

    page->setFilter(HistoryFilter::qa);
    ASSERT_EQ(page->timelineRows().size(), 1);
    EXPECT_EQ(page->countLabel()->text(), u"All: 1 / 5"_s);
    const auto content =
        page->listView()->model()->index(0, 0).data(HistoryRowRole::content).value<HistoryListRowContent>();
    EXPECT_EQ(content.detail, u"3 turns"_s);
    EXPECT_EQ(content.title, u"First question"_s) << "a conversation is titled by its first question";

    // Found in an answer and in another case; text of a filtered-out type is not found.
    page->setSearchText(u"  ANSWER TO second "_s);
    EXPECT_EQ(page->timelineRows().size(), 1);
    page->setSearchText(u"haiku"_s);
    EXPECT_TRUE(page->timelineRows().isEmpty());
    page->setFilter(HistoryFilter::all);
    EXPECT_EQ(page->timelineRows().size(), 1);

    EXPECT_EQ(fromString<HistoryFilter>(u"qa"), HistoryFilter::qa);
    EXPECT_FALSE(fromString<HistoryFilter>(u"QA").has_value());
}

// On a full disk the page keeps listing and counting the turns and says above them that they are
// not being kept, until a write goes through again.
TEST_F(HistoryViewTest, ATurnOnAFullDiskIsListedUnderWhyItIsNotKept) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
    DiskStateFileWriter writer;
    store = std::make_unique<HistoryStore>(Namespace::user(kUser), std::make_shared<SandboxedFileAccess>(disk.path()),
                                           &writer);
    auto page = makePage();
    EXPECT_TRUE(page->notKeptBanner()->isHidden());
    disk.fill();
    store->addItem(makeItem(Type::transcript, u"Dictated memo"_s, 5));
    EXPECT_FALSE(store->flushIndex());
    disk.release();
    test::drainMain();
    EXPECT_EQ(page->itemCountPill()->text(), u"1"_s);
    ASSERT_FALSE(page->notKeptBanner()->isHidden());
    EXPECT_EQ(page->notKeptBanner()->messageLabel()->text(),
              u"Ostrel can’t write to "_s + disk.path() +
                  u"/history: the disk is full. New items are listed here until Ostrel quits, then they are gone."_s);

    store->addItem(makeItem(Type::transcript, u"Another memo"_s, 1));
    ASSERT_TRUE(store->flushIndex());
    test::drainMain();
    EXPECT_TRUE(page->notKeptBanner()->isHidden());
}

TEST_F(HistoryViewTest, ASingleQuestionIsAGroupLineWithoutDetail) {
    store->addItem(qaTurn(u"Alone"_s, u"conv-9"_s, 5));
    auto page = makePage();
    ASSERT_EQ(page->timelineRows().size(), 1);
    const HistoryTimelineRow& row = page->timelineRows().first();
    ASSERT_NE(row.group(), nullptr);
    EXPECT_TRUE(row.id().startsWith(u"qa-group:"_s));
    const auto content =
        page->listView()->model()->index(0, 0).data(HistoryRowRole::content).value<HistoryListRowContent>();
    EXPECT_FALSE(content.detail.has_value());
    EXPECT_TRUE(content.hasRetry);
}

TEST_F(HistoryViewTest, StarringTogglesAndIsForgottenByANewPage) {
    store->addItem(makeItem(Type::transcript, u"memo"_s, 5));
    {
        auto page = makePage();
        const HistoryTimelineRow row = page->timelineRows().first();
        page->toggleStar(row);
        EXPECT_TRUE(page->starredIds().contains(row.id()));
        page->toggleStar(row);
        EXPECT_FALSE(page->starredIds().contains(row.id()));
        page->toggleStar(row);
    }
    EXPECT_TRUE(makePage()->starredIds().isEmpty());
}

TEST_F(HistoryViewTest, DeletingAConversationLineDeletesEveryTurnAndTheCountsFollow) {
    store->addItem(makeItem(Type::prompt, u"keep"_s, 50));
    store->addItem(qaTurn(u"one"_s, u"conv-2"_s, 30));
    store->addItem(qaTurn(u"two"_s, u"conv-2"_s, 20));
    auto page = makePage();
    ASSERT_EQ(page->timelineRows().size(), 2);
    const HistoryTimelineRow conversation = page->timelineRows().first();
    ASSERT_NE(conversation.group(), nullptr);
    page->deleteRow(conversation);
    EXPECT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(page->countLabel()->text(), u"All: 1 / 1"_s);
    page->deleteRow(page->timelineRows().first());
    EXPECT_TRUE(store->items.get().isEmpty());
    EXPECT_EQ(page->listArea()->findChild<QLabel*>()->text(), u"No records found."_s);
}

TEST_F(HistoryViewTest, RetentionNormalisesNeverAndPurgesOnlyOlderItemsOnAChange) {
    UserDefaults::standard().setString(historyRetentionKey, u"Never"_s);
    store->addItem(makeItem(Type::transcript, u"old"_s, 86400 + 60));
    store->addItem(makeItem(Type::transcript, u"new"_s, 86400 - 60));
    const QString oldFolder = store->itemFolder(store->items.get().last().id);
    QDir().mkpath(oldFolder);
    auto page = makePage();
    EXPECT_EQ(UserDefaults::standard().stringForKey(historyRetentionKey), u"Forever"_s);
    EXPECT_EQ(store->items.get().size(), 2);

    page->setRetention(u"24 hours"_s);
    ASSERT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(store->items.get().first().text, u"new"_s);
    // The folder goes on the history's queue, once the list without it is written.
    EXPECT_TRUE(test::waitUntil([&] { return !QDir(oldFolder).exists(); }));
    page->setRetention(u"Forever"_s);
    EXPECT_EQ(store->items.get().size(), 1);
}

TEST_F(HistoryViewTest, ClearAllAsksFirstAndNamesTheMemories) {
    store->addItem(makeItem(Type::transcript, u"memo"_s, 5));
    const QString folder = store->itemFolder(store->items.get().first().id);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile audio(folder + u"/audio.wav"_s);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write(QByteArray(64 * 1024, 'a'));
    audio.close();
    auto page = makePage();
    page->refreshStorageBytes();
    EXPECT_TRUE(test::waitUntil([&] { return page->storageBytes() >= 64 * 1024; })) << page->storageBytes();
    page->requestClearAll();
    QMessageBox* confirm = page->clearConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text().contains(u"memories"_s));
    QAbstractButton* cancel = confirm->buttons().value(0);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), u"Cancel"_s);
    cancel->click();
    EXPECT_EQ(store->items.get().size(), 1);

    page->requestClearAll();
    QAbstractButton* deleteAll = nullptr;
    for (QAbstractButton* b : page->clearConfirmation()->buttons())
        if (b->text() == u"Delete All"_s) deleteAll = b;
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->click();
    EXPECT_TRUE(store->items.get().isEmpty());
    EXPECT_EQ(page->countLabel()->text(), u"All: 0 / 0"_s);
    EXPECT_FALSE(page->memoryClearError().has_value());
    // The folder goes on the history's queue, and the figure follows once the queue has removed it
    // (a walk the list's change asked for may meet the removal half done: the last one counts).
    ASSERT_TRUE(store->flushIndex());
    EXPECT_FALSE(QDir(folder).exists());
    const qint64 left = HistoryStore::storageSizeBytes(store->historyBaseDir());
    EXPECT_LT(left, 64 * 1024);
    EXPECT_TRUE(test::waitUntil([&] { return page->storageBytes() == left; })) << page->storageBytes();
}

// The walk of the history's folder runs off the GUI thread and its figure shows once ready; a
// walk that ends after a later one does not put its older figure back.
TEST_F(HistoryViewTest, TheStorageFigureIsWalkedOffTheGuiThreadAndOnlyTheLatestShows) {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstReleased = false;
    bool firstReturned = false;
    std::atomic<int> walks{0};
    std::atomic<bool> later{false};
    std::atomic<int> onGuiThread{0};
    HistoryView::Dependencies deps;
    deps.store = [this] { return store.get(); };
    deps.widgetManager = &manager;
    // The walks run on pool threads of their own: which one is held is decided by when it was
    // asked for, not by which thread got there first.
    deps.storageSize = [&](const QString& folder) -> qint64 {
        EXPECT_EQ(folder, store->historyBaseDir());
        if (isMainThread()) ++onGuiThread;
        ++walks;
        if (later) return 2000;
        std::unique_lock lock(mutex);
        // Held for 20 s at most, so a GUI thread that waits gets it back and the test fails.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstReleased; });
        firstReturned = true;
        return 1000;
    };
    HistoryView page(deps);
    page.refreshStorageBytes();
    EXPECT_EQ(page.storageBytes(), 0) << "the GUI thread waited for the walk";
    ASSERT_TRUE(test::waitUntil([&] { return walks > 0; }));
    later = true;
    page.refreshStorageBytes();
    ASSERT_TRUE(test::waitUntil([&] { return page.storageBytes() == 2000; })) << page.storageBytes();
    const QString shown = page.storagePill()->text();

    {
        std::lock_guard lock(mutex);
        firstReleased = true;
    }
    changed.notify_all();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return firstReturned;
    }));
    test::drainMain();
    EXPECT_EQ(page.storageBytes(), 2000) << "the earlier walk's figure came back";
    EXPECT_EQ(page.storagePill()->text(), shown);
    EXPECT_EQ(onGuiThread, 0);
}

TEST_F(HistoryViewTest, StoredNamesReachOnlyFilesInsideTheItemsFolder) {
    const HistoryItem item = makeItem(Type::qa, u"q"_s, 1);
    EXPECT_EQ(historyItemFile(*store, item, u"shot.png"_s), store->itemFolder(item.id) + u"/shot.png"_s);
    for (const QString& bad : {u"../other/shot.png"_s, u"/etc/passwd"_s, u".."_s, u"."_s, u""_s, u"a\\b"_s})
        EXPECT_FALSE(historyItemFile(*store, item, bad).has_value()) << bad.toStdString();
}

TEST_F(HistoryViewTest, ReopeningGoesToTheWindowOfEachKind) {
    HistoryItem failedWithRecording = makeItem(Type::transcript, u"t1"_s, 1);
    failedWithRecording.transcriptStatus = TranscriptHistoryStatus::failed;
    failedWithRecording.audioFilePath = u"audio.wav"_s;
    HistoryItem failedWithout = failedWithRecording;
    failedWithout.audioFilePath.reset();
    HistoryItem bareQa = makeItem(Type::qa, u"q"_s, 1);
    const HistoryItem conversationQa = qaTurn(u"q2"_s, u"conv-3"_s, 1);
    const HistoryItem prompt = makeItem(Type::prompt, u"p"_s, 1);
    struct Case {
        const HistoryItem* item;
        HistoryReopenCase expected;
    };
    for (const Case& c :
         {Case{&failedWithRecording, HistoryReopenCase::retryTranscript},
          Case{&failedWithout, HistoryReopenCase::transcriptWindow},
          Case{&conversationQa, HistoryReopenCase::conversationWindow},
          Case{&bareQa, HistoryReopenCase::singleAnswerWindow}, Case{&prompt, HistoryReopenCase::promptBuilder}})
        EXPECT_EQ(historyReopenCase(*c.item), c.expected) << c.item->text.toStdString();

    // The answer a single-answer window shows.
    EXPECT_EQ(historySingleAnswerText(bareQa, Loc::shared()), u"Interrupted"_s);
    bareQa.quickAnswerStatus = QuickAnswerHistoryStatus::completed;
    EXPECT_EQ(historySingleAnswerText(bareQa, Loc::shared()), u"(Replaying from history)"_s);
    QuickAnswerFailureRecord failure;
    failure.message = u"The answer could not be fetched"_s;
    bareQa.quickAnswerFailure = failure;
    EXPECT_EQ(historySingleAnswerText(bareQa, Loc::shared()), u"The answer could not be fetched"_s);
}

TEST_F(HistoryViewTest, TheWindowsOpenOnceAndConversationsGoThroughTheInstalledAction) {
    const HistoryItem memo = makeItem(Type::transcript, u"memo"_s, 1);
    const HistoryItem conversation = qaTurn(u"ask"_s, u"conv-4"_s, 1);
    const HistoryItem bare = makeItem(Type::qa, u"bare question"_s, 1);
    store->addItem(memo);
    auto page = makePage();
    page->reopenItem(memo);
    page->reopenItem(memo);
    EXPECT_EQ(manager.resultWindows().size(), 1);
    EXPECT_NE(manager.resultWindow(u"transcript-history:"_s + uuidUpper(memo.id)), nullptr);

    QList<QUuid> opened;
    HistoryReopenActions::installed().openConversation = [&](const QList<HistoryItem>& turns, const HistoryItem& item,
                                                             const QString&, HistoryStore* s,
                                                             const std::function<bool()>&) {
        EXPECT_EQ(s, store.get());
        EXPECT_EQ(turns.size(), 1);
        opened << item.id;
        return true;
    };
    page->reopenItem(conversation);
    page->reopenItem(bare);
    EXPECT_EQ(opened, QList<QUuid>{conversation.id});
    EXPECT_NE(manager.resultWindow(u"qa:bare question"_s), nullptr);
    manager.closeAllResultWindows();
}

TEST_F(HistoryViewTest, AReopenedDictationsScreenshotsArriveInItsWindowOnceReadOffTheMainThread) {
    HistoryItem memo = makeItem(Type::transcript, u"look at this"_s, 1);
    SerializedDLMaterial shot;
    shot.kind = SerializedDLMaterial::Kind::screenshot;
    shot.filePath = u"shot.png"_s;
    SerializedDLMaterial outside = shot;
    outside.filePath = u"../elsewhere.png"_s; // never read: not a bare name
    memo.serializedMaterials = QList<SerializedDLMaterial>{shot, outside};
    QDir().mkpath(store->itemFolder(memo.id));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(store->itemFolder(memo.id) + u"/shot.png"_s));
    ASSERT_TRUE(image.save(store->itemFolder(memo.id) + u"/../elsewhere.png"_s));
    store->addItem(memo);

    WidgetPanel* panel = showHistoryTranscriptWindow(manager, memo, store.get(), nullptr);
    ASSERT_TRUE(panel);
    auto* view = panel->findChild<TranscriptWidgetView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return view->content().materialImageAttachments.size() == 1;
    }));
    test::drainMain();
    EXPECT_EQ(view->content().materialImages.size(), 1);
    EXPECT_EQ(view->content().materialImageAttachments.front().fileName, u"shot.png"_s);
    EXPECT_EQ(panel->findChildren<QWidget*>(u"thumbnail"_s).size(), 1);
    manager.closeAllResultWindows();
}

// A Quick Answer's picture is read off the GUI thread for a retry and for its reopened window,
// after its file still being written: with the disk held neither goes on without it.
TEST_F(HistoryViewTest, ARetryAndAReopenedAnswerTakeTheirPictureOnceReadOffTheGuiThread) {
    HistoryItem item = makeItem(Type::qa, u"what is this"_s, 1);
    item.roiImagePath = u"roi.jpg"_s;
    store->addItem(item);
    QList<std::optional<QString>> retried;
    HistoryReopenActions::installed().reanswerQuickAnswer = [&](const HistoryItem& turn, const QString& question,
                                                                const std::optional<QString>& screenshot) {
        EXPECT_EQ(turn.id, item.id);
        EXPECT_EQ(question, item.text);
        retried << screenshot;
    };
    auto page = makePage();
    {
        test::HeldDisk disk(store->historyBaseDir());
        store->writeItemFiles(item.id, {{u"roi.jpg"_s, QByteArray("picture"), std::nullopt}});
        page->retryItem(item);
        page->reopenItem(item);
        test::drainMain();
        EXPECT_TRUE(retried.isEmpty()) << "retried without its picture";
        EXPECT_EQ(manager.resultWindow(u"qa:what is this"_s), nullptr);
        disk.release();
        ASSERT_TRUE(test::waitUntil([&] { return !retried.isEmpty(); }));
        EXPECT_TRUE(disk.syncedOnGuiThread().isEmpty());
    }
    EXPECT_EQ(retried, (QList<std::optional<QString>>{QString::fromLatin1(QByteArray("picture").toBase64())}));
    EXPECT_TRUE(test::waitUntil([&] { return manager.resultWindow(u"qa:what is this"_s) != nullptr; }));
    manager.closeAllResultWindows();
}

TEST_F(HistoryViewTest, RetryingATranscriptWhoseRecordingIsGoneSaysSo) {
    HistoryItem item = makeItem(Type::transcript, u"lost"_s, 1);
    item.transcriptStatus = TranscriptHistoryStatus::failed;
    item.audioFilePath = u"audio.wav"_s;
    store->addItem(item);
    int retries = 0;
    HistoryReopenActions::installed().retryTranscript = [&](const HistoryItem&) { ++retries; };
    auto page = makePage();
    page->retryItem(item);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(manager.hintText(), Loc::shared().t(u"history.recordingGone"_s));

    QDir().mkpath(store->itemFolder(item.id));
    QFile audio(store->itemFolder(item.id) + u"/audio.wav"_s);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("RIFF");
    audio.close();
    page->retryItem(item);
    page->openTimelineRow(page->timelineRows().first());
    EXPECT_EQ(retries, 2);

    item.audioFilePath = u"../../elsewhere.wav"_s;
    page->retryItem(item);
    EXPECT_EQ(retries, 2);
}

// ---- rows ----

HistoryListRowContent contentOf(const HistoryItem& item, bool hasRetry = true) {
    return historyListRowContent(item, std::nullopt, std::nullopt, false, hasRetry, Clock::shared().now(),
                                 Calendar(QTimeZone::utc(), QLocale::c()), Loc::shared());
}

TEST_F(HistoryViewTest, AQuickAnswerRowShowsTheStageOfItsDeliveryRecord) {
    struct Case {
        Stage stage;
        std::optional<QString> text;
    };
    const Case cases[] = {{Stage::transcribing, u"Transcribing"_s},
                          {Stage::preparing, u"Preparing"_s},
                          {Stage::connecting, u"Connecting"_s},
                          {Stage::submitting, u"Sending"_s},
                          {Stage::accepted, u"Received"_s},
                          {Stage::answering, u"Answering"_s},
                          {Stage::waitingForApproval, u"Awaiting approval"_s},
                          {Stage::completed, std::nullopt},
                          {Stage::failed, u"Failed"_s},
                          {Stage::cancelled, u"Cancelled"_s},
                          {Stage::unconfirmed, u"Delivery unconfirmed"_s},
                          {Stage::interrupted, u"Interrupted"_s}};
    for (const Case& c : cases) {
        HistoryItem item = makeItem(Type::qa, u"q"_s, 1);
        QuickAnswerDeliveryRecord record;
        record.stage = c.stage;
        item.quickAnswerDelivery = record;
        const HistoryListRowContent content = contentOf(item);
        EXPECT_EQ(content.statusText, c.text) << toString(c.stage).toStdString();
        EXPECT_EQ(content.provider, QuickAnswerProviderID::ostrelBackend) << "a record names the built-in service too";
        EXPECT_FALSE(content.providerUnknown);
    }
}

// The row as the list draws it, `hovered` or not.
QImage paintedRow(const HistoryListRowContent& content, bool hovered) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QVariant::fromValue(content), HistoryRowRole::content);
    HistoryListRowDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 600, HistoryListRowDelegate::rowHeight);
    if (hovered) option.state |= QStyle::State_MouseOver;
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

TEST_F(HistoryViewTest, ARowLeadsWithTheMarkOfWhoAnsweredAndDrawsItsHoverButtons) {
    HistoryItem item = makeItem(Type::qa, u"q"_s, 1);
    QuickAnswerDeliveryRecord record;
    record.stage = Stage::completed;
    record.destination.providerID = QuickAnswerProviderID::codex;
    item.quickAnswerDelivery = record;
    const HistoryListRowContent content = contentOf(item);
    ASSERT_EQ(content.provider, QuickAnswerProviderID::codex);
    EXPECT_FALSE(content.statusText);

    const QRect mark(20, 16, 32, 32);
    QImage expected(mark.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        ProviderBrandMark::paint(painter, QRectF(0, 0, 32, 32), QuickAnswerProviderID::codex, 8);
    }
    EXPECT_EQ(paintedRow(content, false).copy(mark), expected) << "the provider's own mark, not a letter";

    // Star and delete on hover draw their symbols, in place of the chevron.
    const QImage hovered = paintedRow(content, true);
    const QRectF row(0, 0, 600, HistoryListRowDelegate::rowHeight);
    for (auto control : {HistoryListRowDelegate::Control::retry, HistoryListRowDelegate::Control::star,
                         HistoryListRowDelegate::Control::remove}) {
        const QRect box = HistoryListRowDelegate::controlRect(row, true, control).toAlignedRect();
        int inked = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) inked += hovered.pixelColor(x, y) != QColor(0xF8FAFC);
        EXPECT_GT(inked, 10) << int(control);
    }
}

TEST_F(HistoryViewTest, RowsWithoutARecordFollowTheStoredStatusAndTheAnswerModel) {
    HistoryItem item = makeItem(Type::qa, u"q"_s, 1);
    item.quickAnswerContextEnvelope = QuickAnswerContextEnvelope{};
    HistoryListRowContent content = contentOf(item);
    EXPECT_EQ(content.statusText, u"Interrupted"_s);
    EXPECT_TRUE(content.providerUnknown);
    EXPECT_EQ(content.leadingSymbol, u"questionmark.bubble.fill"_s);

    item.quickAnswerStatus = QuickAnswerHistoryStatus::inProgress;
    EXPECT_EQ(contentOf(item).statusText, u"Preparing"_s);

    struct Model {
        QString reference;
        std::optional<QuickAnswerProviderID> provider;
    };
    for (const Model& m : {Model{u"codex:gpt-5"_s, QuickAnswerProviderID::codex},
                           Model{u"claude_code:opus:high"_s, QuickAnswerProviderID::claudeCode},
                           Model{u"ostrel_backend:fast"_s, std::nullopt}, Model{u"codex:"_s, std::nullopt},
                           Model{u"nobody:model"_s, std::nullopt},
                           // The effort keeps what follows its colon: the row names the answerer the
                           // item itself names.
                           Model{u"cursor:m:x:y"_s, QuickAnswerProviderID::cursor},
                           Model{u" codex:gpt-5\n"_s, QuickAnswerProviderID::codex}}) {
        item.quickAnswerContextEnvelope->answerModel = m.reference;
        content = contentOf(item);
        EXPECT_EQ(content.provider, m.provider) << m.reference.toStdString();
        EXPECT_EQ(content.provider, item.quickAnswerProviderID()) << m.reference.toStdString();
        EXPECT_EQ(content.providerUnknown, !m.provider.has_value());
    }
}

TEST_F(HistoryViewTest, RowsOfEachKindCarryTheirBadgesAndRetryTooltip) {
    HistoryItem transcript = makeItem(Type::transcript, u"t"_s, 1);
    transcript.transcriptStatus = TranscriptHistoryStatus::failed;
    transcript.audioFilePath = u"a.wav"_s;
    HistoryListRowContent c = contentOf(transcript);
    EXPECT_EQ(c.kindBadge, u"TRANSCRIPT"_s);
    EXPECT_TRUE(c.retryAvailableBadge);
    EXPECT_FALSE(c.hasStatusLine);
    EXPECT_EQ(c.retryTooltip, u"Re-transcribe"_s);
    transcript.audioFilePath.reset();
    EXPECT_FALSE(contentOf(transcript).retryAvailableBadge);

    const HistoryItem prompt = makeItem(Type::prompt, u"p"_s, 1);
    c = contentOf(prompt, false);
    EXPECT_EQ(c.kindBadge, u"PROMPT"_s);
    EXPECT_FALSE(c.hasStatusLine);
    EXPECT_FALSE(c.hasRetry);
    EXPECT_EQ(contentOf(makeItem(Type::qa, u"q"_s, 1)).retryTooltip, u"Re-ask this question"_s);

    // The hover buttons: a prompt row has only star and delete.
    const QRectF rect(0, 0, 600, HistoryListRowDelegate::rowHeight);
    EXPECT_TRUE(HistoryListRowDelegate::controlRect(rect, false, HistoryListRowDelegate::Control::retry).isEmpty());
    const QPointF star =
        HistoryListRowDelegate::controlRect(rect, true, HistoryListRowDelegate::Control::star).center();
    EXPECT_EQ(HistoryListRowDelegate::controlAt(rect, true, star), HistoryListRowDelegate::Control::star);
    EXPECT_EQ(HistoryListRowDelegate::controlAt(rect, true, {100, 40}), HistoryListRowDelegate::Control::row);
}

TEST_F(HistoryViewTest, ThePageRendersOffscreenWithRows) {
    for (int i = 0; i < 20; ++i) store->addItem(makeItem(i % 2 ? Type::transcript : Type::prompt, u"line"_s, i * 60));
    auto page = makePage();
    page->resize(900, 800);
    page->show();
    const QImage image = page->grab().toImage();
    EXPECT_EQ(image.size(), QSize(900, 800) * image.devicePixelRatio());
    EXPECT_GT(page->listView()->model()->rowCount(), 0);
}

} // namespace
} // namespace ostrel
