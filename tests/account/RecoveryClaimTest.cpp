#include "MigratorTestSupport.h"

#include "account/InternalErrorReason.h"

#include <QLocalServer>

namespace ostrel::test {
namespace {

class RecoveryClaimTest : public MigratorTest {
protected:
    // Quarantines a legacy index file and returns its entry id.
    QString quarantined(const QString& key, const QJsonArray& items) {
        writeLegacyIndex(key, items);
        scan();
        return entryIDFor(key);
    }
    void claim(const QString& id, const Namespace& ns = Namespace::user(kUser)) {
        await(migrator->claimRecoveryEntry(id, ns));
    }
    QString indexPath(const Namespace& ns = Namespace::user(kUser)) const {
        return namespaceHistory(ns) + QStringLiteral("/index.json");
    }
    QList<RawHistoryItem> namespaceItems(const Namespace& ns = Namespace::user(kUser)) const {
        return RawHistoryItem::decodeList(readFile(indexPath(ns))).value_or(QList<RawHistoryItem>());
    }
    static QStringList idsOf(const QList<RawHistoryItem>& items) {
        QStringList out;
        for (const RawHistoryItem& item : items) out.append(uuidUpper(item.id));
        return out;
    }
};

TEST_F(RecoveryClaimTest, ClaimIntoANamespaceWithoutIndexWritesTheImportedItemsNewestFirst) {
    const QString id = quarantined(QStringLiteral("old"), {historyItem(kItemA, 100), historyItem(kItemB, 300)});
    writeLegacyMedia(kItemA);
    writeFile(legacyMedia(kItemA) + QStringLiteral("/.hidden"), "h");
    clock->advance(std::chrono::minutes(5));

    claim(id);

    const QList<RawHistoryItem> items = namespaceItems();
    EXPECT_EQ(idsOf(items), (QStringList{kItemB, kItemA}));
    // Every stored field survives, those this build does not model included.
    EXPECT_EQ(items.at(1).json, historyItem(kItemA, 100));
    const QByteArray written = readFile(indexPath());
    EXPECT_TRUE(written.startsWith("[\n")); // pretty-printed
    EXPECT_LT(written.indexOf("\"futureField\""), written.indexOf("\"id\""));
    // Media are copied whole; the legacy folder stays.
    const QString copied = namespaceHistory(Namespace::user(kUser)) + QLatin1Char('/') + kItemA;
    EXPECT_EQ(readFile(copied + QStringLiteral("/audio.m4a")).size(), 5000);
    EXPECT_EQ(readFile(copied + QStringLiteral("/shots/1.png")), QByteArray(10, 'p'));
    EXPECT_EQ(readFile(copied + QStringLiteral("/.hidden")), "h");
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemA)));
    EXPECT_FALSE(QFileInfo::exists(namespaceHistory(Namespace::user(kUser)) + QLatin1Char('/') + kItemB));

    const RecoveryEntry e = *entry(id);
    EXPECT_EQ(e.promptState, RecoveryPromptState::claimed);
    EXPECT_EQ(e.claimedNamespace, QStringLiteral("user-5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
    EXPECT_EQ(e.claimedAt, clock->now());
    EXPECT_EQ(e.legacySourceDisposition, RecoverySourceDisposition::pending);
    EXPECT_FALSE(e.legacySourceDispositionAt);
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("old"))));
}

