#include "dictation/DictalineFrameBuffer.h"

#include "capture/BrowserURLCache.h"
#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Reason = DictalineFrame::Reason;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

struct Window {
    qint64 pid;
    quint32 number;
};

Window openApp(const QString& bundleID, const QString& name, const QString& title = QStringLiteral("Main"),
               CGRect bounds = CGRect(0, 0, 800, 600)) {
    const qint64 pid = desktop().launch(bundleID, name);
    return {pid, desktop().addWindow(pid, bounds, title)};
}

QList<Reason> reasons(const QList<DictalineFrame>& frames) {
    QList<Reason> out;
    for (const auto& f : frames) out << f.reason;
    return out;
}

TEST(DictalineFrameBufferTest, OneFramePerWindowVisitedWithItsReason) {
    DictalineFrameBuffer buffer;
    const Window a = openApp(QStringLiteral("com.example.editor"), QStringLiteral("Editor"), QStringLiteral("Doc"));
    buffer.startTurn();
    const Window b = openApp(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    buffer.captureFrame(Reason::windowChange);
    desktop().activate(a.pid);
    buffer.captureFrame(Reason::windowChange); // back in A: nothing new
    const Window c = openApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes"), QString());
    buffer.captureFrame(Reason::windowChange);
    buffer.captureFrame(Reason::end); // released in C, which has a frame already

    const QList<DictalineFrame> frames = buffer.takeFrames();
    ASSERT_EQ(reasons(frames), (QList<Reason>{Reason::start, Reason::windowChange, Reason::windowChange}));
    EXPECT_EQ(frames[0].windowKey, QStringLiteral("Editor \u2014 Doc #%1").arg(a.number));
    EXPECT_EQ(frames[0].bundleID, QStringLiteral("com.example.editor"));
    EXPECT_EQ(frames[1].windowID, b.number);
    // An untitled window: nothing between the dash and the number.
    EXPECT_EQ(frames[2].windowKey, QStringLiteral("Notes \u2014  #%1").arg(c.number));
    EXPECT_EQ(frames[0].id.size(), 36);
    EXPECT_EQ(frames[0].id, frames[0].id.toUpper());
    EXPECT_FALSE(buffer.active());
    EXPECT_TRUE(buffer.takeFrames().isEmpty());

    buffer.startTurn();
    buffer.reset();
    EXPECT_TRUE(buffer.takeFrames().isEmpty());
}

TEST(DictalineFrameBufferTest, ReleaseInANewWindowAddsAnEndFrame) {
    DictalineFrameBuffer buffer;
    openApp(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    buffer.startTurn();
    openApp(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    buffer.captureFrame(Reason::end);
    EXPECT_EQ(reasons(buffer.takeFrames()), (QList<Reason>{Reason::start, Reason::end}));
}

TEST(DictalineFrameBufferTest, OwnAndSystemWindowsNeverGetAFrame) {
    const struct {
        const char* bundle;
        const char* name;
    } excluded[] = {
        {"com.ostrel.mac", "Something"},      {"com.ostrel.helper", "Helper"}, {"com.apple.dock", "Dock"},
        {"com.apple.Spotlight", "Spotlight"}, {"org.example", "Ostrel Mac"},   {"org.example2", "NotificationCenter"},
    };
    for (const auto& e : excluded) {
        DictalineFrameBuffer buffer;
        openApp(QString::fromLatin1(e.bundle), QString::fromLatin1(e.name));
        buffer.startTurn();
        EXPECT_TRUE(buffer.takeFrames().isEmpty()) << e.bundle << " " << e.name;
    }
    EXPECT_FALSE(DictalineFrameBuffer::isExcluded(QStringLiteral("Dockyard"), QStringLiteral("org.example")));
}

TEST(DictalineFrameBufferTest, ScreenshotsAreScaledToTheLongerSideAndLeftOutWithoutPermission) {
    struct Case {
        int width, height;
        QSize stored;
    };
    for (const Case c : {Case{2560, 1440, QSize(1280, 720)}, Case{1280, 800, QSize(1280, 800)}}) {
        DictalineFrameBuffer buffer;
        const Window w = openApp(QStringLiteral("com.example.editor"), QStringLiteral("Editor"), QStringLiteral("Doc"),
                                 CGRect(0, 0, c.width, c.height));
        QImage image(c.width, c.height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        desktop().setWindowImage(w.number, image);
        buffer.startTurn();
        const auto frames = buffer.takeFrames();
        ASSERT_EQ(frames.size(), 1);
        ASSERT_TRUE(frames[0].screenshotBase64);
        EXPECT_FALSE(frames[0].screenshotBase64->contains(QLatin1Char('\n')));
        const QImage decoded = QImage::fromData(QByteArray::fromBase64(frames[0].screenshotBase64->toLatin1()), "JPEG");
        EXPECT_EQ(decoded.size(), c.stored);
    }

    desktop().setScreenRecordingAllowed(false);
    DictalineFrameBuffer buffer;
    const Window w = openApp(QStringLiteral("com.example.editor"), QStringLiteral("Editor"), QStringLiteral("Doc"));
    SelectionCaptureCoordinator::shared().startTracking();
    SelectionCaptureCoordinator::shared().recordSnapshot(
        QStringLiteral("picked words"),
        DictalineFrameBuffer::windowKey(QStringLiteral("Editor"), QStringLiteral("Doc"), w.number),
        SelectionSource::ax);
    buffer.startTurn();
    const auto frames = buffer.takeFrames();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_FALSE(frames[0].screenshotBase64);
    EXPECT_EQ(frames[0].appName, QStringLiteral("Editor"));
    EXPECT_EQ(frames[0].selectedText, QStringLiteral("picked words"));
    SelectionCaptureCoordinator::shared().stopTracking();
    // Reads the coordinator queued for the editor must not outlive this test's desktop.
    AXLiveTracker::readQueue().sync([] {});
}

// The start frame's window picture, as captured, is kept while the turn lasts: the scene's text
// is read from it. Other frames' pictures are not kept, but for the first frame with a
// screenshot of a turn without a start frame, which is then the scene's.
TEST(DictalineFrameBufferTest, TheScenesPictureIsKeptForTheTurn) {
    DictalineFrameBuffer buffer;
    const Window a = openApp(QStringLiteral("com.example.editor"), QStringLiteral("Editor"), QStringLiteral("Doc"),
                             CGRect(0, 0, 2560, 1440));
    QImage picture(2560, 1440, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    desktop().setWindowImage(a.number, picture);
    buffer.startTurn();
    const Window b = openApp(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    QImage mail(800, 600, QImage::Format_RGB32);
    mail.fill(Qt::darkRed);
    desktop().setWindowImage(b.number, mail);
    buffer.captureFrame(Reason::windowChange);
    const QList<DictalineFrame> frames = buffer.frames();
    ASSERT_EQ(frames.size(), 2);
    ASSERT_TRUE(frames[1].screenshotBase64);
    EXPECT_EQ(buffer.screenshotImage(frames[0].id), picture);
    EXPECT_TRUE(buffer.screenshotImage(frames[1].id).isNull());
    buffer.takeFrames();
    EXPECT_TRUE(buffer.screenshotImage(frames[0].id).isNull());

    buffer.startTurn();
    const QString id = buffer.frames().value(0).id;
    EXPECT_FALSE(buffer.screenshotImage(id).isNull());
    buffer.reset();
    EXPECT_TRUE(buffer.screenshotImage(id).isNull());

    // Begun in this application's own window, which has no frame.
    openApp(QStringLiteral("com.example.own"), QStringLiteral("Ostrel"));
    buffer.startTurn();
    ASSERT_TRUE(buffer.frames().isEmpty());
    desktop().activate(a.pid);
    buffer.captureFrame(Reason::windowChange);
    desktop().activate(b.pid);
    buffer.captureFrame(Reason::windowChange);
    const QList<DictalineFrame> later = buffer.frames();
    ASSERT_EQ(later.size(), 2);
    EXPECT_EQ(later[0].windowID, a.number);
    EXPECT_EQ(buffer.screenshotImage(later[0].id), picture);
    EXPECT_TRUE(buffer.screenshotImage(later[1].id).isNull());
    buffer.reset();
}

TEST(ScreenCaptureManagerTest, BrowserAddressComesFromABackgroundRefreshAndOnlyForBrowsers) {
    ScreenCaptureManager manager;
    AutomationResult answer;
    answer.status = AutomationResult::Status::succeeded;
    answer.output = QStringLiteral("https://example.com/page");
    desktop().setScriptAnswer(AutomationPurpose::browserTabURL, answer);

    // Answers are kept only for the window in front when they arrive.
    const qint64 pid = desktop().launch(QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome"));
    const quint32 window = desktop().addWindow(pid, CGRect(0, 0, 800, 600), QStringLiteral("Page"));
    EXPECT_FALSE(manager.browserURL(QStringLiteral("com.example.editor"), qint32(pid), window));
    EXPECT_TRUE(desktop().scriptsRun().isEmpty());

    // The first ask never waits for the browser.
    EXPECT_FALSE(manager.browserURL(QStringLiteral("com.google.Chrome"), qint32(pid), window));
    ASSERT_TRUE(test::waitUntil(
        [&] { return manager.browserURL(QStringLiteral("com.google.Chrome"), qint32(pid), window).has_value(); }));
    EXPECT_EQ(manager.browserURL(QStringLiteral("com.google.Chrome"), qint32(pid), window), answer.output);
    const int dropped = BrowserURLCache::shared().ownerChangedCount();
    EXPECT_FALSE(manager.browserURL(QStringLiteral("com.google.Chrome"), qint32(pid), window + 1)); // another window
    ASSERT_TRUE(test::waitUntil([&] { return desktop().scriptsRun().size() == 2; }));
    // The other window's answer arrives while it is not in front, so it is dropped.
    ASSERT_TRUE(test::waitUntil([&] { return BrowserURLCache::shared().ownerChangedCount() == dropped + 1; }));
}

} // namespace
} // namespace ostrel
