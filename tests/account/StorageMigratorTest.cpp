#include "MigratorTestSupport.h"

#include <QTimeZone>

#include <limits>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

qint64 allocated(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_blocks) * 512;
}

TEST_F(MigratorTest, ScanQuarantinesIndexFilesAndDefaultsValuesWithTheirFacts) {
    // The same account's index file and defaults value are two sources (their keys differ).
    const QJsonArray fileItems{historyItem(kItemA, 700000000.5), historyItem(kItemB, 700000100.25)};
    writeLegacyIndex(QStringLiteral("jane@example.com"), fileItems);
    writeLegacyMedia(kItemA);
    const QString defaultsKey = QStringLiteral("com.ostrel.jane@example.com.historyItems.v3");
    const QByteArray defaultsBytes = compact({historyItem(kItemC, 650000000)});
    defaults->setData(defaultsKey, defaultsBytes);

    scan();

    const QString fileID = entryIDFor(QStringLiteral("jane@example.com"));
    const QString defaultsID = entryIDFor(defaultsKey);
    ASSERT_EQ(entries().size(), 2);

    const auto fromFile = entry(fileID);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->sourceHash, hashOf(QStringLiteral("jane@example.com")));
    EXPECT_EQ(fromFile->kind, RecoveryEntryKind::legacyHistory);
    EXPECT_EQ(fromFile->legacySourceStorageKey, QStringLiteral("jane@example.com"));
    EXPECT_EQ(fromFile->legacySourceOrigin, RecoverySourceOrigin::diskIndexFile);
    EXPECT_FALSE(fromFile->redactedEmailHint); // index files never carry a hint
    EXPECT_EQ(fromFile->itemCount, 2);
    EXPECT_EQ(fromFile->lastItemTimestamp, statefile::dateFromReferenceSeconds(700000100.25));
    EXPECT_EQ(fromFile->approximateBytes, compact(fileItems).size() +
                                              allocated(legacyMedia(kItemA) + QStringLiteral("/audio.m4a")) +
                                              allocated(legacyMedia(kItemA) + QStringLiteral("/shots/1.png")));
    EXPECT_EQ(fromFile->createdAt, clock->now());
    EXPECT_EQ(fromFile->firstObservedAt, clock->now());
    EXPECT_EQ(fromFile->promptState, RecoveryPromptState::pending);
    EXPECT_EQ(fromFile->legacySourceDisposition, RecoverySourceDisposition::pending);
    EXPECT_FALSE(fromFile->claimedAt);
    EXPECT_EQ(quarantinedCopy(fileID), compact(fileItems)); // the bytes, unchanged

    const auto fromDefaults = entry(defaultsID);
    ASSERT_TRUE(fromDefaults);
    EXPECT_EQ(fromDefaults->redactedEmailHint, QStringLiteral("j***@example.com"));
    EXPECT_EQ(fromDefaults->legacySourceOrigin, RecoverySourceOrigin::userDefaultsKey);
    EXPECT_EQ(quarantinedCopy(defaultsID), defaultsBytes);

    // The record on disk: pretty-printed, sorted keys, dates as seconds since 2001, absent
    // optionals left out. Nothing legacy is touched.
    const QByteArray meta = metaBytes(fileID);
    EXPECT_TRUE(meta.contains("\n    \"approximateBytes\""));
    EXPECT_LT(meta.indexOf("\"createdAt\""), meta.indexOf("\"id\""));
    EXPECT_FALSE(meta.contains("claimedAt"));
    EXPECT_FALSE(meta.contains("redactedEmailHint"));
    const QJsonObject metaObject = QJsonDocument::fromJson(meta).object();
    EXPECT_DOUBLE_EQ(metaObject.value(QStringLiteral("lastItemTimestamp")).toDouble(), 700000100.25);
    EXPECT_DOUBLE_EQ(metaObject.value(QStringLiteral("createdAt")).toDouble(),
                     statefile::referenceSeconds(clock->now()));
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("jane@example.com"))));
    EXPECT_TRUE(defaults->object(defaultsKey));
}

