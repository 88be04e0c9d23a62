// A link the user made in place of a state file (as a dotfile manager does) to a file of their own
// in a private folder is read and written through; any other is set aside, told once, and what
// it leads to is left as it was.

#include "account/IdentityState.h"
#include "account/SecretStore.h"
#include "runtime/AppPaths.h"
#include "runtime/SerialQueue.h"
#include "runtime/StateFileLink.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

QByteArray linkedFileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putLinkedFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct stat linkedStatOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// One state file: where it lies below `root`, what it holds, how its store reads and writes it.
struct LinkedStateFile {
    const char* name;
    QString relative;
    QByteArray seeded; // a file of the user's with one value
    // Opens the store at `root`; true when it read the seeded value.
    std::function<bool(const QString& root)> readsSeeded;
    // Changes one value through the store at `root`; true when it said so.
    std::function<bool(const QString& root)> writes;
    QByteArray written; // what the written file then holds
};

const QString kLinkedKnownAccount = QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF");
const QUuid kLinkedNewAccount = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

QList<LinkedStateFile> linkedStateFiles() {
    return {
        {"settings", QStringLiteral("config/defaults.json"), R"({"language": {"string": "zh-Hans"}})",
         [](const QString& root) {
             return UserDefaults(root + "/config/defaults.json", [](const QString&) {}).stringForKey("language") ==
                    QStringLiteral("zh-Hans");
         },
         [](const QString& root) {
             UserDefaults d(root + "/config/defaults.json", [](const QString&) {});
             return d.setString(QStringLiteral("theme"), QStringLiteral("dark")) && d.synchronize();
         },
         R"("theme")"},
        {"secrets", QStringLiteral("config/secrets.json"), R"({"token":"c2lnbmVkLWlu"})",
         [](const QString& root) {
             return FileSecretStore(root + "/config/secrets.json").readNow(QStringLiteral("token")) ==
                    QByteArray("signed-in");
         },
         [](const QString& root) {
             return FileSecretStore(root + "/config/secrets.json").writeNow(QStringLiteral("refresh"), "again");
         },
         R"("refresh":"YWdhaW4=")"},
        {"identity", QStringLiteral("data/_system/identity-state.json"),
         R"({"knownAccountIDs":["5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"],"isLegacyInstall":true})",
         [](const QString& root) {
             UserDefaults d(root + "/identity-defaults.json");
             return IdentityStateStore(root + "/data", d).read().knownAccountIDs.contains(kLinkedKnownAccount);
         },
         [](const QString& root) {
             UserDefaults d(root + "/identity-defaults.json");
             return IdentityStateStore(root + "/data", d).rememberAccount(kLinkedNewAccount);
         },
         "11111111-2222-4333-8444-555555555555"},
    };
}

enum class LinkLead {
    ownFile,
    otherUsersFile,
    fileInOpenFolder,
    fileInProgramsFolders,
    nothing,
    fifo,
    folder,
    device,
    loop
};

} // namespace

