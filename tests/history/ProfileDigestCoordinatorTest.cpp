// The profile digest: when a batch is due, what it holds, and which replies change the profile.

#include "history/ProfileDigestCoordinator.h"

#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "history/MemoryEmbeddingTestSupport.h"
#include "platform/TextRecognizer.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class CountingRecognizer final : public TextRecognizer {
public:
    QCoro::Task<QString> recognizeText(QString path) override {
        ADD_FAILURE() << "read by its path: " << path.toStdString();
        co_return QString();
    }
    // The fixtures' pictures hold their own names.
    QCoro::Task<QString> recognizeImageData(QByteArray image) override {
        read << QString::fromUtf8(image);
        co_return QStringLiteral("text of ") + QString::fromUtf8(image);
    }
    QStringList read;
};

TEST(ProfileDigestDue, ByNewItemsAndTimeSinceTheLastSync) {
    const QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        qsizetype candidates;
        std::optional<double> syncedHoursAgo;
        bool due;
    } cases[] = {
        {4, std::nullopt, false}, {5, std::nullopt, true}, {49, 10, false},  {50, 10, true}, {1, 21, true},
        {0, 21, false},           {1, 20, true},           {1, 19.9, false},
    };
    for (const Case& c : cases) {
        const auto synced = c.syncedHoursAgo ? std::optional(now.addSecs(qint64(-*c.syncedHoursAgo * 3600)))
                                             : std::optional<QDateTime>();
        EXPECT_EQ(ProfileDigestCoordinator::isDue(c.candidates, synced, now), c.due)
            << c.candidates << " " << c.syncedHoursAgo.value_or(-1);
    }
}

class ProfileDigestTest : public MemoryPipelineTest {
protected:
    void SetUp() override {
        MemoryPipelineTest::SetUp();
        history = std::make_shared<HistoryStore>(ns, nullptr, &writer, &clock());
        profile = std::make_shared<DomainProfileStore>(ns);
        current = {profile, history};
        ProfileDigestCoordinator::Dependencies deps;
        deps.backend = backend.get();
        deps.recognizer = &recognizer;
        deps.isAuthenticated = [this] { return signedIn; };
        deps.current = [this] { return std::optional(current); };
        coordinator.emplace(std::move(deps));
        backend->digestReply = [this](const ProfileDigestRequest& r) {
            ProfileDigestData d;
            d.batchID = replyBatchID.value_or(r.batchID);
            d.profileSummary = replySummary;
            d.keyTerms = QList<QString>{QStringLiteral("herons")};
            d.primaryLanguage = QStringLiteral("en");
            return d;
        };
    }
    void TearDown() override {
        coordinator.reset();
        history.reset();
        drainMain();
    }

    // Transcripts one minute apart, the last `count` minutes before now.
    QList<HistoryItem> addTranscripts(int count, const QString& text = QStringLiteral("dictated")) {
        QList<HistoryItem> added;
        for (int i = 0; i < count; ++i) {
            HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, text + QString::number(i),
                                                 clock().now().addSecs(60 * (i - count)));
            history->addItem(item);
            added << item;
        }
        return added;
    }
    void tick() {
        drive([&] { return coordinator->tick(clock().now()); });
    }
    std::optional<QDateTime> lastSynced(const Namespace& n = Namespace::user(kMemoryUser)) const {
        return UserDefaults::standard().dateForKey(ProfileDigestCoordinator::lastSyncedKey(*n.directoryName()));
    }
    std::optional<QDateTime> lastAttempt() const {
        return UserDefaults::standard().dateForKey(ProfileDigestCoordinator::lastAttemptKey(*ns.directoryName()));
    }

    DiskStateFileWriter writer;
    std::shared_ptr<HistoryStore> history;
    std::shared_ptr<DomainProfileStore> profile;
    ProfileDigestCoordinator::Context current;
    CountingRecognizer recognizer;
    std::optional<ProfileDigestCoordinator> coordinator;
    bool signedIn = true;
    std::optional<QString> replyBatchID;
    std::optional<QString> replySummary = QStringLiteral("  Writes about birds.  ");
};

