// Writing through a link the user made to their own file: the file it leads to is replaced whole
// in its own folder, and never once something else took its name; a chain of links only where
// no one else can change it.

#include "runtime/StateFileLink.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using ostrel::test::kOtherUser;
using ostrel::test::ranAsOtherUser;
using ostrel::test::startAsOtherUser;

namespace {

QByteArray linkedFileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putLinkedFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(StateFileLinkTest, AReaderOfTheLinkedFileNeverSeesItHalfWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("dotfiles")));
    const QString target = dir.filePath("dotfiles/defaults.json");
    const QString place = dir.filePath("defaults.json");
    const QByteArray first(1 << 20, 'a'), second(1 << 20, 'b');
    putLinkedFile(target, first);
    ASSERT_TRUE(QFile::link(target, place));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QByteArray seen = linkedFileBytes(place);
            if (seen != first && seen != second) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_EQ(StateFileLink::write(place, i % 2 ? first : second), std::nullopt);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(QFileInfo(place).isSymLink());
    EXPECT_EQ(linkedFileBytes(target), first);
}

TEST(StateFileLinkTest, AFileWhoseNameWasTakenMeanwhileIsNotReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath("secrets.json");
    putLinkedFile(path, "checked");
    struct stat checked {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &checked), 0);
    // Another file takes the name between the check and the write.
    putLinkedFile(dir.filePath("other"), "other");
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("other")).constData(), QFile::encodeName(path).constData()), 0);

    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    try {
        AtomicFileWriter::replaceInFolder(folder, path, "secrets.json", "new", 0600, checked.st_dev, checked.st_ino);
        ADD_FAILURE() << "written over a file it did not check";
    } catch (const AtomicFileWriteError& error) {
        EXPECT_EQ(error.step(), QStringLiteral("changed"));
    }
    ::close(folder);
    EXPECT_EQ(linkedFileBytes(path), QByteArray("other"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"secrets.json"});
}

