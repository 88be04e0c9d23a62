#include "dictation/TranscriptContextCollector.h"

#include "history/DictionaryProvider.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace ostrel {
namespace {

using Collector = TranscriptContextCollector;
using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

TEST(TranscriptContextCollectorTest, VocabularyTermsFromTitlesAndAddresses) {
    struct Case {
        QString text;
        QList<QString> terms;
    };
    const Case cases[] = {
        {QStringLiteral("iPhone 15 Pro"), {QStringLiteral("iPhone")}},
        {QStringLiteral("Budget_2024.xlsx - Numbers"), {QStringLiteral("Budget_2024.xlsx")}},
        {QStringLiteral("NASA API docs"), {QStringLiteral("NASA"), QStringLiteral("API")}},
        {QStringLiteral("..config_file.. Settings UNTITLED"), {QStringLiteral("config_file")}},
        {QStringLiteral("\u4f1a\u8bae\u8bb0\u5f55 \u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d "
                        "Qt\u6846\u67b6"),
         {QStringLiteral("\u4f1a\u8bae\u8bb0\u5f55"), QStringLiteral("Qt\u6846\u67b6")}},
        {QStringLiteral("H") + QString(49, QLatin1Char('1')) + QStringLiteral("x"), {}}, // 51 characters
        {QStringLiteral("https://docs.qt.io/qt-6/index.html?tab=new#Page"),
         {QStringLiteral("docs.qt.io"), QStringLiteral("qt-6"), QStringLiteral("index.html")}},
        {QStringLiteral("https://github.com/a/b"), {}},
        {QStringLiteral("www.example.com — Notes"), {QStringLiteral("www.example.com")}},
        {QString(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Collector::vocabularyTerms(c.text), c.terms) << c.text.toStdString();
    EXPECT_TRUE(Collector::vocabularyTerms(std::nullopt).isEmpty());

    EXPECT_TRUE(Collector::isMixedCase(QStringLiteral("iPhone")));
    EXPECT_FALSE(Collector::isMixedCase(QStringLiteral("Numbers")));
}

class FixedDictionary : public DictionaryProvider::Store {
public:
    explicit FixedDictionary(QList<DictionaryEntry> entries) : entries_(std::move(entries)) {}
    QList<DictionaryEntry> fetchAll() override { return entries_; }
    void upsert(const DictionaryEntry&) override {}
    void deleteEntry(const QString&) override {}

private:
    QList<DictionaryEntry> entries_;
};

void installDictionary(const QList<QString>& terms) {
    QList<DictionaryEntry> entries;
    const QDateTime when = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    for (const QString& t : terms) entries << DictionaryEntry{t, t, {}, true, when, when};
    auto provider = std::make_shared<DictionaryProvider>(
        false, [entries](const Namespace&) { return std::make_unique<FixedDictionary>(entries); });
    test::await(provider->activate(Namespace::user(QUuid::createUuid())));
    ServiceRegistry::instance().install<DictionaryProvider>(provider);
}

TEST(TranscriptContextCollectorTest, SnapshotOfTheFrontWindowWithDictionaryTermsInFront) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    desktop().addWindow(pid, CGRect(0, 0, 400, 300), QStringLiteral("README.md \u2014 Project"));
    const Collector::ContextSnapshot snapshot = Collector::captureSnapshot();
    EXPECT_EQ(snapshot.appName, QStringLiteral("Editor"));
    EXPECT_EQ(snapshot.bundleID, QStringLiteral("com.example.editor"));
    EXPECT_EQ(snapshot.windowTitle, QStringLiteral("README.md \u2014 Project"));
    EXPECT_EQ(snapshot.vocabulary, QList<QString>{QStringLiteral("README.md")});
    EXPECT_FALSE(snapshot.url);

    installDictionary({});
    EXPECT_EQ(Collector::snapshotWithDictionaryTerms(snapshot).vocabulary, snapshot.vocabulary);
    EXPECT_FALSE(Collector::snapshotWithDictionaryTerms({}).vocabulary); // nothing at all: absent

    installDictionary({QStringLiteral("Ostrel"), QStringLiteral("readme.md")});
    const DictalineContext context = Collector::snapshotWithDictionaryTerms(snapshot);
    EXPECT_EQ(context.vocabulary, (QList<QString>{QStringLiteral("Ostrel"), QStringLiteral("readme.md")}));
    EXPECT_EQ(context.windowTitle, snapshot.windowTitle);
    EXPECT_FALSE(context.dictionaryTerms);
}

TEST(TranscriptContextCollectorTest, BrowserAddressOnlyFromAScriptableBrowserWithinTheRace) {
    Collector::ContextSnapshot snapshot;
    snapshot.bundleID = QStringLiteral("com.google.Chrome");
    snapshot.vocabulary = {QStringLiteral("NASA")};
    AutomationResult answer{AutomationResult::Status::succeeded, QStringLiteral("https://api.example.com/v2"), {}};
    desktop().setScriptAnswer(AutomationPurpose::browserTabURL, answer);

    auto run = test::startTask([&] { return Collector::enrichedWithBrowserURL(snapshot); });
    ASSERT_TRUE(run->waitFinished());
    EXPECT_EQ(run->value->url, answer.output);
    EXPECT_EQ(run->value->vocabulary,
              (QList<QString>{QStringLiteral("NASA"), QStringLiteral("api.example.com"), QStringLiteral("v2")}));

    snapshot.bundleID = QStringLiteral("com.google.chrome"); // letter case matters
    const auto scripts = desktop().scriptsRun().size();
    auto unchanged = test::startTask([&] { return Collector::enrichedWithBrowserURL(snapshot); });
    ASSERT_TRUE(unchanged->waitFinished());
    EXPECT_EQ(*unchanged->value, snapshot);
    EXPECT_EQ(desktop().scriptsRun().size(), scripts);
}

TEST(TranscriptContextCollectorTest, AnOperationSlowerThanTheRaceGivesNothing) {
    // The slow operation outlives the test's body: it holds its flag itself.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    auto& manual = dynamic_cast<ManualClock&>(Clock::shared());
    const std::size_t timersBefore = manual.pendingTimerCount();
    auto run = test::startTask([&] {
        return Collector::raceWithTimeout(200, [release]() -> std::optional<QString> {
            while (!*release) std::this_thread::sleep_for(1ms);
            return QStringLiteral("late");
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return manual.pendingTimerCount() > timersBefore; }));
    manual.advance(199ms);
    EXPECT_FALSE(run->finished);
    manual.advance(1ms);
    ASSERT_TRUE(run->waitFinished());
    EXPECT_FALSE(*run->value);
    *release = true;
}

} // namespace
} // namespace ostrel
