#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Bundle.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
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
    const QString tmp = paths.temporary();
    EXPECT_EQ(tmp, root + "/cache/Ostrel/tmp");
    EXPECT_TRUE(QFileInfo(tmp).isDir());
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
    EXPECT_EQ(paths.temporary(), runtime.path() + "/Ostrel");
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
