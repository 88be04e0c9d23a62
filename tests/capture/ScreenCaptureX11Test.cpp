// The screen capture manager on a private X server: a real window found by the real services
// and captured, its image scaled, encoded and written.

#include "capture/ScreenCaptureManager.h"
#include "support/runtime/HelperProgram.h"

#include "platform/Platform.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11Desktop.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/platform/PrivateDesktopSession.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class ScreenCaptureX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clients_ = test::PrivateDesktopClients::join(); }
    static void TearDownTestSuite() { clients_ = {}; }

    void SetUp() override {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        // The real window list, images and accessibility; the rest stays simulated.
        auto platform = ServiceRegistry::instance().get<SimDesktop>()->makePlatform();
        platform->setWorkspace(std::make_shared<LinuxWorkspace>(QString(), nullptr, clients_.x11));
        platform->setAccessibility(clients_.accessibility);
        platform->setWindowServer(std::make_shared<LinuxWindowServer>(clients_.x11));
        Platform::install(platform);
        std::string failure;
        window_ = test::startFocusedFieldWindow(field_, test::helperProgram(OSTREL_X11_FIELD_WINDOW),
                                                {QStringLiteral("--password")}, clients_, &failure);
        ASSERT_NE(window_, 0u) << failure;
    }

    static inline test::PrivateDesktopClients clients_;
    test::DesktopProgram field_;
    quint32 window_ = 0;
};

TEST_F(ScreenCaptureX11Test, TheFocusedWindowIsFoundHitAndCaptured) {
    ScreenCaptureManager manager;
    const auto front = manager.frontmostWindowInfo();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->windowID, window_);
    EXPECT_EQ(front->ownerPID, qint32(field_.processId()));
    const CGPoint centre{front->bounds.midX(), front->bounds.midY()};
    ASSERT_GE(front->bounds.height(), ScreenCaptureManager::minimumHitWindowSide);
    const auto hit = manager.windowInfo(centre, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->windowID, window_);
    // The test window's program is named after this one ("ostrel-field-window").
    EXPECT_FALSE(manager.windowInfo(centre, true));

    const auto shot = manager.captureFrontmostWindowShot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelSize, QSize(int(front->bounds.width()), int(front->bounds.height())));
    const QImage image(shot->path);
    ASSERT_FALSE(image.isNull());
    // The field's frame and text are drawn: more than one colour.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    QFile::remove(shot->path);

    const int limit = std::max(image.width(), image.height()) / 2;
    const auto base64 = manager.captureWindowBase64(limit, 0.8);
    ASSERT_TRUE(base64);
    const QImage jpeg = QImage::fromData(QByteArray::fromBase64(base64->toLatin1()), "JPEG");
    EXPECT_EQ(std::max(jpeg.width(), jpeg.height()), limit);
}

} // namespace
} // namespace ostrel
