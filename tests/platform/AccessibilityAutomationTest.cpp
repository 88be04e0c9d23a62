// The browser's tab and selection and the file manager's selection read from their elements on
// the simulated desktop, with the browser's extension asked first for the address.

#include "platform/AccessibilityAutomation.h"

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Status = AutomationResult::Status;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

template <typename T>
std::shared_ptr<T> borrowed(T& service) {
    return std::shared_ptr<T>(&service, [](T*) {});
}

// The script program: what it was asked to run.
class RecordingScripts : public Automation {
public:
    QList<AutomationPurpose> ran;
    AutomationResult run(const AutomationScript& script, Clock::Duration) override {
        ran << script.purpose;
        return {Status::succeeded, QStringLiteral("from the script"), {}};
    }
};

class FixedTabSource : public BrowserTabSource {
public:
    std::optional<QString> url;
    std::optional<QString> askedTitle;
    std::optional<QString> activeTabURL(const QString&, const std::optional<QString>& windowTitle,
                                        Clock::Duration) override {
        askedTitle = windowTitle;
        return url;
    }
};

class AccessibilityAutomationTest : public ::testing::Test {
protected:
    AccessibilityAutomationTest()
        : automation(scripts, borrowed(Platform::shared().accessibility()), borrowed(Platform::shared().workspace())) {}
    AutomationResult run(AutomationPurpose purpose, const QString& target) {
        return automation.run(AutomationScript{purpose, QStringLiteral("source"), target}, std::chrono::seconds(2));
    }
    std::shared_ptr<RecordingScripts> scripts = std::make_shared<RecordingScripts>();
    AccessibilityAutomation automation;
};

TEST_F(AccessibilityAutomationTest, TheTabAddressComesFromTheExtensionElseFromTheWindowsDocument) {
    EXPECT_EQ(run(AutomationPurpose::browserTabURL, "org.mozilla.firefox").status, Status::notAvailable);

    // Known by its desktop-file id, as on Linux.
    const qint64 firefox = desktop().launch("firefox-esr", "Firefox");
    const quint32 window = desktop().addWindow(firefox, CGRect(0, 0, 800, 600), "Docs \u2014 Mozilla Firefox");
    EXPECT_EQ(run(AutomationPurpose::browserTabURL, "org.mozilla.firefox").status, Status::failed);
    desktop().setAttribute(desktop().windowElement(window), AXNames::document, "https://example.org/docs");
    const AutomationResult fromElements = run(AutomationPurpose::browserTabURL, "org.mozilla.firefox");
    EXPECT_EQ(fromElements.status, Status::succeeded);
    EXPECT_EQ(fromElements.output, "https://example.org/docs");

    auto source = std::make_shared<FixedTabSource>();
    automation.setBrowserTabSource(source);
    EXPECT_EQ(run(AutomationPurpose::browserTabURL, "org.mozilla.firefox").output, "https://example.org/docs");
    EXPECT_EQ(source->askedTitle, "Docs \u2014 Mozilla Firefox");
    source->url = "https://example.org/docs#from-the-extension";
    EXPECT_EQ(run(AutomationPurpose::browserTabURL, "org.mozilla.firefox").output,
              "https://example.org/docs#from-the-extension");
    EXPECT_TRUE(scripts->ran.isEmpty());
}

