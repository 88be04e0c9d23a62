#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Bundle.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ServicesTest : public ::testing::Test {
protected:
    void TearDown() override { ServiceRegistry::instance().reset(); }
    QTemporaryDir dir;
};

} // namespace

TEST(Environment, TellsUnsetFromEmptyAndReadsCI) {
    const Environment env({{"OSTREL_CI", "1"}, {"CODEX_HOME", ""}});
    EXPECT_EQ(env.value("CODEX_HOME"), QString());
    EXPECT_EQ(env.value("HOME"), std::nullopt); // a fixed map hides the real environment
    EXPECT_EQ(env.value("CODEX_HOME", "fallback"), "fallback");
    EXPECT_TRUE(env.isCI());
    EXPECT_FALSE(Environment({{"OSTREL_CI", "true"}}).isCI());

    qputenv("OSTREL_TEST_VARIABLE", "live");
    EXPECT_EQ(Environment().value("OSTREL_TEST_VARIABLE"), "live");
    qunsetenv("OSTREL_TEST_VARIABLE");
    EXPECT_EQ(Environment().value("OSTREL_TEST_VARIABLE"), std::nullopt);
}

TEST_F(ServicesTest, TestRootHoldsEveryFolder) {
    AppPaths::setTestRoot(dir.path());
    const AppPaths& paths = AppPaths::shared();
    const QString root = dir.path();
    EXPECT_EQ(paths.home(), root + "/home");
    EXPECT_EQ(paths.applicationSupport(), root + "/data/Ostrel");
    EXPECT_EQ(paths.caches(), root + "/cache/Ostrel");
    EXPECT_EQ(paths.configuration(), root + "/config/Ostrel");
    EXPECT_EQ(paths.downloads(), root + "/home/Downloads");
    EXPECT_EQ(paths.temporary(), root + "/cache/Ostrel/tmp");
}

// The temporary folder is only named where a turn asks for it on the GUI thread: the start makes
// it, and what writes there makes it again once a cleaner took it, private both times.
TEST_F(ServicesTest, TheTemporaryFolderIsMadeAtTheStartAndWhereItIsWrittenNeverWhereItIsNamed) {
    AppPaths::setTestRoot(dir.path());
    const AppPaths& paths = AppPaths::shared();
    const QString tmp = paths.temporary();
    EXPECT_FALSE(QFileInfo::exists(tmp)) << "naming the folder made it";
    EXPECT_EQ(paths.makeTemporary(), tmp);
    EXPECT_TRUE(QFileInfo(tmp).isDir());
    EXPECT_EQ(modeOf(tmp), 0700u);

    ASSERT_TRUE(QDir(tmp).removeRecursively()); // a cleaner of the runtime folder
    paths.temporary();
    EXPECT_FALSE(QFileInfo::exists(tmp)) << "naming the folder made it";
    EXPECT_EQ(AtomicFileWriter::tryWrite(tmp + "/written", "bytes"), std::nullopt);
    EXPECT_EQ(modeOf(tmp), 0700u);
}

