#include "runtime/AtomicFileWriter.h"

#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <utility>

using namespace ostrel;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every entry, hidden ones included, so a left-over temporary file shows.
QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The warnings given while one lives.
class CaughtWarnings {
public:
    CaughtWarnings() : previous_(qInstallMessageHandler(&CaughtWarnings::keep)) { caught().clear(); }
    ~CaughtWarnings() { qInstallMessageHandler(previous_); }
    QStringList take() { return std::exchange(caught(), {}); }

private:
    static QStringList& caught() {
        static QStringList messages;
        return messages;
    }
    static void keep(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg) caught() << message;
    }
    QtMessageHandler previous_;
};

} // namespace

TEST(AtomicFileWriterTest, WritesPrivateFileAndMissingFolderWhateverTheUmask) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/state.json"));
    const mode_t old = ::umask(0);
    AtomicFileWriter::write(path, "{\"x\":1}");
    ::umask(old);
    EXPECT_EQ(bytesOf(path), QByteArray("{\"x\":1}"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a/b"))), 0700u);
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("a/b"))), QStringList{"state.json"});

    AtomicFileWriter::write(path, QByteArray()); // an empty file is a valid content too
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// A link in the file's place, however it got there, is replaced: what it names stays as it was,
// and a missing target is never created.
TEST(AtomicFileWriterTest, ALinkInTheFilesPlaceIsReplacedNeverWrittenThrough) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.json"));
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    const QString link = dir.filePath(QStringLiteral("link.json"));
    put(real, "old");
    ::chmod(QFile::encodeName(real).constData(), 0644);
    for (const QString& target : {real, missing}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link));
        CaughtWarnings warnings;
        AtomicFileWriter::write(link, "new");
        EXPECT_EQ(warnings.take().filter(QFileInfo(dir.path()).fileName() + QStringLiteral("/link.json")).size(), 1);
        EXPECT_FALSE(QFileInfo(link).isSymLink());
        EXPECT_EQ(bytesOf(link), QByteArray("new"));
        EXPECT_EQ(modeOf(link), 0600u);
    }
    EXPECT_EQ(bytesOf(real), QByteArray("old"));
    EXPECT_EQ(modeOf(real), 0644u);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(entries(dir.path()), (QStringList{"link.json", "real.json"}));

    // A folder the user made a link (a data folder on another disk) is still written into.
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("disk"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("disk")), dir.filePath(QStringLiteral("data"))));
    AtomicFileWriter::write(dir.filePath(QStringLiteral("data/state.json")), "kept");
    EXPECT_EQ(bytesOf(dir.filePath(QStringLiteral("disk/state.json"))), QByteArray("kept"));
}

// What stands at an appended file's name: a file is appended to, a missing one is made private
// whatever the umask, a link is replaced by a new file (with a warning) and what it names stays
// as it was, anything else is refused at once.
TEST(AppendFileTest, AppendsToItsOwnNameOnlyAndReplacesALinkInItsPlace) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.txt"));
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    put(real, "real\n");
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
        QByteArray after; // the file's bytes after one appended line
        int error;
        bool replaced;
    } cases[] = {
        {"nothing", [](const QString&) {}, "line\n", 0, false},
        {"a file", [](const QString& p) { put(p, "old\n"); }, "old\nline\n", 0, false},
        {"a link to a file", [&](const QString& p) { ASSERT_TRUE(QFile::link(real, p)); }, "line\n", 0, true},
        {"a link to nothing", [&](const QString& p) { ASSERT_TRUE(QFile::link(missing, p)); }, "line\n", 0, true},
        {"a FIFO",
         [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         {},
         ENXIO,
         false},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, {}, EISDIR, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("log%1.txt").arg(++n);
        const QString path = dir.filePath(name);
        c.plant(path);
        CaughtWarnings warnings;
        const mode_t old = ::umask(0);
        AppendFile file(path);
        ::umask(old);
        EXPECT_EQ(file.openError(), c.error);
        EXPECT_EQ(file.replacedLink(), c.replaced);
        const QStringList said = warnings.take();
        EXPECT_EQ(said.size(), c.replaced ? 1 : 0) << said.join(u'\n').toStdString();
        if (c.replaced && !said.isEmpty()) {
            EXPECT_TRUE(said[0].contains(QFileInfo(dir.path()).fileName() + u'/' + name));
        }
        if (c.error != 0) {
            EXPECT_FALSE(file.isOpen());
            EXPECT_FALSE(file.append("line\n"));
            continue;
        }
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.append("line\n"));
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(bytesOf(path), c.after);
        if (c.after == "line\n") {
            EXPECT_EQ(modeOf(path), 0600u);
        }
    }
    EXPECT_EQ(bytesOf(real), QByteArray("real\n"));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A folder the user made a link is still appended into.
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("disk"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("disk")), dir.filePath(QStringLiteral("data"))));
    EXPECT_TRUE(AppendFile(dir.filePath(QStringLiteral("data/app.log"))).append("kept\n"));
    EXPECT_EQ(bytesOf(dir.filePath(QStringLiteral("disk/app.log"))), QByteArray("kept\n"));
}

