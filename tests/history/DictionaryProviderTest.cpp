#include "history/DictionaryProvider.h"

#include "history/MemoryTestSupport.h"
#include "runtime/NotificationCenter.h"
#include "support/history/HeldSyncVfs.h"
#include "support/runtime/TestSupport.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

using test::utcDate;

// Entries in memory, shared between the stores a factory makes for the same namespace.
struct FakeDatabase {
    QList<DictionaryEntry> entries;
    int fetches = 0;
    bool failWrites = false;
};

class FakeStore : public DictionaryProvider::Store {
public:
    explicit FakeStore(std::shared_ptr<FakeDatabase> db) : db_(std::move(db)) {}
    QList<DictionaryEntry> fetchAll() override {
        ++db_->fetches;
        return db_->entries;
    }
    void upsert(const DictionaryEntry& entry) override {
        if (db_->failWrites) throw std::runtime_error("disk full");
        db_->entries.removeIf([&](const DictionaryEntry& e) { return e.id == entry.id; });
        db_->entries.prepend(entry);
    }
    void deleteEntry(const QString& id) override {
        if (db_->failWrites) throw std::runtime_error("disk full");
        db_->entries.removeIf([&](const DictionaryEntry& e) { return e.id == id; });
    }

private:
    std::shared_ptr<FakeDatabase> db_;
};

DictionaryEntry entry(QString term, QList<QString> variants = {}, int secondsAgo = 0, bool enabled = true) {
    const QDateTime when = utcDate("2025-06-01T12:00:00Z").addSecs(-secondsAgo);
    return DictionaryEntry{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                           std::move(term),
                           std::move(variants),
                           enabled,
                           when,
                           when};
}

// A provider over fixed entries, newest first as the store keeps them.
std::unique_ptr<DictionaryProvider> providerWith(QList<DictionaryEntry> entries) {
    auto db = std::make_shared<FakeDatabase>();
    db->entries = std::move(entries);
    auto provider =
        std::make_unique<DictionaryProvider>(false, [db](const Namespace&) { return std::make_unique<FakeStore>(db); });
    test::await(provider->activate(Namespace::user(QUuid::createUuid())));
    return provider;
}

TEST(DictionaryProviderTest, VocabularyTermsAreDistinctTrimmedEnabledAndNewestFirst) {
    const auto provider = providerWith({
        entry(u"  Ostrel  "_qs, {}, 1),
        entry(u"ÉCOLE"_qs, {}, 5),
        entry(u"école"_qs, {}, 2), // newer: wins the case-insensitive tie
        entry(u"Hidden"_qs, {}, 3, false),
        entry(u"two\nlines"_qs, {}, 4),
        entry(u"Trailing\n"_qs, {}, 6),
        entry(u"   "_qs, {}, 7),
    });
    EXPECT_EQ(provider->vocabularyHint(200), (QList<QString>{u"Ostrel"_qs, u"école"_qs, u"Trailing"_qs}));
    EXPECT_EQ(DictionaryProvider::vocabularyTerms(provider->entries(), 2), (QList<QString>{u"Ostrel"_qs, u"école"_qs}));
    EXPECT_TRUE(provider->vocabularyHint(0).isEmpty());
    EXPECT_TRUE(provider->vocabularyHint(-5).isEmpty());
    EXPECT_TRUE(DictionaryProvider::vocabularyTerms(provider->entries(), 0).isEmpty());
}

TEST(DictionaryProviderTest, VocabularyHintKeepsItsLimits) {
    // More terms than the cap.
    QList<DictionaryEntry> many;
    for (int i = 0; i < 250; ++i) many.append(entry(QStringLiteral("term%1").arg(i), {}, i));
    EXPECT_EQ(providerWith(many)->vocabularyHint(500).size(), 200);
    EXPECT_EQ(providerWith(many)->vocabularyHint(7).size(), 7);

    // 64 characters fit, 65 are skipped and the walk goes on; an emoji counts as one character.
    const QString emoji = QString::fromUtf8("👩‍👩‍👧");
    const QString fits = QString(63, u'a') + emoji;
    const auto lengths = providerWith({entry(QString(65, u'b'), {}, 1), entry(fits, {}, 2), entry(u"next"_qs, {}, 3)});
    EXPECT_EQ(lengths->vocabularyHint(200), (QList<QString>{fits, u"next"_qs}));

    // 60-character terms: the 67th would pass 4000 characters, so the hint ends at 66.
    QList<DictionaryEntry> long60;
    for (int i = 0; i < 80; ++i) long60.append(entry(QStringLiteral("%1").arg(i, 60, 10, QLatin1Char('x')), {}, i));
    const QList<QString> hint = providerWith(long60)->vocabularyHint(200);
    EXPECT_EQ(hint.size(), 66);
    EXPECT_EQ(hint.last(), long60[65].term);
}

