// Interactive region captures with the stand-in region tool: each request ends once, whether the
// tool finishes, fails or is stopped, and leaves no file behind that no one received.

#include "capture/ROIScreenshotCaptureRequest.h"
#include "capture/ScreenCaptureManager.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/capture/RegionToolStandIn.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

QStringList temporaryFiles() { return QDir(AppPaths::shared().temporary()).entryList(QDir::Files); }

// Real time passes with the event loop running, for what must not happen.
void spin(std::chrono::milliseconds duration) {
    test::waitUntil([] { return false; }, duration);
}

class ROIScreenshotTest : public ::testing::Test {
protected:
    struct Outcome {
        mutable std::mutex lock;
        int calls = 0;
        std::optional<QString> path;
        int callCount() const {
            std::lock_guard guard(lock);
            return calls;
        }
    };
    std::shared_ptr<ROIScreenshotCaptureRequest> start(double delay = 0) {
        auto outcome = std::make_shared<Outcome>();
        outcomes.push_back(outcome);
        return manager.captureInteractiveRegion(delay, [outcome](std::optional<QString> path) {
            std::lock_guard guard(outcome->lock);
            ++outcome->calls;
            outcome->path = std::move(path);
        });
    }
    bool ended(int index = 0) const {
        return test::waitUntil([&] { return outcomes[index]->callCount() > 0; });
    }
    void TearDown() override {
        while (tool.finishOldest(false)) {
        }
    }
    ScreenCaptureManager manager;
    test::RegionToolStandIn tool;
    std::vector<std::shared_ptr<Outcome>> outcomes;
};

TEST_F(ROIScreenshotTest, AFinishedRegionGivesItsPngAndWhereItWas) {
    tool.use({QStringLiteral("--geometry"), QStringLiteral("300x200+40+60"), QStringLiteral("--size"),
              QStringLiteral("300x200")});
    auto request = start();
    EXPECT_EQ(manager.activeROISelectionCount(), 1);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(outcomes[0]->path);
    const QString path = *outcomes[0]->path;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ostrel_roi_[0-9A-F-]{36}\\.png$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(AppPaths::shared().temporary()).absolutePath());
    EXPECT_EQ(QImageReader(path).size(), QSize(300, 200));
    EXPECT_EQ(request->capturedRect(), CGRect(40, 60, 300, 200));
    EXPECT_EQ(manager.activeROISelectionCount(), 0);
    request->cancel(); // after the end: nothing more
    spin(100ms);
    EXPECT_EQ(outcomes[0]->callCount(), 1);
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(ROIScreenshotTest, AnAbortedOrFailedToolGivesNothingAndLeavesNoFile) {
    const struct {
        const char* what;
        QString command;
    } cases[] = {
        {"aborted", QStringLiteral("\"%1\" --exit 1").arg(test::RegionToolStandIn::program())},
        {"exit 0 without a file", QStringLiteral("\"%1\" --exit 0").arg(test::RegionToolStandIn::program())},
        {"no such program", QStringLiteral("/nonexistent/region-tool --select")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcomes.clear();
        UserDefaults::standard().setString(ScreenCaptureManager::regionToolDefaultsKey, c.command);
        auto request = start();
        ASSERT_TRUE(ended());
        EXPECT_FALSE(outcomes[0]->path);
        EXPECT_TRUE(request->isFinished());
        EXPECT_FALSE(request->isCancelled());
        EXPECT_EQ(manager.activeROISelectionCount(), 0);
        EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(u' ').toStdString();
    }
}

TEST_F(ROIScreenshotTest, CancellingWhileTheUserChoosesStopsTheToolAndEndsOnce) {
    tool.waiting();
    auto request = start();
    ASSERT_TRUE(tool.waitForWaitingTools());
    request->cancel();
    // At once, on this thread.
    EXPECT_EQ(outcomes[0]->callCount(), 1);
    EXPECT_FALSE(outcomes[0]->path);
    EXPECT_TRUE(request->isCancelled());
    EXPECT_EQ(manager.activeROISelectionCount(), 0);
    request->cancel();
    EXPECT_TRUE(test::waitUntil([&] { return tool.waitingTools().isEmpty(); })); // the tool was stopped
    spin(100ms);
    EXPECT_EQ(outcomes[0]->callCount(), 1);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ROIScreenshotTest, AFileWrittenJustAfterACancelIsDeleted) {
    tool.waiting({QStringLiteral("--late-file")});
    auto request = start();
    ASSERT_TRUE(tool.waitForWaitingTools());
    request->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return tool.waitingTools().isEmpty(); }));
    EXPECT_TRUE(tool.wroteLateFile());
    EXPECT_TRUE(test::waitUntil([] { return temporaryFiles().isEmpty(); }))
        << temporaryFiles().join(u' ').toStdString();
    EXPECT_EQ(outcomes[0]->callCount(), 1);
    EXPECT_FALSE(outcomes[0]->path);
}