TEST(AtomicFileWriterTest, FullDiskKeepsTheOldFileAndSaysSo) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk to test on: " << disk.unavailable().toStdString();
    const QString path = disk.path() + QStringLiteral("/small.json");
    put(path, "{\"old\":true}");
    disk.fill();
    try {
        AtomicFileWriter::write(path, "{\"new\":true}");
        ADD_FAILURE() << "a write to a full disk reported success";
    } catch (const AtomicFileWriteError& e) {
        EXPECT_TRUE(e.isOutOfSpace()) << e.what();
        EXPECT_EQ(e.errnoValue(), disk.isRealFileSystem() ? ENOSPC : EFBIG);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_TRUE(AtomicFileWriter::tryWrite(path, "{}").has_value());
    disk.release();
    EXPECT_EQ(bytesOf(path), QByteArray("{\"old\":true}"));
    EXPECT_EQ(entries(disk.path()), QStringList{"small.json"});
    EXPECT_EQ(AtomicFileWriter::tryWrite(path, "{\"new\":true}"), std::nullopt);
    EXPECT_EQ(bytesOf(path), QByteArray("{\"new\":true}"));
}

// A settings file far below any write buffer: a writer that trusts a buffered flush leaves
// it at 0 bytes while reporting success.
TEST(AtomicFileWriterTest, UserDefaultsOnAFullDiskKeepItsSmallFileAndReportTheFailure) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk to test on: " << disk.unavailable().toStdString();
    const QString path = disk.path() + QStringLiteral("/defaults.json");
    NotificationCenter center;
    QStringList errors;
    {
        UserDefaults d(
            path, [&](const QString& m) { errors.append(m); }, &center);
        d.setString(QStringLiteral("language"), QStringLiteral("de"));
    }
    const QByteArray before = bytesOf(path);
    ASSERT_FALSE(before.isEmpty());

    std::mutex mutex;
    QStringList errors2;
    UserDefaults d(
        path,
        [&](const QString& m) {
            std::lock_guard lock(mutex);
            errors2.append(m);
        },
        &center);
    // The store's own writer waits until the disk has room again, or it could write there first.
    std::promise<void> roomAgain;
    d.setBackgroundWriteHook([room = roomAgain.get_future().share()] { room.wait(); });
    disk.fill();
    d.setString(QStringLiteral("language"), QStringLiteral("fr"));
    const bool synced = d.synchronize();
    // Read before the room comes back: the writer's next write then succeeds and clears it.
    const bool errorDuring = d.lastWriteError().has_value();
    const QByteArray during = bytesOf(path);
    const QStringList leftDuring = entries(disk.path());
    disk.release();
    roomAgain.set_value();

    EXPECT_FALSE(synced);
    EXPECT_TRUE(errorDuring);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(errors2.isEmpty());
    }
    EXPECT_EQ(during, before);
    EXPECT_EQ(leftDuring, QStringList{"defaults.json"});
    EXPECT_TRUE(d.synchronize());
    UserDefaults reread(path, {}, &center);
    EXPECT_EQ(reread.stringForKey(QStringLiteral("language")), QStringLiteral("fr"));
}