TEST_F(ProfileDigestTest, FirstBatchAtFiveTranscriptsIsSentAndApplied) {
    addTranscripts(4);
    tick();
    EXPECT_TRUE(backend->digestCalls.isEmpty());
    EXPECT_FALSE(lastAttempt());

    clock().advance(1min);
    const HistoryItem newest = addTranscripts(1, QStringLiteral("newest")).last();
    signedIn = false;
    tick();
    EXPECT_TRUE(backend->digestCalls.isEmpty());
    signedIn = true;
    tick();
    ASSERT_EQ(backend->digestCalls.size(), 1);
    const ProfileDigestRequest& sent = backend->digestCalls[0];
    EXPECT_EQ(sent.items.size(), 5);
    EXPECT_FALSE(sent.since);
    EXPECT_EQ(sent.until, memoryPacketDateText(newest.timestamp));
    EXPECT_EQ(sent.items.last().polishedText, QStringLiteral("newest0"));
    EXPECT_FALSE(sent.priorProfile);
    EXPECT_EQ(QUuid::fromString(sent.batchID).isNull(), false);
    EXPECT_EQ(sent.batchID, sent.batchID.toUpper());
    EXPECT_EQ(profile->profile->summary, QStringLiteral("Writes about birds."));
    EXPECT_EQ(profile->profile->keyTerms, QList<QString>{QStringLiteral("herons")});
    EXPECT_EQ(lastSynced(), newest.timestamp);
    EXPECT_EQ(lastAttempt(), clock().now());
}

TEST_F(ProfileDigestTest, AtMostOneAttemptAnHour) {
    addTranscripts(5);
    backend->digestReply = nullptr; // the request fails
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 1);
    EXPECT_FALSE(lastSynced());
    clock().advance(3599s);
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 1);
    clock().advance(1s);
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 2);
}

TEST_F(ProfileDigestTest, TheBatchHoldsTheNewest50TranscriptsCut) {
    HistoryItem qa = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("question"), clock().now());
    history->addItem(qa);
    history->addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("  \n "), clock().now()));
    QList<HistoryItem> items = addTranscripts(119);
    HistoryItem longest = HistoryItem::make(HistoryItem::ItemType::transcript,
                                            QStringLiteral("  ") + QString(5000, QLatin1Char('w')), clock().now());
    longest.windowTitle = QStringLiteral(" Editor ");
    history->addItem(longest);
    tick();
    ASSERT_EQ(backend->digestCalls.size(), 1);
    const ProfileDigestRequest sent = backend->digestCalls[0];
    ASSERT_EQ(sent.items.size(), 50);
    EXPECT_EQ(sent.items.first().polishedText, items[70].text);
    EXPECT_EQ(sent.items.last().polishedText, QString(2000, QLatin1Char('w')));
    EXPECT_EQ(sent.items.last().windowTitle, QStringLiteral("Editor"));
    EXPECT_EQ(lastSynced(), longest.timestamp);

    // The 70 older ones are behind the last sync now; the newest one is not sent again either.
    clock().advance(std::chrono::hours(21));
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 1);
    HistoryItem same = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("same"), longest.timestamp);
    history->addItem(same);
    clock().advance(std::chrono::hours(2));
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 1) << "as old as the last sync";
}