TEST_F(RecoveryClaimTest, NamespaceItemsWinAndTiesKeepTheMergedOrder) {
    const Namespace ns = Namespace::preLoginInstall();
    // The namespace already has A (its own version and media) and D.
    const QString D = QStringLiteral("0A3F5C1E-4444-4A4A-9B9B-000000000004");
    writeFile(indexPath(ns), compact({historyItem(kItemA, 200, QStringLiteral("namespace")), historyItem(D, 200)}));
    writeFile(namespaceHistory(ns) + QLatin1Char('/') + kItemA + QStringLiteral("/own.txt"), "mine");
    const QString id = quarantined(QStringLiteral("mix"),
                                   {historyItem(kItemA, 500, QStringLiteral("legacy")), historyItem(kItemC, 200),
                                    historyItem(kItemB, 200), historyItem(kItemC, 900)});
    writeLegacyMedia(kItemA);
    writeLegacyMedia(kItemB);

    claim(id, ns);

    const QList<RawHistoryItem> items = namespaceItems(ns);
    // Equal timestamps: namespace items first, then imported ones in file order; the second C
    // is the same item again and is skipped.
    EXPECT_EQ(idsOf(items), (QStringList{kItemA, D, kItemC, kItemB}));
    EXPECT_EQ(items.first().json.value(QStringLiteral("text")).toString(), QStringLiteral("namespace"));
    const QString mediaA = namespaceHistory(ns) + QLatin1Char('/') + kItemA;
    EXPECT_EQ(QDir(mediaA).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("own.txt")});
    EXPECT_TRUE(QFileInfo::exists(namespaceHistory(ns) + QLatin1Char('/') + kItemB + QStringLiteral("/audio.m4a")));
    EXPECT_EQ(entry(id)->claimedNamespace, QStringLiteral("pre-login-install"));
}

TEST_F(RecoveryClaimTest, ClaimsThatHaveNothingToDoReportNoFailure) {
    const QString id = quarantined(QStringLiteral("once"), {historyItem(kItemA, 1)});
    claim(id);
    const QByteArray index = readFile(indexPath());
    const QByteArray meta = metaBytes(id);
    clock->advance(std::chrono::minutes(1));

    claim(id);                                        // already claimed
    claim(QStringLiteral("legacy-ffffffffffffffff")); // unknown
    claim(QStringLiteral("../quarantine/") + id);     // not an id
    EXPECT_EQ(readFile(indexPath()), index);
    EXPECT_EQ(metaBytes(id), meta);

    const QString other = quarantined(QStringLiteral("other"), {historyItem(kItemB, 1)});
    claim(other, Namespace::signedOut());
    EXPECT_EQ(entry(other)->promptState, RecoveryPromptState::pending);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/namespaces/signed-out")));
}

TEST_F(RecoveryClaimTest, UnusableQuarantinedCopyIsAMigrationFailureThatChangesNothing) {
    const QString id = quarantined(QStringLiteral("copy"), {historyItem(kItemA, 1)});
    const QByteArray meta = metaBytes(id);
    for (const std::optional<QByteArray>& copy : {std::optional<QByteArray>(), std::optional<QByteArray>("{}")}) {
        QFile::remove(quarantine(id) + QStringLiteral("/history/index.json"));
        if (copy) writeFile(quarantine(id) + QStringLiteral("/history/index.json"), *copy);
        try {
            claim(id);
            ADD_FAILURE() << "claim succeeded";
        } catch (const InternalErrorReasonError& error) {
            EXPECT_EQ(error.reason(), InternalErrorReason::migrationFailure);
        }
        EXPECT_FALSE(QFileInfo::exists(indexPath()));
        EXPECT_EQ(metaBytes(id), meta);
    }
}

