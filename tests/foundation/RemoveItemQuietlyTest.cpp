#include "runtime/FileUtilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(RemoveItemQuietly, RemovesFilesFoldersAndLinksButNotTheirTargets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString staging = dir.filePath("staging");
    ASSERT_TRUE(QDir().mkpath(staging + "/nested"));
    QFile(staging + "/nested/a.json").open(QIODevice::WriteOnly);
    const QString target = dir.filePath("kept");
    ASSERT_TRUE(QDir().mkpath(target));
    QFile(target + "/b.log").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, dir.filePath("link")));

    removeItemQuietly(staging);
    removeItemQuietly(dir.filePath("link"));
    removeItemQuietly(dir.filePath("missing"));
    removeItemQuietly(QString());

    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(QFileInfo(dir.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + "/b.log"));
}