TEST(StateFileLinksTest, AUsersOwnFileIsReadAndWrittenThroughAnyOtherLinkIsSetAsideAndToldOnce) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        LinkLead lead;
        std::optional<StateFileLink::Refusal> refusal; // nullopt: followed
    } cases[] = {
        {"the user's own file in a private folder", LinkLead::ownFile, std::nullopt},
        {"a file of another user", LinkLead::otherUsersFile, StateFileLink::Refusal::otherOwner},
        {"a file in a folder others can write", LinkLead::fileInOpenFolder, StateFileLink::Refusal::openFolder},
        {"a file of the user's in the program's own folders", LinkLead::fileInProgramsFolders,
         StateFileLink::Refusal::ownFolders},
        {"nothing", LinkLead::nothing, StateFileLink::Refusal::missing},
        {"a FIFO", LinkLead::fifo, StateFileLink::Refusal::notRegular},
        {"a folder", LinkLead::folder, StateFileLink::Refusal::notRegular},
        {"a device", LinkLead::device, StateFileLink::Refusal::notRegular},
        {"itself", LinkLead::loop, StateFileLink::Refusal::loop},
    };
    for (const LinkedStateFile& file : linkedStateFiles()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file.name) + ", a link to " + c.name);
            if (c.lead == LinkLead::otherUsersFile && !root) continue; // only root can give a file away
            QTemporaryDir dir;
            // A store writes its first state on its queue: done before the folder goes, and before
            // what is checked below is read.
            const auto drained = qScopeGuard([] { IdentityStateStore::writeQueue().sync([] {}); });
            const QString base = dir.path();
            const QString place = base + "/" + file.relative;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(place).absolutePath()));
            const QString dotfiles = base + "/dotfiles";
            ASSERT_TRUE(QDir().mkpath(dotfiles));
            QString target = dotfiles + "/" + QFileInfo(place).fileName();
            switch (c.lead) {
            case LinkLead::ownFile:
                putLinkedFile(target, file.seeded, 0644);
                break;
            case LinkLead::otherUsersFile:
                putLinkedFile(target, file.seeded, 0644);
                ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
                break;
            case LinkLead::fileInOpenFolder:
                putLinkedFile(target, file.seeded, 0644);
                ASSERT_EQ(::chmod(QFile::encodeName(dotfiles).constData(), 0777), 0);
                break;
            case LinkLead::fileInProgramsFolders:
                target = AppPaths::shared().applicationSupport() + "/kept-" + QFileInfo(place).fileName();
                ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
                putLinkedFile(target, file.seeded, 0644);
                break;
            case LinkLead::nothing:
                break;
            case LinkLead::fifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
                break;
            case LinkLead::folder:
                ASSERT_TRUE(QDir().mkpath(target));
                break;
            case LinkLead::device:
                target = QStringLiteral("/dev/null");
                break;
            case LinkLead::loop:
                target = place;
                break;
            }
            ASSERT_TRUE(QFile::link(target, place));
            const struct stat before = linkedStatOf(target);
            const bool regular = S_ISREG(before.st_mode); // a FIFO is not opened here either
            const QByteArray beforeBytes = regular ? linkedFileBytes(target) : QByteArray();

            const bool read = file.readsSeeded(base);
            const bool wrote = file.writes(base);
            EXPECT_TRUE(wrote);

            const QFileInfo at(place);
            const QStringList aside =
                QDir(at.absolutePath()).entryList({at.fileName() + ".link-*"}, QDir::AllEntries | QDir::System);
            const QList<StateFileLink::Refused> told = StateFileLink::takeUntold();
            if (!c.refusal) {
                EXPECT_TRUE(read) << "the user's file was not read";
                EXPECT_TRUE(at.isSymLink()) << "the link was replaced";
                EXPECT_TRUE(linkedFileBytes(target).contains(file.written)) << linkedFileBytes(target).toStdString();
                EXPECT_EQ(linkedStatOf(target).st_mode & 07777, 0600u) << "the stricter of its mode and the store's";
                EXPECT_NE(linkedStatOf(target).st_ino, before.st_ino) << "replaced whole, not written in place";
                EXPECT_EQ(QDir(dotfiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                          QStringList{QFileInfo(target).fileName()});
                EXPECT_TRUE(aside.isEmpty());
                EXPECT_TRUE(told.isEmpty());
                continue;
            }
            EXPECT_FALSE(read) << "read through a refused link";
            EXPECT_TRUE(at.isFile() && !at.isSymLink()) << "the store keeps a file of its own in the link's place";
            EXPECT_TRUE(linkedFileBytes(place).contains(file.written));
            ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
            const QString setAside = at.absolutePath() + "/" + aside.first();
            EXPECT_EQ(QFileInfo(setAside).symLinkTarget(), QFileInfo(target).absoluteFilePath());
            // What it leads to is as it was (a loop leads to the link itself, which went aside).
            const struct stat after = linkedStatOf(c.lead == LinkLead::loop ? setAside : target);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (c.lead != LinkLead::device) { // others may write to /dev/null
                EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                EXPECT_EQ(regular ? linkedFileBytes(target) : QByteArray(), beforeBytes);
            }
            if (c.lead == LinkLead::nothing) {
                EXPECT_FALSE(QFileInfo::exists(target)) << "made through the link";
            }
            ASSERT_EQ(told.size(), 1);
            EXPECT_EQ(told.first().path, place);
            EXPECT_EQ(told.first().refusal, *c.refusal);
            EXPECT_EQ(told.first().setAsidePath, setAside);

            // Put back by the dotfile manager: set aside again, but the user was told already.
            ASSERT_TRUE(QFile::remove(place));
            ASSERT_TRUE(QFile::link(target, place));
            EXPECT_FALSE(file.readsSeeded(base));
            EXPECT_TRUE(StateFileLink::takeUntold().isEmpty());
            if (c.lead == LinkLead::fileInOpenFolder) ::chmod(QFile::encodeName(dotfiles).constData(), 0700);
        }
    }
}
