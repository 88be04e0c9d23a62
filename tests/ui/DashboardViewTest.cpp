// The dashboard: its figures and their texts, the recent rows, what the page shows from the
// hotkeys, the recovery count and the update state, and how a recent row reopens its item.

#include "UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include "account/RecoveryAvailabilityObserver.h"
#include "foundation/UpdateManager.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"
#include "ui/mainwindow/PageSelection.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/pages/DashboardCards.h"
#include "ui/pages/DashboardView.h"
#include "ui/pages/HistoryNotKeptBanner.h"
#include "ui/pages/HistoryView.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Type = HistoryItem::ItemType;
using namespace Qt::StringLiterals;

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0D05"_s);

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

class SilentUpdater : public UpdaterDriver {
public:
    int checks = 0;
    void startUpdater(UpdaterDelegate*) override {}
    bool checkForUpdates() override {
        ++checks;
        return true;
    }
};

TEST(DashboardFiguresTest, CountsTrendsAndDurationsReadAsTheCardsShowThem) {
    const std::pair<qint64, const char*> counts[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.0K"},
        {1049, "1.0K"},
        {1050, "1.1K"},
        {999'949, "999.9K"},
        {999'950, "1000.0K"},
        {999'999, "1000.0K"},
        {1'000'000, "1.0M"},
        {12'345'678, "12.3M"},
        {2'500'000, "2.5M"},
    };
    for (const auto& [count, text] : counts) EXPECT_EQ(formatCount(count), QString::fromUtf8(text)) << count;

    Loc::shared().language = Loc::kEnglish;
    EXPECT_EQ(weeklyTrendText(0, Loc::shared()), u"No activity this week"_s);
    EXPECT_EQ(weeklyTrendText(-2, Loc::shared()), u"No activity this week"_s);
    EXPECT_EQ(weeklyTrendText(3, Loc::shared()), u"+3 this week"_s);

    const std::pair<double, const char*> durations[] = {
        {0, "0m"}, {30, "0m"}, {31, "1m"}, {90, "2m"}, {3599, "60m"}, {3600, "1.0h"}, {5400, "1.5h"}, {45'000, "12.5h"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(dashboardDurationText(true, true, seconds), QString::fromUtf8(text)) << seconds;
    EXPECT_EQ(dashboardDurationText(false, true, 5400), u"\u2014"_s) << "quota not loaded";
    EXPECT_EQ(dashboardDurationText(true, false, 5400), u"0m"_s) << "no history";
}

TEST(DashboardFiguresTest, TheWeeklyTrendsCountEachKindFromTheCutOffOn) {
    const QDateTime cutoff = QDateTime::fromString(u"2026-03-10T12:00:00Z"_s, Qt::ISODate);
    const auto at = [&](Type type, qint64 secondsAfterCutoff) {
        return HistoryItem::make(type, u"x"_s, cutoff.addSecs(secondsAfterCutoff));
    };
    struct Case {
        QList<HistoryItem> items;
        int transcripts, recentTranscripts, recentQuestions, recentPrompts;
    };
    const Case cases[] = {
        {{at(Type::transcript, 0)}, 1, 1, 0, 0},
        {{at(Type::transcript, -1)}, 1, 0, 0, 0},
        {{at(Type::qa, 5), at(Type::prompt, -30 * 86400), at(Type::prompt, 1)}, 0, 0, 1, 1},
        {{}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const DashboardStats stats = DashboardStats::compute(c.items, cutoff);
        EXPECT_EQ(stats.transcripts, c.transcripts);
        EXPECT_EQ(stats.recentTranscripts, c.recentTranscripts);
        EXPECT_EQ(stats.recentQuestions, c.recentQuestions);
        EXPECT_EQ(stats.recentPrompts, c.recentPrompts);
    }

    // Seven calendar days back in local time, across a change to summer time.
    const Calendar berlin(QTimeZone("Europe/Berlin"), QLocale::c());
    const QDateTime now = QDateTime::fromString(u"2026-04-01T10:00:00Z"_s, Qt::ISODate); // 12:00 summer time
    EXPECT_EQ(DashboardStats::trendCutoff(now, berlin), QDateTime::fromString(u"2026-03-25T11:00:00Z"_s, Qt::ISODate));

    // One item of each kind without a duration: 30 + 60 + 45 s used, saved 4 x 30 + 5 x 60 + 4 x 45.
    const DashboardStats mixed =
        DashboardStats::compute({at(Type::transcript, 0), at(Type::qa, 0), at(Type::prompt, 0)}, cutoff);
    EXPECT_EQ(mixed.totalSeconds, 135);
    EXPECT_EQ(mixed.savedSeconds, 600);
    Loc::shared().language = Loc::kEnglish;
    const DashboardFigures figures = DashboardFigures::make(mixed, true, Loc::shared());
    EXPECT_EQ(figures.totalUsage, u"2m"_s);
    EXPECT_EQ(figures.timeSaved, u"10m"_s);
    EXPECT_EQ(DashboardFigures::make(DashboardStats{}, true, Loc::shared()).totalUsage, u"0m"_s) << "no history";
}

class DashboardViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        Loc::shared().language = Loc::kEnglish;
        store = std::make_unique<HistoryStore>(Namespace::user(kUser));
        HistoryReopenActions::installed() = {};
        auto driver = std::make_unique<SilentUpdater>();
        updater = driver.get();
        updates = std::make_unique<UpdateManager>(std::move(driver), UserDefaults::standard(), Bundle::main());
    }
    void TearDown() override {
        manager.closeAllResultWindows();
        HistoryReopenActions::installed() = {};
    }

    std::unique_ptr<DashboardView> makePage() {
        DashboardView::Dependencies deps;
        deps.store = [this] { return current; };
        deps.widgetManager = &manager;
        deps.recoveryObserver = &recovery;
        deps.updateManager = updates.get();
        deps.hasQuota = [this] { return hasQuota; };
        auto page = std::make_unique<DashboardView>(selection, deps);
        settle(*page);
        return page;
    }
    // The figures and rows arrive from the pool.
    static void settle(DashboardView& page) {
        EXPECT_TRUE(test::waitUntil([&] { return !page.isLoadingHistory(); }));
    }

    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    HistoryStore* current = nullptr;
    bool hasQuota = true;
    WidgetWindowManager manager;
    RecoveryAvailabilityObserver recovery;
    PageSelection selection;
    SilentUpdater* updater = nullptr;
    std::unique_ptr<UpdateManager> updates;

    void SetUpStore() { current = store.get(); }
};

TEST_F(DashboardViewTest, FiguresComeFromTheHistoryAndHaveAFormWithoutOne) {
    auto empty = makePage();
    EXPECT_EQ(empty->statCards()[0]->value(), u"0"_s);
    EXPECT_EQ(empty->statCards()[0]->trend(), u"No activity this week"_s);
    EXPECT_FALSE(empty->statCards()[0]->showsTrendArrow());
    EXPECT_EQ(empty->wideCards()[0]->value(), u"0m"_s);
    EXPECT_TRUE(empty->recentRows().isEmpty());
    // The empty list says so, as the other pages do, instead of drawing an empty card.
    const auto* emptyText = empty->findChild<QLabel*>(u"dashboard.recentEmptyText"_s);
    ASSERT_TRUE(emptyText);
    EXPECT_EQ(emptyText->text(), Loc::shared().t(u"dashboard.recentEmpty"_s));

    SetUpStore();
    HistoryItem old = makeItem(Type::transcript, u"long ago"_s, 8 * 86400.0);
    store->addItem(old);
    store->addItem(makeItem(Type::transcript, u"memo"_s, 60));
    store->addItem(makeItem(Type::qa, u"question"_s, 30));
    auto page = makePage();
    EXPECT_EQ(page->statCards()[0]->value(), u"2"_s);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(page->findChild<QLabel*>(u"dashboard.recentEmptyText"_s)) << "rows in its place";
    EXPECT_EQ(page->statCards()[0]->trend(), u"+1 this week"_s) << "the old one is outside the seven days";
    EXPECT_TRUE(page->statCards()[0]->showsTrendArrow());
    EXPECT_EQ(page->statCards()[0]->shownTrendColor(), QColor(0x10B981));
    EXPECT_EQ(page->statCards()[1]->value(), u"1"_s);
    EXPECT_EQ(page->statCards()[2]->shownTrendColor(), QColor(0x94A3B8));
    // Two transcripts without durations (30 s each) and one question (60 s): 2 min used;
    // saved 4 x 60 s + 5 x 60 s = 9 min.
    EXPECT_EQ(page->wideCards()[0]->value(), u"2m"_s);
    EXPECT_EQ(page->wideCards()[1]->value(), u"9m"_s);

    hasQuota = false;
    page->refresh();
    settle(*page);
    EXPECT_EQ(page->wideCards()[0]->value(), u"\u2014"_s);
}

// Signed in, with a link in place of the account's history folder: the three turns are listed
// and counted, and the page says they are not being kept, with the folder and why, until the
// history is written again.
TEST_F(DashboardViewTest, AHistoryThatIsNotKeptSaysSoAboveWhatItLists) {
    const QString folder = store->historyBaseDir();
    store.reset();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    store = std::make_unique<HistoryStore>(Namespace::user(kUser));
    SetUpStore();
    for (const QString& text : {u"one"_s, u"two"_s, u"three"_s}) {
        store->addItem(makeItem(Type::transcript, text, 5));
        EXPECT_FALSE(store->flushIndex());
    }
    test::drainMain();
    auto page = makePage();
    EXPECT_EQ(page->statCards()[0]->value(), u"3"_s);
    EXPECT_EQ(page->recentRows().size(), 3);
    const HistoryNotKeptBanner* banner = page->notKeptBanner();
    ASSERT_FALSE(banner->isHidden());
    EXPECT_FALSE(banner->parentWidget()->isHidden());
    EXPECT_EQ(banner->titleLabel()->text(), u"History isn’t being saved"_s);
    EXPECT_EQ(banner->messageLabel()->text(), u"Ostrel can’t write to "_s + folder +
                                                  u": a link stands in the folder’s place. New items are listed "
                                                  u"here until Ostrel quits, then they are gone."_s);

    ASSERT_TRUE(QFile::remove(folder));
    store->addItem(makeItem(Type::transcript, u"four"_s, 1));
    ASSERT_TRUE(store->flushIndex());
    test::drainMain();
    EXPECT_TRUE(banner->isHidden()) << "gone once the history is written, without a refresh";
    EXPECT_TRUE(banner->parentWidget()->isHidden());
}

TEST_F(DashboardViewTest, TheRecentListShowsFiveRowsAConversationAsOne) {
    SetUpStore();
    for (int i = 0; i < 7; ++i) store->addItem(makeItem(i % 2 ? Type::prompt : Type::transcript, u"line"_s, i * 60));
    auto page = makePage();
    EXPECT_EQ(page->recentRows().size(), 5);

    store = std::make_unique<HistoryStore>(Namespace::user(QUuid::createUuid()));
    current = store.get();
    store->addItem(makeItem(Type::transcript, u"first memo"_s, 100));
    store->addItem(qaTurn(u"one"_s, u"conv-1"_s, 50));
    store->addItem(qaTurn(u"two"_s, u"conv-1"_s, 40));
    store->addItem(qaTurn(u"three"_s, u"conv-1"_s, 30));
    store->addItem(makeItem(Type::transcript, u"second memo"_s, 10));
    const QList<DashboardRecentRow> rows = dashboardRecentRows(store.get(), Loc::shared());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows[0].detail);
    EXPECT_EQ(rows[1].detail, u"3 turns"_s);
    EXPECT_TRUE(rows[1].opensConversation);
    EXPECT_EQ(rows[1].item.text, u"three"_s) << "a conversation stands for its newest turn";

    store->addItem(qaTurn(u"alone"_s, u"conv-2"_s, 1));
    const QList<DashboardRecentRow> again = dashboardRecentRows(store.get(), Loc::shared());
    EXPECT_FALSE(again[0].detail) << "one turn has no count";
    EXPECT_FALSE(again[0].opensConversation);
}

TEST_F(DashboardViewTest, HotkeysRecoveryAndTheUpdateButtonFollowTheirSources) {
    struct Case {
        std::optional<QString> stored;
        QString shown;
    };
    const Case cases[] = {{std::nullopt, u"Right Ctrl"_s}, {u""_s, u"Not set"_s}, {u"\u2303 D"_s, u"Ctrl+D"_s}};
    for (const Case& c : cases) {
        if (c.stored)
            UserDefaults::standard().setString(DashboardView::hotkeyTranscriptKey, *c.stored);
        else
            UserDefaults::standard().removeObject(DashboardView::hotkeyTranscriptKey);
        auto page = makePage();
        EXPECT_EQ(page->hotkeyTexts(), (QStringList{c.shown, u"Alt+1"_s, u"Alt+2"_s}));
    }
    UserDefaults::standard().setString(DashboardView::hotkeyQAKey, u""_s);
    auto page = makePage();
    EXPECT_EQ(page->hotkeyTexts()[1], u"Not set"_s) << "a cleared hotkey starts nothing";
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(makePage()->hotkeyTexts()[1], u"未设置"_s);
    Loc::shared().language = Loc::kEnglish;

    // Nothing to restore and no history: the list's empty state, no banner.
    EXPECT_FALSE(page->showsBanner());
    EXPECT_FALSE(page->showsRecoveryEmptyState());
    recovery.pendingRecoveryCount.set(1);
    EXPECT_TRUE(page->showsBanner());
    EXPECT_TRUE(page->showsRecoveryEmptyState());
    SetUpStore();
    store->addItem(makeItem(Type::transcript, u"memo"_s, 5));
    page->refresh();
    settle(*page);
    EXPECT_TRUE(page->showsBanner());
    EXPECT_FALSE(page->showsRecoveryEmptyState()) << "the list is back once there is history";

    // Each restore press is a new focus request for the account page.
    std::optional<QUuid> first;
    page->banner()->restoreButton()->click();
    first = AccountRecoveryFocusCoordinator::shared().pendingRequestID.get();
    page->banner()->restoreButton()->click();
    ASSERT_TRUE(first);
    EXPECT_NE(AccountRecoveryFocusCoordinator::shared().pendingRequestID.get(), first);

    EXPECT_EQ(page->updateButton()->text(), u"Check for updates"_s);
    page->updateButton()->click();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_EQ(page->updateButton()->text(), Loc::shared().t(u"about.checking"_s));
    EXPECT_FALSE(page->updateButton()->isEnabled());
    page->checkForUpdates();
    EXPECT_EQ(updater->checks, 1) << "no second check while one runs";
    updates->didNotFindUpdate({});
    EXPECT_TRUE(page->updateButton()->isEnabled());
    EXPECT_TRUE(page->buildLine().startsWith(u"v"_s + UpdateManager::currentVersionString() + u" \u00B7 Build "_s));

    selection.page.set(SidebarPage::about);
    page->viewAllButton()->click();
    EXPECT_EQ(selection.page.get(), SidebarPage::history);
}

TEST_F(DashboardViewTest, ARecentRowReopensItsItemInTheWindowThatSuitsIt) {
    SetUpStore();
    const HistoryItem memo = makeItem(Type::transcript, u"memo"_s, 3);
    const HistoryItem prompt = makeItem(Type::prompt, u"Summarise the notes"_s, 2);
    store->addItem(memo);
    store->addItem(prompt);
    auto page = makePage();
    page->replayHistoryItem(memo);
    page->replayHistoryItem(memo);
    EXPECT_EQ(manager.resultWindows().size(), 1) << "the second click fronts the same window";
    WidgetPanel* memoWindow = manager.resultWindow(u"transcript-history:"_s + uuidUpper(memo.id));
    ASSERT_TRUE(memoWindow);
    EXPECT_EQ(memoWindow->size(), QSize(480, 320));

    // Its materials are read off the GUI thread first.
    page->replayHistoryItem(prompt);
    EXPECT_TRUE(test::waitUntil([&] { return manager.resultWindow(u"prompt:"_s + uuidUpper(prompt.id)) != nullptr; }));

    // A conversation goes through the installed restore with all its turns; an empty one opens nothing.
    QList<int> opened;
    HistoryReopenActions::installed().openConversation = [&](const QList<HistoryItem>& turns, const HistoryItem& item,
                                                             const QString& key, HistoryStore* s,
                                                             const std::function<bool()>& mayAct) {
        EXPECT_EQ(s, store.get());
        EXPECT_EQ(item.text, u"three"_s);
        EXPECT_EQ(key, u"conv-1"_s);
        EXPECT_TRUE(mayAct && mayAct());
        opened << int(turns.size());
        return true;
    };
    QAConversationGroup group{
        u"conv-1"_s,
        {qaTurn(u"one"_s, u"conv-1"_s, 30), qaTurn(u"three"_s, u"conv-1"_s, 10), qaTurn(u"two"_s, u"conv-1"_s, 20)}};
    page->replayConversationGroup(group);
    EXPECT_EQ(opened, QList<int>{3});
    const qsizetype windows = manager.resultWindows().size();
    page->replayConversationGroup(QAConversationGroup{u"empty"_s, {}});
    EXPECT_EQ(manager.resultWindows().size(), windows);
    EXPECT_EQ(opened.size(), 1);

    // Turns the history makes no conversation of open nothing, alone or as a group.
    int refused = 0;
    HistoryReopenActions::installed().openConversation = [&](const QList<HistoryItem>&, const HistoryItem&,
                                                             const QString&, HistoryStore*,
                                                             const std::function<bool()>&) {
        ++refused;
        return false;
    };
    page->replayHistoryItem(makeItem(Type::qa, u"bare question"_s, 1));
    page->replayConversationGroup(group);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(manager.resultWindows().size(), windows);
}

TEST_F(DashboardViewTest, AReplayedWindowRefusesToRetryForAnotherAccount) {
    SetUpStore();
    HistoryItem memo = makeItem(Type::transcript, u"memo"_s, 3);
    memo.audioFilePath = u"audio.wav"_s;
    store->addItem(memo);
    QDir().mkpath(store->itemFolder(memo.id));
    QFile audio(store->itemFolder(memo.id) + u"/audio.wav"_s);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("RIFF");
    audio.close();
    int retries = 0;
    HistoryReopenActions::installed().retryTranscript = [&](const HistoryItem&) { ++retries; };
    auto page = makePage();
    page->replayHistoryItem(memo);
    WidgetPanel* window = manager.resultWindow(u"transcript-history:"_s + uuidUpper(memo.id));
    ASSERT_TRUE(window);
    auto* widget = window->findChild<TranscriptWidgetView*>();
    ASSERT_TRUE(widget);
    const std::function<void()> retry = widget->content().onRetry;
    page.reset(); // the callback does not need the page
    retry();
    EXPECT_EQ(retries, 1);

    auto other = std::make_unique<HistoryStore>(Namespace::user(QUuid::createUuid()));
    current = other.get();
    retry();
    EXPECT_EQ(retries, 1) << "the window was opened for the account before";
    current = store.get();
    store.reset();
    retry();
    EXPECT_EQ(retries, 1) << "its store is gone";
    current = nullptr;
}

TEST_F(DashboardViewTest, AReplayedConversationMayActOnlyForTheAccountItWasOpenedFor) {
    SetUpStore();
    std::function<bool()> mayAct;
    HistoryReopenActions::installed().openConversation = [&](const QList<HistoryItem>&, const HistoryItem&,
                                                             const QString&, HistoryStore*,
                                                             const std::function<bool()>& given) {
        mayAct = given;
        return true;
    };
    auto page = makePage();
    page->replayHistoryItem(qaTurn(u"question"_s, u"conv-1"_s, 1));
    ASSERT_TRUE(mayAct);
    page.reset();
    EXPECT_TRUE(mayAct());
    auto other = std::make_unique<HistoryStore>(Namespace::user(QUuid::createUuid()));
    current = other.get();
    EXPECT_FALSE(mayAct()) << "another account's store is current";
    current = store.get();
    EXPECT_TRUE(mayAct());
    store.reset();
    EXPECT_FALSE(mayAct()) << "its store is gone";
    current = nullptr;
}

TEST_F(DashboardViewTest, ThePageDrawsItsSectionsInOrderOverAFixtureHistory) {
    SetUpStore();
    for (int i = 0; i < 4; ++i) store->addItem(makeItem(i % 2 ? Type::prompt : Type::transcript, u"line"_s, 100 + i));
    store->addItem(qaTurn(u"one"_s, u"conv-1"_s, 50));
    store->addItem(qaTurn(u"two"_s, u"conv-1"_s, 40));
    store->addItem(makeItem(Type::transcript, u"newest memo"_s, 1));
    DashboardView* page = makePage().release();
    const test::HostedView host(page, QSize(900, 1100));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingHistory() && page->isVisible(); }));
    // After the page's own recount on showing.
    test::advanceSeconds(0.1);
    recovery.pendingRecoveryCount.set(1);
    settle(*page);
    QApplication::processEvents();
    ASSERT_TRUE(page->showsBanner());

    const QList<RecentRow*>& rows = page->recentRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0]->titleText(), u"newest memo"_s);
    EXPECT_EQ(rows[1]->detail(), u"2 turns"_s);
    const auto top = [page](const QWidget* w) { return w->mapTo(page, QPoint(0, 0)).y(); };
    const auto bottom = [&](const QWidget* w) { return top(w) + w->height(); };
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_EQ(top(rows[i]) - bottom(rows[i - 1]), 1) << "one divider before row " << i;
    EXPECT_LT(bottom(page->banner()), top(page->statCards()[0]));
    EXPECT_LT(bottom(page->statCards()[0]), top(page->wideCards()[0]));
    EXPECT_LT(bottom(page->wideCards()[0]), top(page->viewAllButton()));
    EXPECT_LT(bottom(page->viewAllButton()), top(rows[0]));
    EXPECT_LT(bottom(rows[4]), top(page->updateButton()));
    EXPECT_FALSE(page->showsRecoveryEmptyState()) << "there is history to list";

    const QImage shot = page->grab().toImage();
    EXPECT_EQ(shot.pixelColor(8, 8), QColor(0xF9, 0xFA, 0xFB)) << "the page's background";
    const QPoint inRow = rows[2]->mapTo(page, QPoint(rows[2]->width() / 2, 2));
    EXPECT_EQ(shot.pixelColor(inRow * shot.devicePixelRatio()), QColor(Qt::white)) << "the list's white card";
}

