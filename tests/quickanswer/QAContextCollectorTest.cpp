// The context of a Quick Answer question on the simulated desktop, under each context-sharing
// mode: what is collected, the question's screenshots scaled and then deleted, and the window
// screenshot taken only when the question brought none.

#include "quickanswer/QAContextCollector.h"

#include "gaze/ContextSharingMode.h"
#include "gaze/GazeDisplayBinding.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

QSize decodedSize(const QString& base64) { return QImage::fromData(QByteArray::fromBase64(base64.toLatin1())).size(); }

class QAContextCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        window = desktop().addWindow(app, CGRect(0, 0, 1600, 1200), QStringLiteral("Report.txt"));
        desktop().setWindowImage(window, image(1600, 1200));
        const SimElementId field = desktop().addTextField(desktop().windowElement(window), CGRect(10, 10, 200, 20),
                                                          QStringLiteral("the picked words"));
        desktop().focus(field);
        desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{4, 6});
        desktop().setAttribute(desktop().windowElement(window), AXNames::document,
                               QStringLiteral("/home/me/My Report.txt"));
    }

    static QImage image(int width, int height) {
        QImage i(width, height, QImage::Format_RGB32);
        i.fill(QColor(10, 200, 90));
        return i;
    }
    QString png(const QString& name, int width, int height) const {
        const QString path = QDir(AppPaths::shared().temporary()).filePath(name);
        image(width, height).save(path, "PNG");
        return path;
    }
    void setMode(const QString& mode) {
        UserDefaults::standard().setString(QStringLiteral("settings.contextSharing"), mode);
    }

    qint64 app = 0;
    quint32 window = 0;
};

TEST_F(QAContextCollectorTest, MinimalSharingKeepsOnlyTheSelectionAndTheQuestionsScreenshots) {
    setMode("minimal");
    const QString a = png("a.png", 3000, 1000);
    const QString b = png("b.png", 1920, 1080);
    const QAContext context = test::await(QAContextCollector::collect(std::nullopt, {a, b}));
    EXPECT_EQ(context.selectedText, "picked");
    EXPECT_FALSE(context.windowTitle || context.processName || context.bundleID);
    EXPECT_FALSE(context.browserURL || context.documentURL || context.windowScreenshot);
    ASSERT_EQ(context.roiImages.size(), 2);
    EXPECT_EQ(decodedSize(context.roiImages[0]), QSize(1920, 640));
    EXPECT_EQ(decodedSize(context.roiImages[1]), QSize(1920, 1080));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
}

TEST_F(QAContextCollectorTest, BalancedSharingCollectsTheWindowItsDocumentAndAWindowScreenshot) {
    for (const QString mode : {"balanced", "full", "unknown"}) {
        setMode(mode);
        const QAContext context = test::await(QAContextCollector::collect(std::nullopt, {}));
        EXPECT_EQ(context.windowTitle, "Report.txt") << mode.toStdString();
        EXPECT_EQ(context.processName, "Editor");
        EXPECT_EQ(context.bundleID, "com.example.editor");
        EXPECT_EQ(context.selectedText, "picked");
        EXPECT_EQ(context.documentURL, "file:///home/me/My%20Report.txt");
        ASSERT_TRUE(context.windowScreenshot);
        EXPECT_EQ(decodedSize(*context.windowScreenshot), QSize(1280, 960));
        EXPECT_TRUE(context.roiImages.isEmpty());
    }
}

TEST_F(QAContextCollectorTest, AQuestionWithScreenshotsTakesNoWindowScreenshotAndSkipsWhatDoesNotLoad) {
    const QString shot = png("shot.png", 640, 480);
    const QString broken = QDir(AppPaths::shared().temporary()).filePath("broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    const QAContext context = test::await(QAContextCollector::collect(shot, {broken, "/nonexistent/x.png"}));
    EXPECT_EQ(context.windowTitle, "Report.txt");
    EXPECT_FALSE(context.windowScreenshot);
    ASSERT_EQ(context.roiImages.size(), 1); // the screenshot, last
    EXPECT_EQ(decodedSize(context.roiImages[0]), QSize(640, 480));
    EXPECT_FALSE(QFile::exists(shot));
    EXPECT_FALSE(QFile::exists(broken));
}

TEST_F(QAContextCollectorTest, TheFrontmostDocumentIsAFileURL) {
    const SimElementId element = desktop().windowElement(window);
    desktop().setAttribute(element, AXNames::document, QStringLiteral("file:///already/a%20url"));
    EXPECT_EQ(frontmostDocumentURL(), "file:///already/a%20url");
    desktop().setAttribute(element, AXNames::document, QString());
    EXPECT_FALSE(frontmostDocumentURL());
    desktop().setAttribute(element, AXNames::document, 42);
    EXPECT_FALSE(frontmostDocumentURL());
}

} // namespace
} // namespace ostrel