namespace {

bool chainLinks(const QString& target, const QString& link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

void makeFolder(const QString& path, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A state file's place, the user's file in their dotfiles that it is meant to lead to, and
// another file of theirs in a private folder that no link of theirs names.
struct ChainLayout {
    QTemporaryDir dir;
    QString base = dir.path();
    QString place = base + "/config/defaults.json";
    QString linked = base + "/dotfiles/defaults.json";
    QString victim = base + "/private/other-program.json"; // what another program keeps
    QByteArray linkedBytes = R"({"theme":"dark"})";
    QByteArray victimBytes = R"({"editor": "vim"})";

    ChainLayout() {
        // Others may pass through, as they must to reach a folder shared with them.
        ::chmod(QFile::encodeName(base).constData(), 0755);
        makeFolder(base + "/config", 0700);
        makeFolder(base + "/dotfiles", 0700);
        makeFolder(base + "/private", 0700);
        putLinkedFile(linked, linkedBytes);
        putLinkedFile(victim, victimBytes);
        ::chmod(QFile::encodeName(linked).constData(), 0644);
        ::chmod(QFile::encodeName(victim).constData(), 0644);
    }

    struct stat statOf(const QString& path) const {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    }
};

bool sameFileAsBefore(const struct stat& before, const struct stat& after) {
    return before.st_ino == after.st_ino && before.st_mode == after.st_mode && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

} // namespace

// A chain of links is followed only when no one but the user or root can replace any link or
// folder on its way; the file it ends at is then read and written through, every link kept.
TEST(StateFileLinkTest, AChainIsFollowedOnlyWhereNoOneElseCanChangeAnyStepOfIt) {
    using Refusal = StateFileLink::Refusal;
    const bool root = ::geteuid() == 0;
    enum class Way {
        privateFolder,
        relativeSteps,
        folderLink,
        stickyFolder,
        stickyFolderOthersLink,
        usersGroupFolder,
        othersGroupFolder,
        openFolder,
        usersFolderInOpenFolder,
        openFolderAboveTheFile,
        programsFolder,
        round
    };
    const struct {
        const char* name;
        Way way;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"a link in a private folder", Way::privateFolder, std::nullopt},
        {"relative links, up and down", Way::relativeSteps, std::nullopt},
        {"a link of the user's to their folder", Way::folderLink, std::nullopt},
        {"a link of the user's in a sticky shared folder", Way::stickyFolder, std::nullopt},
        {"another user's link in a sticky shared folder", Way::stickyFolderOthersLink, Refusal::openFolder},
        {"a link in a folder only the user's own group can write", Way::usersGroupFolder, std::nullopt},
        {"a link in a folder a group of others can write", Way::othersGroupFolder, Refusal::openFolder},
        {"a link in a folder others can write", Way::openFolder, Refusal::openFolder},
        {"a link in the user's folder inside one others can write", Way::usersFolderInOpenFolder, Refusal::openFolder},
        {"the file in the user's folder inside one others can write", Way::openFolderAboveTheFile, Refusal::openFolder},
        {"a link inside the program's own folders", Way::programsFolder, Refusal::ownFolders},
        {"two links leading to each other", Way::round, Refusal::loop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a link or a folder away, and root's group has no one else in it.
        if ((c.way == Way::stickyFolderOthersLink || c.way == Way::usersGroupFolder ||
             c.way == Way::othersGroupFolder) &&
            !root)
            continue;
        ChainLayout at;
        const QString& base = at.base;
        QStringList links{at.place}; // every link of the chain, kept as they are
        QString target = at.linked;
        switch (c.way) {
        case Way::privateFolder:
            makeFolder(base + "/links", 0700);
            links << base + "/links/mid";
            break;
        case Way::relativeSteps:
            makeFolder(base + "/links", 0700);
            ASSERT_TRUE(chainLinks("../dotfiles/./defaults.json", base + "/links/mid"));
            ASSERT_TRUE(chainLinks("../links/mid", at.place));
            break;
        case Way::folderLink:
            makeFolder(base + "/links", 0700);
            ASSERT_TRUE(chainLinks(base + "/dotfiles", base + "/links/dots"));
            ASSERT_TRUE(chainLinks(base + "/links/dots/defaults.json", at.place));
            break;
        case Way::stickyFolder:
        case Way::stickyFolderOthersLink:
            makeFolder(base + "/shared", 01777);
            links << base + "/shared/mid";
            break;
        case Way::usersGroupFolder:
        case Way::othersGroupFolder:
            makeFolder(base + "/group", 0770);
            if (c.way == Way::othersGroupFolder) {
                ASSERT_EQ(::chown(QFile::encodeName(base + "/group").constData(), 0, kOtherUser), 0);
            }
            links << base + "/group/mid";
            break;
        case Way::openFolder:
            makeFolder(base + "/shared", 0777);
            links << base + "/shared/mid";
            break;
        case Way::usersFolderInOpenFolder:
            makeFolder(base + "/shared", 0777);
            makeFolder(base + "/shared/mine", 0700);
            links << base + "/shared/mine/mid";
            break;
        case Way::openFolderAboveTheFile:
            makeFolder(base + "/shared", 0777);
            makeFolder(base + "/shared/mine", 0700);
            target = base + "/shared/mine/defaults.json";
            putLinkedFile(target, at.linkedBytes);
            break;
        case Way::programsFolder:
            makeFolder(AppPaths::shared().applicationSupport(), 0700);
            links << AppPaths::shared().applicationSupport() + "/mid";
            break;
        case Way::round:
            makeFolder(base + "/links", 0700);
            ASSERT_TRUE(chainLinks(base + "/links/b", base + "/links/a"));
            ASSERT_TRUE(chainLinks(base + "/links/a", base + "/links/b"));
            ASSERT_TRUE(chainLinks(base + "/links/a", at.place));
            break;
        }
        if (c.way != Way::relativeSteps && c.way != Way::folderLink && c.way != Way::round) {
            // place -> each middle link in turn -> the file
            for (qsizetype i = 0; i < links.size(); ++i)
                ASSERT_TRUE(chainLinks(i + 1 < links.size() ? links[i + 1] : target, links[i]));
        }
        if (c.way == Way::stickyFolderOthersLink) {
            ASSERT_EQ(::lchown(QFile::encodeName(links.last()).constData(), kOtherUser, kOtherUser), 0);
        }
        const struct stat linkedBefore = at.statOf(target);
        const struct stat victimBefore = at.statOf(at.victim);

        StateFileLink::Resolution found;
        const RegularFileReader::Result read =
            StateFileLink::read(at.place, RegularFileReader::kDefaultMaxBytes, &found);
        const std::optional<QString> wrote = StateFileLink::write(at.place, R"({"theme":"light"})");
        EXPECT_EQ(wrote, std::nullopt);
        EXPECT_TRUE(sameFileAsBefore(victimBefore, at.statOf(at.victim)));
        for (const QString& link : links.mid(1)) EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
        if (!c.refusal) {
            EXPECT_EQ(found.kind, StateFileLink::Resolution::Kind::followed);
            EXPECT_EQ(read.bytes, at.linkedBytes);
            EXPECT_EQ(found.target, target);
            EXPECT_TRUE(QFileInfo(at.place).isSymLink());
            EXPECT_EQ(linkedFileBytes(target), QByteArray(R"({"theme":"light"})"));
            continue;
        }
        EXPECT_EQ(found.kind, StateFileLink::Resolution::Kind::refused);
        EXPECT_EQ(found.refusal, *c.refusal);
        EXPECT_EQ(read.status, RegularFileReader::Result::Status::link);
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_TRUE(sameFileAsBefore(linkedBefore, at.statOf(target)));
        EXPECT_FALSE(QFileInfo(at.place).isSymLink()) << "the store's own file goes in the link's place";
        EXPECT_EQ(linkedFileBytes(at.place), QByteArray(R"({"theme":"light"})"));
        StateFileLink::takeUntold();
    }
}

// Another user who can write a folder on the chain changes it after the user made it: the middle
// link replaced by one to another file of the user's, or the user's folder holding it renamed
// away and one of their own put in its place. The settings store neither reads nor writes that
// file; the link is set aside and told.
TEST(StateFileLinkTest, AnotherUserChangingTheChainLeadsTheSettingsNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user to change the chain";
    enum class Change { middleLink, folderOnTheWay };
    for (const Change change : {Change::middleLink, Change::folderOnTheWay}) {
        SCOPED_TRACE(change == Change::middleLink ? "the middle link replaced" : "a folder on the way replaced");
        ChainLayout at;
        makeFolder(at.base + "/shared", 0777);
        makeFolder(at.base + "/shared/mine", 0700);
        const QString middle = at.base + (change == Change::middleLink ? "/shared/mid" : "/shared/mine/mid");
        ASSERT_TRUE(chainLinks(at.linked, middle));
        ASSERT_TRUE(chainLinks(middle, at.place));
        const struct stat linkedBefore = at.statOf(at.linked);
        const struct stat victimBefore = at.statOf(at.victim);

        const QByteArray victim = QFile::encodeName(at.victim);
        const QByteArray mid = QFile::encodeName(at.base + "/shared/mid");
        const QByteArray midAside = QFile::encodeName(at.base + "/shared/mid.new");
        const QByteArray mine = QFile::encodeName(at.base + "/shared/mine");
        const QByteArray mineAway = QFile::encodeName(at.base + "/shared/away");
        const QByteArray theirs = QFile::encodeName(at.base + "/shared/theirs");
        const QByteArray theirMid = QFile::encodeName(at.base + "/shared/theirs/mid");
        ASSERT_TRUE(ranAsOtherUser(startAsOtherUser([&] {
            if (change == Change::middleLink)
                return ::symlink(victim.constData(), midAside.constData()) == 0 &&
                               ::rename(midAside.constData(), mid.constData()) == 0
                           ? 0
                           : 1;
            return ::mkdir(theirs.constData(), 0755) == 0 && ::symlink(victim.constData(), theirMid.constData()) == 0 &&
                           ::rename(mine.constData(), mineAway.constData()) == 0 &&
                           ::rename(theirs.constData(), mine.constData()) == 0
                       ? 0
                       : 1;
        })));
        ASSERT_EQ(QFileInfo(middle).symLinkTarget(), at.victim);

        QStringList errors;
        {
            UserDefaults defaults(at.place, [&](const QString& m) { errors << m; });
            EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty()) << "read through the chain";
            EXPECT_TRUE(defaults.setString(QStringLiteral("language"), QStringLiteral("en")));
            EXPECT_TRUE(defaults.synchronize());
        }
        EXPECT_TRUE(sameFileAsBefore(victimBefore, at.statOf(at.victim))) << "the other file was touched";
        EXPECT_EQ(linkedFileBytes(at.victim), at.victimBytes);
        EXPECT_TRUE(sameFileAsBefore(linkedBefore, at.statOf(at.linked)));
        EXPECT_FALSE(QFileInfo(at.place).isSymLink());
        EXPECT_TRUE(linkedFileBytes(at.place).contains("language"));
        const QList<StateFileLink::Refused> told = StateFileLink::takeUntold();
        EXPECT_EQ(told.size(), 1);
        if (told.isEmpty()) continue;
        EXPECT_EQ(told.first().refusal, StateFileLink::Refusal::openFolder);
        EXPECT_EQ(told.first().target, middle);
        EXPECT_TRUE(QFileInfo(told.first().setAsidePath).isSymLink());
    }
}

// Another user swaps the middle link between the user's file and another of theirs as fast as
// they can while the link is read and written through again and again: nothing is ever read
// from or written to a file the user did not link.
TEST(StateFileLinkTest, ASwapRacingTheReadsAndWritesNeverReachesAnotherFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user to swap the link";
    ChainLayout at;
    makeFolder(at.base + "/shared", 0777);
    const QString middle = at.base + "/shared/mid";
    ASSERT_TRUE(chainLinks(at.linked, middle));
    const struct stat victimBefore = at.statOf(at.victim);

    const QByteArray targets[] = {QFile::encodeName(at.linked), QFile::encodeName(at.victim)};
    const QByteArray mid = QFile::encodeName(middle);
    const QByteArray midNew = QFile::encodeName(middle + ".new");
    struct Swapper {
        pid_t pid;
        ~Swapper() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } swapper{startAsOtherUser([&]() -> int {
        for (unsigned i = 0;; ++i) {
            ::unlink(midNew.constData());
            if (::symlink(targets[i % 2].constData(), midNew.constData()) == 0)
                ::rename(midNew.constData(), mid.constData());
        }
    })};
    ASSERT_GT(swapper.pid, 0);

    int followed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i) {
        if (!QFileInfo(at.place).isSymLink()) {
            QFile::remove(at.place);
            ASSERT_TRUE(chainLinks(middle, at.place));
        }
        if (i % 2 == 0) {
            EXPECT_EQ(StateFileLink::write(at.place, "{\"n\":" + QByteArray::number(i) + "}"), std::nullopt);
            continue;
        }
        StateFileLink::Resolution found;
        EXPECT_NE(StateFileLink::read(at.place, RegularFileReader::kDefaultMaxBytes, &found).bytes, at.victimBytes)
            << "read the other file";
        if (found.kind == StateFileLink::Resolution::Kind::followed) ++followed;
    }
    StateFileLink::takeUntold();
    EXPECT_EQ(followed, 0) << "followed through a folder others can write";
    EXPECT_TRUE(sameFileAsBefore(victimBefore, at.statOf(at.victim)));
    EXPECT_EQ(linkedFileBytes(at.victim), at.victimBytes);
    EXPECT_EQ(linkedFileBytes(at.linked), at.linkedBytes);
}