TEST_F(RecoveryClaimTest, UndecodableNamespaceIndexIsSetAsideNotReplacedSilently) {
    writeFile(indexPath(), "[{\"id\": truncated");
    const QString id = quarantined(QStringLiteral("n"), {historyItem(kItemA, 1)});

    claim(id);

    EXPECT_EQ(idsOf(namespaceItems()), QStringList{kItemA});
    const QStringList aside =
        QDir(namespaceHistory(Namespace::user(kUser))).entryList({QStringLiteral("index.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(namespaceHistory(Namespace::user(kUser)) + QLatin1Char('/') + aside.first()),
              "[{\"id\": truncated");
}

TEST_F(RecoveryClaimTest, FullDiskFailsTheClaimAndLeavesIndexAndEntryForARetry) {
    const QByteArray before = compact({historyItem(kItemC, 5)});
    writeFile(indexPath(), before);
    const QString id = quarantined(QStringLiteral("disk"), {historyItem(kItemA, 1)});
    writeLegacyMedia(kItemA);
    writer->full = true;

    try {
        claim(id);
        ADD_FAILURE() << "claim succeeded";
    } catch (const FileWriteError& error) {
        EXPECT_TRUE(error.isOutOfSpace());
    }
    EXPECT_EQ(readFile(indexPath()), before);
    EXPECT_EQ(entry(id)->promptState, RecoveryPromptState::pending);

    writer->full = false;
    claim(id); // the media copied by the failed attempt are kept and skipped
    EXPECT_EQ(idsOf(namespaceItems()), (QStringList{kItemC, kItemA}));
    EXPECT_EQ(entry(id)->promptState, RecoveryPromptState::claimed);
}

TEST_F(RecoveryClaimTest, FailedMediaCopyLeavesNoHalfFolderAndWritesNoIndex) {
    const QString id = quarantined(QStringLiteral("media"), {historyItem(kItemA, 1)});
    writeLegacyMedia(kItemA);
    // A socket cannot be copied: the copy fails after the first files are in place.
    auto socket = std::make_unique<QLocalServer>();
    socket->setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(socket->listen(legacyMedia(kItemA) + QStringLiteral("/zz.sock")));

    EXPECT_THROW(claim(id), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_TRUE(QDir(namespaceHistory(Namespace::user(kUser)))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(entry(id)->promptState, RecoveryPromptState::pending);

    socket.reset(); // removes the socket file
    claim(id);
    EXPECT_TRUE(QFileInfo::exists(namespaceHistory(Namespace::user(kUser)) + QLatin1Char('/') + kItemA +
                                  QStringLiteral("/audio.m4a")));
}

TEST_F(RecoveryClaimTest, RetainMarksOnlyClaimedEntries) {
    const QString id = quarantined(QStringLiteral("r"), {historyItem(kItemA, 1)});
    const QByteArray pendingMeta = metaBytes(id);
    await(migrator->retainLegacySource(id));
    EXPECT_EQ(metaBytes(id), pendingMeta);
    await(migrator->retainLegacySource(QStringLiteral("legacy-0000000000000000"))); // unknown: nothing

    claim(id);
    clock->advance(std::chrono::minutes(1));
    await(migrator->retainLegacySource(id));
    EXPECT_EQ(entry(id)->legacySourceDisposition, RecoverySourceDisposition::retained);
    EXPECT_EQ(entry(id)->legacySourceDispositionAt, clock->now());
    clock->advance(std::chrono::minutes(1));
    await(migrator->retainLegacySource(id));
    EXPECT_EQ(entry(id)->legacySourceDispositionAt, clock->now());
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("r"))));
}

TEST_F(RecoveryClaimTest, DeleteRemovesSourceUnsharedMediaAndEntry) {
    // "mine" and "theirs" share B's media; "claimed" is imported but its source still exists,
    // so it still needs C.
    const QString mine =
        quarantined(QStringLiteral("mine"), {historyItem(kItemA, 1), historyItem(kItemB, 2), historyItem(kItemC, 3)});
    quarantined(QStringLiteral("theirs"), {historyItem(kItemB, 2)});
    const QString claimed = quarantined(QStringLiteral("claimed"), {historyItem(kItemC, 3)});
    for (const QString& uuid : {kItemA, kItemB, kItemC}) writeLegacyMedia(uuid);
    claim(claimed);

    await(migrator->deleteLegacySource(mine));

    EXPECT_FALSE(QFileInfo::exists(legacyIndexPath(QStringLiteral("mine"))));
    EXPECT_FALSE(QFileInfo::exists(legacyMedia(kItemA)));
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemB)));
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemC)));
    EXPECT_FALSE(QFileInfo::exists(quarantine(mine)));
    scan(); // its source is gone, so it does not come back
    EXPECT_FALSE(entry(mine));

    // A claimed entry is not deleted; it is cleaned up by the removal after claim.
    const QByteArray claimedMeta = metaBytes(claimed);
    await(migrator->deleteLegacySource(claimed));
    EXPECT_EQ(metaBytes(claimed), claimedMeta);
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("claimed"))));
}