TEST_F(ProfileDigestTest, ScreenshotTextOnlyForTheNewest20AndInsideTheirFolders) {
    const QString outside = testRoot() + QStringLiteral("/outside.png");
    ASSERT_FALSE(AtomicFileWriter::tryWrite(outside, "outside.png"));
    for (int i = 0; i < 25; ++i) {
        HistoryItem item =
            HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("t"), clock().now().addSecs(i - 25));
        const QString name = QStringLiteral("shot") + QString::number(i) + QStringLiteral(".png");
        QDir().mkpath(history->itemFolder(item.id));
        ASSERT_FALSE(AtomicFileWriter::tryWrite(history->itemFolder(item.id) + QLatin1Char('/') + name, name.toUtf8()));
        SerializedDLMaterial shot;
        shot.kind = SerializedDLMaterial::Kind::screenshot;
        shot.filePath = name;
        SerializedDLMaterial escape = shot;
        escape.filePath = QDir(history->itemFolder(item.id)).relativeFilePath(outside);
        SerializedDLMaterial notAnImage = shot;
        notAnImage.filePath = QStringLiteral("missing.png");
        item.serializedMaterials = QList<SerializedDLMaterial>{escape, notAnImage, shot};
        history->addItem(item);
    }
    tick();
    ASSERT_EQ(backend->digestCalls.size(), 1);
    const QList<ProfileDigestItem> sent = backend->digestCalls[0].items;
    ASSERT_EQ(sent.size(), 25);
    EXPECT_FALSE(sent[4].ocrText);
    EXPECT_EQ(sent[5].ocrText, QStringLiteral("text of shot5.png"));
    EXPECT_EQ(recognizer.read.size(), 20);
    EXPECT_FALSE(recognizer.read.contains(QStringLiteral("outside.png")));
}

// A link in place of a screenshot or of its item's folder, and a FIFO in place of a screenshot: the
// file is refused unread, so nothing of what the link leads to is recognised or sent, and the
// FIFO holds nothing up.
TEST_F(ProfileDigestTest, ALinkOrAFifoInPlaceOfAScreenshotIsNeitherReadNorSent) {
    const QString secret = testRoot() + QStringLiteral("/secret.png");
    ASSERT_FALSE(AtomicFileWriter::tryWrite(secret, "secret.png"));
    const QString elsewhere = testRoot() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_FALSE(AtomicFileWriter::tryWrite(elsewhere + QStringLiteral("/shot.png"), "elsewhere/shot.png"));
    const struct {
        const char* name;
        std::function<bool(const QString& folder)> make;
    } cases[] = {
        {"a link in place of shot.png",
         [&](const QString& folder) {
             return QDir().mkpath(folder) && QFile::link(secret, folder + QStringLiteral("/shot.png"));
         }},
        {"a link in place of the item's folder", [&](const QString& folder) { return QFile::link(elsewhere, folder); }},
        {"a FIFO in place of shot.png",
         [](const QString& folder) {
             return QDir().mkpath(folder) &&
                    ::mkfifo(QFile::encodeName(folder + QStringLiteral("/shot.png")).constData(), 0600) == 0;
         }},
        {"shot.png itself",
         [](const QString& folder) {
             return QDir().mkpath(folder) &&
                    !AtomicFileWriter::tryWrite(folder + QStringLiteral("/shot.png"), "good shot.png");
         }},
    };
    addTranscripts(1);
    for (const auto& c : cases) {
        HistoryItem item =
            HistoryItem::make(HistoryItem::ItemType::transcript, QString::fromUtf8(c.name), clock().now());
        ASSERT_TRUE(c.make(history->itemFolder(item.id))) << c.name;
        SerializedDLMaterial shot;
        shot.kind = SerializedDLMaterial::Kind::screenshot;
        shot.filePath = QStringLiteral("shot.png");
        item.serializedMaterials = QList<SerializedDLMaterial>{shot};
        history->addItem(item);
    }
    tick();
    ASSERT_EQ(backend->digestCalls.size(), 1);
    EXPECT_EQ(recognizer.read, QStringList{QStringLiteral("good shot.png")});
    for (const ProfileDigestItem& sent : backend->digestCalls[0].items) {
        if (sent.polishedText == QStringLiteral("shot.png itself"))
            EXPECT_EQ(sent.ocrText, QStringLiteral("text of good shot.png"));
        else
            EXPECT_FALSE(sent.ocrText) << sent.polishedText.toStdString();
    }
}

