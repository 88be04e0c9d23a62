#include "foundation/UpdateManager.h"

#include "foundation/FeedUpdaterDriver.h"
#include "foundation/SupabaseConfig.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/ScriptedHttpServer.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using State = UpdateCheckState;

namespace {

class FakeUpdaterDriver : public UpdaterDriver {
public:
    UpdaterDelegate* delegate = nullptr;
    std::function<void()> onCheck;
    int checks = 0;
    bool accepts = true;
    void startUpdater(UpdaterDelegate* d) override { delegate = d; }
    bool checkForUpdates() override {
        ++checks;
        if (onCheck) onCheck();
        return accepts;
    }
};

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        defaults_ = std::make_unique<UserDefaults>(root_.filePath("defaults.json"));
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    std::unique_ptr<Bundle> bundleWith(const QJsonObject& info) {
        const QString dir = root_.filePath(QString("bundle%1").arg(++bundles_));
        QDir().mkpath(dir);
        QFile file(dir + "/Info.json");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(info).toJson());
        file.close();
        return std::make_unique<Bundle>(dir);
    }

    std::unique_ptr<UpdateManager> makeManager(const QJsonObject& info = {{"OstrelBuildChannel", "stable"}}) {
        auto driver = std::make_unique<FakeUpdaterDriver>();
        driver_ = driver.get();
        auto bundle = bundleWith(info);
        return std::make_unique<UpdateManager>(std::move(driver), *defaults_, *bundle);
    }

    QTemporaryDir root_;
    int bundles_ = 0;
    std::unique_ptr<UserDefaults> defaults_;
    FakeUpdaterDriver* driver_ = nullptr;
};

TEST_F(UpdateManagerTest, BetaBuildsSeedTheBetaChannelOnlyWhenNothingIsStored) {
    const QString key = UpdateManager::kBetaChannelEnabledKey;
    struct Case {
        const char* channel;
        std::optional<bool> stored;
        std::optional<bool> after;
    };
    for (const Case& c : {Case{"beta", {}, true}, Case{" Beta ", {}, true}, Case{"stable", {}, {}},
                          Case{"beta", false, false}, Case{"stable", true, true}}) {
        defaults_->removeObject(key);
        if (c.stored) defaults_->setBool(key, *c.stored);
        auto manager = makeManager({{"OstrelBuildChannel", c.channel}});
        const auto value = defaults_->object(key);
        EXPECT_EQ(value.has_value(), c.after.has_value()) << c.channel;
        if (value && c.after) {
            EXPECT_EQ(value->toBool(), *c.after) << c.channel;
        }
        EXPECT_EQ(driver_->delegate, static_cast<UpdaterDelegate*>(manager.get())) << "started with itself as delegate";
    }
}

TEST_F(UpdateManagerTest, AllowedChannelsFollowTheSetting) {
    auto manager = makeManager();
    EXPECT_EQ(manager->allowedChannels(), QSet<QString>());
    defaults_->setBool(UpdateManager::kBetaChannelEnabledKey, true);
    EXPECT_EQ(manager->allowedChannels(), QSet<QString>{"beta"});
    defaults_->setBool(UpdateManager::kBetaChannelEnabledKey, false);
    EXPECT_EQ(manager->allowedChannels(), QSet<QString>());
}

TEST_F(UpdateManagerTest, CheckResultsBecomeTheCheckState) {
    auto manager = makeManager();
    EXPECT_EQ(manager->checkState.get(), State::idle());

    // "Checking" only once the updater took the check and has not answered it yet.
    driver_->accepts = false;
    manager->checkForUpdates();
    EXPECT_EQ(manager->checkState.get(), State::idle()) << "a refused check changes nothing";
    driver_->accepts = true;
    driver_->onCheck = [&] { manager->didAbort({UpdaterError::kErrorDomain, 4, "no feed"}); };
    manager->checkForUpdates();
    EXPECT_EQ(manager->checkState.get(), State::failed("no feed")) << "an answer during the call stays";
    driver_->onCheck = {};
    manager->checkForUpdates();
    EXPECT_EQ(manager->checkState.get(), State::checking());
    EXPECT_EQ(driver_->checks, 3);

    manager->didFindValidUpdate({"2.5.0"});
    EXPECT_EQ(manager->checkState.get(), State::updateAvailable("2.5.0"));
    manager->didNotFindUpdate({});
    EXPECT_EQ(manager->checkState.get(), State::upToDate());

    struct Case {
        QString domain;
        int code;
        State expected;
    };
    const Case cases[] = {
        {UpdaterError::kErrorDomain, 1001, State::upToDate()},
        {"NSURLErrorDomain", 1001, State::failed("boom")},
        {UpdaterError::kErrorDomain, 1002, State::failed("boom")},
    };
    for (const Case& c : cases) {
        manager->checkState.set(State::checking());
        manager->didAbort({c.domain, c.code, "boom"});
        EXPECT_EQ(manager->checkState.get(), c.expected) << c.domain.toStdString() << " " << c.code;
    }
    EXPECT_FALSE(State::failed("a") == State::failed("b"));
    EXPECT_TRUE((State::upToDate() == State{State::Kind::upToDate, "ignored"}));
}

