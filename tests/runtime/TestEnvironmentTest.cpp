// The test programs' own guarantee: no test reaches the real clock or home folder unless it asks.

#include "support/runtime/TestEnvironment.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Environment.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(TestEnvironment, EveryTestRunsOnAManualClockWithItsPathsInAFreshFolder) {
    EXPECT_TRUE(dynamic_cast<ManualClock*>(&Clock::shared()));

    const QString root = test::testRoot();
    ASSERT_FALSE(root.isEmpty());
    const AppPaths& paths = AppPaths::shared();
    // Nothing but the temporary folder, empty, which the program's start makes too.
    QStringList found;
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    EXPECT_EQ(found.join(u' ').toStdString(), "cache cache/Ostrel cache/Ostrel/tmp") << root.toStdString();
    EXPECT_EQ(paths.temporary(), root + "/cache/Ostrel/tmp");
    for (const QString& path : {paths.home(), paths.applicationSupport(), paths.caches(), paths.configuration(),
                                paths.downloads(), paths.temporary()})
        EXPECT_TRUE(path.startsWith(root + '/')) << path.toStdString();

    // Paths resolved from the live environment land in the program's temporary folder too.
    const AppPaths live{Environment()};
    for (const QString& path : {live.home(), live.applicationSupport(), live.caches(), live.configuration(),
                                live.downloads(), live.temporary(), QDir::homePath()})
        EXPECT_TRUE(path.startsWith(QDir::tempPath() + '/')) << path.toStdString();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"})
        EXPECT_TRUE(qEnvironmentVariableIsEmpty(name)) << name;
    EXPECT_TRUE(qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(QDir::tempPath() + '/'));
}