TEST(DashboardCardsTest, RecentRowsLeadWithWhoAnsweredAndBadgeTheirKind) {
    HistoryItem transcript = makeItem(Type::transcript, u"memo"_s, 1);
    transcript.serializedMaterials = QList<SerializedDLMaterial>{SerializedDLMaterial{}};
    RecentRow memo(transcript, std::nullopt, std::nullopt, {});
    EXPECT_EQ(memo.titleText(), u"memo"_s);
    EXPECT_EQ(memo.badges(), (QStringList{u"TRANSCRIPT"_s, Loc::shared().t(u"widget.dictaline"_s).toUpper()}));
    EXPECT_FALSE(memo.provider());

    HistoryItem answered = makeItem(Type::qa, u"q"_s, 1);
    QuickAnswerDeliveryRecord record;
    record.destination.providerID = QuickAnswerProviderID::claudeCode;
    answered.quickAnswerDelivery = record;
    int taps = 0;
    RecentRow row(answered, u"Shown title"_s, u"2 turns"_s, [&] { ++taps; });
    EXPECT_EQ(row.provider(), QuickAnswerProviderID::claudeCode);
    EXPECT_EQ(row.badges(), QStringList{u"Q&A"_s});
    EXPECT_EQ(row.titleText(), u"Shown title"_s);
    row.click();
    EXPECT_EQ(taps, 1);
}

} // namespace
} // namespace ostrel