TEST_F(ProfileDigestTest, RejectedRepliesChangeNothing) {
    addTranscripts(5);
    replyBatchID = QStringLiteral("OTHER");
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 1);
    EXPECT_FALSE(lastSynced());
    EXPECT_TRUE(profile->profile->summary.isEmpty());

    replyBatchID.reset();
    replySummary = QStringLiteral("  \n");
    clock().advance(1h);
    tick();
    EXPECT_EQ(backend->digestCalls.size(), 2);
    EXPECT_FALSE(lastSynced());
    EXPECT_TRUE(profile->profile->summary.isEmpty());
}

TEST_F(ProfileDigestTest, AnAccountSwitchDuringTheRequestDiscardsTheReply) {
    addTranscripts(5);
    backend->delay = 1s;
    auto run = startTask([&] { return coordinator->tick(clock().now()); });
    drainMain();
    ASSERT_EQ(backend->digestCalls.size(), 1);
    auto second = startTask([&] { return coordinator->tick(clock().now()); });
    EXPECT_TRUE(second->finished) << "one run at a time";

    const Namespace other = Namespace::user(kOtherUser);
    const auto otherProfile = std::make_shared<DomainProfileStore>(other);
    current = {otherProfile, nullptr};
    clock().advance(2s);
    ASSERT_TRUE(run->finished);
    EXPECT_EQ(backend->digestCalls.size(), 1);
    EXPECT_FALSE(lastSynced());
    EXPECT_FALSE(lastSynced(other));
    EXPECT_TRUE(profile->profile->summary.isEmpty());
    EXPECT_TRUE(otherProfile->profile->summary.isEmpty());
    EXPECT_FALSE(coordinator->isTicking());
}

// A run waiting for its reply when the program ends, or when its coordinator goes: the wait ends
// at once and nothing of the reply is stored, nor (after the end) is another run started.
TEST_F(ProfileDigestTest, ARunInFlightStopsWhenTheProgramEndsOrItsCoordinatorGoes) {
    for (const bool coordinatorGoes : {false, true}) {
        SCOPED_TRACE(coordinatorGoes ? "the coordinator goes" : "the program ends");
        const Namespace account = Namespace::user(QUuid::createUuid());
        auto accountHistory = std::make_shared<HistoryStore>(account, nullptr, &writer, &clock());
        const auto accountProfile = std::make_shared<DomainProfileStore>(account);
        current = {accountProfile, accountHistory};
        for (int i = 0; i < 5; ++i)
            accountHistory->addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("t"),
                                                      clock().now().addSecs(i - 5)));
        ProfileDigestCoordinator::Dependencies deps;
        deps.backend = backend.get();
        deps.recognizer = &recognizer;
        deps.isAuthenticated = [] { return true; };
        deps.current = [this] { return std::optional(current); };
        std::optional<ProfileDigestCoordinator> inFlight(std::in_place, std::move(deps));
        backend->delay = 1h;
        backend->digestCalls.clear();
        auto run = startTask([&] { return inFlight->tick(clock().now()); });
        drainMain();
        ASSERT_EQ(backend->digestCalls.size(), 1);

        if (coordinatorGoes) {
            inFlight.reset();
            drainMain();
        } else {
            inFlight->end(std::chrono::seconds(1));
            EXPECT_FALSE(inFlight->isTicking());
        }
        EXPECT_TRUE(run->finished);
        clock().advance(2h);
        drainMain();
        EXPECT_TRUE(accountProfile->profile->summary.isEmpty());
        EXPECT_FALSE(lastSynced(account));
        if (inFlight) {
            auto later = startTask([&] { return inFlight->tick(clock().now()); });
            drainMain();
            EXPECT_TRUE(later->finished);
            EXPECT_EQ(backend->digestCalls.size(), 1) << "no run after the end";
        }
        accountHistory.reset();
        drainMain();
    }
}

} // namespace
} // namespace ostrel::test
