// The account's local profile: first start, names, avatar files, mirroring the signed-in user,
// the legacy account defaults and bad or unwritable files.

#include "account/NamespaceProfileStore.h"
#include "ProfileTestSupport.h"
#include "account/StateFile.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"

#include <QJsonArray>

#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

AuthUser user(const QUuid& id, std::optional<QString> email, QJsonObject metadata = {}) {
    AuthUser u;
    u.id = id;
    u.email = std::move(email);
    u.userMetadata = std::move(metadata);
    return u;
}

class NamespaceProfileStoreTest : public ProfileRootTest {
protected:
    // Once the writes it asked for as it was made have ended, unless `settled` is false.
    std::unique_ptr<NamespaceProfileStore> makeStore(const std::optional<AuthUser>& current = std::nullopt,
                                                     StateFileWriter* writer = nullptr, bool settled = true) {
        NamespaceProfileStore::Dependencies deps;
        deps.userDefaults = defaults.get();
        deps.identityStateStore = identity.get();
        deps.clock = clock.get();
        deps.writer = writer;
        auto store = std::make_unique<NamespaceProfileStore>(Namespace::user(kAccount), current, nullptr, deps);
        if (settled) store->flush();
        return store;
    }
    QString profilePath() const { return namespaceFolder() + QStringLiteral("/profile.json"); }
    QString picture(const QString& name, const QByteArray& bytes) {
        const QString path = dir.path() + QStringLiteral("/picked/") + name;
        writeFile(path, bytes);
        return path;
    }
    QStringList avatarFiles() const {
        return QDir(namespaceFolder() + QStringLiteral("/profile")).entryList(QDir::Files, QDir::Name);
    }
};

} // namespace

TEST_F(NamespaceProfileStoreTest, FirstStartWritesDefaultProfileAndMirrorsUser) {
    {
        auto store = makeStore();
        EXPECT_EQ(readJson(profilePath()), QJsonObject({{"userID", "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"},
                                                        {"updatedAt", statefile::referenceSeconds(clock->now())},
                                                        {"schemaVersion", 1}}));
        EXPECT_EQ(store->displayName(), QString());
        EXPECT_FALSE(store->avatarURL());
    }
    clock->advance(std::chrono::seconds(5));
    auto store = makeStore(user(kAccount, QStringLiteral(" Ada@Example.org"), {{"full_name", " Ada L. "}}));
    const QJsonObject file = readJson(profilePath());
    EXPECT_EQ(file.value("email"), QStringLiteral(" Ada@Example.org")); // mirrored untrimmed
    EXPECT_EQ(file.value("providerDisplayName"), QStringLiteral("Ada L."));
    EXPECT_EQ(file.value("updatedAt").toDouble(), statefile::referenceSeconds(clock->now()));
    EXPECT_EQ(store->displayName(), QStringLiteral("Ada L."));

    // The same user again changes nothing, so nothing is written.
    const QByteArray before = readFile(profilePath());
    clock->advance(std::chrono::seconds(5));
    makeStore(user(kAccount, QStringLiteral(" Ada@Example.org"), {{"full_name", " Ada L. "}}));
    EXPECT_EQ(readFile(profilePath()), before);
}

// A first start's record and the signed-in user's mirrored names are used at once and written off
// the GUI thread; the user's own edit, saved on the spot, is never written over by them.
TEST_F(NamespaceProfileStoreTest, AFirstStartsRecordIsWrittenOffTheGUIThreadAndNeverOverAnEdit) {
    std::unique_ptr<NamespaceProfileStore> store;
    {
        HeldDisk disk(dir.path());
        store = makeStore(user(kAccount, QStringLiteral("ada@example.org")), nullptr, false);
        EXPECT_EQ(store->profile->email, QStringLiteral("ada@example.org"));
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
        ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }, std::chrono::seconds(20)));
        EXPECT_FALSE(QFileInfo::exists(profilePath()));
        // The edit waits for the records queued before it, whose writes the disk lets go meanwhile.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            disk.release();
        });
        store->update(QStringLiteral("Ada"));
        releaser.join();
    }
    store->flush();
    const NamespaceProfile onDisk = NamespaceProfile::fromJson(readJson(profilePath()));
    EXPECT_EQ(onDisk.customDisplayName, QStringLiteral("Ada"));
    EXPECT_EQ(onDisk, store->profile.get());
}

TEST_F(NamespaceProfileStoreTest, UserWithAnotherIdChangesNothing) {
    auto store = makeStore(user(kOtherAccount, QStringLiteral("eve@example.org"), {{"name", "Eve"}}));
    EXPECT_FALSE(store->profile->email);
    EXPECT_FALSE(store->profile->providerDisplayName);
}

