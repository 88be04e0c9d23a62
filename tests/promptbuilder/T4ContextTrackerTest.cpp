// The prompt capture on the simulated desktop: windows, switches, notifications, documents,
// Finder, region screenshots and the bundle at the end.

#include "promptbuilder/T4ContextTracker.h"
#include "capture/AXLiveTracker.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Automation.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

AutomationResult answer(const QString& output) {
    return AutomationResult{AutomationResult::Status::succeeded, output, {}};
}

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class T4ContextTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop().setScreenRecordingAllowed(true);
        desktop().setMouseButtonDown(MouseButton::left, false);
        desktop().setPointer(CGPoint(12.7, 40.2));
        editor = desktop().launch(u"com.example.editor"_qs, u"Editor"_qs);
        doc = desktop().addWindow(editor, CGRect(0, 0, 400, 300), u"Doc"_qs);
        viewer = desktop().launch(u"com.example.viewer"_qs, u"Viewer"_qs, false);
        desktop().addWindow(viewer, CGRect(50, 50, 300, 200), u"Pic"_qs);
    }
    void TearDown() override {
        tracker.stop();
        AXLiveTracker::readQueue().sync([] {});
        test::drainMain();
    }
    QStringList eventsOf(const QString& kind) const {
        QStringList out;
        for (const T4TrackEvent& e : tracker.events())
            if (e.kind == kind) out << QStringLiteral("[%1] ").arg(formatCaptureSeconds(e.t)) + e.description;
        return out;
    }
    int scriptsRun(AutomationPurpose purpose) const {
        int n = 0;
        for (const AutomationScript& s : desktop().scriptsRun()) n += s.purpose == purpose;
        return n;
    }
    void advance(Clock::Duration d) {
        clock().advance(d);
        test::drainMain();
    }

    qint64 editor = 0;
    qint64 viewer = 0;
    quint32 doc = 0;
    T4ContextTracker tracker;
};

TEST_F(T4ContextTrackerTest, AWindowNeverLeftIsSeenOnceWithItsScreenshotAndThePointerEverySample) {
    tracker.start();
    EXPECT_TRUE(tracker.isCapturing());
    advance(4s);

    EXPECT_EQ(eventsOf("window"), QStringList({"[0.0] window: Editor \u2014 Doc"}));
    EXPECT_EQ(eventsOf("pointer"), QStringList({"[0.0] pointer: (12, 40) in Editor \u2014 Doc",
                                                "[2.0] pointer: (12, 40) in Editor \u2014 Doc",
                                                "[4.0] pointer: (12, 40) in Editor \u2014 Doc"}));
    ASSERT_EQ(tracker.windowResources().size(), 1);
    const WindowResource& w = tracker.windowResources().first();
    EXPECT_EQ(w.processName, "Editor");
    EXPECT_EQ(w.bundleID, "com.example.editor");
    EXPECT_TRUE(w.screenshotBase64);
    EXPECT_EQ(w.evidence, QList<QString>({"[0.0s] 用户切换到此窗口"}));

    const T4CaptureBundle bundle = tracker.finishCapture(u"QUJD"_qs);
    EXPECT_FALSE(tracker.isCapturing());
    EXPECT_EQ(bundle.audioBase64, "QUJD");
    EXPECT_EQ(bundle.sessionId.size(), 36);
    EXPECT_EQ(bundle.sessionId, bundle.sessionId.toUpper());
    ASSERT_EQ(bundle.availableResources.size(), 1);
    EXPECT_EQ(bundle.availableResources[0].id, "res_001");
    ASSERT_TRUE(bundle.availableResources[0].previewImagePath);
    EXPECT_TRUE(bundle.availableResources[0].previewImagePath->contains(bundle.sessionId));
    EXPECT_EQ(bundle.timeline.first(), "[0.0s] window: Editor \u2014 Doc");

    // Finished: the timer no longer samples, the records stay until the next start.
    advance(4s);
    EXPECT_EQ(eventsOf("pointer").size(), 3);
    EXPECT_EQ(tracker.windowResources().size(), 1);
}

