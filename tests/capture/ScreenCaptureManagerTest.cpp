// The screen capture manager on the simulated desktop: which window is frontmost or under a
// point, window images scaled and encoded, and the PNG files of window screenshots.

#include "capture/ScreenCaptureManager.h"

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel {
namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

QStringList temporaryFiles() { return QDir(AppPaths::shared().temporary()).entryList(QDir::Files); }

QImage solid(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 30));
    return image;
}

class ScreenCaptureManagerTest : public ::testing::Test {
protected:
    ScreenCaptureManager manager;
};

TEST_F(ScreenCaptureManagerTest, TheFrontmostWindowIsTheFocusedOneElseTheLargestFrontmostOfEqualOnes) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    desktop().addWindow(pid, CGRect(0, 0, 0, 0), QStringLiteral("Empty"));
    const quint32 back = desktop().addWindow(pid, CGRect(0, 0, 800, 600), QStringLiteral("Back"));
    const quint32 front = desktop().addWindow(pid, CGRect(50, 50, 800, 600), QStringLiteral("Front"));
    const quint32 palette = desktop().addWindow(pid, CGRect(10, 10, 120, 200), QStringLiteral("Palette"));
    desktop().addWindow(pid, CGRect(0, 0, 2000, 2000), QStringLiteral("Menu"), 101);

    // The focused palette wins over the larger windows.
    auto info = manager.frontmostWindowInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windowID, palette);
    EXPECT_EQ(info->title, QStringLiteral("Palette"));
    EXPECT_EQ(info->processName, QStringLiteral("Editor"));
    EXPECT_EQ(info->bundleID, QStringLiteral("com.example.editor"));
    EXPECT_EQ(info->ownerPID, qint32(pid));

    // Without an accessibility answer, the frontmost of the two largest of layer 0.
    desktop().failCalls(desktop().applicationElement(pid), AXError::cannotComplete);
    info = manager.frontmostWindowInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->windowID, front);
    desktop().raiseWindow(back);
    EXPECT_EQ(manager.frontmostWindowInfo()->windowID, back);
}

TEST_F(ScreenCaptureManagerTest, AFocusedWindowIsLookedUpWithDiagnosticsAndATimeOut) {
    test::LogCapture log;
    const qint64 pid = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    const quint32 window = desktop().addWindow(pid, CGRect(0, 0, 400, 300));
    EXPECT_EQ(manager.axFocusedWindowID(qint32(pid)), window);
    EXPECT_FLOAT_EQ(desktop().messagingTimeout(desktop().applicationElement(pid)), 0.25f);

    desktop().failCalls(desktop().applicationElement(pid), AXError::cannotComplete);
    EXPECT_FALSE(manager.axFocusedWindowID(qint32(pid)));
    bool loggedError = false;
    for (const QJsonObject& record : log.records(QStringLiteral("operation_end")))
        if (record.value("op_category").toString() == "window_identity_ax" &&
            record.value("status").toString() == "error" &&
            record.value("ax_error").toInt() == axErrorCode(AXError::cannotComplete))
            loggedError = true;
    EXPECT_TRUE(loggedError);
}

TEST_F(ScreenCaptureManagerTest, AnApplicationWithoutNormalWindowsHasNoFrontmostWindow) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.menubar"), QStringLiteral("Menubar"));
    desktop().addWindow(pid, CGRect(0, 0, 30, 20), QStringLiteral("Status item"), 25);
    desktop().addWindow(pid, CGRect(0, 0, 300, 200), QStringLiteral("Menu"), 101);
    EXPECT_FALSE(manager.frontmostWindowInfo());
    desktop().setWindowListAvailable(false);
    EXPECT_FALSE(manager.frontmostWindowInfo());
}

TEST_F(ScreenCaptureManagerTest, TheWindowUnderAPointIsLargeEnoughAndCanPassOverOurOwn) {
    const qint64 editor = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    const quint32 below = desktop().addWindow(editor, CGRect(0, 0, 600, 400), QStringLiteral("Document"));
    const qint64 own = desktop().launch(QStringLiteral("com.example.helper"), QStringLiteral("OSTREL Helper"));
    const quint32 ours = desktop().addWindow(own, CGRect(100, 100, 300, 200), QStringLiteral("Widget"));
    const qint64 other = desktop().launch(QStringLiteral("com.example.tiny"), QStringLiteral("Tiny"));
    desktop().addWindow(other, CGRect(150, 150, 79, 200), QStringLiteral("Narrow"));
    desktop().addWindow(other, CGRect(150, 150, 200, 79), QStringLiteral("Flat"));

    const struct {
        CGPoint point;
        bool excludingOwnApp;
        std::optional<quint32> expected;
    } cases[] = {
        {{160, 160}, false, ours}, // the small windows on top are passed over
        {{160, 160}, true, below}, // and so is ours, in any letter case
        {{50, 50}, true, below},   // only the document is there
        {{700, 500}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << " " << c.excludingOwnApp);
        const auto info = manager.windowInfo(c.point, c.excludingOwnApp);
        EXPECT_EQ(info ? std::optional<quint32>(info->windowID) : std::nullopt, c.expected);
    }
    const auto document = manager.windowInfo({50, 50}, false);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->processName, QStringLiteral("Editor"));
    EXPECT_EQ(document->bundleID, QStringLiteral("com.example.editor"));
    EXPECT_EQ(document->title, QStringLiteral("Document"));
}