TEST_F(NamespaceProfileStoreTest, TypedNameIsKeptOnlyWhenItDiffersFromTheDefault) {
    struct Case {
        std::optional<QString> email;
        QJsonObject metadata;
        QString typed;
        std::optional<QString> custom;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("ada@example.org"), {{"full_name", "Ada"}}, QStringLiteral("   \n"), std::nullopt, "Ada"},
        {QStringLiteral("ada@example.org"), {{"full_name", "Ada"}}, QStringLiteral(" Ada\t"), std::nullopt, "Ada"},
        {QStringLiteral("ada@example.org"),
         {{"full_name", "Ada"}},
         QStringLiteral("ada"),
         QStringLiteral("ada"),
         "ada"},
        {QStringLiteral("ada@example.org"), {}, QStringLiteral("ada"), std::nullopt, "ada"},
        {QStringLiteral("ada@example.org"), {}, QStringLiteral("Ada"), QStringLiteral("Ada"), "Ada"},
        {QStringLiteral("@ada@example.org"), {}, QString(), std::nullopt, "ada"},
        {QStringLiteral("@@"), {}, QString(), std::nullopt, ""},
        {std::nullopt, {}, QStringLiteral("  Grace  "), QStringLiteral("Grace"), "Grace"},
        {std::nullopt, {}, QString(), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        QFile::remove(profilePath());
        auto store = makeStore(user(kAccount, c.email, c.metadata));
        store->update(c.typed);
        SCOPED_TRACE(c.typed.toStdString() + " / " + c.email.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(store->profile->customDisplayName, c.custom);
        EXPECT_EQ(store->displayName(), c.shown);
        EXPECT_EQ(NamespaceProfile::fromJson(readJson(profilePath())), store->profile.get());
    }

    // A name left to the provider follows the provider's later changes.
    QFile::remove(profilePath());
    makeStore(user(kAccount, std::nullopt, {{"name", "Ada"}}))->update(QStringLiteral("Ada"));
    EXPECT_EQ(makeStore(user(kAccount, std::nullopt, {{"name", "Ada King"}}))->displayName(),
              QStringLiteral("Ada King"));
}

TEST_F(NamespaceProfileStoreTest, ProviderNameComesFromFullNameThenName) {
    const std::pair<QJsonObject, std::optional<QString>> cases[] = {
        {{}, std::nullopt},
        {{{"full_name", 42}, {"name", "  Bob  "}}, QStringLiteral("Bob")},
        {{{"full_name", "Robert"}, {"name", "Bob"}}, QStringLiteral("Robert")},
        {{{"full_name", "  "}, {"name", "Bob"}}, QStringLiteral("Bob")},
        {{{"full_name", QJsonArray{"x"}}, {"name", " "}}, std::nullopt},
    };
    for (const auto& [metadata, expected] : cases)
        EXPECT_EQ(NamespaceProfileStore::providerDisplayName(metadata), expected)
            << QJsonDocument(metadata).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(NamespaceProfileStoreTest, PickedPicturesAreCopiedUnchangedAndReplaceTheOldOne) {
    auto store = makeStore();
    store->update(QString(), picture(QStringLiteral("face"), "PNGBYTES"));
    EXPECT_EQ(store->profile->avatarRelativePath, QStringLiteral("profile/avatar.png"));
    EXPECT_EQ(readFile(namespaceFolder() + QStringLiteral("/profile/avatar.png")), QByteArray("PNGBYTES"));
    EXPECT_EQ(store->avatarURL(), namespaceFolder() + QStringLiteral("/profile/avatar.png"));

    store->update(QString(), picture(QStringLiteral("Holiday.JPG"), "JPEGBYTES"));
    EXPECT_EQ(store->profile->avatarRelativePath, QStringLiteral("profile/avatar.jpg"));
    EXPECT_EQ(avatarFiles(), QStringList{QStringLiteral("avatar.jpg")});
    EXPECT_EQ(readFile(namespaceFolder() + QStringLiteral("/profile/avatar.jpg")), QByteArray("JPEGBYTES"));

    // Picking the stored avatar itself copies and deletes nothing but still saves the profile.
    clock->advance(std::chrono::seconds(3));
    store->update(QString(), *store->avatarURL());
    EXPECT_EQ(avatarFiles(), QStringList{QStringLiteral("avatar.jpg")});
    EXPECT_EQ(readFile(namespaceFolder() + QStringLiteral("/profile/avatar.jpg")), QByteArray("JPEGBYTES"));
    EXPECT_EQ(store->profile->updatedAt, clock->now());
    EXPECT_EQ(readJson(profilePath()).value("updatedAt").toDouble(), statefile::referenceSeconds(clock->now()));
}

TEST_F(NamespaceProfileStoreTest, FailedCopySavesNothing) {
    auto store = makeStore();
    store->update(QStringLiteral("First"));
    const NamespaceProfile before = store->profile.get();
    const QByteArray file = readFile(profilePath());
    clock->advance(std::chrono::seconds(1));

    EXPECT_THROW(store->update(QStringLiteral("Second"), dir.path() + QStringLiteral("/missing.png")), Error);
    FullDiskWriter full;
    auto fullStore = makeStore(std::nullopt, &full);
    EXPECT_THROW(fullStore->update(QStringLiteral("Second"), picture(QStringLiteral("a.gif"), "GIF")), FileWriteError);

    EXPECT_EQ(store->profile.get(), before);
    EXPECT_EQ(readFile(profilePath()), file);
    EXPECT_TRUE(avatarFiles().isEmpty());
}

TEST_F(NamespaceProfileStoreTest, ARecordThatCannotBeWrittenKeepsTheOldPictureAndRecord) {
    RefusingWriter refusing{QString()};
    auto store = makeStore(std::nullopt, &refusing);
    store->update(QStringLiteral("First"), picture(QStringLiteral("old.png"), "OLD"));
    const NamespaceProfile before = store->profile.get();
    const QByteArray file = readFile(profilePath());
    refusing.refused = QStringLiteral("profile.json");

    // Same destination name and a different one: neither may lose the stored picture.
    for (const QString& name : {QStringLiteral("new.png"), QStringLiteral("new.jpg")}) {
        EXPECT_THROW(store->update(QStringLiteral("Second"), picture(name, "NEW")), FileWriteError);
        EXPECT_EQ(store->profile.get(), before);
        EXPECT_EQ(readFile(profilePath()), file);
        EXPECT_EQ(avatarFiles(), QStringList{QStringLiteral("avatar.png")});
        EXPECT_EQ(readFile(namespaceFolder() + QStringLiteral("/profile/avatar.png")), QByteArray("OLD"));
        EXPECT_TRUE(QDir(namespaceFolder() + QStringLiteral("/profile")).entryList(QDir::Hidden | QDir::Files).size() ==
                    1);
    }

    refusing.refused.clear();
    store->update(QStringLiteral("Second"), picture(QStringLiteral("new.jpg"), "NEW"));
    EXPECT_EQ(avatarFiles(), QStringList{QStringLiteral("avatar.jpg")});
    EXPECT_EQ(readFile(namespaceFolder() + QStringLiteral("/profile/avatar.jpg")), QByteArray("NEW"));
}

TEST_F(NamespaceProfileStoreTest, HandEditedAvatarPathsStayInsideAndAreNeverDeleted) {
    makeStore();
    const QString history = namespaceFolder() + QStringLiteral("/history/index.json");
    writeFile(history, "[]");
    const QString outside = root + QStringLiteral("/namespaces/secret.png");
    writeFile(outside, "SECRET");

    for (const QString& edited : {QStringLiteral("../secret.png"), QStringLiteral("history/index.json")}) {
        QJsonObject file = readJson(profilePath());
        file.insert("avatarRelativePath", edited);
        writeFile(profilePath(), QJsonDocument(file).toJson());
        auto store = makeStore();
        if (edited.startsWith(QLatin1String(".."))) {
            EXPECT_FALSE(store->avatarURL());
        }
        store->update(QString(), picture(QStringLiteral("new.png"), "NEW"));
        EXPECT_EQ(store->profile->avatarRelativePath, QStringLiteral("profile/avatar.png"));
    }
    EXPECT_EQ(readFile(history), QByteArray("[]"));
    EXPECT_EQ(readFile(outside), QByteArray("SECRET"));
}

TEST_F(NamespaceProfileStoreTest, SchemaVersionZeroReadsAsOneUntilTheNextWrite) {
    writeFile(profilePath(), R"({"userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","customDisplayName":"Ada",
                                "email":null,"updatedAt":700000000.5,"schemaVersion":0})");
    auto store = makeStore();
    EXPECT_EQ(store->profile->schemaVersion, 1);
    EXPECT_EQ(store->displayName(), QStringLiteral("Ada"));
    EXPECT_EQ(readJson(profilePath()).value("schemaVersion"), 0);
    store->update(QStringLiteral("Ada"));
    EXPECT_EQ(readJson(profilePath()).value("schemaVersion"), 1);
}

TEST_F(NamespaceProfileStoreTest, UnreadableProfileIsSetAsideAndStartsOver) {
    const QByteArray bad[] = {
        "{not json",
        R"({"updatedAt":1,"schemaVersion":1})",
        R"({"userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","updatedAt":"yesterday","schemaVersion":1})",
        R"({"userID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","updatedAt":1,"schemaVersion":1,"email":7})",
    };
    for (const QByteArray& bytes : bad) {
        SCOPED_TRACE(bytes.toStdString());
        QDir(namespaceFolder()).removeRecursively();
        writeFile(profilePath(), bytes);
        auto store = makeStore();
        const QStringList aside = filesStartingWith(namespaceFolder(), QStringLiteral("profile.json.corrupt-"));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(namespaceFolder() + QLatin1Char('/') + aside.first()), bytes);
        EXPECT_EQ(NamespaceProfile::fromJson(readJson(profilePath())), store->profile.get());
    }
}

