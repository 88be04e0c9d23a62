#include "runtime/RegularFileReader.h"

#include "runtime/AppPaths.h"
#include "runtime/Bundle.h"
#include "runtime/FileUtilities.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;

namespace {

using Status = RegularFileReader::Result::Status;

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void makeFifo(const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(RegularFileReaderTest, ReadsOnlyRegularFilesOfBoundedSize) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    put(file, "12345");
    makeFifo(dir.filePath(QStringLiteral("fifo"))); // no writer: a blocking open would hang here
    QDir().mkdir(dir.filePath(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("fifo")), dir.filePath(QStringLiteral("link-to-fifo"))));
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link-to-file"))));

    const struct {
        const char* name;
        qint64 max;
        Status status;
        QByteArray bytes;
    } cases[] = {
        {"file", 5, Status::ok, "12345"},
        {"file", 4, Status::tooLarge, {}},
        {"link-to-file", 100, Status::ok, "12345"},
        {"fifo", 100, Status::notRegular, {}},
        {"link-to-fifo", 100, Status::notRegular, {}},
        {"folder", 100, Status::notRegular, {}},
        {"missing", 100, Status::missing, {}},
        {"file/below-a-file", 100, Status::missing, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RegularFileReader::read(dir.filePath(QString::fromLatin1(c.name)), c.max);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.error.isEmpty(), c.status == Status::ok || c.status == Status::missing) << r.error.toStdString();
    }
}

// Below the program's own folders a link is not followed, in the file's place or on its way,
// whoever names the file; elsewhere a stored file's own name is not followed either, while a file
// the user chose is read through their links.
TEST(RegularFileReaderTest, NoLinkIsFollowedBelowTheProgramsFoldersNorInAStoredFilesPlace) {
    using Links = RegularFileReader::Links;
    QTemporaryDir outside;
    const QString own = AppPaths::shared().applicationSupport() + QStringLiteral("/store");
    ASSERT_TRUE(QDir().mkpath(own));
    const QString theirs = outside.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    put(theirs + QStringLiteral("/file"), "theirs");
    put(own + QStringLiteral("/file"), "ours");
    for (const QString& folder : {own, outside.path()}) {
        ASSERT_TRUE(QFile::link(theirs + QStringLiteral("/file"), folder + QStringLiteral("/link-to-file")));
        ASSERT_TRUE(QFile::link(theirs, folder + QStringLiteral("/linked-folder")));
    }
    makeFifo(own + QStringLiteral("/fifo"));

    const struct {
        QString path;
        Links links;
        Status status;
    } cases[] = {
        {own + QStringLiteral("/file"), Links::none, Status::ok},
        {own + QStringLiteral("/file"), Links::followedOutsideOwnFolders, Status::ok},
        {own + QStringLiteral("/link-to-file"), Links::none, Status::link},
        {own + QStringLiteral("/link-to-file"), Links::followedOutsideOwnFolders, Status::link},
        {own + QStringLiteral("/linked-folder/file"), Links::none, Status::link},
        {own + QStringLiteral("/linked-folder/file"), Links::followedOutsideOwnFolders, Status::link},
        {own + QStringLiteral("/fifo"), Links::none, Status::notRegular},
        {own + QStringLiteral("/missing"), Links::none, Status::missing},
        {outside.filePath(QStringLiteral("link-to-file")), Links::none, Status::link},
        {outside.filePath(QStringLiteral("link-to-file")), Links::followedOutsideOwnFolders, Status::ok},
        // Above the program's folders a link of the user's own is followed, as for a write.
        {outside.filePath(QStringLiteral("linked-folder/file")), Links::none, Status::ok},
        {outside.filePath(QStringLiteral("linked-folder/file")), Links::followedOutsideOwnFolders, Status::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + (c.links == Links::none ? " (no links)" : " (the user's links)"));
        const auto read = RegularFileReader::read(c.path, 100, c.links);
        EXPECT_EQ(read.status, c.status) << read.error.toStdString();
        EXPECT_EQ(read.bytes.isEmpty(), c.status != Status::ok);
        EXPECT_EQ(read.refused(), c.status == Status::link || c.status == Status::notRegular);
        QFile file;
        EXPECT_EQ(RegularFileReader::open(c.path, file, c.links).status, c.status);
        EXPECT_EQ(file.isOpen(), c.status == Status::ok);
    }
}

