// Screenshot files with where on screen they were taken.

#include "dictation/ScreenshotCaptureResults.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel {
namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

std::optional<DictalineScreenshotCaptureResult> windowResult() {
    std::mutex lock;
    std::optional<std::optional<DictalineScreenshotCaptureResult>> out;
    captureFrontmostWindowResult([&](std::optional<DictalineScreenshotCaptureResult> result) {
        std::lock_guard guard(lock);
        out = std::move(result);
    });
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard guard(lock);
        return out.has_value();
    }));
    std::lock_guard guard(lock);
    return out.value_or(std::nullopt);
}

TEST(ScreenshotCaptureResultsTest, ARegionHasItsGeometryOnlyWhenTheToolToldWhereItWas) {
    const QString path = QDir(AppPaths::shared().temporary()).filePath(QStringLiteral("region.png"));
    QImage(600, 400, QImage::Format_RGB32).save(path); // the first screen has two pixels per point
    const auto screens = DictalineScreenGeometry::currentScreens();
    std::optional<DictalineScreenshotCaptureResult> result;
    const auto keep = [&](std::optional<DictalineScreenshotCaptureResult> r) { result = std::move(r); };

    captureGeometry(path, CGRect(100, 100, 300, 200), screens, keep);
    ASSERT_TRUE(result && result->geometry);
    EXPECT_EQ(result->filePath, path);
    EXPECT_EQ(result->geometry->source, DictalineCaptureGeometry::Source::roiScreenshot);
    EXPECT_EQ(result->geometry->screenID, 1u);

    captureGeometry(path, std::nullopt, screens, keep);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->filePath, path);
    EXPECT_FALSE(result->geometry);

    captureGeometry(std::nullopt, CGRect(100, 100, 300, 200), screens, keep);
    EXPECT_FALSE(result);
}

TEST(ScreenshotCaptureResultsTest, TheFrontmostWindowIsPlacedWhereItIsAndNothingWithoutPermission) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    desktop().addWindow(pid, CGRect(1500, 100, 800, 600), QStringLiteral("Document"));
    desktop().setScreenRecordingAllowed(true);
    const auto result = windowResult();
    ASSERT_TRUE(result && result->geometry);
    EXPECT_TRUE(QFile::exists(result->filePath));
    EXPECT_EQ(result->geometry->source, DictalineCaptureGeometry::Source::activeWindow);
    EXPECT_EQ(result->geometry->screenID, 2u);
    QFile::remove(result->filePath);

    desktop().setScreenRecordingAllowed(false);
    EXPECT_FALSE(windowResult());
    EXPECT_TRUE(QDir(AppPaths::shared().temporary()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace ostrel
