// Writing through a link the user made to their own file: the file it leads to is replaced whole
// in its own folder, and never once something else took its name.

#include "runtime/StateFileLink.h"
#include "runtime/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;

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
