// The browser's address and selection and the file manager's selection read over the
// accessibility bus of a private desktop, from a program that shows itself there as a browser
// or a file manager does.

#include "platform/AccessibilityAutomation.h"
#include "support/runtime/HelperProgram.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11Desktop.h"
#include "support/platform/PrivateDesktopSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Status = AutomationResult::Status;

class NoScripts : public Automation {
public:
    AutomationResult run(const AutomationScript&, Clock::Duration) override {
        return {Status::notAvailable, std::nullopt, QStringLiteral("no script program")};
    }
};

class AtspiAutomationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clients_ = test::PrivateDesktopClients::join(); }
    static void TearDownTestSuite() { clients_ = {}; }
    void SetUp() override {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        workspace_ = std::make_shared<LinuxWorkspace>(QStringLiteral("com.ostrel.test"), nullptr, clients_.x11);
        automation_ = std::make_unique<AccessibilityAutomation>(std::make_shared<NoScripts>(), clients_.accessibility,
                                                                workspace_);
    }
    // Starts the program with `arguments` and waits until its window is listed.
    void show(const QStringList& arguments) {
        ASSERT_TRUE(program_.start(test::helperProgram(OSTREL_ATSPI_SHAPE_PROGRAM), arguments));
        ASSERT_TRUE(program_.readLine(10000).startsWith(QLatin1String("ready "))) << "the program did not start";
        ASSERT_TRUE(test::waitUntil([&] { return workspace_->runningApplication(program_.processId()).has_value(); }));
    }
    AutomationResult run(AutomationPurpose purpose, const QString& target) {
        return automation_->run(AutomationScript{purpose, QStringLiteral("source"), target}, std::chrono::seconds(10));
    }

    static inline test::PrivateDesktopClients clients_;
    std::shared_ptr<LinuxWorkspace> workspace_;
    std::unique_ptr<AccessibilityAutomation> automation_;
    test::DesktopProgram program_;
};

TEST_F(AtspiAutomationTest, TheBrowsersDocumentNamesItsAddressAndHoldsTheSelection) {
    show({"--class", "firefox", "--title", "Docs \u2014 Mozilla Firefox", "--url", "https://example.org/docs?a=1",
          "--selection", "picked words"});
    const AutomationResult url = run(AutomationPurpose::browserTabURL, QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(url.status, Status::succeeded) << url.detail.toStdString();
    EXPECT_EQ(url.output, QStringLiteral("https://example.org/docs?a=1"));
    const AutomationResult selection = run(AutomationPurpose::browserSelection, QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(selection.output, QStringLiteral("picked words")) << selection.detail.toStdString();
    // Another browser is not running: nothing is read from this one.
    EXPECT_EQ(run(AutomationPurpose::browserTabURL, QStringLiteral("com.google.Chrome")).status, Status::notAvailable);
}

TEST_F(AtspiAutomationTest, TheFileManagersSelectedItemsInItsFolder) {
    QTemporaryDir dir;
    for (const char* name : {"a.txt", "b.txt"})
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    show({"--class", "Thunar", "--title", QDir(dir.path()).dirName() + " - Thunar", "--folder", dir.path(), "--items",
          "a.txt,b.txt,c.txt", "--selected", "b.txt,c.txt"});
    const AutomationResult result = run(AutomationPurpose::finderSelection, QStringLiteral("com.apple.finder"));
    EXPECT_EQ(result.status, Status::succeeded) << result.detail.toStdString();
    EXPECT_EQ(result.output, QDir(dir.path()).filePath(QStringLiteral("b.txt"))); // c.txt is not there
}

} // namespace
} // namespace ostrel