TEST_F(AccessibilityAutomationTest, ThePageSelectionIsTheFocusedElementsElseTheElementThatHasOne) {
    const qint64 chromium = desktop().launch("chromium", "Chromium");
    const quint32 window = desktop().addWindow(chromium, CGRect(0, 0, 800, 600), "Page - Chromium");
    const SimElementId page = desktop().addElement(desktop().windowElement(window), "AXWebArea");
    // A paragraph whose selection is only its links' placeholders says nothing.
    const SimElementId links = desktop().addElement(page, "AXGroup");
    desktop().setAttribute(links, AXNames::selectedText, QString(QChar(0xFFFC)) + " " + QChar(0xFFFC));
    EXPECT_EQ(run(AutomationPurpose::browserSelection, "org.chromium.Chromium").status, Status::failed);

    const SimElementId paragraph = desktop().addElement(page, "AXStaticText");
    desktop().setAttribute(paragraph, AXNames::selectedText, "picked words");
    EXPECT_EQ(run(AutomationPurpose::browserSelection, "org.chromium.Chromium").output, "picked words");

    const SimElementId field = desktop().addTextField(page, CGRect(0, 0, 100, 20), "typed here");
    desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{0, 5});
    desktop().focus(field);
    EXPECT_EQ(run(AutomationPurpose::browserSelection, "org.chromium.Chromium").output, "typed");

    desktop().setTrusted(false);
    EXPECT_EQ(run(AutomationPurpose::browserSelection, "org.chromium.Chromium").status, Status::notAvailable);
}

TEST_F(AccessibilityAutomationTest, TheFileManagersSelectedItemsInTheFolderItShows) {
    const QString folder = test::testRoot() + "/Documents";
    QDir().mkpath(folder + "/sub");
    QFile(folder + "/a.txt").open(QIODevice::WriteOnly);
    QFile(test::testRoot() + "/outside.txt").open(QIODevice::WriteOnly);

    const qint64 files = desktop().launch("org.gnome.Nautilus", "Files");
    const quint32 window = desktop().addWindow(files, CGRect(0, 0, 800, 600), "Documents");
    const SimElementId root = desktop().windowElement(window);
    EXPECT_EQ(run(AutomationPurpose::finderSelection, "com.apple.finder").status, Status::notAvailable);

    const SimElementId view = desktop().addElement(root, "AXList");
    std::vector<AXValue> selected;
    for (const char* name : {"a.txt", "sub", "../outside.txt", "gone.txt"}) {
        const SimElementId item = desktop().addElement(view, "AXStaticText");
        desktop().setAttribute(item, AXNames::title, name);
        selected.emplace_back(desktop().handle(item));
    }
    desktop().setAttribute(view, AXNames::selectedChildren, selected);
    // The title names the folder, not where it is.
    const AutomationResult noFolder = run(AutomationPurpose::finderSelection, "com.apple.finder");
    EXPECT_EQ(noFolder.status, Status::notAvailable);
    EXPECT_EQ(noFolder.detail, "the file manager does not show which folder it is in");

    struct Case {
        const char* location; // the location entry's text, or none
        const char* title;
    };
    for (const Case& c : {Case{nullptr, nullptr}, Case{"file://", "Documents"}}) {
        SCOPED_TRACE(c.location ? c.location : "title");
        if (c.location) {
            const SimElementId entry = desktop().addTextField(root, CGRect(0, 0, 300, 20), "");
            desktop().setAttribute(entry, AXNames::value, QUrl::fromLocalFile(folder).toString());
        } else {
            desktop().setAttribute(root, AXNames::title, folder);
        }
        const AutomationResult result = run(AutomationPurpose::finderSelection, "com.apple.finder");
        EXPECT_EQ(result.status, Status::succeeded);
        // Never a name that leads out of the folder, nor one that is not there.
        EXPECT_EQ(result.output, folder + "/a.txt\n" + folder + "/sub");
        if (!c.location) desktop().setAttribute(root, AXNames::title, "Documents");
    }
}

TEST_F(AccessibilityAutomationTest, OtherScriptsGoToTheScriptProgram) {
    for (const AutomationPurpose purpose :
         {AutomationPurpose::terminalPaste, AutomationPurpose::spreadsheetWorkbook, AutomationPurpose::other})
        EXPECT_EQ(run(purpose, "com.example.app").output, "from the script");
    EXPECT_EQ(scripts->ran.size(), 3);
}

} // namespace
} // namespace ostrel