TEST_F(UpdateManagerTest, ACheckNobodyAnswersFallsBackToIdle) {
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    auto manager = makeManager();
    manager->checkForUpdates();
    clock->advance(UpdateManager::kCheckTimeout - 1s);
    EXPECT_EQ(manager->checkState.get(), State::checking());
    clock->advance(1s);
    EXPECT_EQ(manager->checkState.get(), State::idle());

    // An answered check keeps its result when the time-out comes.
    manager->checkForUpdates();
    manager->didNotFindUpdate({});
    clock->advance(UpdateManager::kCheckTimeout);
    EXPECT_EQ(manager->checkState.get(), State::upToDate());
}

TEST_F(UpdateManagerTest, VersionStringsAndChannelFromTheBundle) {
    const auto full = bundleWith({{"CFBundleShortVersionString", "2.4.0"}, {"CFBundleVersion", "241"}});
    EXPECT_EQ(UpdateManager::currentVersionString(*full), "2.4.0");
    EXPECT_EQ(UpdateManager::currentBuildString(*full), "241");
    const auto bare = bundleWith({{"CFBundleVersion", 241}});
    EXPECT_EQ(UpdateManager::currentVersionString(*bare), "unknown");
    EXPECT_EQ(UpdateManager::currentBuildString(*bare), "?");

    struct Case {
        std::optional<QVariantMap> info;
        bool beta;
    };
    const Case cases[] = {
        {QVariantMap{{"OstrelBuildChannel", " Beta "}}, true},
        {QVariantMap{{"OstrelBuildChannel", "BETA\n"}}, true},
        {QVariantMap{{"OstrelBuildChannel", "stable"}}, false},
        {QVariantMap{{"OstrelBuildChannel", "betas"}}, false},
        {QVariantMap{{"OstrelBuildChannel", ""}}, false},
        {QVariantMap{{"OstrelBuildChannel", 1}}, false},
        {QVariantMap{}, false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SupabaseConfig::isBetaChannel(c.info), c.beta);

    EXPECT_EQ(UpdateManager::latestReleaseDownloadURL(QUrl("https://updates.example.test/feed.json")).toString(),
              "https://updates.example.test/releases/latest.dmg");
}

TEST(FeedUpdaterDriverFeed, PicksTheNewestReleaseOnAnAllowedChannel) {
    const QByteArray feed = R"({"releases": [
        {"version": "2.4.0", "build": "250"},
        {"version": "2.5.0", "url": "https://example.test/2.5"},
        {"version": "2.6.0", "channel": "beta", "url": "https://example.test/2.6b"},
        {"version": "2.7.0", "channel": "nightly"}
    ]})";
    struct Case {
        QSet<QString> channels;
        QString version;
        QString build;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{}, "2.4.0", "241", QString("2.5.0")}, {{"beta"}, "2.4.0", "241", QString("2.6.0")},
        {{}, "2.5.0", "300", std::nullopt},     {{}, "2.5.1", "1", std::nullopt},
        {{}, "2.4.0", "260", QString("2.5.0")},
    };
    for (const Case& c : cases) {
        const auto release = FeedUpdaterDriver::newestRelease(feed, c.channels, c.version, c.build);
        EXPECT_EQ(release ? std::optional<QString>(release->version) : std::nullopt, c.expected)
            << c.version.toStdString();
    }
    // The same version with a larger build is newer.
    const auto rebuilt = FeedUpdaterDriver::newestRelease(feed, {}, "2.4.0", "249");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->version, "2.5.0");
    EXPECT_EQ(
        FeedUpdaterDriver::newestRelease(R"({"releases": [{"version": "2.4.0", "build": "250"}]})", {}, "2.4.0", "249")
            ->build,
        "250");

    for (const QByteArray& bad :
         {QByteArray("[]"), QByteArray("{\"releases\": 3}"), QByteArray("not json"),
          QByteArray(R"({"releases": [{"version": 2}]})"), QByteArray(R"({"releases": [{"version": "two"}]})")})
        EXPECT_THROW(FeedUpdaterDriver::newestRelease(bad, {}, "1.0", "1"), DecodingError) << bad.toStdString();
}