TEST_F(MigratorTest, DuplicateIdsCountTwiceInItemsAndOnceInSize) {
    const QJsonArray items{historyItem(kItemA, 1), historyItem(kItemA, 2)};
    writeLegacyIndex(QStringLiteral("dup"), items);
    writeLegacyMedia(kItemA);
    scan();
    const auto e = entry(entryIDFor(QStringLiteral("dup")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->itemCount, 2);
    EXPECT_EQ(e->approximateBytes, compact(items).size() +
                                       allocated(legacyMedia(kItemA) + QStringLiteral("/audio.m4a")) +
                                       allocated(legacyMedia(kItemA) + QStringLiteral("/shots/1.png")));
}

TEST_F(MigratorTest, DefaultsValuesOfEveryKindGiveTheirBytes) {
    struct Case {
        const char* middle;
        QVariant value;
        bool yieldsEntry;
    };
    const QVariantMap plainItem{{QStringLiteral("id"), kItemA}, {QStringLiteral("timestamp"), 5.0}};
    const QVariantMap datedItem{{QStringLiteral("id"), kItemA},
                                {QStringLiteral("timestamp"), 5.0},
                                {QStringLiteral("when"), QDateTime::currentDateTimeUtc()}};
    const QList<Case> cases{
        {"bytes", QVariant(compact({historyItem(kItemA, 5)})), true},
        {"text", QVariant(QString::fromUtf8(compact({historyItem(kItemA, 5)}))), true},
        {"array", QVariant(QVariantList{plainItem}), true},
        {"dictionary", QVariant(plainItem), false},                  // serialises, but is no list of items
        {"arrayWithDate", QVariant(QVariantList{datedItem}), false}, // not serialisable
        {"number", QVariant(qint64(3)), false},
    };
    for (const Case& c : cases)
        defaults->set(QStringLiteral("com.ostrel.%1.historyItems.v3").arg(QLatin1String(c.middle)), c.value);
    defaults->setData(QStringLiteral("com.ostrel.other.setting"), compact({historyItem(kItemA, 5)}));

    scan();

    for (const Case& c : cases) {
        const QString key = QStringLiteral("com.ostrel.%1.historyItems.v3").arg(QLatin1String(c.middle));
        EXPECT_EQ(entry(entryIDFor(key)).has_value(), c.yieldsEntry) << c.middle;
    }
    EXPECT_EQ(entries().size(), 3);
    const auto fromArray =
        RawHistoryItem::decodeList(quarantinedCopy(entryIDFor(QStringLiteral("com.ostrel.array.historyItems.v3"))));
    ASSERT_TRUE(fromArray);
    ASSERT_EQ(fromArray->size(), 1);
    EXPECT_EQ(fromArray->first().id, QUuid::fromString(kItemA));
}

TEST_F(MigratorTest, SourcesThatAreNotHistoryAreLeftAloneAndYieldNothing) {
    const QList<std::pair<QString, QByteArray>> bad{
        {QStringLiteral("object"), QByteArray(R"({"id":"x"})")},
        {QStringLiteral("broken"), QByteArray("[{\"id\":")},
        {QStringLiteral("noTimestamp"), compact({QJsonObject{{QStringLiteral("id"), kItemA}}})},
        {QStringLiteral("badId"), compact({historyItem(QStringLiteral("not-a-uuid"), 1)})},
        {QStringLiteral("oneBadItem"), compact({historyItem(kItemA, 1), QJsonObject{{QStringLiteral("id"), kItemB}}})},
        {QStringLiteral("timeNoDateHolds"), compact({historyItem(kItemA, 1), historyItem(kItemB, 1e16)})},
    };
    for (const auto& [key, bytes] : bad) writeFile(legacyIndexPath(key), bytes);
    QDir().mkpath(root + QStringLiteral("/history/index-folder.json")); // a folder whose name matches
    writeFile(root + QStringLiteral("/history/notes.json"), compact({historyItem(kItemA, 1)}));

    scan();

    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(QDir(root + QStringLiteral("/quarantine")).isEmpty());
    for (const auto& [key, bytes] : bad) EXPECT_EQ(readFile(legacyIndexPath(key)), bytes) << key.toStdString();
}

TEST_F(MigratorTest, EmptySourceIsDeletedWithAnyQuarantineFolderOfItsHash) {
    writeLegacyIndex(QStringLiteral("gone"), {historyItem(kItemA, 1)});
    const QString defaultsKey = QStringLiteral("com.ostrel.gone@x.io.historyItems.v3");
    defaults->setString(defaultsKey, QStringLiteral("[]"));
    scan();
    const QString id = entryIDFor(QStringLiteral("gone"));
    // Even a claimed record goes once its source turns out empty.
    RecoveryEntry claimed = *entry(id);
    claimed.promptState = RecoveryPromptState::claimed;
    claimed.claimedNamespace = Namespace::user(kUser).storageIdentifier();
    claimed.claimedAt = clock->now();
    writeMeta(claimed);
    writeLegacyIndex(QStringLiteral("gone"), {});

    scan();

    EXPECT_FALSE(QFileInfo::exists(legacyIndexPath(QStringLiteral("gone"))));
    EXPECT_FALSE(QFileInfo::exists(quarantine(id)));
    EXPECT_FALSE(defaults->object(defaultsKey));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(MigratorTest, RescanOfUnchangedSourcesWritesNothing) {
    writeLegacyIndex(QStringLiteral("a"), {historyItem(kItemA, 1)});
    writeLegacyMedia(kItemA);
    defaults->setData(QStringLiteral("com.ostrel.b@c.de.historyItems.v3"), compact({historyItem(kItemB, 2)}));
    scan();
    const int writesAfterFirst = writer->writes;
    const QByteArray meta = metaBytes(entryIDFor(QStringLiteral("a")));
    clock->advance(std::chrono::hours(1));

    scan();

    EXPECT_EQ(writer->writes, writesAfterFirst);
    EXPECT_EQ(metaBytes(entryIDFor(QStringLiteral("a"))), meta);
}

TEST_F(MigratorTest, ChangedSourceRefreshesFactsAndKeepsTheRecordsOwnFields) {
    writeLegacyIndex(QStringLiteral("grow"), {historyItem(kItemA, 100)});
    scan();
    const QString id = entryIDFor(QStringLiteral("grow"));
    RecoveryEntry stored = *entry(id);
    stored.promptState = RecoveryPromptState::deferred;
    stored.finalReminderShownAt = statefile::dateFromReferenceSeconds(42);
    stored.firstObservedAt.reset(); // an older record without it takes its createdAt
    stored.legacySourceDisposition.reset();
    writeMeta(stored);
    clock->advance(std::chrono::hours(2));

    const QJsonArray grown{historyItem(kItemA, 100), historyItem(kItemB, 300)};
    writeLegacyIndex(QStringLiteral("grow"), grown);
    scan();

    const RecoveryEntry refreshed = *entry(id);
    EXPECT_EQ(refreshed.itemCount, 2);
    EXPECT_EQ(refreshed.lastItemTimestamp, statefile::dateFromReferenceSeconds(300));
    EXPECT_EQ(refreshed.approximateBytes, compact(grown).size());
    EXPECT_EQ(quarantinedCopy(id), compact(grown));
    EXPECT_EQ(refreshed.id, stored.id);
    EXPECT_EQ(refreshed.createdAt, stored.createdAt);
    EXPECT_EQ(refreshed.firstObservedAt, stored.createdAt);
    EXPECT_EQ(refreshed.finalReminderShownAt, stored.finalReminderShownAt);
    EXPECT_EQ(refreshed.promptState, RecoveryPromptState::deferred);
    EXPECT_EQ(refreshed.legacySourceDisposition, RecoverySourceDisposition::pending);

    // A missing copy never counts as unchanged: a half-written folder heals.
    QFile::remove(quarantine(id) + QStringLiteral("/history/index.json"));
    scan();
    EXPECT_EQ(quarantinedCopy(id), compact(grown));
}

TEST_F(MigratorTest, ClaimedEntryIsNeverRewrittenByTheScan) {
    writeLegacyIndex(QStringLiteral("k"), {historyItem(kItemA, 1)});
    scan();
    const QString id = entryIDFor(QStringLiteral("k"));
    RecoveryEntry claimed = *entry(id);
    claimed.promptState = RecoveryPromptState::claimed;
    claimed.claimedNamespace = QStringLiteral("user-X");
    claimed.claimedAt = clock->now();
    writeMeta(claimed);
    const QByteArray meta = metaBytes(id);
    const QByteArray copy = quarantinedCopy(id);

    writeLegacyIndex(QStringLiteral("k"), {historyItem(kItemA, 1), historyItem(kItemB, 2)});
    scan();

    EXPECT_EQ(metaBytes(id), meta);
    EXPECT_EQ(quarantinedCopy(id), copy);
}

TEST_F(MigratorTest, EmptyKeysAreSourcesToo) {
    writeFile(root + QStringLiteral("/history/index-.json"), compact({historyItem(kItemA, 1)}));
    defaults->setData(QStringLiteral("com.ostrel.historyItems.v3"), compact({historyItem(kItemB, 2)}));
    scan();
    const auto file = entry(entryIDFor(QString()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->legacySourceStorageKey, QString());
    const auto value = entry(entryIDFor(QStringLiteral("com.ostrel.historyItems.v3")));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->redactedEmailHint);
}

TEST(StorageMigratorHint, IsTheFirstCharacterStarsAndTheDomain) {
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("com.ostrel.jane@example.com.historyItems.v3"), QStringLiteral("j***@example.com")},
        {QStringLiteral("com.ostrel.a@b@c.historyItems.v3"), QStringLiteral("a***@b@c")},
        {QStringLiteral("com.ostrel.\U0001F469\u200D\U0001F467x@mail.io.historyItems.v3"),
         QStringLiteral("\U0001F469\u200D\U0001F467***@mail.io")},
        {QStringLiteral("com.ostrel.@example.com.historyItems.v3"), std::nullopt},
        {QStringLiteral("com.ostrel.nobody.historyItems.v3"), std::nullopt},
        {QStringLiteral("com.ostrel.historyItems.v3"), std::nullopt},
        {QStringLiteral("jane@example.com"), std::nullopt},
        {QStringLiteral("com.ostrel.jane@example.com.historyItems.v2"), std::nullopt},
    };
    for (const auto& [key, hint] : cases) EXPECT_EQ(StorageMigrator::redactedEmailHint(key), hint) << key.toStdString();
}