TEST_F(T4ContextTrackerTest, SwitchingAwayAndBackKeepsOneRecordPerWindowAndTheSelectionLeftBehind) {
    const SimElementId field =
        desktop().addTextField(desktop().windowElement(doc), CGRect(10, 10, 200, 20), u"alpha beta"_qs);
    desktop().focus(field);
    desktop().setAttribute(field, AXNames::selectedTextRange, AXRange{0, 5});
    tracker.start();
    advance(1s);
    desktop().activate(viewer);
    test::drainMain();
    advance(1500ms);
    desktop().activate(editor);
    test::drainMain();

    EXPECT_EQ(eventsOf("window"), QStringList({"[0.0] window: Editor \u2014 Doc", "[1.0] window: Viewer \u2014 Pic",
                                               "[2.5] window: Editor \u2014 Doc"}));
    EXPECT_EQ(eventsOf("selected_text"), QStringList({"[1.0] selected_text (Editor): alpha"}));
    ASSERT_EQ(tracker.windowResources().size(), 2);
    const WindowResource& a = tracker.windowResources()[u"Editor \u2014 Doc"_qs];
    EXPECT_EQ(a.evidence, QList<QString>({"[0.0s] 用户切换到此窗口", "[2.5s] 用户再次切换到此窗口"}));
    EXPECT_EQ(a.selectedText, QList<QString>({"alpha"}));
    EXPECT_EQ(tracker.currentObservedPid(), editor);

    // The last window's selection is read once more at the end; it is already the window's.
    const T4CaptureBundle bundle = tracker.finishCapture(u""_qs);
    EXPECT_EQ(tracker.capturedSelectedText(), "alpha");
    EXPECT_EQ(eventsOf("selected_text").size(), 2);
    ASSERT_EQ(bundle.availableResources.size(), 2);
    EXPECT_EQ(bundle.availableResources[0].artifacts.last().textContent, "alpha");
}

TEST_F(T4ContextTrackerTest, IgnoredProgramsAndUnreadableTitlesLeaveTheWindowAsItWas) {
    tracker.start();
    const qint64 dock = desktop().launch(u"com.apple.dock"_qs, u"Dock"_qs, false);
    desktop().addWindow(dock, CGRect(0, 700, 800, 60), u"Dock"_qs);
    desktop().activate(dock);
    advance(2s);
    // A second window of the same program whose title cannot be read.
    desktop().activate(editor);
    desktop().addWindow(editor, CGRect(10, 10, 500, 400));
    advance(2s);

    EXPECT_EQ(eventsOf("window"), QStringList({"[0.0] window: Editor \u2014 Doc"}));
    EXPECT_EQ(tracker.lastWindowKey(), u"Editor \u2014 Doc"_qs);
    EXPECT_EQ(tracker.windowResources().keys(), QStringList({u"Editor \u2014 Doc"_qs}));
}

TEST_F(T4ContextTrackerTest, NotificationsCaptureAtMostOnceInAFifthOfASecond) {
    const quint32 notes = desktop().addWindow(editor, CGRect(20, 20, 300, 300), u"Notes"_qs);
    tracker.start(); // Notes is in front
    const SimElementId app = desktop().applicationElement(editor);
    advance(500ms);
    desktop().raiseWindow(doc);
    desktop().postNotification(app, AXNames::focusedWindowChanged);
    test::drainMain();
    advance(100ms);
    desktop().raiseWindow(notes);
    desktop().postNotification(app, AXNames::focusedWindowChanged); // 0.1 s later: ignored
    test::drainMain();
    EXPECT_EQ(tracker.lastWindowKey(), u"Editor \u2014 Doc"_qs);
    advance(150ms);
    desktop().postNotification(desktop().windowElement(doc), AXNames::titleChanged); // not watched on Doc now
    desktop().postNotification(app, AXNames::focusedWindowChanged);
    test::drainMain();

    EXPECT_EQ(eventsOf("window"), QStringList({"[0.0] window: Editor \u2014 Notes", "[0.5] window: Editor \u2014 Doc",
                                               "[0.8] window: Editor \u2014 Notes"}));
    // After the capture ends nothing more is heard.
    tracker.stop();
    advance(1s);
    desktop().raiseWindow(doc);
    desktop().postNotification(app, AXNames::focusedWindowChanged);
    test::drainMain();
    EXPECT_TRUE(tracker.events().isEmpty());
}