TEST_F(ROIScreenshotTest, EachRegionInProgressCountsOnceAndTheCountNeverGoesBelowZero) {
    QList<int> seen;
    std::mutex lock;
    manager.setSelectionCountObserver([&](int count) {
        std::lock_guard guard(lock);
        seen << count;
    });
    tool.waiting();
    auto first = start();
    auto second = start();
    EXPECT_EQ(manager.activeROISelectionCount(), 2);
    ASSERT_TRUE(tool.waitForWaitingTools(2));
    ASSERT_TRUE(tool.finishOldest(true));
    ASSERT_TRUE(test::waitUntil([&] { return manager.activeROISelectionCount() == 1; }));
    ASSERT_TRUE(tool.finishOldest(false));
    ASSERT_TRUE(test::waitUntil([&] { return manager.activeROISelectionCount() == 0; }));
    first->cancel();
    second->cancel();
    ASSERT_TRUE(ended(0) && ended(1));
    EXPECT_EQ(outcomes[0]->callCount() + outcomes[1]->callCount(), 2);
    EXPECT_EQ(int(outcomes[0]->path.has_value()) + int(outcomes[1]->path.has_value()), 1);
    EXPECT_EQ(manager.activeROISelectionCount(), 0);
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, (QList<int>{1, 2, 1, 0}));
}

TEST_F(ROIScreenshotTest, ADelayPostponesTheToolAndACancelBeforeItStartsLaunchesNothing) {
    tool.waiting();
    auto delayed = start(2.0);
    spin(200ms);
    EXPECT_TRUE(tool.waitingTools().isEmpty());
    clock().advance(2s);
    ASSERT_TRUE(tool.waitForWaitingTools());
    ASSERT_TRUE(tool.finishOldest(true));
    ASSERT_TRUE(ended(0));
    EXPECT_TRUE(outcomes[0]->path);

    auto cancelled = start(5.0);
    cancelled->cancel();
    EXPECT_EQ(outcomes[1]->callCount(), 1);
    clock().advance(5s);
    spin(300ms);
    EXPECT_TRUE(tool.waitingTools().isEmpty());
    EXPECT_EQ(outcomes[1]->callCount(), 1);
    EXPECT_EQ(manager.activeROISelectionCount(), 0);
}

TEST(ROIScreenshotGeometryTest, TheToolsGeometryLineIsReadStrictly) {
    EXPECT_EQ(ROIScreenshotCaptureRequest::parseGeometry(QStringLiteral("300x200+40+60")), CGRect(40, 60, 300, 200));
    EXPECT_EQ(ROIScreenshotCaptureRequest::parseGeometry(QStringLiteral("10x5+-1920+0")), CGRect(-1920, 0, 10, 5));
    for (const char* bad : {"", "0x200+1+1", "300x200", "300x200+a+1", "w300x200+1+1", "300x200+1+1 extra"})
        EXPECT_FALSE(ROIScreenshotCaptureRequest::parseGeometry(QString::fromLatin1(bad))) << bad;
}

} // namespace
} // namespace ostrel