TEST_F(MigratorTest, FullDiskWritesNoRecordWithoutItsCopy) {
    writeLegacyIndex(QStringLiteral("full"), {historyItem(kItemA, 1)});
    writer->full = true;
    scan();
    EXPECT_TRUE(entries().isEmpty()); // nothing offered that could not be imported
    EXPECT_TRUE(QFileInfo::exists(legacyIndexPath(QStringLiteral("full"))));

    writer->full = false;
    scan();
    ASSERT_TRUE(entry(entryIDFor(QStringLiteral("full"))));

    // A refresh on a full disk keeps the old record and copy together.
    const QString id = entryIDFor(QStringLiteral("full"));
    const QByteArray meta = metaBytes(id);
    const QByteArray copy = quarantinedCopy(id);
    writeLegacyIndex(QStringLiteral("full"), {historyItem(kItemA, 1), historyItem(kItemB, 2)});
    writer->full = true;
    scan();
    EXPECT_EQ(metaBytes(id), meta);
    EXPECT_EQ(quarantinedCopy(id), copy);
}

TEST_F(MigratorTest, ListingSkipsEverythingThatIsNotAReadableRecordOfItsFolder) {
    writeLegacyIndex(QStringLiteral("ok"), {historyItem(kItemA, 1)});
    scan();
    const RecoveryEntry good = *entry(entryIDFor(QStringLiteral("ok")));

    writeFile(root + QStringLiteral("/quarantine/stray.txt"), "x");
    QDir().mkpath(quarantine(QStringLiteral("legacy-00000000000000aa")) + QStringLiteral("/history"));
    // A record that names another folder is not this folder's record.
    RecoveryEntry elsewhere = good;
    elsewhere.id = QStringLiteral("legacy-00000000000000bb");
    writeFile(quarantine(QStringLiteral("legacy-00000000000000cc")) + QStringLiteral("/meta.json"),
              elsewhere.encoded());
    // A folder whose name is not an id.
    RecoveryEntry oddName = good;
    oddName.id = QStringLiteral("backup");
    writeFile(root + QStringLiteral("/quarantine/backup/meta.json"), oddName.encoded());
    writeFile(quarantine(QStringLiteral("legacy-00000000000000dd")) + QStringLiteral("/meta.json"), "{not json");

    const QList<RecoveryEntry> listed = entries();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first(), good);
}