class FeedUpdaterDriverTest : public UpdateManagerTest {
protected:
    void SetUp() override {
        UpdateManagerTest::SetUp();
        desktop_.install();
        ServiceRegistry::instance().install<Clock>(clock_);
    }

    std::unique_ptr<UpdateManager> managerForFeed(const QUrl& feed) {
        auto bundle = bundleWith({{"OstrelBuildChannel", "stable"}});
        return std::make_unique<UpdateManager>(
            std::make_unique<FeedUpdaterDriver>(feed, "2.4.0", "241", &desktop_.workspace()), *defaults_, *bundle);
    }
    static bool settled(const UpdateManager& m) { return m.checkState.get().kind != State::Kind::checking; }

    SimDesktop desktop_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    test::ScriptedHttpServer server_;
};

TEST_F(FeedUpdaterDriverTest, AUserCheckReportsTheUpdateAndOpensItsDownloadPage) {
    server_.enqueue("/feed.json",
                    test::ScriptedHttpServer::Response::json(
                        200, R"({"releases": [{"version": "2.5.0", "url": "https://example.test/get"}]})"));
    auto manager = managerForFeed(server_.url("/feed.json"));
    manager->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*manager); }));
    EXPECT_EQ(manager->checkState.get(), State::updateAvailable("2.5.0"));
    EXPECT_EQ(desktop_.openedURLs(), QList<QUrl>{QUrl("https://example.test/get")});
}

TEST_F(FeedUpdaterDriverTest, BackgroundChecksOnlyReportAndPlainHttpPagesAreNeverOpened) {
    const QByteArray feed = R"({"releases": [{"version": "2.5.0", "url": "http://example.test/get"}]})";
    server_.enqueue("/feed.json", test::ScriptedHttpServer::Response::json(200, feed));
    server_.enqueue("/feed.json", test::ScriptedHttpServer::Response::json(200, feed));
    auto manager = managerForFeed(server_.url("/feed.json"));

    clock_->advance(FeedUpdaterDriver::kFirstCheckDelay);
    ASSERT_TRUE(test::waitUntil([&] { return manager->checkState.get().kind == State::Kind::updateAvailable; }));
    EXPECT_TRUE(desktop_.openedURLs().isEmpty());

    manager->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*manager); }));
    EXPECT_EQ(manager->checkState.get(), State::updateAvailable("2.5.0"));
    EXPECT_TRUE(desktop_.openedURLs().isEmpty());
    EXPECT_EQ(server_.requests().size(), 2);
}

TEST_F(FeedUpdaterDriverTest, UpToDateFailedAndUnconfiguredChecks) {
    server_.enqueue("/feed.json", test::ScriptedHttpServer::Response::json(200, R"({"releases": []})"));
    server_.enqueue("/feed.json", test::ScriptedHttpServer::Response::text(500, "oops"));
    server_.enqueue("/feed.json", test::ScriptedHttpServer::Response::json(200, R"({"releases": {}})"));
    auto manager = managerForFeed(server_.url("/feed.json"));

    manager->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*manager); }));
    EXPECT_EQ(manager->checkState.get(), State::upToDate());

    manager->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*manager); }));
    EXPECT_EQ(manager->checkState.get().kind, State::Kind::failed);
    EXPECT_TRUE(manager->checkState.get().text.startsWith("The update feed could not be loaded: "));

    manager->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*manager); }));
    EXPECT_EQ(manager->checkState.get().kind, State::Kind::failed);
    EXPECT_TRUE(manager->checkState.get().text.startsWith("The update feed is not valid: "));

    auto unconfigured = managerForFeed(QUrl());
    unconfigured->checkForUpdates();
    EXPECT_EQ(unconfigured->checkState.get(), State::failed("This build has no update feed configured."));
    EXPECT_TRUE(desktop_.openedURLs().isEmpty());
}

} // namespace