TEST(ScreenCaptureImagesTest, ScalingKeepsTheLongerSideWithinTheLimitAndSmallImagesUnchanged) {
    const struct {
        QSize size;
        int limit;
        QSize expected;
    } cases[] = {
        {{4000, 1000}, 1024, {1024, 256}},
        {{3000, 1}, 1024, {1024, 1}},
        {{1000, 3000}, 1024, {341, 1024}},
        {{1024, 700}, 1024, {1024, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        const QImage image = solid(c.size.width(), c.size.height());
        const auto scaled = ScreenCaptureManager::scaledImage(image, c.limit);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.expected);
        if (c.size == c.expected) {
            EXPECT_EQ(scaled->constBits(), image.constBits()); // no copy
        }
    }
}

TEST(ScreenCaptureImagesTest, JpegQualityIsClampedToTheUnitRange) {
    const QImage image = solid(64, 48);
    const auto top = ScreenCaptureManager::jpegData(image, 1.0);
    const auto bottom = ScreenCaptureManager::jpegData(image, 0.0);
    ASSERT_TRUE(top && bottom);
    EXPECT_NE(*top, *bottom);
    EXPECT_EQ(ScreenCaptureManager::jpegData(image, 1.7), top);
    EXPECT_EQ(ScreenCaptureManager::jpegData(image, -0.3), bottom);
    EXPECT_FALSE(ScreenCaptureManager::jpegData(QImage(), 0.5));
}

class WindowCaptureTest : public ScreenCaptureManagerTest {
protected:
    void SetUp() override {
        pid = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        window = desktop().addWindow(pid, CGRect(0, 0, 2560, 1440), QStringLiteral("Document"));
        desktop().setWindowImage(window, solid(2560, 1440));
        desktop().setScreenRecordingAllowed(true);
    }
    std::optional<QString> capturePath() {
        std::mutex lock;
        std::optional<std::optional<QString>> result;
        manager.captureFrontmostWindow([&](std::optional<QString> path) {
            std::lock_guard guard(lock);
            result = path;
        });
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard guard(lock);
            return result.has_value();
        }));
        std::lock_guard guard(lock);
        return result.value_or(std::nullopt);
    }
    qint64 pid = 0;
    quint32 window = 0;
};

TEST_F(WindowCaptureTest, Base64IsAScaledJpegOfTheFrontmostWindow) {
    const auto base64 = manager.captureWindowBase64(1024, 0.7);
    ASSERT_TRUE(base64);
    EXPECT_FALSE(base64->contains(QLatin1Char('\n')));
    const auto bytes = QByteArray::fromBase64Encoding(base64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(bytes);
    QBuffer buffer;
    buffer.setData(*bytes);
    QImageReader reader(&buffer, "JPEG");
    EXPECT_EQ(reader.size(), QSize(1024, 576));

    EXPECT_FALSE(manager.captureWindowBase64(0, 0.7)); // a limit below 1
    desktop().setScreenRecordingAllowed(false);
    EXPECT_FALSE(manager.captureWindowBase64(1024, 0.7));
}

TEST_F(WindowCaptureTest, ADeferredCaptureKeepsThePermissionItWasMadeWith) {
    desktop().setScreenRecordingAllowed(false);
    const auto denied = manager.captureRect(window, CGRect(0, 0, 2560, 1440));
    desktop().setScreenRecordingAllowed(true);
    EXPECT_FALSE(denied());
    const auto granted = manager.captureRect(window, CGRect(0, 0, 2560, 1440));
    const auto image = granted();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2560, 1440));
}

TEST_F(WindowCaptureTest, AWindowScreenshotIsAFullSizePngAndNothingWithoutPermission) {
    const auto path = capturePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QLatin1String("ostrel_window_")));
    EXPECT_EQ(QImageReader(*path).size(), QSize(2560, 1440));
    QFile::remove(*path);

    desktop().setScreenRecordingAllowed(false);
    EXPECT_FALSE(capturePath());
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST(ScreenCaptureFilesTest, TwoPngsInOneMillisecondNeverShareAFile) {
    // The manual clock stands still: both names carry the same millisecond.
    const auto first = ScreenCaptureManager::writeTemporaryPNG(solid(10, 10), QStringLiteral("ostrel_window"));
    const auto second = ScreenCaptureManager::writeTemporaryPNG(solid(20, 20), QStringLiteral("ostrel_window"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(QImageReader(*first).size(), QSize(10, 10));
    EXPECT_EQ(QImageReader(*second).size(), QSize(20, 20));
    EXPECT_EQ(QFileInfo(*first).fileName(),
              QStringLiteral("ostrel_window_%1.png").arg(Clock::shared().now().toMSecsSinceEpoch()));
    EXPECT_FALSE(ScreenCaptureManager::writeTemporaryPNG(QImage(), QStringLiteral("ostrel_window")));
}

} // namespace
} // namespace ostrel