TEST(RecoveryEntryCoding, RequiredFieldsTypesAndRawValues) {
    const QJsonObject valid{{QStringLiteral("id"), QStringLiteral("legacy-0123456789abcdef")},
                            {QStringLiteral("kind"), QStringLiteral("legacyHistory")},
                            {QStringLiteral("sourceHash"), QStringLiteral("0123456789abcdef")},
                            {QStringLiteral("itemCount"), 3},
                            {QStringLiteral("approximateBytes"), 1024},
                            {QStringLiteral("createdAt"), 700000000.125},
                            {QStringLiteral("promptState"), QStringLiteral("deferred")},
                            {QStringLiteral("claimedAt"), QJsonValue::Null},
                            {QStringLiteral("legacySourceOrigin"), QJsonValue::Null}};
    const auto decoded = RecoveryEntry::decode(QJsonDocument(valid).toJson());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->promptState, RecoveryPromptState::deferred);
    EXPECT_FALSE(decoded->claimedAt);
    EXPECT_FALSE(decoded->legacySourceOrigin);
    EXPECT_EQ(decoded->createdAt, statefile::dateFromReferenceSeconds(700000000.125));
    EXPECT_EQ(RecoveryEntry::decode(decoded->encoded()), decoded);

    const QList<std::pair<const char*, QJsonValue>> breakers{
        {"id", QJsonValue(QJsonValue::Undefined)},
        {"kind", QStringLiteral("otherKind")},
        {"sourceHash", 7},
        {"itemCount", 1.5},
        {"approximateBytes", QStringLiteral("9")},
        {"createdAt", QJsonValue::Null},
        {"promptState", QStringLiteral("done")},
        {"legacySourceOrigin", QStringLiteral("cloud")},
        {"legacySourceDisposition", QStringLiteral("kept")},
        {"claimedAt", QStringLiteral("yesterday")},
        // Seconds that no date holds are refused, not wrapped into another date.
        {"createdAt", 1e16},
        {"claimedAt", -1e16},
        {"createdAt", 2.6e11},
    };
    for (const auto& [key, value] : breakers) {
        QJsonObject broken = valid;
        if (value.isUndefined())
            broken.remove(QString::fromLatin1(key));
        else
            broken.insert(QString::fromLatin1(key), value);
        EXPECT_FALSE(RecoveryEntry::decode(QJsonDocument(broken).toJson())) << key;
    }
}