TEST(AppPaths, RootsFollowTheXdgVariables) {
    const AppPaths fromXdg(Environment({{"HOME", "/home/u"},
                                        {"XDG_DATA_HOME", "/d//x/"},
                                        {"XDG_CACHE_HOME", "relative/cache"}, // ignored: not absolute
                                        {"XDG_CONFIG_HOME", "/c"},
                                        {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                        {"XDG_DOWNLOAD_DIR", "/home/u/Téléchargements"}}));
    EXPECT_EQ(fromXdg.applicationSupport(), "/d/x/Ostrel");
    EXPECT_EQ(fromXdg.caches(), "/home/u/.cache/Ostrel");
    EXPECT_EQ(fromXdg.configuration(), "/c/Ostrel");
    EXPECT_EQ(fromXdg.downloads(), "/home/u/Téléchargements");

    const AppPaths defaults(Environment({{"HOME", "/home/u"}}));
    EXPECT_EQ(defaults.applicationSupport(), "/home/u/.local/share/Ostrel");
    EXPECT_EQ(defaults.caches(), "/home/u/.cache/Ostrel");
    EXPECT_EQ(defaults.configuration(), "/home/u/.config/Ostrel");
    EXPECT_EQ(defaults.downloads(), "/home/u/Downloads");
}

TEST(AppPaths, PrivateTemporaryFolderUsesTheRuntimeDirectory) {
    QTemporaryDir runtime;
    const AppPaths paths(Environment({{"HOME", runtime.path()}, {"XDG_RUNTIME_DIR", runtime.path()}}));
    EXPECT_EQ(paths.makeTemporary(), runtime.path() + "/Ostrel");
    EXPECT_EQ(modeOf(runtime.path() + "/Ostrel"), 0700u);
}

TEST(AppPaths, BareNamesAndJoining) {
    struct Case {
        QString name;
        bool bare;
    };
    const Case cases[] = {
        {"report.pdf", true},
        {".hidden", true},
        {"...", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"trailing/", false},
        {"a\\b", false},
        {"..\\x", false},
        {QString::fromUtf8("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(AppPaths::isBareName(c.name), c.bare);
        EXPECT_EQ(AppPaths::joinBare("/data/x/", c.name).has_value(), c.bare);
    }
    EXPECT_EQ(AppPaths::joinBare("/data//x/", "f.json"), "/data/x/f.json");
    EXPECT_EQ(AppPaths::clean("/a/./b/../c//d/"), "/a/c/d");
}

TEST(AppPaths, JoinInsideStaysBelowItsFolder) {
    struct Case {
        QString relative;
        std::optional<QString> joined;
    };
    const Case cases[] = {
        {"f.png", QString("/data/x/f.png")},
        {"sub/f.png", QString("/data/x/sub/f.png")},
        {"a/../f.png", QString("/data/x/f.png")},
        {"./f.png", QString("/data/x/f.png")},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"../x2/f.png", std::nullopt}, // a sibling sharing the prefix
        {"a/../../f.png", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {QString::fromUtf8("f\0.png", 6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        EXPECT_EQ(AppPaths::joinInside("/data/x/", c.relative), c.joined);
    }
    EXPECT_TRUE(AppPaths::isInside("/data/x", "/data/x"));
    EXPECT_TRUE(AppPaths::isInside("/data/x/", "/data/x/a/../b"));
    EXPECT_FALSE(AppPaths::isInside("/data/x", "/data/x2/b"));
    EXPECT_FALSE(AppPaths::isInside("/data/x", "/data/x/../y"));
    EXPECT_FALSE(AppPaths::isInside("", "/data/x"));
}

TEST(AppPaths, SafeComponentAlwaysGivesABareName) {
    struct Case {
        QString raw;
        QString safe;
    };
    const Case cases[] = {
        {"3f2a-uuid", "3f2a-uuid"},
        {"photo (1).png", "photo (1).png"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {QString::fromUtf8("a\0b\nc\x7f", 6), "a_b_c_"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(AppPaths::safeComponent(c.raw), c.safe);
        EXPECT_TRUE(AppPaths::isBareName(AppPaths::safeComponent(c.raw)));
    }
    // Cut to the byte limit without splitting a character: "é" is two bytes, 😀 four.
    EXPECT_EQ(AppPaths::safeComponent(QString(300, QChar(u'a'))).size(), 200);
    EXPECT_EQ(AppPaths::safeComponent(QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9"), 5),
              QString::fromUtf8("\xc3\xa9\xc3\xa9"));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    EXPECT_EQ(AppPaths::safeComponent(emoji + emoji, 7), emoji);
    EXPECT_EQ(AppPaths::safeComponent(emoji, 3), "_");
}

TEST(AppPaths, EnsureDirectorySetsTheModeAndRefusesFiles) {
    QTemporaryDir root;
    const QString nested = root.path() + "/a/b/c";
    EXPECT_TRUE(AppPaths::ensureDirectory(nested, 0700));
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_TRUE(AppPaths::ensureDirectory(nested, 0755)); // existing: mode applied
    EXPECT_EQ(modeOf(nested), 0755u);
    writeFile(root.path() + "/file", "x");
    EXPECT_FALSE(AppPaths::ensureDirectory(root.path() + "/file", 0700));
    EXPECT_FALSE(AppPaths::ensureDirectory(root.path() + "/file/sub", 0700));
    EXPECT_FALSE(AppPaths::ensureDirectory(QString(), 0700));
}

// Each folder of the program in turn made a link, or given to another user (only root can: the
// links are checked without it). Missing folders, and folders of this user, are no problem.
TEST(AppPaths, FoldersOfAnotherUserOrLinksInTheirPlaceAreNamed) {
    const struct Folder {
        const char* kind;
        const char* path;
        bool made = false; // made by the program inside a root: not even a link of the user's own
    } folders[] = {{"data", "data/Ostrel"},
                   {"configuration", "config/Ostrel"},
                   {"cache", "cache/Ostrel"},
                   {"runtime", "run/Ostrel"},
                   {"runtime", "cache/Ostrel/tmp"},
                   {"logs", "data/Ostrel/logs", true},
                   {"namespaces", "data/Ostrel/namespaces", true},
                   {"diagnostics", "data/Ostrel/diagnostics", true},
                   {"materials", "cache/Ostrel/materials", true},
                   {"materials", "cache/Ostrel/dictaline-materials", true}};
    const bool root = ::geteuid() == 0;
    enum class Case { ownLink, linkOfAnother, folderOfAnother, linkToAFolderOfAnother };
    for (const Folder& folder : folders) {
        for (const Case c : {Case::ownLink, Case::linkOfAnother, Case::folderOfAnother, Case::linkToAFolderOfAnother}) {
            if (c != Case::ownLink && !root) continue;
            SCOPED_TRACE(std::string(folder.path) + " case " + std::to_string(int(c)));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const AppPaths paths(Environment({{"HOME", dir.filePath("home")},
                                              {"XDG_DATA_HOME", dir.filePath("data")},
                                              {"XDG_CONFIG_HOME", dir.filePath("config")},
                                              {"XDG_CACHE_HOME", dir.filePath("cache")},
                                              {"XDG_RUNTIME_DIR", dir.filePath("run")}}));
            EXPECT_EQ(paths.foreignFolders(), QStringList());
            for (const Folder& each : folders) ASSERT_TRUE(AppPaths::ensureDirectory(dir.filePath(each.path)));
            EXPECT_EQ(paths.foreignFolders(), QStringList());

            const QString path = dir.filePath(folder.path);
            const QByteArray name = QFile::encodeName(path);
            const QString elsewhere = dir.filePath("elsewhere");
            if (c != Case::folderOfAnother) {
                ASSERT_TRUE(QDir(path).removeRecursively());
                ASSERT_TRUE(QDir().mkpath(elsewhere));
                ASSERT_TRUE(QFile::link(elsewhere, path));
            }
            QString why;
            switch (c) {
            case Case::ownLink: // a folder kept elsewhere by the user, only for a root
                if (folder.made) why = "a link stands in its place";
                break;
            case Case::linkOfAnother:
                ASSERT_EQ(::lchown(name.constData(), 65534, 65534), 0);
                why = "a link of another user (uid 65534) stands in its place";
                break;
            case Case::folderOfAnother:
                ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
                why = "it belongs to another user (uid 65534)";
                break;
            case Case::linkToAFolderOfAnother:
                ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
                why = folder.made ? "a link stands in its place" : "it belongs to another user (uid 65534)";
                break;
            }
            EXPECT_EQ(paths.foreignFolders(),
                      why.isEmpty() ? QStringList()
                                    : QStringList{QString("its %1 folder %2: %3").arg(folder.kind, path, why)});
        }
    }
    // A file of this user's in the runtime folder's place is left to the single instance, which
    // listens elsewhere then.
    QTemporaryDir dir;
    writeFile(dir.filePath("run/Ostrel"), "x");
    EXPECT_EQ(AppPaths(Environment({{"HOME", dir.filePath("home")}, {"XDG_RUNTIME_DIR", dir.filePath("run")}}))
                  .foreignFolders(),
              QStringList());
    if (!root) GTEST_SKIP() << "only root can give a folder to another user; the links were checked";
}

// A link on the way to a folder, or in its place, is followed only when it and what it leads to
// are this user's (or the system's): a folder of another user is never made in, written in or
// given a mode. Each case with the link in the folder's place and further up its way.
TEST(AppPaths, FoldersAreReachedOnlyThroughTheUsersOwnLinks) {
    const bool root = ::geteuid() == 0;
    enum class Link { own, ofAnother, toAFolderOfAnother };
    for (const char* asked : {"logs", "namespaces/user-1"}) {
        for (const Link link : {Link::own, Link::ofAnother, Link::toAFolderOfAnother}) {
            if (link != Link::own && !root) continue;
            SCOPED_TRACE(std::string(asked) + " link " + std::to_string(int(link)));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString data = dir.filePath("data/Ostrel"), elsewhere = dir.filePath("elsewhere");
            ASSERT_TRUE(AppPaths::ensureDirectory(data));
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
            const QString linked = data + "/" + QString::fromLatin1(asked).section('/', 0, 0);
            ASSERT_TRUE(QFile::link(elsewhere, linked));
            if (link == Link::ofAnother) {
                ASSERT_EQ(::lchown(QFile::encodeName(linked).constData(), 65534, 65534), 0);
            }
            if (link == Link::toAFolderOfAnother) {
                ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
            }
            const QString folder = data + "/" + asked;

            const bool followed = link == Link::own;
            EXPECT_EQ(AppPaths::ensureDirectory(folder, 0700), followed);
            EXPECT_EQ(AtomicFileWriter::tryWrite(folder + "/whole.json", "{}") == std::nullopt, followed);
            EXPECT_EQ(AppendFile(folder + "/lines.log").append("line\n"), followed);
            const int fd = AppPaths::openDirectory(folder);
            EXPECT_EQ(fd >= 0, followed);
            if (fd >= 0) ::close(fd);
            if (!followed) {
                EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                          QStringList());
                EXPECT_EQ(modeOf(elsewhere), 0755u);
            }
        }
    }
    if (!root)
        GTEST_SKIP() << "only root can give a folder or a link to another user; the user's own links were checked";
}

// Inside the program's own folders no link is followed, not even one of the user's own: a folder
// there is made, written in or given a mode only when every step below the own folder is a folder.
// The own folder itself may still be the user's link (kept on another disk).
TEST(AppPaths, InsideTheProgramsOwnFoldersNoLinkIsFollowed) {
    const bool root = ::geteuid() == 0;
    for (const char* own : {"data/Ostrel", "config/Ostrel", "cache/Ostrel", "run/Ostrel"}) {
        for (const char* asked : {"namespaces", "namespaces/user-1/history"}) {
            for (const bool ofAnother : {false, true}) {
                if (ofAnother && !root) continue;
                SCOPED_TRACE(std::string(own) + "/" + asked + (ofAnother ? " of another" : " own"));
                QTemporaryDir dir;
                ASSERT_TRUE(dir.isValid());
                AppPaths::install(std::make_shared<AppPaths>(Environment({{"HOME", dir.filePath("home")},
                                                                          {"XDG_DATA_HOME", dir.filePath("data")},
                                                                          {"XDG_CONFIG_HOME", dir.filePath("config")},
                                                                          {"XDG_CACHE_HOME", dir.filePath("cache")},
                                                                          {"XDG_RUNTIME_DIR", dir.filePath("run")}})));
                // The own folder is a link of the user's to a folder on "another disk".
                const QString disk = dir.filePath("disk"), elsewhere = dir.filePath("elsewhere");
                ASSERT_TRUE(QDir().mkpath(disk));
                ASSERT_TRUE(QDir().mkpath(QFileInfo(dir.filePath(own)).absolutePath()));
                ASSERT_TRUE(QFile::link(disk, dir.filePath(own)));
                EXPECT_EQ(AppPaths::ownFolderOf(dir.filePath(own) + "/" + asked), dir.filePath(own));
                ASSERT_TRUE(AppPaths::ensureDirectory(dir.filePath(own) + "/made", 0700));
                EXPECT_TRUE(QFileInfo(disk + "/made").isDir());

                const QString folder = dir.filePath(own) + "/" + asked;
                const QString first = QString::fromLatin1(asked).section('/', 0, 0);
                ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
                const QString linked = QString::fromLatin1(asked).contains('/') ? QFileInfo(folder).absolutePath()
                                                                                : dir.filePath(own) + "/" + first;
                if (QFileInfo(linked).isDir()) {
                    ASSERT_TRUE(QDir(linked).removeRecursively());
                }
                ASSERT_TRUE(QDir().mkpath(elsewhere));
                ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
                if (ofAnother) {
                    ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
                }
                ASSERT_TRUE(QFile::link(elsewhere, linked));

                errno = 0;
                EXPECT_FALSE(AppPaths::ensureDirectory(folder, 0700));
                EXPECT_EQ(errno, ELOOP);
                EXPECT_FALSE(AppPaths::ensureDirectory(linked, 0700));
                EXPECT_NE(AtomicFileWriter::tryWrite(linked + "/whole.json", "{}"), std::nullopt);
                EXPECT_NE(AtomicFileWriter::tryWrite(folder + "/whole.json", "{}"), std::nullopt);
                EXPECT_FALSE(AppendFile(folder + "/lines.log").append("line\n"));
                EXPECT_LT(AppPaths::openDirectory(linked), 0);
                EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                          QStringList());
                EXPECT_EQ(modeOf(elsewhere), 0755u);
            }
        }
    }
    ServiceRegistry::instance().reset();
    if (!root) GTEST_SKIP() << "only root can give a folder to another user; the user's own links were checked";
}

namespace {

using test::asOtherUser;
using test::canActAsOtherUser;
using test::kOtherUser;

void makeFolder(const QString& path, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

bool linkTo(const QString& target, const QString& link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A machine laid out for the program's folders: the user's folder one of them is meant to be
// (real), and a private folder of theirs where another program keeps its settings.
struct Machine {
    QTemporaryDir dir;
    QString base = dir.path();
    QString real = base + "/real";
    QString privateFolder = base + "/private";
    QByteArray privateBytes = R"({"editor":"vim","tabs":4})";

    Machine() {
        // Others may pass through, as they must to reach a folder shared with them.
        ::chmod(QFile::encodeName(base).constData(), 0755);
        makeFolder(real, 0750);
        makeFolder(privateFolder, 0750);
        writeFile(privateFolder + "/defaults.json", privateBytes);
        ::chmod(QFile::encodeName(privateFolder + "/defaults.json").constData(), 0644);
    }

    // The program's folders with `variable` set to `value`, the others plain folders in `base`.
    std::shared_ptr<AppPaths> paths(const char* variable, const QString& value) const {
        QHash<QString, QString> vars{{"HOME", base + "/home"},
                                     {"XDG_DATA_HOME", base + "/data"},
                                     {"XDG_CONFIG_HOME", base + "/config"},
                                     {"XDG_CACHE_HOME", base + "/cache"},
                                     {"XDG_RUNTIME_DIR", base + "/run"}};
        vars.insert(QString::fromLatin1(variable), value);
        return std::make_shared<AppPaths>(Environment(std::move(vars)));
    }

    // Whether the private folder is as it was: its one file, its bytes and both modes.
    void expectPrivateUntouched() const {
        EXPECT_EQ(entriesOf(privateFolder), QStringList{"defaults.json"});
        EXPECT_EQ(bytesOf(privateFolder + "/defaults.json"), privateBytes);
        EXPECT_EQ(modeOf(privateFolder), 0750u);
        EXPECT_EQ(modeOf(privateFolder + "/defaults.json"), 0644u);
    }
};

class OwnFoldersTest : public ::testing::Test {
protected:
    void TearDown() override { ServiceRegistry::instance().reset(); }
};

} // namespace

// The configuration folder laid out in each way a user may have it: the ways no one but the user
// or root can change are followed, and the folder is made, written in and made private there;
// any other way is named at the start, and nothing is made, written or given a mode where it
// leads.
TEST_F(OwnFoldersTest, AFolderIsReachedOnlyWhereNoOneElseCanChangeTheWayToIt) {
    const bool root = canActAsOtherUser();
    struct Case {
        const char* name;
        bool asRoot; // laid out only by root (a folder or link given to another user)
        // Lays out the way; returns XDG_CONFIG_HOME, and the folder the configuration should be in.
        std::function<std::pair<QString, QString>(const Machine&)> layOut;
        // Refused: why (empty when followed); a loop is told at whichever link the count ran out.
        std::function<QString(const Machine&)> why;
    };
    const auto followed = [](const Machine&) { return QString(); };
    const auto config = [](const Machine& m) { return m.base + "/config"; };
    const Case cases[] = {
        {"a stow-style relative link, up and down", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/dotfiles/ostrel", 0700);
             EXPECT_TRUE(linkTo("../dotfiles/./ostrel/../ostrel/", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.base + "/dotfiles/ostrel"};
         },
         followed},
        {"a linked home, the folders not there yet", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/var/home/user", 0700);
             EXPECT_TRUE(linkTo(m.base + "/var/home", m.base + "/home"));
             return std::pair{m.base + "/home/user/.config", m.base + "/var/home/user/.config/Ostrel"};
         },
         followed},
        {"a read-only store of links", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/store/abc-config", 0755);
             EXPECT_TRUE(linkTo(m.real, m.base + "/store/abc-config/Ostrel"));
             ::chmod(QFile::encodeName(m.base + "/store/abc-config").constData(), 0555);
             ::chmod(QFile::encodeName(m.base + "/store").constData(), 0555);
             EXPECT_TRUE(linkTo(m.base + "/store/abc-config/Ostrel", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         followed},
        {"the user's link in a sticky shared folder", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/shared", 01777);
             EXPECT_TRUE(linkTo(m.real, m.base + "/shared/mid"));
             EXPECT_TRUE(linkTo(m.base + "/shared/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         followed},
        {"a folder only the user's own group can write", true,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/group", 0770); // root's group has no one else in it
             EXPECT_TRUE(linkTo(m.real, m.base + "/group/mid"));
             EXPECT_TRUE(linkTo(m.base + "/group/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         followed},
        {"the user's link in a folder others can write", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/shared", 0777);
             EXPECT_TRUE(linkTo(m.real, m.base + "/shared/mid"));
             EXPECT_TRUE(linkTo(m.base + "/shared/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         [](const Machine& m) {
             return QString("the way to it passes %1/shared/mid, which another user can replace: others can "
                            "write %1/shared")
                 .arg(m.base);
         }},
        {"the user's folder in a folder others can write", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/shared", 0777);
             makeFolder(m.base + "/shared/mine/config", 0700);
             return std::pair{m.base + "/shared/mine/config", m.real};
         },
         [](const Machine& m) {
             return QString("the way to it passes %1/shared/mine, which another user can replace: others can "
                            "write %1/shared")
                 .arg(m.base);
         }},
        {"a folder to be made in a folder others can write", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/shared", 0777);
             return std::pair{m.base + "/shared", m.real};
         },
         [](const Machine& m) { return QString("it would be made in %1/shared, which others can write").arg(m.base); }},
        {"a folder a group of others can write", true,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/group", 0770);
             EXPECT_EQ(::chown(QFile::encodeName(m.base + "/group").constData(), 0, kOtherUser), 0);
             EXPECT_TRUE(linkTo(m.real, m.base + "/group/mid"));
             EXPECT_TRUE(linkTo(m.base + "/group/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         [](const Machine& m) {
             return QString("the way to it passes %1/group/mid, which another user can replace: others can "
                            "write %1/group")
                 .arg(m.base);
         }},
        {"another user's link in a sticky shared folder", true,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/shared", 01777);
             EXPECT_TRUE(linkTo(m.real, m.base + "/shared/mid"));
             EXPECT_EQ(::lchown(QFile::encodeName(m.base + "/shared/mid").constData(), kOtherUser, kOtherUser), 0);
             EXPECT_TRUE(linkTo(m.base + "/shared/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         [](const Machine& m) {
             return QString("the way to it passes %1/shared/mid, which another user can replace: others can "
                            "write %1/shared")
                 .arg(m.base);
         }},
        {"a link in another user's folder", true,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/theirs", 0755);
             EXPECT_TRUE(linkTo(m.real, m.base + "/theirs/mid"));
             EXPECT_EQ(::chown(QFile::encodeName(m.base + "/theirs").constData(), kOtherUser, kOtherUser), 0);
             EXPECT_TRUE(linkTo(m.base + "/theirs/mid", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         [](const Machine& m) {
             return QString("the way to it passes %1/theirs/mid, which another user can replace: %1/theirs "
                            "belongs to uid 65534")
                 .arg(m.base);
         }},
        {"links leading round", false,
         [&](const Machine& m) {
             makeFolder(m.base + "/config", 0700);
             makeFolder(m.base + "/links", 0700);
             EXPECT_TRUE(linkTo(m.base + "/links/b", m.base + "/links/a"));
             EXPECT_TRUE(linkTo(m.base + "/links/a", m.base + "/links/b"));
             EXPECT_TRUE(linkTo(m.base + "/links/a", m.base + "/config/Ostrel"));
             return std::pair{config(m), m.real};
         },
         [](const Machine&) { return QString("the links on the way to it lead round without end"); }},
    };
    for (const Case& c : cases) {
        if (c.asRoot && !root) continue;
        SCOPED_TRACE(c.name);
        const Machine m;
        const auto [configHome, meant] = c.layOut(m);
        const QString why = c.why(m);
        const QStringList meantBefore = QFileInfo(meant).isDir() ? entriesOf(meant) : QStringList();
        const mode_t meantMode = modeOf(meant);
        AppPaths::install(m.paths("XDG_CONFIG_HOME", configHome));
        const QString folder = AppPaths::shared().configuration();

        const QStringList problems = AppPaths::shared().foreignFolders();
        errno = 0;
        const bool made = AppPaths::ensureDirectory(folder + "/made", 0700);
        const int madeErrno = errno;
        const std::optional<QString> wrote = AtomicFileWriter::tryWrite(folder + "/defaults.json", "{}");
        const bool appended = AppendFile(folder + "/lines.log").append("line\n");
        const int notPrivate = AppPaths::shared().makeStoresPrivate();
        m.expectPrivateUntouched();
        if (why.isEmpty()) {
            EXPECT_EQ(problems, QStringList());
            EXPECT_TRUE(made);
            EXPECT_EQ(wrote, std::nullopt);
            EXPECT_TRUE(appended);
            EXPECT_EQ(notPrivate, 0);
            EXPECT_EQ(entriesOf(meant), (QStringList{"defaults.json", "lines.log", "made"}));
            EXPECT_EQ(modeOf(meant), 0700u);
            continue;
        }
        const QString said = QString("its configuration folder %1: %2").arg(folder, why);
        EXPECT_TRUE(problems.size() == 1 && problems.first().startsWith(said))
            << "expected: " << said.toStdString() << "\nsaid: " << problems.join("\n").toStdString();
        EXPECT_FALSE(made);
        EXPECT_EQ(madeErrno, ELOOP);
        EXPECT_NE(wrote, std::nullopt);
        EXPECT_FALSE(appended);
        EXPECT_GT(notPrivate, 0);
        EXPECT_EQ(QFileInfo(meant).isDir() ? entriesOf(meant) : QStringList(), meantBefore);
        EXPECT_EQ(modeOf(meant), meantMode);
    }
    if (!root) GTEST_SKIP() << "only root can give a folder or a link to another user; the other ways were checked";
}

// Another user who can write a folder on the way to one of the program's folders swaps the middle
// link for one to a private folder of the user's: the program names the folder at the start and
// neither reads, writes nor tightens anything there.
TEST_F(OwnFoldersTest, AnotherUserSwappingTheWayLeadsTheProgramIntoNoOtherFolder) {
    if (!canActAsOtherUser()) GTEST_SKIP() << "only root can act as another user to swap the link";
    const struct {
        const char* kind;
        const char* variable;
    } roots[] = {{"configuration", "XDG_CONFIG_HOME"},
                 {"data", "XDG_DATA_HOME"},
                 {"cache", "XDG_CACHE_HOME"},
                 {"runtime", "XDG_RUNTIME_DIR"}};
    for (const auto& r : roots) {
        SCOPED_TRACE(r.kind);
        const Machine m;
        const QString home = m.base + "/home-of-" + r.kind;
        makeFolder(home, 0700);
        makeFolder(m.base + "/shared", 0777);
        ASSERT_TRUE(linkTo(m.real, m.base + "/shared/mid"));
        ASSERT_TRUE(linkTo(m.base + "/shared/mid", home + "/Ostrel"));
        const QByteArray mid = QFile::encodeName(m.base + "/shared/mid");
        const QByteArray midNew = QFile::encodeName(m.base + "/shared/mid.new");
        const QByteArray victim = QFile::encodeName(m.privateFolder);
        ASSERT_TRUE(asOtherUser([&] {
            return ::symlink(victim.constData(), midNew.constData()) == 0 &&
                           ::rename(midNew.constData(), mid.constData()) == 0
                       ? 0
                       : 1;
        }));
        ASSERT_EQ(QFileInfo(home + "/Ostrel/defaults.json").size(), m.privateBytes.size()) << "not swapped";

        AppPaths::install(m.paths(r.variable, home));
        const QString folder = home + "/Ostrel";
        EXPECT_EQ(AppPaths::shared().foreignFolders(),
                  QStringList{QString("its %1 folder %2: the way to it passes %3/shared/mid, which another user can "
                                      "replace: others can write %3/shared")
                                  .arg(r.kind, folder, m.base)});
        QStringList errors;
        {
            UserDefaults defaults(folder + "/defaults.json", [&](const QString& e) { errors << e; });
            EXPECT_FALSE(defaults.dictionaryRepresentation().contains("editor")) << "read another program's file";
            defaults.setString("language", "en");
            defaults.synchronize();
        }
        EXPECT_FALSE(AppPaths::ensureDirectory(folder + "/namespaces", 0700));
        EXPECT_NE(AtomicFileWriter::tryWrite(folder + "/identity-state.json", "{}"), std::nullopt);
        EXPECT_FALSE(AppendFile(folder + "/logs/ostrel.log").append("line\n"));
        AppPaths::shared().makeStoresPrivate();
        AppPaths::shared().makeTemporary();
        m.expectPrivateUntouched();
        EXPECT_EQ(entriesOf(m.real), QStringList());
    }
}

// A way that was sound when the folder was reached is opened up later and another user swaps its
// middle link: what the program writes still goes into the folder it reached, never where the
// link leads now. Once that folder is moved away the way is walked again, and refused.
TEST_F(OwnFoldersTest, AWayChangedAfterTheFolderWasReachedLeadsNoWriteElsewhere) {
    if (!canActAsOtherUser()) GTEST_SKIP() << "only root can act as another user to swap the link";
    const Machine m;
    makeFolder(m.base + "/config", 0700);
    makeFolder(m.base + "/links", 0700);
    ASSERT_TRUE(linkTo(m.real, m.base + "/links/mid"));
    ASSERT_TRUE(linkTo(m.base + "/links/mid", m.base + "/config/Ostrel"));
    AppPaths::install(m.paths("XDG_CONFIG_HOME", m.base + "/config"));
    const QString folder = AppPaths::shared().configuration();
    ASSERT_EQ(AppPaths::shared().foreignFolders(), QStringList());
    ASSERT_EQ(AtomicFileWriter::tryWrite(folder + "/defaults.json", "first"), std::nullopt);
    ASSERT_EQ(bytesOf(m.real + "/defaults.json"), "first");

    ASSERT_EQ(::chmod(QFile::encodeName(m.base + "/links").constData(), 0777), 0);
    const QByteArray mid = QFile::encodeName(m.base + "/links/mid");
    const QByteArray midNew = QFile::encodeName(m.base + "/links/mid.new");
    const QByteArray victim = QFile::encodeName(m.privateFolder);
    ASSERT_TRUE(asOtherUser([&] {
        return ::symlink(victim.constData(), midNew.constData()) == 0 &&
                       ::rename(midNew.constData(), mid.constData()) == 0
                   ? 0
                   : 1;
    }));
    ASSERT_EQ(bytesOf(folder + "/defaults.json"), m.privateBytes) << "not swapped";

    EXPECT_EQ(AtomicFileWriter::tryWrite(folder + "/defaults.json", "second"), std::nullopt);
    EXPECT_TRUE(AppPaths::ensureDirectory(folder + "/namespaces", 0700));
    EXPECT_TRUE(AppendFile(folder + "/lines.log").append("line\n"));
    EXPECT_EQ(bytesOf(m.real + "/defaults.json"), "second");
    EXPECT_EQ(entriesOf(m.real), (QStringList{"defaults.json", "lines.log", "namespaces"}));
    m.expectPrivateUntouched();

    ASSERT_EQ(::rename(QFile::encodeName(m.real).constData(), QFile::encodeName(m.base + "/moved").constData()), 0);
    errno = 0;
    EXPECT_FALSE(AppPaths::ensureDirectory(folder + "/namespaces", 0700));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_NE(AtomicFileWriter::tryWrite(folder + "/defaults.json", "third"), std::nullopt);
    m.expectPrivateUntouched();
    EXPECT_EQ(bytesOf(m.base + "/moved/defaults.json"), "second");
}

// A link of root's in a folder's own place (a configuration tree the system lays out, whose
// "Ostrel" leads to the user's folder) is followed as one of root's on the way is; a link of
// another user there is not. Seen as the other user, for whom root is not themselves.
TEST_F(OwnFoldersTest, ALinkOfRootsInAFoldersPlaceIsFollowedAsOnTheWay) {
    if (!canActAsOtherUser()) GTEST_SKIP() << "only root can lay out a link of root's for another user";
    const Machine m;
    const QString home = m.base + "/home", theirs = home + "/config-kept-here";
    makeFolder(theirs, 0700);
    for (const QString& folder : {home, theirs})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser), 0);
    makeFolder(m.base + "/system-config", 0755);
    const QString link = m.base + "/system-config/Ostrel";
    ASSERT_TRUE(linkTo(theirs, link));
    const AppPaths paths(Environment({{"HOME", home}, {"XDG_CONFIG_HOME", m.base + "/system-config"}}));
    const struct {
        uid_t owner;
        QString why;
    } cases[] = {{0, {}}, {12345, "a link of another user (uid 12345) stands in its place"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.owner, c.owner), 0);
        QStringList problems;
        {
            // Only this thread looks at files meanwhile; root again before anything else runs.
            const auto asRootAgain = qScopeGuard([] {
                if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
            });
            ASSERT_EQ(::setegid(kOtherUser), 0);
            ASSERT_EQ(::seteuid(kOtherUser), 0);
            problems = paths.foreignFolders();
        }
        EXPECT_EQ(problems, c.why.isEmpty() ? QStringList()
                                            : QStringList{QString("its configuration folder %1: %2").arg(link, c.why)});
    }
}

TEST(Bundle, ReadsInfoAndFindsResources) {
    QTemporaryDir root;
    writeFile(root.path() + "/Info.json", R"({"CFBundleIdentifier": "com.example.test",
        "CFBundleShortVersionString": "1.2.3", "CFBundleVersion": "45", "OstrelBuildChannel": "beta"})");
    writeFile(root.path() + "/Resources/icons/mic.svg", "<svg/>");
    writeFile(root.path() + "/secret.txt", "outside");
    const Bundle bundle(root.path());
    EXPECT_TRUE(bundle.infoLoadError().isEmpty());
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.test");
    EXPECT_EQ(bundle.shortVersion(), "1.2.3");
    EXPECT_EQ(bundle.buildNumber(), "45");
    EXPECT_EQ(bundle.infoValue("OstrelBuildChannel"), QVariant("beta"));
    EXPECT_EQ(bundle.infoValue("SUPABASE_URL"), std::nullopt);
    EXPECT_EQ(bundle.resourcePath("icons/mic.svg"), root.path() + "/Resources/icons/mic.svg");
    EXPECT_EQ(bundle.resourcePath("icons/none.svg"), std::nullopt);
    EXPECT_EQ(bundle.resourcePath("../secret.txt"), std::nullopt);
    EXPECT_EQ(bundle.resourcePath("icons/../../secret.txt"), std::nullopt);
    EXPECT_EQ(bundle.resourcePath(root.path() + "/secret.txt"), std::nullopt);

    writeFile(root.path() + "/Info.json", "{broken");
    const Bundle broken(root.path());
    EXPECT_FALSE(broken.infoLoadError().isEmpty());
    EXPECT_EQ(broken.bundleIdentifier(), Bundle::kDefaultIdentifier); // never empty
}

TEST_F(ServicesTest, MainBundleIsTheBuildTree) {
    const Bundle& bundle = Bundle::main();
    EXPECT_TRUE(bundle.infoLoadError().isEmpty()) << bundle.infoLoadError().toStdString();
    EXPECT_FALSE(bundle.bundleIdentifier().isEmpty());
    EXPECT_FALSE(bundle.shortVersion().isEmpty());
    EXPECT_TRUE(bundle.infoValue("OstrelBuildChannel").has_value());
    EXPECT_TRUE(bundle.resourcePath("Info.json.in").has_value()); // resources copied beside the program
}