TEST_F(T4ContextTrackerTest, DocumentsAreReadFromTheWindowAndTheSpreadsheetIsAskedOncePerWindow) {
    desktop().setAttribute(desktop().windowElement(doc), AXNames::document, u"file:///home/u/My%20Report.pdf"_qs);
    const QString home = AppPaths::shared().home();
    touch(home + "/Desktop/Book 1.xlsx");
    touch(home + "/Documents/Book 1.xlsx");
    desktop().setScriptAnswer(AutomationPurpose::spreadsheetWorkbook, answer(u"https://d.live.net/x/Book%201.xlsx"_qs));
    const qint64 excel = desktop().launch(u"com.microsoft.Excel"_qs, u"Microsoft Excel"_qs, false);
    desktop().addWindow(excel, CGRect(0, 0, 600, 400), u"Book 1.xlsx"_qs);

    tracker.start();
    desktop().activate(excel);
    advance(1s);
    desktop().activate(editor);
    advance(1s);
    desktop().activate(excel);
    advance(1s);

    ASSERT_EQ(tracker.documentDetections().size(), 2);
    EXPECT_TRUE(tracker.documentDetections().contains(home + "/Desktop/Book 1.xlsx"));
    EXPECT_EQ(tracker.documentDetections()[u"/home/u/My Report.pdf"_qs].fileName, "My Report.pdf");
    EXPECT_EQ(eventsOf("document_detection"),
              QStringList({"[0.0] document_detection: My Report.pdf (via Editor)",
                           "[0.0] document_detection: Book 1.xlsx (via Microsoft Excel)"}));
    EXPECT_EQ(scriptsRun(AutomationPurpose::spreadsheetWorkbook), 1);
}

TEST_F(T4ContextTrackerTest, OnlyFilePathsOfTheWindowAndWorkbooksInTheUsersFoldersCount) {
    const SimElementId window = desktop().windowElement(doc);
    const struct {
        const char16_t* document;
        std::optional<QString> path;
    } documents[] = {
        {u"file:///a/b%20c.txt", u"/a/b c.txt"_qs},
        {u"/plain/path.md", u"/plain/path.md"_qs},
        {u"/", std::nullopt},
        {u"file:///", std::nullopt},
        {u"https://site.io/page", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : documents) {
        SCOPED_TRACE(QString::fromUtf16(c.document).toStdString());
        desktop().setAttribute(window, AXNames::document, QString::fromUtf16(c.document));
        EXPECT_EQ(tracker.focusedDocumentPath(), c.path);
    }

    const QString home = AppPaths::shared().home();
    touch(home + "/Downloads/Sheet.xlsx");
    touch(home + "/.hidden.xlsx");
    const struct {
        const char16_t* output;
        std::optional<QString> path;
    } workbooks[] = {
        {u"/Users/u/Local.xlsx", u"/Users/u/Local.xlsx"_qs},
        {u"https://x.net/d/Sheet.xlsx", home + "/Downloads/Sheet.xlsx"},
        {u"https://x.net/d/..%2F.hidden.xlsx", std::nullopt},
        {u"https://x.net/d/.hidden.xlsx", std::nullopt},
        {u"https://x.net/d/Downloads%2FSheet.xlsx", std::nullopt},
        {u"https://x.net/d/Missing.xlsx", std::nullopt},
        {u"Sheet.xlsx", std::nullopt},
    };
    for (const auto& c : workbooks) {
        SCOPED_TRACE(QString::fromUtf16(c.output).toStdString());
        desktop().setScriptAnswer(AutomationPurpose::spreadsheetWorkbook, answer(QString::fromUtf16(c.output)));
        EXPECT_EQ(tracker.officeDocumentPath(u"com.microsoft.excel"_qs), c.path);
    }
    EXPECT_FALSE(tracker.officeDocumentPath(u"com.apple.numbers"_qs));
}

TEST_F(T4ContextTrackerTest, FinderOnTheDesktopIsAskedOnEveryTriggerAndEachPathRecordedOnce) {
    const QString root = test::testRoot();
    QDir().mkpath(root + "/folder");
    touch(root + "/a.txt");
    desktop().setScriptAnswer(AutomationPurpose::finderSelection,
                              answer(root + "/folder/, " + root + "/a.txt,\t" + root + "/gone, x.txt"));
    const qint64 finder = desktop().launch(u"com.apple.finder"_qs, u"Finder"_qs);
    ASSERT_EQ(desktop().frontmost()->processIdentifier, finder);

    tracker.start();
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return tracker.finderFileSelections().size() == 3;
    }));
    advance(2s);
    ASSERT_TRUE(test::waitUntil([&] { return scriptsRun(AutomationPurpose::finderSelection) == 2; }));
    test::drainMain();

    EXPECT_EQ(eventsOf("window"), QStringList({"[0.0] window: Finder \u2014 Desktop"}));
    EXPECT_TRUE(tracker.windowResources().isEmpty());
    EXPECT_EQ(tracker.finderFileSelections()[root + "/folder/"].fileName, "folder");
    // "a.txt,\t<root>/gone" is one piece: only ", " separates paths.
    EXPECT_EQ(eventsOf("folder_selection"), QStringList({"[0.0] folder_selection: folder/ (Finder)"}));
    EXPECT_EQ(eventsOf("finder_selection"),
              QStringList({"[0.0] finder_selection: gone", "[0.0] finder_selection: x.txt"}));
}

