// The legacy histories the account page lists for the signed-in account, and the reload that
// rebuilds the list.

#include "UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include "account/Namespace.h"
#include "ui/account/AccountRecoveryEntries.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using State = RecoveryPromptState;
using Source = RecoverySourceDisposition;

const QString kUser = u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A01"_s;
const QString kOther = u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A02"_s;

RecoveryEntry entry(const QString& id, qint64 items, State state, std::optional<Source> source = std::nullopt,
                    std::optional<QString> claimedBy = std::nullopt, double createdAt = 100) {
    RecoveryEntry e;
    e.id = id;
    e.itemCount = items;
    e.promptState = state;
    e.legacySourceDisposition = source;
    if (claimedBy) e.claimedNamespace = Namespace::user(QUuid::fromString(*claimedBy)).storageIdentifier();
    e.createdAt = QDateTime::fromSecsSinceEpoch(qint64(createdAt), Qt::UTC);
    return e;
}

QStringList ids(const QList<RecoveryEntry>& entries) {
    QStringList out;
    for (const RecoveryEntry& e : entries) out << e.id;
    return out;
}

QCoro::Task<void> done() { co_return; }
QCoro::Task<QList<RecoveryEntry>> ready(QList<RecoveryEntry> entries) { co_return entries; }

TEST(AccountRecoveryEntriesTest, PendingEntriesAndThisAccountsImportsWithACopyLeftAreListed) {
    const std::optional<QString> target = Namespace::user(QUuid::fromString(kUser)).storageIdentifier();
    struct Case {
        RecoveryEntry entry;
        bool listed;
    };
    const Case cases[] = {
        {entry(u"pending"_s, 3, State::pending), true},
        {entry(u"deferred"_s, 1, State::deferred), true},
        {entry(u"empty"_s, 0, State::pending), false},
        {entry(u"kept-here"_s, 2, State::claimed, Source::retained, kUser), true},
        {entry(u"kept-elsewhere"_s, 2, State::claimed, Source::retained, kOther), false},
        {entry(u"removed"_s, 2, State::claimed, Source::removed, kUser), false},
        // Imported, but the original was never marked kept or removed: its copy may remain.
        {entry(u"unsettled"_s, 2, State::claimed, Source::pending, kUser), true},
        {entry(u"unmarked"_s, 2, State::claimed, std::nullopt, kUser), true},
        {entry(u"empty-import"_s, 0, State::claimed, Source::retained, kUser), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accountRecoveryEntries({c.entry}, target).size(), c.listed ? 1 : 0) << c.entry.id.toStdString();

    // Newest first by the last item's time, else by when the entry was made.
    RecoveryEntry older = entry(u"older"_s, 1, State::pending, std::nullopt, std::nullopt, 500);
    RecoveryEntry newer = entry(u"newer"_s, 1, State::pending, std::nullopt, std::nullopt, 100);
    newer.lastItemTimestamp = QDateTime::fromSecsSinceEpoch(900, Qt::UTC);
    EXPECT_EQ(ids(accountRecoveryEntries({older, newer}, target)), (QStringList{u"newer"_s, u"older"_s}));
}

TEST(AccountRecoveryEntriesTest, AReloadListsForTheSignedInAccountAndDropsAResultReadForAnother) {
    std::optional<QString> user = kUser;
    bool legacy = true;
    int recounts = 0;
    std::function<void()> whileLoading;
    const QList<RecoveryEntry> stored{entry(u"pending"_s, 3, State::pending),
                                      entry(u"kept-elsewhere"_s, 2, State::claimed, Source::retained, kOther)};
    AccountRecoveryList::Dependencies deps;
    deps.currentUserID = [&] { return user; };
    deps.isLegacyInstall = [&] { return legacy; };
    deps.migrate = [] { return done(); };
    deps.loadEntries = [&] {
        if (whileLoading) whileLoading();
        return ready(stored);
    };
    deps.refreshCount = [&] {
        ++recounts;
        return done();
    };
    AccountRecoveryList list(deps);

    test::await(list.reload());
    EXPECT_EQ(ids(list.entries.get()), QStringList{u"pending"_s});
    EXPECT_EQ(recounts, 1);

    // Another account signs in while the entries are read: the old read is dropped.
    list.entries.set({});
    whileLoading = [&] { user = kOther; };
    test::await(list.reload());
    EXPECT_TRUE(list.entries.get().isEmpty());
    EXPECT_EQ(recounts, 1);
    whileLoading = {};
    test::await(list.reload());
    EXPECT_EQ(ids(list.entries.get()), (QStringList{u"pending"_s, u"kept-elsewhere"_s}));

    // Signed out, or no legacy install: nothing listed and the last action's error cleared.
    list.actionError.set(u"Could not import"_s);
    user.reset();
    test::await(list.reload());
    EXPECT_TRUE(list.entries.get().isEmpty());
    EXPECT_FALSE(list.actionError.get());
    user = kUser;
    legacy = false;
    list.entries.set(stored);
    test::await(list.reload());
    EXPECT_TRUE(list.entries.get().isEmpty());
}

QCoro::Task<void> failing() {
    throw std::runtime_error("disk");
    co_return;
}

// A migrator of one entry that the steps move between its states.
struct FakeMigrator {
    RecoveryEntry stored = entry(u"legacy-1"_s, 1200, State::pending);
    std::optional<QString> user = kUser;
    bool fail = false;
    QStringList calls;
    int historyReloads = 0;
    QList<bool> holds;

    AccountRecoveryList::Dependencies deps() {
        stored.approximateBytes = 4096;
        AccountRecoveryList::Dependencies d;
        d.currentUserID = [this] { return user; };
        d.isLegacyInstall = [] { return true; };
        d.migrate = [] { return done(); };
        d.loadEntries = [this] { return ready({stored}); };
        d.refreshCount = [] { return done(); };
        d.claim = [this](QString id, Namespace ns) {
            calls << u"claim "_s + id + u" "_s + ns.storageIdentifier();
            if (fail) return failing();
            stored.promptState = State::claimed;
            stored.claimedNamespace = ns.storageIdentifier();
            return done();
        };
        d.retainSource = [this](QString id) {
            calls << u"retain "_s + id;
            stored.legacySourceDisposition = Source::retained;
            return done();
        };
        d.deleteSource = [this](QString id) {
            calls << u"delete "_s + id;
            if (fail) return failing();
            stored.itemCount = 0;
            return done();
        };
        d.removeSourceAfterClaim = [this](QString id) {
            calls << u"remove "_s + id;
            if (fail) return failing();
            stored.legacySourceDisposition = Source::removed;
            return done();
        };
        d.reloadCurrentHistory = [this] { ++historyReloads; };
        d.holdHotkeyPreview = [this](bool held) { holds << held; };
        return d;
    }
};

TEST(AccountRecoveryEntriesTest, AnImportKeepsTheOriginalAndAsksWhetherToRemoveIt) {
    Loc::shared().language = Loc::kEnglish;
    FakeMigrator migrator;
    AccountRecoveryList list(migrator.deps());
    test::await(list.reload());
    const RecoveryEntry pending = list.entries.get().value(0);

    migrator.fail = true;
    test::await(list.claim(pending));
    EXPECT_EQ(list.actionError.get(), Loc::shared().t(u"account.recoveryClaimFailed"_s));
    EXPECT_FALSE(list.claimingID.get());
    EXPECT_FALSE(list.dialog.get());
    EXPECT_EQ(list.entries.get().value(0).promptState, State::pending) << "still offered";

    migrator.fail = false;
    test::await(list.claim(pending));
    EXPECT_FALSE(list.actionError.get()) << "a new step clears the last error";
    EXPECT_EQ(migrator.historyReloads, 1);
    ASSERT_EQ(list.entries.get().size(), 1) << "listed as an import with its original kept";
    EXPECT_EQ(list.entries.get()[0].legacySourceDisposition, Source::retained);
    ASSERT_TRUE(list.dialog.get());
    const RecoveryDialog cleanup = *list.dialog.get();
    EXPECT_EQ(cleanup.kind, RecoveryDialogKind::postImportCleanup);
    EXPECT_EQ(cleanup.message(Loc::shared()), u"Ostrel imported 1200 history items. You can now remove about "_s +
                                                  recoverySizeText(4096) +
                                                  u" of original local data from this Mac, or keep it for safety."_s);
    EXPECT_EQ(cleanup.cancelText(Loc::shared()), u"Keep local copy"_s);

    // Removing the original: a failure keeps the entry and says so; success drops it.
    migrator.fail = true;
    test::await(list.confirmDialog());
    EXPECT_FALSE(list.dialog.get());
    EXPECT_EQ(list.actionError.get(), Loc::shared().t(u"account.recoveryCleanupFailed"_s));
    EXPECT_EQ(list.entries.get().size(), 1);
    migrator.fail = false;
    list.present(RecoveryDialogKind::deleteRetained, list.entries.get()[0]);
    test::await(list.confirmDialog());
    EXPECT_TRUE(list.entries.get().isEmpty());
    EXPECT_FALSE(list.deletingID.get());
    const QString ns = Namespace::user(QUuid::fromString(kUser)).storageIdentifier();
    EXPECT_EQ(migrator.calls, (QStringList{u"claim legacy-1 "_s + ns, u"claim legacy-1 "_s + ns, u"retain legacy-1"_s,
                                           u"remove legacy-1"_s, u"remove legacy-1"_s}));

    // Nobody signed in: an import does nothing.
    migrator.user.reset();
    test::await(list.claim(pending));
    EXPECT_EQ(migrator.calls.size(), 5);
}

TEST(AccountRecoveryEntriesTest, DeletingAnUnimportedEntryIsConfirmedAndAFailureKeepsIt) {
    Loc::shared().language = Loc::kEnglish;
    FakeMigrator migrator;
    AccountRecoveryList list(migrator.deps());
    test::await(list.reload());
    list.present(RecoveryDialogKind::deletePending, list.entries.get()[0]);
    const RecoveryDialog asked = *list.dialog.get();
    EXPECT_EQ(asked.title(Loc::shared()), u"Delete 1200 history items permanently?"_s);
    EXPECT_EQ(asked.confirmText(Loc::shared()), u"Delete permanently"_s);
    EXPECT_EQ(asked.cancelText(Loc::shared()), u"Cancel"_s);
    list.dismissDialog();
    test::await(list.confirmDialog());
    EXPECT_TRUE(migrator.calls.isEmpty()) << "nothing to confirm once dismissed";

    migrator.fail = true;
    list.present(RecoveryDialogKind::deletePending, list.entries.get()[0]);
    test::await(list.confirmDialog());
    EXPECT_EQ(list.actionError.get(), Loc::shared().t(u"account.recoveryDeleteFailed"_s));
    EXPECT_EQ(list.entries.get().size(), 1);
    migrator.fail = false;
    list.present(RecoveryDialogKind::deletePending, list.entries.get()[0]);
    test::await(list.confirmDialog());
    EXPECT_TRUE(list.entries.get().isEmpty());
    EXPECT_EQ(migrator.calls, (QStringList{u"delete legacy-1"_s, u"delete legacy-1"_s}));
    // Each confirmation held the hotkeys in preview mode while it was open.
    EXPECT_EQ(migrator.holds, (QList<bool>{true, false, true, false, true, false}));
}

TEST(AccountRecoveryEntriesTest, AListGoneWithAConfirmationOpenReleasesTheHotkeys) {
    FakeMigrator migrator;
    {
        AccountRecoveryList list(migrator.deps());
        const RecoveryEntry one = entry(u"legacy-1"_s, 1, State::pending);
        list.present(RecoveryDialogKind::deletePending, one);
        list.present(RecoveryDialogKind::postImportCleanup, one); // replaced, still open
    }
    EXPECT_EQ(migrator.holds, (QList<bool>{true, false}));
}

} // namespace
} // namespace ostrel