TEST_F(NamespaceProfileStoreTest, FullDiskKeepsTheFileAndReportsTheFailedSave) {
    makeStore()->update(QStringLiteral("Before"));
    const QByteArray file = readFile(profilePath());
    FullDiskWriter full;
    auto store = makeStore(std::nullopt, &full);
    EXPECT_THROW(store->update(QStringLiteral("After")), FileWriteError);
    EXPECT_GT(full.attempts, 0);
    EXPECT_EQ(store->displayName(), QStringLiteral("Before"));
    EXPECT_EQ(readFile(profilePath()), file);
}

TEST_F(NamespaceProfileStoreTest, LegacyAccountDefaultsAreImportedOnlyForTheirAccount) {
    const QString legacyPicture = picture(QStringLiteral("old.jpeg"), "OLD");
    // Only a regular file of sane size is copied: opening a FIFO would block the start for good.
    const QString fifo = dir.path() + QStringLiteral("/picked/pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = picture(QStringLiteral("huge.png"), QByteArray());
    ASSERT_TRUE(QFile::resize(huge, 10 * 1024 * 1024 + 1));
    struct Case {
        const char* name;
        QList<QUuid> known;
        std::optional<QString> legacyEmail;
        std::optional<QString> userEmail;
        QString avatarPath;
        bool imported;
        bool withPicture;
    };
    const Case cases[] = {
        {"no accounts, same e-mail but for case",
         {},
         QStringLiteral(" Ada@Example.org "),
         QStringLiteral("ada@example.ORG"),
         legacyPicture,
         true,
         true},
        {"no accounts, other e-mail",
         {},
         QStringLiteral("ada@example.org"),
         QStringLiteral("eve@example.org"),
         legacyPicture,
         false,
         false},
        {"no accounts, no user", {}, QStringLiteral("ada@example.org"), std::nullopt, legacyPicture, false, false},
        {"this account alone", {kAccount}, std::nullopt, std::nullopt, legacyPicture, true, true},
        {"another account alone",
         {kOtherAccount},
         QStringLiteral("ada@example.org"),
         QStringLiteral("ada@example.org"),
         legacyPicture,
         false,
         false},
        {"two accounts",
         {kAccount, kOtherAccount},
         QStringLiteral("ada@example.org"),
         QStringLiteral("ada@example.org"),
         legacyPicture,
         false,
         false},
        {"picture missing",
         {kAccount},
         std::nullopt,
         std::nullopt,
         dir.path() + QStringLiteral("/gone.png"),
         true,
         false},
        {"picture is a FIFO", {kAccount}, std::nullopt, std::nullopt, fifo, true, false},
        {"picture is a device", {kAccount}, std::nullopt, std::nullopt, QStringLiteral("/dev/zero"), true, false},
        {"picture is a folder", {kAccount}, std::nullopt, std::nullopt, dir.path(), true, false},
        {"picture over the size cap", {kAccount}, std::nullopt, std::nullopt, huge, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRegistry::instance().install<Clock>(clock);
        QDir(root).removeRecursively();
        defaults =
            std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/defaults-") + QString::fromLatin1(c.name));
        defaults->setString(NamespaceProfileStore::legacyNameKey, QStringLiteral("  Old Name "));
        defaults->setString(NamespaceProfileStore::legacyAvatarPathKey, c.avatarPath);
        if (c.legacyEmail) defaults->setString(NamespaceProfileStore::legacyEmailKey, *c.legacyEmail);
        identity = std::make_unique<IdentityStateStore>(root, *defaults, clock.get());
        identity->flush();
        for (const QUuid& id : c.known) identity->rememberAccount(id);

        std::optional<AuthUser> current;
        if (c.userEmail) current = user(kAccount, c.userEmail);
        auto store = makeStore(current);
        EXPECT_EQ(store->profile->customDisplayName,
                  c.imported ? std::optional(QStringLiteral("Old Name")) : std::nullopt);
        EXPECT_EQ(store->profile->avatarRelativePath,
                  c.withPicture ? std::optional(QStringLiteral("profile/avatar.jpeg")) : std::nullopt);
        if (c.withPicture) {
            EXPECT_EQ(readFile(*store->avatarURL()), QByteArray("OLD"));
        }
        EXPECT_EQ(NamespaceProfile::fromJson(readJson(profilePath())), store->profile.get());
        // The legacy keys are only read.
        EXPECT_EQ(defaults->stringForKey(NamespaceProfileStore::legacyNameKey), QStringLiteral("  Old Name "));
    }
}