TEST_F(T4ContextTrackerTest, AFileManagerReadFromItsElementsAnswersOnePathALine) {
    const QString root = test::testRoot();
    QDir().mkpath(root + "/folder");
    desktop().setScriptAnswer(AutomationPurpose::finderSelection, answer(root + "/folder\n" + root + "/b, c.txt"));
    desktop().launch(u"org.gnome.Nautilus"_qs, u"Files"_qs);
    tracker.start();
    ASSERT_TRUE(test::waitUntil([&] {
        test::drainMain();
        return tracker.finderFileSelections().size() == 3;
    }));
    EXPECT_EQ(eventsOf("folder_selection"), QStringList({"[0.0] folder_selection: folder/ (Finder)"}));
    EXPECT_TRUE(tracker.finderFileSelections().contains(root + "/b"));
}

TEST_F(T4ContextTrackerTest, RegionScreenshotsAreRecordedEvenWhenTheFileIsGone) {
    tracker.recordROICapture(u"/nowhere/early.png"_qs); // before any capture: at 0, cleared by start
    EXPECT_EQ(tracker.roiCaptures().size(), 1);
    tracker.start();
    EXPECT_TRUE(tracker.roiCaptures().isEmpty());
    const QString shot = test::testRoot() + "/shot.png";
    QFile file(shot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    advance(1200ms);
    tracker.recordROICapture(shot);
    tracker.recordROICapture(u"/nowhere/missing.png"_qs);

    ASSERT_EQ(tracker.roiCaptures().size(), 2);
    EXPECT_EQ(tracker.roiCaptures()[0].screenshotBase64, QString::fromLatin1(QByteArray("png").toBase64()));
    EXPECT_FALSE(tracker.roiCaptures()[1].screenshotBase64);
    EXPECT_EQ(eventsOf("roi_capture"), QStringList({"[1.2] roi_capture: shot.png", "[1.2] roi_capture: missing.png"}));
    const T4CaptureBundle bundle = tracker.finishCapture(u""_qs);
    EXPECT_EQ(bundle.availableResources.last().artifacts[0].label, QStringLiteral("区域截图 #2"));
}

TEST_F(T4ContextTrackerTest, SidebarNamesResolveInTheProjectsOfDetectedDocuments) {
    const QString root = test::testRoot();
    QDir().mkpath(root + "/proj/.git");
    QDir().mkpath(root + "/proj/design/Assets");
    touch(root + "/proj/src/main.c");
    desktop().setAttribute(desktop().windowElement(doc), AXNames::document, root + "/proj/src/main.c");
    tracker.start();

    const QStringList folders = tracker.candidateDirectories();
    EXPECT_EQ(folders, QStringList({root + "/proj", root, root + "/proj/src"}));
    EXPECT_EQ(T4ContextTracker::resolveSidebarItem(u"Assets"_qs, folders), root + "/proj/design/Assets");
    EXPECT_EQ(T4ContextTracker::resolveSidebarItem(u"main.c"_qs, folders), root + "/proj/src/main.c");
    for (const char16_t* refused : {u".git", u"design/Assets", u"  \n", u"nothing"})
        EXPECT_FALSE(T4ContextTracker::resolveSidebarItem(QString::fromUtf16(refused), folders));
}

} // namespace