TEST(StateFileDates, SecondsOutsideFourDigitYearsAreRefused) {
    const QDateTime first(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    EXPECT_EQ(statefile::dateFromReferenceSeconds(statefile::referenceSeconds(first)), first);
    EXPECT_EQ(statefile::dateFromReferenceSeconds(statefile::referenceSeconds(last)), last);
    for (const double seconds :
         {statefile::referenceSeconds(first) - 1, statefile::referenceSeconds(last) + 0.001, 1e16, -1e16,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(statefile::dateFromReferenceSeconds(seconds), DecodingError) << seconds;
    }
}

TEST(RecoveryEntryOrder, ComparesNewestItemElseCreation) {
    RecoveryEntry older, newer, undated;
    older.createdAt = statefile::dateFromReferenceSeconds(900);
    older.lastItemTimestamp = statefile::dateFromReferenceSeconds(100);
    newer.createdAt = statefile::dateFromReferenceSeconds(50);
    newer.lastItemTimestamp = statefile::dateFromReferenceSeconds(200);
    undated.createdAt = statefile::dateFromReferenceSeconds(150);
    EXPECT_TRUE(RecoveryEntry::isMoreRecent(newer, older));
    EXPECT_FALSE(RecoveryEntry::isMoreRecent(older, newer));
    EXPECT_TRUE(RecoveryEntry::isMoreRecent(undated, older)); // placed by createdAt
    EXPECT_TRUE(RecoveryEntry::isMoreRecent(newer, undated));
    RecoveryEntry same = older;
    EXPECT_FALSE(RecoveryEntry::isMoreRecent(same, older));
    EXPECT_FALSE(RecoveryEntry::isMoreRecent(older, same));
}

TEST_F(MigratorTest, TheMigratorMayGoWhileAScanIsUnderWay) {
    // As at the program's end: the services go first, and the scan unwinds after them.
    writeLegacyIndex(QStringLiteral("jane@example.com"), {historyItem(kItemA, 1)});
    QCoro::Task<void> scanning = migrator->migrateLegacyHistory();
    migrator.reset();
    EXPECT_TRUE(waitUntil([&] { return scanning.isReady(); }));
}

TEST_F(MigratorTest, TheQuarantineFolderIsForThisUserOnly) {
    const QByteArray folder = QFile::encodeName(root + QStringLiteral("/quarantine"));
    const auto mode = [&] {
        struct stat st {};
        return ::stat(folder.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode(), 0700u);
    // One left readable by an older run is made private too.
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    auto again = makeMigrator();
    EXPECT_EQ(mode(), 0700u);
}

} // namespace
} // namespace ostrel::test