TEST(DictionaryProviderTest, ReplacementsRewriteVariantsLiterally) {
    const auto provider = providerWith({
        entry(u"GitHub"_qs, {u" git hub "_qs}, 1),
        entry(u"NYC"_qs, {u"new york"_qs}, 2),
        entry(u"Yorkshire"_qs, {u"york"_qs}, 3),
        entry(u"C++"_qs, {u"c++"_qs, u"a.b"_qs}, 4),
        entry(u"$1 \\1 cost"_qs, {u"price tag"_qs}, 5),
        entry(u" spaced "_qs, {u"spacey"_qs}, 6),
        entry(u"Hidden"_qs, {u"secret"_qs}, 7, false),
        entry(u"Ends\n"_qs, {u"ending"_qs}, 8),
        entry(u"北京大学"_qs, {u"北大"_qs}, 9),
        entry(u"Ünïcode"_qs, {u"ÜNICODE"_qs}, 10),
        entry(u"grin"_qs, {u"😀 face"_qs}, 11),
    });
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"I pushed to git hub today", "I pushed to GitHub today"},
        {"Git Hub, GIT HUB.", "GitHub, GitHub."},
        {"git hubs and agit hub", "git hubs and agit hub"},
        {"git hub2 and git hub\u0301", "git hub2 and git hub\u0301"},
        {"in new york now", "in NYC now"}, // before "york" could touch it
        {"york and yorkie", "Yorkshire and yorkie"},
        {"c++ or cxx, a.b not axb", "C++ or cxx, C++ not axb"},
        {"the price tag", "the $1 \\1 cost"},
        {"so spacey", "so  spaced "},
        {"a secret", "a secret"},
        {"no ending", "no ending"},
        {"我在北大读书", "我在北京大学读书"},
        {"über ünicode", "über Ünïcode"},
        {"a 😀 face!", "a grin!"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(provider->applyReplacements(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(DictionaryProviderTest, WordBoundariesDependOnScript) {
    struct Case {
        const char* variant;
        bool bounded;
    };
    for (const Case c :
         {Case{"", true}, Case{"hello", true}, Case{"naïve", true}, Case{"Москва", true}, Case{"東京", false},
          Case{"カタカナ", false}, Case{"한국", false}, Case{"ไทย", false}, Case{"x東", false}})
        EXPECT_EQ(DictionaryProvider::usesWordBoundaries(QString::fromUtf8(c.variant)), c.bounded) << c.variant;
}

class DictionaryProviderLifecycleTest : public ::testing::Test {
protected:
    QUuid alice = QUuid::createUuid();
    std::shared_ptr<FakeDatabase> db = std::make_shared<FakeDatabase>();
    DictionaryProvider::StoreFactory factory =
        [this](const Namespace& ns) -> std::unique_ptr<DictionaryProvider::Store> {
        if (ns.kind() != Namespace::Kind::user) return nullptr;
        return std::make_unique<FakeStore>(db);
    };
    int posts = 0;
    NotificationToken token = NotificationCenter::defaultCenter().addObserver(
        DictionaryProvider::dictionaryDidChange, nullptr, [this](const Notification&) { ++posts; });
    ~DictionaryProviderLifecycleTest() override { token.remove(); }
};

TEST_F(DictionaryProviderLifecycleTest, SigningOutEmptiesTheDictionaryAndSigningInBringsItBack) {
    DictionaryProvider provider(false, factory);
    EXPECT_FALSE(test::await(provider.upsert(entry(u"early"_qs)))) << "no namespace yet";
    test::await(provider.activate(Namespace::user(alice)));
    ASSERT_TRUE(test::await(provider.upsert(entry(u"Ostrel"_qs))));
    EXPECT_EQ(provider.entries().size(), 1);

    test::await(provider.activate(Namespace::signedOut()));
    EXPECT_FALSE(provider.isAvailable());
    EXPECT_TRUE(provider.entries().isEmpty());
    EXPECT_FALSE(test::await(provider.upsert(entry(u"lost"_qs))));
    EXPECT_FALSE(test::await(provider.deleteEntry(u"X"_qs)));
    EXPECT_EQ(provider.applyReplacements(u"text"_qs), u"text"_qs);

    test::await(provider.activate(Namespace::user(alice)));
    ASSERT_EQ(provider.entries().size(), 1);
    EXPECT_EQ(provider.entries()[0].term, u"Ostrel"_qs);
}

TEST_F(DictionaryProviderLifecycleTest, AStoreThatCannotBeBuiltLeavesNoStore) {
    DictionaryProvider provider(false, [](const Namespace&) -> std::unique_ptr<DictionaryProvider::Store> {
        throw std::runtime_error("no folder");
    });
    test::await(provider.activate(Namespace::user(alice)));
    EXPECT_FALSE(provider.isAvailable());
    EXPECT_EQ(posts, 1);
}

TEST_F(DictionaryProviderLifecycleTest, OtherProvidersReloadOnAChangeAndTheSaverOnlyOnce) {
    DictionaryProvider saver(true, factory);
    DictionaryProvider other(true, factory);
    test::drainMain(); // they follow the shared coordinator first
    test::await(saver.activate(Namespace::user(alice)));
    test::await(other.activate(Namespace::user(alice)));
    test::await(saver.reloadCache()); // after the one other's activation started
    const int before = db->fetches;
    posts = 0;

    ASSERT_TRUE(test::await(saver.upsert(entry(u"Ostrel"_qs))));
    EXPECT_EQ(posts, 1);
    ASSERT_TRUE(test::waitUntil([&] { return other.entries().size() == 1; }));
    test::drainMain();
    EXPECT_EQ(db->fetches - before, 2) << "one reload each";

    // A failed save keeps the cache, posts nothing and reports false.
    db->failWrites = true;
    EXPECT_FALSE(test::await(saver.upsert(entry(u"More"_qs))));
    EXPECT_FALSE(test::await(saver.deleteEntry(saver.entries()[0].id)));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(saver.entries().size(), 1);
}

TEST(DictionaryProviderStoreTest, DefaultStoreKeepsEntriesPerUserNamespace) {
    EXPECT_EQ(DictionaryProvider::makeDefaultStore(Namespace::signedOut()), nullptr);
    EXPECT_EQ(DictionaryProvider::makeDefaultStore(Namespace::preLoginInstall()), nullptr);
    DictionaryProvider provider(false);
    const Namespace bob = Namespace::user(QUuid::createUuid());
    test::await(provider.activate(bob));
    ASSERT_TRUE(test::await(provider.upsert(entry(u"Ostrel"_qs, {u"ostrich"_qs}))));
    test::await(provider.activate(Namespace::user(QUuid::createUuid())));
    EXPECT_TRUE(provider.entries().isEmpty());
    test::await(provider.activate(bob));
    EXPECT_EQ(provider.applyReplacements(u"an ostrich"_qs), u"an Ostrel"_qs);
}

// Each store operation opens, commits and closes the database, all of which can wait on a busy
// disk: an edit hands them to the provider's queue, ends its GUI-thread part at once, and shows
// the entry only once it is written.
TEST(DictionaryProviderStoreTest, AnEditLeavesTheGuiThreadWhileTheDiskIsHeldAndShowsOnceWritten) {
    test::HeldSyncVfs disk;
    DictionaryProvider provider(false);
    test::await(provider.activate(Namespace::user(QUuid::createUuid())));
    ASSERT_TRUE(test::await(provider.upsert(entry(u"First"_qs, {}, 10)))); // the file exists

    disk.hold(std::chrono::seconds(10));
    bool done = false;
    bool saved = false;
    [](DictionaryProvider& p, DictionaryEntry e, bool& finished, bool& ok) -> QCoro::Task<void> {
        ok = co_await p.upsert(std::move(e));
        finished = true;
    }(provider, entry(u"Ostrel"_qs), done, saved);
    ASSERT_TRUE(disk.waitForHeld(1, std::chrono::seconds(20))) << "the edit reaches the disk";
    test::drainMain();
    EXPECT_FALSE(disk.timedOut()) << "the GUI thread waited for the disk";
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    EXPECT_FALSE(done) << "told saved before it was";
    EXPECT_EQ(provider.entries().size(), 1);

    disk.release();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(saved);
    ASSERT_EQ(provider.entries().size(), 2);
    EXPECT_EQ(provider.entries()[0].term, u"Ostrel"_qs);
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
}

} // namespace
} // namespace ostrel