TEST_F(RecoveryClaimTest, RemoveAfterClaimDeletesTheSourceAndKeepsTheRecord) {
    const QString key = QStringLiteral("com.ostrel.sam@example.org.historyItems.v3");
    defaults->setData(key, compact({historyItem(kItemA, 1)}));
    writeLegacyMedia(kItemA);
    scan();
    const QString id = entryIDFor(key);

    await(migrator->removeLegacySourceAfterClaim(id)); // pending: nothing
    EXPECT_TRUE(defaults->object(key));

    claim(id);
    clock->advance(std::chrono::minutes(3));
    await(migrator->removeLegacySourceAfterClaim(id));
    EXPECT_FALSE(defaults->object(key));
    EXPECT_FALSE(QFileInfo::exists(legacyMedia(kItemA)));
    EXPECT_TRUE(QFileInfo::exists(namespaceHistory(Namespace::user(kUser)) + QLatin1Char('/') + kItemA));
    const RecoveryEntry e = *entry(id);
    EXPECT_EQ(e.legacySourceDisposition, RecoverySourceDisposition::removed);
    EXPECT_EQ(e.legacySourceDispositionAt, clock->now());
    EXPECT_EQ(quarantinedCopy(id), compact({historyItem(kItemA, 1)}));
}

TEST_F(RecoveryClaimTest, RemovalsRefuseUnknownEntriesAndUnusableSourceMetadata) {
    auto expectError = [&](QCoro::Task<void> task, StorageMigratorError::Case expected) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "no error";
        } catch (const StorageMigratorError& error) {
            EXPECT_EQ(error.errorCase(), expected);
        }
    };
    for (const QString& unknown : {QStringLiteral("legacy-1234567890abcdef"), QStringLiteral("../../etc")}) {
        expectError(migrator->deleteLegacySource(unknown), StorageMigratorError::Case::recoveryEntryNotFound);
        expectError(migrator->removeLegacySourceAfterClaim(unknown), StorageMigratorError::Case::recoveryEntryNotFound);
    }

    const QString id = quarantined(QStringLiteral("meta"), {historyItem(kItemA, 1)});
    writeLegacyMedia(kItemA);
    RecoveryEntry e = *entry(id);
    e.legacySourceOrigin.reset();
    writeMeta(e);
    expectError(migrator->deleteLegacySource(id), StorageMigratorError::Case::missingSourceMetadata);
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("meta"))));
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemA)));

    // A key that would lead out of the legacy folder deletes nothing.
    const QString victim = root + QStringLiteral("/victim.json");
    writeFile(victim, "keep");
    e.legacySourceOrigin = RecoverySourceOrigin::diskIndexFile;
    e.legacySourceStorageKey = QStringLiteral("x/../../victim");
    writeMeta(e);
    ASSERT_EQ(AppPaths::clean(legacyIndexPath(*e.legacySourceStorageKey)), AppPaths::clean(victim));
    expectError(migrator->deleteLegacySource(id), StorageMigratorError::Case::missingSourceMetadata);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemA)));
    EXPECT_TRUE(QFileInfo::exists(quarantine(id)));

    // A defaults key that is not a legacy history key is never removed, nor are the media.
    const QString setting = QStringLiteral("com.ostrel.onboardingCompleted");
    defaults->setBool(setting, true);
    e.legacySourceOrigin = RecoverySourceOrigin::userDefaultsKey;
    e.legacySourceStorageKey = setting;
    writeMeta(e);
    expectError(migrator->deleteLegacySource(id), StorageMigratorError::Case::missingSourceMetadata);
    EXPECT_TRUE(defaults->object(setting));
    EXPECT_TRUE(QFileInfo::exists(legacyMedia(kItemA)));
    EXPECT_TRUE(QFileInfo::exists(quarantine(id)));
}

} // namespace
} // namespace ostrel::test