// A FIFO in a stored file's place used to hang the start for good.
TEST(RegularFileReaderTest, AFifoInPlaceOfSettingsOrInfoIsReportedNotWaitedOn) {
    QTemporaryDir dir;
    const QString defaults = dir.filePath(QStringLiteral("defaults.json"));
    makeFifo(defaults);
    NotificationCenter center;
    QStringList errors;
    UserDefaults d(
        defaults, [&](const QString& m) { errors.append(m); }, &center);
    EXPECT_FALSE(errors.isEmpty());
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(d.setBool(QStringLiteral("k"), true));
    EXPECT_TRUE(d.synchronize());
    EXPECT_TRUE(QFileInfo(defaults).isFile()); // the FIFO was moved aside, the settings are written

    QDir().mkdir(dir.filePath(QStringLiteral("bundle")));
    makeFifo(dir.filePath(QStringLiteral("bundle/Info.json")));
    const Bundle bundle(dir.filePath(QStringLiteral("bundle")));
    EXPECT_TRUE(bundle.infoLoadError().contains(QStringLiteral("not a regular file")))
        << bundle.infoLoadError().toStdString();
}

TEST(FileUtilitiesTest, PrivateTreeTightensFoldersAndFilesButNotLinks) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Ostrel"));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QDir().mkpath(root + QStringLiteral("/namespaces/u1/history/item"));
    put(root + QStringLiteral("/namespaces/u1/history/index.json"), "[]");
    put(root + QStringLiteral("/namespaces/u1/history/item/shot.png"), "png");
    put(outside, "not ours");
    ::chmod(QFile::encodeName(root + QStringLiteral("/namespaces/u1/history/item/shot.png")).constData(), 0644);
    ::chmod(QFile::encodeName(outside).constData(), 0644);
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));
    for (const char* folder : {"", "/namespaces", "/namespaces/u1", "/namespaces/u1/history"})
        ::chmod(QFile::encodeName(root + QLatin1String(folder)).constData(), 0755);

    EXPECT_EQ(tightenPrivateTree(root), 0);
    for (const char* folder :
         {"", "/namespaces", "/namespaces/u1", "/namespaces/u1/history", "/namespaces/u1/history/item"})
        EXPECT_EQ(modeOf(root + QLatin1String(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(root + QStringLiteral("/namespaces/u1/history/index.json")), 0600u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/namespaces/u1/history/item/shot.png")), 0600u);
    EXPECT_EQ(modeOf(outside), 0644u); // a link is not followed out of the tree
    EXPECT_EQ(tightenPrivateTree(dir.filePath(QStringLiteral("missing"))), 0);

    // At start the data and configuration roots are made and tightened.
    const AppPaths paths = AppPaths::forRoot(dir.filePath(QStringLiteral("start")));
    QDir().mkpath(paths.applicationSupport() + QStringLiteral("/logs"));
    ::chmod(QFile::encodeName(paths.applicationSupport() + QStringLiteral("/logs")).constData(), 0755);
    EXPECT_EQ(paths.makeStoresPrivate(), 0);
    EXPECT_EQ(modeOf(paths.applicationSupport()), 0700u);
    EXPECT_EQ(modeOf(paths.applicationSupport() + QStringLiteral("/logs")), 0700u);
    EXPECT_EQ(modeOf(paths.configuration()), 0700u);

    const QString db = root + QStringLiteral("/new.sqlite");
    const mode_t old = ::umask(0);
    EXPECT_TRUE(ensurePrivateFile(db));
    ::umask(old);
    EXPECT_EQ(modeOf(db), 0600u);
    EXPECT_EQ(QFileInfo(db).size(), 0);
}
