// The account's domain profile: what is stored, what is sent, and bad or unwritable files.

#include "account/DomainProfileStore.h"
#include "ProfileTestSupport.h"
#include "account/StateFile.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"

#include <QJsonArray>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class DomainProfileStoreTest : public ProfileRootTest {
protected:
    std::unique_ptr<DomainProfileStore> makeStore(StateFileWriter* writer = nullptr) {
        return std::make_unique<DomainProfileStore>(Namespace::user(kAccount), nullptr,
                                                    DomainProfileStore::Dependencies{clock.get(), writer});
    }
    QString filePath() const { return namespaceFolder() + QStringLiteral("/domain-profile.json"); }
};

} // namespace

TEST_F(DomainProfileStoreTest, NewAccountSendsNothingUntilTheFirstDigest) {
    auto store = makeStore();
    EXPECT_FALSE(store->snapshot());
    EXPECT_FALSE(QFileInfo::exists(filePath()));
    EXPECT_EQ(store->profile->updatedAt, clock->now());

    clock->advance(std::chrono::milliseconds(1500));
    store->update(QStringLiteral("Writes about rivers."), {QStringLiteral("delta")}, QStringLiteral(" en "));
    store->flush();
    EXPECT_EQ(readJson(filePath()), QJsonObject({{"summary", "Writes about rivers."},
                                                 {"keyTerms", QJsonArray{"delta"}},
                                                 {"primaryLanguage", "en"},
                                                 {"updatedAt", statefile::referenceSeconds(clock->now())},
                                                 {"schemaVersion", 1}}));
    EXPECT_EQ(makeStore()->profile.get(), store->profile.get());
}

TEST_F(DomainProfileStoreTest, SnapshotCarriesTheStoredProfileTrimmedWhereItMatters) {
    struct Case {
        QString summary;
        QList<QString> terms;
        std::optional<QString> language;
        std::optional<QString> storedLanguage;
        std::optional<UserProfileSnapshot> sent;
    };
    const Case cases[] = {
        {QString(), {}, QStringLiteral("en"), QStringLiteral("en"), std::nullopt},
        {QStringLiteral("  \n"),
         {QStringLiteral("term")},
         std::nullopt,
         std::nullopt,
         UserProfileSnapshot{QString(), {QStringLiteral("term")}, std::nullopt}},
        {QStringLiteral(" Law "),
         {},
         QStringLiteral("  "),
         std::nullopt,
         UserProfileSnapshot{QStringLiteral("Law"), {}, std::nullopt}},
        {QStringLiteral("x"),
         {QStringLiteral(" a "), QStringLiteral("a"), QStringLiteral("a")},
         QStringLiteral("\tde\n"),
         QStringLiteral("de"),
         UserProfileSnapshot{QStringLiteral("x"),
                             {QStringLiteral(" a "), QStringLiteral("a"), QStringLiteral("a")},
                             QStringLiteral("de")}},
    };
    auto store = makeStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        QFile::remove(filePath());
        store->update(c.summary, c.terms, c.language);
        store->flush();
        EXPECT_EQ(store->snapshot(), c.sent);
        // Stored as received, the language trimmed and left out when empty.
        const UserDomainProfile file = UserDomainProfile::fromJson(readJson(filePath()));
        EXPECT_EQ(file, store->profile.get());
        EXPECT_EQ(file.summary, c.summary);
        EXPECT_EQ(file.keyTerms, c.terms);
        EXPECT_EQ(file.primaryLanguage, c.storedLanguage);
        EXPECT_EQ(readJson(filePath()).contains("primaryLanguage"), c.storedLanguage.has_value());
    }
}

TEST_F(DomainProfileStoreTest, StoredFilesLoadOrFallBackToTheDefault) {
    const auto stored = [](const char* extra) {
        return QByteArray(R"({"summary":"s","keyTerms":["k"],"updatedAt":700000000.25)") + extra + "}";
    };
    struct Case {
        QByteArray bytes;
        bool loads;
    };
    const Case cases[] = {
        {stored(R"(,"schemaVersion":0)"), true},
        {stored(R"(,"schemaVersion":1,"primaryLanguage":null)"), true},
        {R"({"summary":"s","updatedAt":1,"schemaVersion":1})", false},
        {stored(R"(,"schemaVersion":"1")"), false},
        {"[1,2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        QDir(namespaceFolder()).removeRecursively();
        writeFile(filePath(), c.bytes);
        auto store = makeStore();
        EXPECT_EQ(store->profile->schemaVersion, 1);
        EXPECT_EQ(store->profile->summary, c.loads ? QStringLiteral("s") : QString());
        EXPECT_EQ(readFile(filePath()), c.bytes); // nothing written at creation

        // The first digest result replaces a readable file; an unreadable one is kept aside.
        store->update(QStringLiteral("new"), {}, std::nullopt);
        store->flush();
        const QStringList aside = filesStartingWith(namespaceFolder(), QStringLiteral("domain-profile.json.corrupt-"));
        EXPECT_EQ(aside.size(), c.loads ? 0 : 1);
        if (!aside.isEmpty()) {
            EXPECT_EQ(readFile(namespaceFolder() + QLatin1Char('/') + aside.first()), c.bytes);
        }
        EXPECT_EQ(readJson(filePath()).value("summary"), QStringLiteral("new"));
    }
}

// A digest result is used at once and written off the GUI thread while the disk is held; the
// store's end waits for its last write.
TEST_F(DomainProfileStoreTest, ADigestIsUsedAtOnceAndWrittenOffTheGuiThread) {
    auto store = makeStore();
    {
        HeldDisk disk(namespaceFolder());
        store->update(QStringLiteral("first"), {}, std::nullopt);
        store->update(QStringLiteral("held"), {QStringLiteral("k")}, std::nullopt);
        EXPECT_EQ(store->snapshot()->profileSummary, QStringLiteral("held"));
        ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }, std::chrono::seconds(20)));
        EXPECT_FALSE(QFileInfo::exists(filePath()));
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
    }
    const UserDomainProfile published = store->profile.get();
    store.reset();
    EXPECT_EQ(UserDomainProfile::fromJson(readJson(filePath())), published);
}

TEST_F(DomainProfileStoreTest, FullDiskKeepsTheFileAndUsesTheNewProfile) {
    makeStore()->update(QStringLiteral("old"), {}, std::nullopt);
    const QByteArray file = readFile(filePath());
    FullDiskWriter full;
    auto store = makeStore(&full);
    store->update(QStringLiteral("new"), {}, std::nullopt);
    store->flush();
    EXPECT_EQ(full.attempts, 1);
    EXPECT_EQ(store->snapshot()->profileSummary, QStringLiteral("new"));
    EXPECT_EQ(readFile(filePath()), file);
    EXPECT_EQ(makeStore()->profile->summary, QStringLiteral("old"));
}
