// The Linux workspace answers from any thread with the state the GUI thread last delivered, brings
// this program forward through its own windows, and reads applications' looks off the GUI thread.

#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/IconThemeFiles.h"
#include "runtime/SerialQueue.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(LinuxWorkspaceTest, BackgroundQueuesSeeTheStateTheGuiThreadDelivered) {
    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    SerialQueue queue(QStringLiteral("com.ostrel.test.workspace"));
    auto frontmostFromQueue = [&] { return queue.sync([&] { return workspace.frontmostApplication(); }); };

    for (const Qt::ApplicationState state : {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive}) {
        emit qGuiApp->applicationStateChanged(state);
        const std::optional<RunningApplication> frontmost = frontmostFromQueue();
        EXPECT_EQ(frontmost.has_value(), state == Qt::ApplicationActive) << int(state);
        if (frontmost) {
            EXPECT_EQ(frontmost->processIdentifier, QCoreApplication::applicationPid());
            EXPECT_EQ(frontmost->bundleIdentifier, QStringLiteral("com.ostrel.test"));
        }
    }
}

// Brought forward, this program activates its windows that take focus and leaves the panels that
// take none alone: Qt would warn of each, once a turn.
TEST(LinuxWorkspaceTest, ActivatingThisProgramSkipsWindowsThatTakeNoFocus) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) warnings << m;
        });
    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    const qint64 self = QCoreApplication::applicationPid();
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel.show();
    EXPECT_FALSE(workspace.activate(self)) << "only a panel that takes no focus is shown";

    QWindow window;
    window.show();
    EXPECT_TRUE(workspace.activate(self));
    QCoreApplication::processEvents();
    qInstallMessageHandler(before);
    EXPECT_EQ(warnings.join(u'\n').toStdString(), "");
    EXPECT_EQ(QGuiApplication::focusWindow(), &window);
}

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void writePng(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
}

const QByteArray kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#00f"/></svg>)";

} // namespace

// An application's icon is found in the icon theme's files the way the desktop lays them out, on
// any thread: the theme's folder nearest the size, the themes it inherits, hicolor, then the
// unthemed folder. What cannot be an icon is no icon.
TEST(IconThemeFilesTest, FindsTheIconNearestTheSizeThroughTheThemesItInherits) {
    QTemporaryDir root;
    const QString icons = root.filePath(QStringLiteral("icons"));
    writeFile(icons + QStringLiteral("/Test/index.theme"),
              "[Icon Theme]\nName=Test\nInherits=Parent\nDirectories=16x16/apps,48x48/apps\n\n"
              "[16x16/apps]\nSize=16\nType=Fixed\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    writeFile(icons + QStringLiteral("/Parent/index.theme"), "[Icon Theme]\nDirectories=32x32/apps\n\n"
                                                             "[32x32/apps]\nSize=32\nType=Threshold\n");
    writeFile(icons + QStringLiteral("/hicolor/index.theme"),
              "[Icon Theme]\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=16\nMinSize=1\nMaxSize=512\n"
              "Type=Scalable\n");
    writePng(icons + QStringLiteral("/Test/16x16/apps/app.png"), 16);
    writePng(icons + QStringLiteral("/Test/48x48/apps/app.png"), 48);
    writePng(icons + QStringLiteral("/Parent/32x32/apps/parent.png"), 32);
    writeFile(icons + QStringLiteral("/hicolor/scalable/apps/app.svg"), kSvg);
    writeFile(icons + QStringLiteral("/hicolor/scalable/apps/vector.svg"), kSvg);
    writePng(root.filePath(QStringLiteral("pixmaps/plain.png")), 20);
    writeFile(root.filePath(QStringLiteral("pixmaps/broken.png")), "not an image");

    IconThemeFiles files{QStringLiteral("Test"), QString(), {icons}, {root.filePath(QStringLiteral("pixmaps"))}};
    struct Case {
        QString icon;
        int pixels;
        QString found; // below the root; empty for none
    };
    const Case cases[] = {
        {QStringLiteral("app"), 64, QStringLiteral("icons/Test/48x48/apps/app.png")},
        {QStringLiteral("app"), 16, QStringLiteral("icons/Test/16x16/apps/app.png")},
        {QStringLiteral("app.png"), 16, QStringLiteral("icons/Test/16x16/apps/app.png")},
        {QStringLiteral("parent"), 64, QStringLiteral("icons/Parent/32x32/apps/parent.png")},
        {QStringLiteral("vector"), 64, QStringLiteral("icons/hicolor/scalable/apps/vector.svg")},
        {QStringLiteral("plain"), 64, QStringLiteral("pixmaps/plain.png")},
        {root.filePath(QStringLiteral("pixmaps/plain.png")), 64, QStringLiteral("pixmaps/plain.png")},
        {root.filePath(QStringLiteral("pixmaps/missing.png")), 64, QString()},
        {QStringLiteral("../pixmaps/plain"), 64, QString()},
        {QStringLiteral("missing"), 64, QString()},
        {QString(), 64, QString()},
    };
    for (const Case& c : cases) {
        const QString found = files.find(c.icon, c.pixels);
        EXPECT_EQ(found, c.found.isEmpty() ? QString() : root.filePath(c.found)) << c.icon.toStdString();
    }

    const QImage png = IconThemeFiles::read(files.find(QStringLiteral("app"), 64), 64);
    EXPECT_EQ(png.size(), QSize(48, 48));
    const QImage svg = IconThemeFiles::read(files.find(QStringLiteral("vector"), 64), 64);
    ASSERT_EQ(svg.size(), QSize(64, 64));
    EXPECT_EQ(svg.pixelColor(32, 32), QColor(Qt::blue));
    EXPECT_TRUE(IconThemeFiles::read(root.filePath(QStringLiteral("pixmaps/broken.png")), 64).isNull());
    EXPECT_TRUE(IconThemeFiles::read(root.filePath(QStringLiteral("pixmaps")), 64).isNull());
    EXPECT_TRUE(IconThemeFiles::read(QString(), 64).isNull());
    writeFile(root.filePath(QStringLiteral("pixmaps/huge.png")), QByteArray(5 * 1024 * 1024, 'x'));
    EXPECT_TRUE(IconThemeFiles::read(root.filePath(QStringLiteral("pixmaps/huge.png")), 64).isNull());
}

// The look of an installed application (its desktop entry's name and its icon) is read on a pool
// and kept; the GUI thread only makes the icon from the image read.
TEST(LinuxWorkspaceTest, AnApplicationsLookIsReadOffTheGUIThreadAndKept) {
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("applications/org.example.Viewer.desktop")),
              "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=" +
                  QFile::encodeName(root.filePath(QStringLiteral("viewer.svg"))) + "\n");
    writeFile(root.filePath(QStringLiteral("viewer.svg")), kSvg);
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });

    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    const QString viewer = QStringLiteral("org.example.Viewer");
    QStringList read;
    QObject::connect(&workspace, &Workspace::didReadApplicationLook, [&](const QString& id) { read << id; });
    EXPECT_FALSE(workspace.applicationLook(viewer)); // asked for, not read yet
    ASSERT_TRUE(test::waitUntil([&] { return !read.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(read, QStringList{viewer});
    const std::optional<ApplicationLook> look = workspace.applicationLook(viewer);
    ASSERT_TRUE(look && look->installed);
    EXPECT_EQ(look->installed->name, QStringLiteral("Viewer"));
    EXPECT_EQ(look->icon.size(), QSize(64, 64));
    EXPECT_EQ(workspace.applicationIcon(viewer).pixmap(18, 18).toImage().pixelColor(9, 9), QColor(Qt::blue));
}
