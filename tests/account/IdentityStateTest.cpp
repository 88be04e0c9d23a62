// The identity state file, the legacy-install check and the resolution of a namespace.

#include "account/IdentityState.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ostrel;

namespace {

QUuid uuid(const char* text) { return QUuid::fromString(QString::fromLatin1(text)); }

class IdentityStateTest : public ::testing::Test {
public: // the cases' lambdas arrange through the fixture
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/Ostrel");
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/defaults.json"));
    }

    QString statePath() const { return root + QStringLiteral("/_system/identity-state.json"); }
    QJsonObject stateFile() const {
        QFile f(statePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    void writeStateFile(const QByteArray& bytes) {
        QDir().mkpath(root + QStringLiteral("/_system"));
        QFile f(statePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void touch(const QString& relative) {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Once the write it queued as it was made has ended.
    IdentityStateStore makeStore() {
        IdentityStateStore store(root, *defaults, &clock);
        store.flush();
        return store;
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<UserDefaults> defaults;
    ManualClock clock;
};

} // namespace

TEST_F(IdentityStateTest, CleanFirstStartWritesEmptyStateWithoutLegacy) {
    const IdentityStateStore store = makeStore();
    const QJsonObject file = stateFile();
    EXPECT_EQ(file, QJsonDocument::fromJson(R"({"knownAccountIDs":[],"isLegacyInstall":false})").object());
    EXPECT_EQ(store.read().isLegacyInstall, false);
}

TEST_F(IdentityStateTest, VisibleHistoryEntryMarksLegacyWithTheTime) {
    touch(QStringLiteral("history/index.json"));
    makeStore();
    const QJsonObject file = stateFile();
    EXPECT_EQ(file.value(QStringLiteral("isLegacyInstall")), QJsonValue(true));
    // 2024-01-01T00:00:00Z in seconds since 2001-01-01.
    EXPECT_DOUBLE_EQ(file.value(QStringLiteral("legacyDetectedAt")).toDouble(), 725760000.0);
    EXPECT_EQ(makeStore().read().legacyDetectedAt, clock.now());
}

// A first start's state is used at once and written off the GUI thread, before any account put on
// record after it.
TEST_F(IdentityStateTest, AFirstStartsStateIsWrittenOffTheGUIThreadAheadOfAnAccount) {
    touch(QStringLiteral("history/index.json"));
    {
        test::HeldDisk disk(root + QStringLiteral("/_system"));
        IdentityStateStore store(root, *defaults, &clock);
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
        ASSERT_TRUE(test::waitUntil([&] { return disk.holding() > 0; }, std::chrono::seconds(20)));
        EXPECT_FALSE(QFileInfo::exists(statePath()));
        EXPECT_EQ(store.read().isLegacyInstall, true);
        EXPECT_EQ(store.read().legacyDetectedAt, clock.now());
        // The account waits for the state queued before it, whose write the disk lets go meanwhile.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            disk.release();
        });
        EXPECT_TRUE(store.rememberAccount(uuid("aaaaaaaa-0000-4000-8000-000000000001")));
        releaser.join();
    }
    const QJsonObject file = stateFile();
    EXPECT_EQ(file.value(QStringLiteral("isLegacyInstall")), QJsonValue(true));
    EXPECT_EQ(file.value(QStringLiteral("knownAccountIDs")),
              QJsonValue(QJsonArray{QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001")}));
}

TEST_F(IdentityStateTest, LegacyTraces) {
    struct Case {
        const char* name;
        std::function<void(IdentityStateTest&)> arrange;
        bool legacy;
    };
    const Case cases[] = {
        {"only hidden history files", [](IdentityStateTest& t) { t.touch(QStringLiteral("history/.DS_Store")); },
         false},
        {"onboarding false",
         [](IdentityStateTest& t) { t.defaults->setBool(QStringLiteral("onboarding.completed"), false); }, false},
        {"onboarding as text",
         [](IdentityStateTest& t) {
             t.defaults->setString(QStringLiteral("onboarding.completed"), QStringLiteral("true"));
         },
         false},
        {"onboarding true",
         [](IdentityStateTest& t) { t.defaults->setBool(QStringLiteral("onboarding.completed"), true); }, true},
        {"account.isSignedIn false",
         [](IdentityStateTest& t) { t.defaults->setBool(QStringLiteral("account.isSignedIn"), false); }, true},
        {"account.name", [](IdentityStateTest& t) { t.defaults->setString(QStringLiteral("account.name"), QString()); },
         true},
        {"old history key",
         [](IdentityStateTest& t) { t.defaults->setData(QStringLiteral("com.ostrel.mac.historyItems.v3"), "x"); },
         true},
        {"history key other suffix",
         [](IdentityStateTest& t) { t.defaults->setData(QStringLiteral("com.ostrel.mac.historyItems.v2"), "x"); },
         false},
        {"sign-in key",
         [](IdentityStateTest& t) {
             t.defaults->setString(QStringLiteral("supabase.auth.token"), QStringLiteral("x"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/defaults-%1.json").arg(&c - cases));
        c.arrange(*this);
        EXPECT_EQ(makeStore().read().isLegacyInstall, c.legacy);
    }
}

TEST_F(IdentityStateTest, LegacyFlagIsDecidedOnce) {
    makeStore();
    defaults->setString(QStringLiteral("supabase.auth.token"), QStringLiteral("x"));
    touch(QStringLiteral("history/index.json"));
    EXPECT_EQ(makeStore().read().isLegacyInstall, false);
}

TEST_F(IdentityStateTest, RememberAccountAppendsOnceInUpperCase) {
    IdentityStateStore store = makeStore();
    store.rememberAccount(uuid("aaaaaaaa-0000-4000-8000-000000000001"));
    store.rememberAccount(uuid("bbbbbbbb-0000-4000-8000-000000000002"));
    // Re-written with indentation: a second write of the same id would make it compact again.
    const QByteArray indented = QJsonDocument(stateFile()).toJson(QJsonDocument::Indented);
    writeStateFile(indented);
    store.rememberAccount(uuid("AAAAAAAA-0000-4000-8000-000000000001"));
    EXPECT_EQ(store.read().knownAccountIDs, QStringList({QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"),
                                                         QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002")}));
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), indented);
    EXPECT_TRUE(store.hasEverLoggedIn());
    EXPECT_EQ(store.read().isLegacyInstall, false); // legacy fields written back as read
}

TEST_F(IdentityStateTest, UndecodableFileIsSetAsideBeforeBeingReplaced) {
    const QByteArray cases[] = {
        "{not json",
        R"({"isLegacyInstall":true})",                         // no knownAccountIDs
        R"({"knownAccountIDs":"one","isLegacyInstall":true})", // not a list
        R"({"knownAccountIDs":[],"isLegacyInstall":"yes"})",
        R"({"knownAccountIDs":[],"legacyDetectedAt":1e16})",
    };
    test::LogCapture log(&clock);
    for (const QByteArray& bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        QDir(root).removeRecursively();
        writeStateFile(bad);
        IdentityStateStore store = makeStore(); // the legacy check writes

        const QStringList aside =
            QDir(root + QStringLiteral("/_system")).entryList({QStringLiteral("identity-state.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(root + QStringLiteral("/_system/") + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad);
        EXPECT_EQ(store.read().isLegacyInstall, false);
        EXPECT_TRUE(store.read().knownAccountIDs.isEmpty());
    }
    // Each setting aside is in the log, with the name it was kept under.
    int logged = 0;
    for (const QJsonObject& r : log.records())
        if (r.value(QStringLiteral("event")).toString() == u"state_file_set_aside" &&
            r.value(QStringLiteral("store")).toString() == u"identity-state" &&
            r.value(QStringLiteral("file")).toString().startsWith(u"identity-state.json.corrupt-"))
            ++logged;
    EXPECT_EQ(logged, int(std::size(cases)));
}

TEST_F(IdentityStateTest, ReadToleratesAbsentOptionalsAndNulls) {
    writeStateFile(R"({"knownAccountIDs":["X"],"isLegacyInstall":null,"extra":1})");
    IdentityStateStore store = makeStore();
    // A null flag is an absent one: the check ran and the known account survived.
    EXPECT_EQ(store.read().knownAccountIDs, QStringList{QStringLiteral("X")});
    EXPECT_EQ(store.read().isLegacyInstall, false);
}

TEST(IdentityResolver, ResolvesFromSessionAndHistory) {
    AuthUser user;
    user.id = uuid("cccccccc-0000-4000-8000-000000000003");
    const IdentityResolver resolver;
    for (bool ever : {false, true}) {
        EXPECT_EQ(resolver.resolve(SessionState::authenticated(user), ever),
                  IdentityResolution::inNamespace(Namespace::user(user.id)));
        EXPECT_EQ(resolver.resolve(SessionState::networkError(nullptr), ever),
                  IdentityResolution::bootstrappingFallback());
    }
    EXPECT_EQ(resolver.resolve(SessionState::missing(), false),
              IdentityResolution::inNamespace(Namespace::preLoginInstall()));
    EXPECT_EQ(resolver.resolve(SessionState::missing(), true), IdentityResolution::inNamespace(Namespace::signedOut()));
}
