// A capture stream of an xterm window on a private X server: a first picture at the start, a new one
// only after the window changed (changes close together make one), none once stopped.

#include "platform/linux/X11CaptureStream.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/Clock.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/TestSupport.h"

#include <QStandardPaths>

#include <mutex>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(X11CaptureStreamTest, PicturesFollowTheWindowsChangesAndStopWithTheStream) {
    const auto clients = test::PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>());
    // xterm: it changes only when it is typed into (no blinking cursor).
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is not installed";
    test::DesktopProgram terminal;
    ASSERT_TRUE(terminal.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("cat")}));
    quint32 number = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const WindowInfo& w : clients.x11->windowList().value_or(QList<WindowInfo>{}))
                if (w.ownerProcessIdentifier == terminal.processId() && w.isOnscreen) number = w.number;
            return number != 0;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(clients.x11->activate(number));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500)); // drawn, and cat reads
    // The first picture this process reads keeps the windows off-screen from then on, which has
    // every window repaint once: that repaint is a change of its own.
    ASSERT_TRUE(clients.x11->windowImage(number));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));

    LinuxWindowServer server(clients.x11);
    const auto window = test::await(server.shareableWindow(number));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ownerProcessIdentifier, terminal.processId());
    EXPECT_FALSE(test::await(server.shareableWindow(0x7ffffff0)));

    std::mutex lock;
    QList<CaptureFrame> frames;
    const auto count = [&] {
        std::lock_guard guard(lock);
        return frames.size();
    };
    SerialQueue queue(QStringLiteral("com.ostrel.test.capture"));
    CaptureStreamConfiguration configuration;
    configuration.width = 160;
    configuration.height = 100;
    configuration.minimumFrameInterval = 0.5;
    WindowCaptureStream::Handlers handlers;
    handlers.onFrame = [&](const CaptureFrame& frame) {
        std::lock_guard guard(lock);
        frames << frame;
    };
    auto stream = server.makeCaptureStream(*window, configuration, queue.executor(), handlers);
    auto* x11Stream = dynamic_cast<X11CaptureStream*>(stream.get());
    ASSERT_TRUE(x11Stream);
    EXPECT_EQ(x11Stream->imagesRead(), 0); // nothing is read before the start

    std::exception_ptr started = std::make_exception_ptr(std::runtime_error("never answered"));
    stream->startCapture([&](std::exception_ptr e) { started = e; });
    ASSERT_FALSE(started);
    ASSERT_TRUE(test::waitUntil([&] { return count() == 1; }, std::chrono::seconds(5)));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(frames[0].status, int(CaptureFrameStatus::complete));
        ASSERT_TRUE(frames[0].image);
        EXPECT_LE(frames[0].image->width(), 160);
        EXPECT_LE(frames[0].image->height(), 100);
    }
    // An unchanged window is never read again (once what the start itself stirred up, such as
    // the terminal's cursor taking the focus, has been drawn).
    qsizetype settled = 0;
    for (int i = 0; i < 6 && settled != count(); ++i) {
        settled = count();
        test::waitUntil([] { return false; }, std::chrono::milliseconds(800));
    }
    EXPECT_EQ(count(), settled);
    EXPECT_LE(settled, 2);
    EXPECT_EQ(x11Stream->imagesRead(), settled);

    // Keys typed within one interval make one picture, or two at most across its end.
    ASSERT_TRUE(clients.x11->typeText(QStringLiteral("hello")));
    ASSERT_TRUE(test::waitUntil([&] { return count() > settled; }, std::chrono::seconds(5)));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_LE(count(), settled + 2);
    {
        std::lock_guard guard(lock);
        EXPECT_FALSE(frames[settled].dirtyRects.isEmpty());
    }

    stream->stopCapture({});
    const int read = x11Stream->imagesRead();
    const qsizetype seen = count();
    ASSERT_TRUE(clients.x11->typeText(QStringLiteral(" world")));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(x11Stream->imagesRead(), read);
    EXPECT_EQ(count(), seen);
}

} // namespace
} // namespace ostrel
