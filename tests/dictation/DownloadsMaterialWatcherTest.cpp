#include "dictation/DownloadsMaterialWatcher.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

using Candidate = DownloadsMaterialWatcher::Candidate;
using Kind = Candidate::Kind;
using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

// Runs the main loop for d.
void spin(Clock::Duration d) {
    test::waitUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

TEST(DownloadsMaterialWatcherLabel, FirstSenderThatIsNoAddress) {
    struct Case {
        std::optional<QStringList> origins;
        std::optional<QString> label;
    };
    const Case cases[] = {
        {QStringList{QStringLiteral(" Ana's Phone \n")}, QStringLiteral("Ana's Phone")},
        {QStringList{QStringLiteral("https://example.com/a.png"), QStringLiteral("Ana's Phone")},
         QStringLiteral("Ana's Phone")},
        {QStringList{QStringLiteral("HTTP://x"), QStringLiteral("file:///tmp/a"), QStringLiteral("  ")}, std::nullopt},
        {QStringList{}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DownloadsMaterialWatcher::whereFromLabel(c.origins), c.label);
    EXPECT_EQ(DownloadsMaterialWatcher::kindOfFile(QStringLiteral("/d/P.JPG")), Kind::imageFile);
    EXPECT_EQ(DownloadsMaterialWatcher::kindOfFile(QStringLiteral("/d/n.md")), Kind::textFile);
    EXPECT_EQ(DownloadsMaterialWatcher::kindOfFile(QStringLiteral("/d/doc.pdf")), std::nullopt);
}

// Real files in a temporary folder on real time (a short stable interval); folder events come
// from the simulated desktop's watch.
class DownloadsMaterialWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::testRoot() + QStringLiteral("/Downloads");
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    void TearDown() override {
        if (watcher) queue.sync([&] { watcher->stop(); });
        watcher.reset();
    }

    QString write(const QString& name, const QByteArray& bytes, bool append = false) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString received(const QString& name, const QByteArray& bytes = "data") {
        const QString path = write(name, bytes);
        desktop().setDownloadOrigins(path, QStringList{QStringLiteral("Ana's Phone")});
        return path;
    }
    void makeWatcher() {
        watcher = DownloadsMaterialWatcher::make(folder, desktop().fileServices(), queue, clock, interval,
                                                 [this](const Candidate& c) { delivered.push_back(c); });
        ASSERT_TRUE(queue.sync([&] { return watcher->start(); }));
    }
    void touch() { desktop().touchFolder(folder); }
    std::vector<Candidate> flush() {
        return queue.sync([&] { return watcher->flushCandidates(); });
    }
    Candidate candidate(const QString& path, Kind kind = Kind::imageFile) const {
        return {QUrl::fromLocalFile(path), QStringLiteral("airdrop:Ana's Phone"), kind};
    }

    SystemClock clock;
    SerialQueue queue{QString::fromLatin1(DownloadsMaterialWatcher::queueLabel), &clock};
    const Clock::Duration interval = 40ms;
    QString folder;
    std::shared_ptr<DownloadsMaterialWatcher> watcher;
    std::vector<Candidate> delivered;
};

TEST_F(DownloadsMaterialWatcherTest, ReportsReceivedFilesOnceCompleteAndNothingElse) {
    const QString old = received(QStringLiteral("old.png"));
    makeWatcher();

    const QString photo = received(QStringLiteral("photo.JPG"));
    const QString note = received(QStringLiteral("note.txt"));
    write(QStringLiteral("browser.png"), "x");
    desktop().setDownloadOrigins(folder + QStringLiteral("/browser.png"), QStringList{QStringLiteral("https://a.b/c")});
    write(QStringLiteral("plain.png"), "x"); // no origins at all
    received(QStringLiteral("paper.pdf"));
    received(QStringLiteral(".hidden.png"));
    received(QStringLiteral("big.png.part"));
    write(QStringLiteral("old.png"), "changed during the turn", true);
    touch();

    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() >= 2; }));
    touch(); // a later event reports nothing again
    spin(3 * interval);
    EXPECT_EQ(delivered, (std::vector<Candidate>{candidate(note, Kind::textFile), candidate(photo)}));
    EXPECT_TRUE(flush().empty());
    Q_UNUSED(old);
}

TEST_F(DownloadsMaterialWatcherTest, RenamedDownloadBecomesEligibleAndAGrowingFileWaitsUntilItStops) {
    makeWatcher();
    const QString partial = received(QStringLiteral("clip.png.part"), "a");
    touch();
    spin(3 * interval);
    EXPECT_TRUE(delivered.empty());

    const QString final = folder + QStringLiteral("/clip.png");
    ASSERT_TRUE(QFile::rename(partial, final));
    desktop().setDownloadOrigins(final, QStringList{QStringLiteral("Ana's Phone")});
    touch();
    // Grows for a while: checked again until two readings agree, then reported once.
    for (int i = 0; i < 4; ++i) {
        spin(interval / 2);
        write(QStringLiteral("clip.png"), "more", true);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty(); }));
    spin(3 * interval);
    EXPECT_EQ(delivered, std::vector<Candidate>{candidate(final)});
}

TEST_F(DownloadsMaterialWatcherTest, FlushTakesArrivalsOnceAndNothingArrivesAfterIt) {
    makeWatcher();
    const QString b = received(QStringLiteral("b.png"));
    const QString a = received(QStringLiteral("a.md"));
    touch(); // their checks are pending when the turn is collected
    const std::vector<Candidate> flushed = flush();
    EXPECT_EQ(flushed, (std::vector<Candidate>{candidate(a, Kind::textFile), candidate(b)}));
    queue.sync([&] { watcher->stop(); });
    spin(3 * interval);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DownloadsMaterialWatcherTest, ACandidateNotYetDeliveredComesBackFromTheFlushInstead) {
    makeWatcher();
    const QString photo = received(QStringLiteral("photo.png"));
    touch();
    // The check completes on the queue while the main thread is busy: its delivery stays posted.
    for (int i = 0; i < 1000 && !watcher->hasUndeliveredCandidates(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(watcher->hasUndeliveredCandidates());
    EXPECT_EQ(flush(), std::vector<Candidate>{candidate(photo)});
    spin(3 * interval);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DownloadsMaterialWatcherTest, StartTwiceKeepsTheFirstSnapshotAndAnUnwatchableFolderFails) {
    makeWatcher();
    const QString late = received(QStringLiteral("late.png"));
    EXPECT_TRUE(queue.sync([&] { return watcher->start(); }));
    EXPECT_EQ(flush(), std::vector<Candidate>{candidate(late)});

    auto missing = DownloadsMaterialWatcher::make(folder + QStringLiteral("/missing"), desktop().fileServices(), queue,
                                                  clock, interval, [](const Candidate&) {});
    EXPECT_FALSE(queue.sync([&] { return missing->start(); }));
    EXPECT_TRUE(queue.sync([&] { return missing->flushCandidates().empty(); }));
}

} // namespace
} // namespace ostrel
