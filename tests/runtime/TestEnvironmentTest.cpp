// The test programs' own guarantee: no test reaches the real clock or home folder unless it asks.

#include "support/runtime/TestEnvironment.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(TestEnvironment, EveryTestRunsOnAManualClockWithItsPathsInAFreshFolder) {
    EXPECT_TRUE(dynamic_cast<ManualClock*>(&Clock::shared()));

    const QString root = test::testRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_TRUE(QDir(root).isEmpty()) << root.toStdString();
    const AppPaths& paths = AppPaths::shared();
    for (const QString& path : {paths.home(), paths.applicationSupport(), paths.caches(), paths.configuration(),
                                paths.downloads(), paths.temporary()})
        EXPECT_TRUE(path.startsWith(root + '/')) << path.toStdString();
}
