// A finished capture turned into numbered resources and timeline lines.

#include "promptbuilder/T4ResourceBuilder.h"
#include "runtime/AppPaths.h"
#include "support/runtime/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QString kJpeg = QString::fromLatin1(QByteArray("\xFF\xD8jpeg bytes").toBase64());

WindowResource window(const QString& process, const QString& title, double at, const QString& bundleID = {}) {
    WindowResource w;
    w.processName = process;
    w.windowTitle = title;
    if (!bundleID.isEmpty()) w.bundleID = bundleID;
    w.firstSeenAt = at;
    w.evidence = {QStringLiteral("[%1s] seen").arg(at)};
    return w;
}

void add(T4ResourceBuildInput& in, const WindowResource& w) { in.windowResources.insert(w.key(), w); }

QStringList ids(const QList<T4LocalResourceCandidate>& list) {
    QStringList out;
    for (const auto& c : list) out << c.id;
    return out;
}
QStringList artifactIDs(const T4LocalResourceCandidate& c) {
    QStringList out;
    for (const auto& a : c.artifacts) out << a.id;
    return out;
}

TEST(T4ResourceBuilderTest, AWindowsScreenshotAndTextsAreNumberedAndTheFileLandsInTheCapturesOwnFolder) {
    T4ResourceBuildInput in;
    in.captureSessionId = QStringLiteral("S1");
    WindowResource shot = window(QStringLiteral("My/App"), QStringLiteral("Main"), 1.0);
    shot.screenshotBase64 = kJpeg;
    shot.selectedText = {QStringLiteral("one"), QStringLiteral("two")};
    add(in, shot);
    WindowResource broken = window(QStringLiteral("Other"), QStringLiteral("Side"), 2.0);
    broken.screenshotBase64 = QStringLiteral("not base64!");
    broken.selectedText = {QStringLiteral("three"), QStringLiteral("four")};
    add(in, broken);
    add(in, window(QStringLiteral("Bare"), QStringLiteral("Empty"), 3.0));

    const auto out = T4ResourceBuilder::buildCandidates(in);
    ASSERT_EQ(ids(out), QStringList({"res_001", "res_002", "res_003"}));

    const auto& first = out[0];
    EXPECT_EQ(artifactIDs(first), QStringList({"res_001_art_001", "res_001_art_002", "res_001_art_003"}));
    EXPECT_EQ(first.artifacts[0].type, T4ArtifactType::windowCapture);
    EXPECT_EQ(first.artifacts[0].label, QStringLiteral("My/App 窗口截图"));
    EXPECT_EQ(first.artifacts[1].textContent, QStringLiteral("one"));
    EXPECT_TRUE(first.artifacts[1].inlineCandidate);
    const QString expectedPath = T4ResourceBuilder::screenshotFolder("S1") + "/res_001_window_My_App.jpg";
    EXPECT_TRUE(expectedPath.startsWith(AppPaths::shared().temporary() + "/ostrel_captures/S1/"));
    EXPECT_EQ(first.artifacts[0].localPath, expectedPath);
    EXPECT_EQ(first.previewImagePath, expectedPath);
    EXPECT_EQ(first.localPath, expectedPath);
    EXPECT_EQ(first.sourceType, T4SourceType::window);
    EXPECT_EQ(first.sourceName, QStringLiteral("My/App \u2014 Main"));
    EXPECT_EQ(first.confidence, 0.8);
    QFile file(expectedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xFF\xD8jpeg bytes"));

    // Bad screenshot text: the texts start at 001 and nothing points at a file.
    EXPECT_EQ(artifactIDs(out[1]), QStringList({"res_002_art_001", "res_002_art_002"}));
    EXPECT_FALSE(out[1].localPath);
    EXPECT_FALSE(out[1].previewImagePath);
    // A window with nothing still stands for itself.
    EXPECT_TRUE(out[2].artifacts.isEmpty());
    EXPECT_EQ(out[2].evidence, QList<QString>({"[3s] seen"}));

    // A later capture with the same ids leaves the earlier prompt's screenshot alone.
    T4ResourceBuildInput later = in;
    later.captureSessionId = QStringLiteral("S2");
    later.windowResources.first().screenshotBase64 = QString::fromLatin1(QByteArray("other").toBase64());
    const auto again = T4ResourceBuilder::buildCandidates(later);
    EXPECT_NE(again[0].previewImagePath, first.previewImagePath);
    QFile kept(expectedPath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("\xFF\xD8jpeg bytes"));
}

TEST(T4ResourceBuilderTest, SixPassesInOrderWithDocumentsFoldedAndDuplicatesSkipped) {
    T4ResourceBuildInput in;
    add(in, window(QStringLiteral("Preview"), QStringLiteral("report.pdf — 2 pages"), 0.5));
    in.documentDetections.insert("/d/report.pdf", {"/d/report.pdf", "report.pdf", "Preview", 0.6});
    in.documentDetections.insert("/d/notes.md", {"/d/notes.md", "notes.md", "Editor", 1.2});
    in.documentDetections.insert("/d/both.txt", {"/d/both.txt", "both.txt", "Editor", 0.1});
    in.finderFileSelections.insert("/d/report.pdf", {"/d/report.pdf", "report.pdf", 0.7}); // covered by the window
    in.finderFileSelections.insert("/d/both.txt", {"/d/both.txt", "both.txt", 2.0});
    in.browserURLDetections.insert("https://a.org/x", {"https://a.org/x?q=1", "Safari", 3.0});
    for (int i = 0; i < 3; ++i)
        in.roiCaptures << ROICapture{QStringLiteral("/tmp/r%1.png").arg(i), std::nullopt, 4.0 + i,
                                     QDateTime(QDate(2026, 1, 5), QTime(8, 30, 0))};
    in.capturedSelectedText = QStringLiteral("picked");

    const auto out = T4ResourceBuilder::buildCandidates(in);
    const struct {
        const char* id;
        T4SourceType type;
        const char* name;
        double confidence;
        const char* evidence;
    } expected[] = {
        {"res_001", T4SourceType::file, "report.pdf", 0.8, "[0.5s] seen"},
        {"res_002", T4SourceType::file, "both.txt", 0.7, "[2.0s] Finder 选中文件"},
        {"res_003", T4SourceType::file, "notes.md", 0.75, "[1.2s] Editor 打开的文件 (AXDocument)"},
        {"res_004", T4SourceType::url, "a.org/x", 0.7, "[3.0s] Safari 打开的页面"},
        {"res_005", T4SourceType::screenRegion, "Screenshot 08:30:00", 0.9, "[4.0s] 用户框选区域截图"},
        {"res_006", T4SourceType::screenRegion, "Screenshot 08:30:00", 0.9, "[5.0s] 用户框选区域截图"},
        {"res_007", T4SourceType::screenRegion, "Screenshot 08:30:00", 0.9, "[6.0s] 用户框选区域截图"},
        {"res_008", T4SourceType::selection, "Selection", 0.85, "用户选中的文本"},
    };
    ASSERT_EQ(out.size(), std::size(expected));
    for (qsizetype i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(out[i].id, QString::fromLatin1(expected[i].id));
        EXPECT_EQ(out[i].sourceType, expected[i].type);
        EXPECT_EQ(out[i].sourceName, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(out[i].confidence, expected[i].confidence);
        EXPECT_EQ(out[i].evidence.value(0), QString::fromUtf8(expected[i].evidence));
        if (i > 0) {
            EXPECT_EQ(artifactIDs(out[i]), QStringList({QString::fromLatin1(expected[i].id) + "_art_001"}));
        }
    }
    EXPECT_EQ(out[0].localPath, QStringLiteral("/d/report.pdf"));
    EXPECT_EQ(out[3].artifacts[0].label, QStringLiteral("https://a.org/x?q=1"));
    EXPECT_FALSE(out[3].openURL);
    EXPECT_EQ(out[4].artifacts[0].label, QStringLiteral("区域截图 #1"));
    EXPECT_EQ(out[6].artifacts[0].label, QStringLiteral("区域截图 #3"));
    EXPECT_EQ(out[6].localPath, QStringLiteral("/tmp/r2.png"));
}

TEST(T4ResourceBuilderTest, TheFinalSelectionJoinsTheLastWindowUnlessThatWindowTookADocument) {
    for (const bool document : {false, true}) {
        SCOPED_TRACE(document);
        T4ResourceBuildInput in;
        const WindowResource w = window(QStringLiteral("Editor"), QStringLiteral("notes.md"), 0);
        add(in, w);
        if (document) in.documentDetections.insert("/n/notes.md", {"/n/notes.md", "notes.md", "Editor", 0});
        in.lastWindowKey = w.key();
        in.capturedSelectedText = QStringLiteral("the text");
        const auto out = T4ResourceBuilder::buildCandidates(in);
        ASSERT_EQ(out[0].artifacts.size(), 1);
        EXPECT_EQ(out[0].artifacts[0].textContent, QStringLiteral("the text"));
        ASSERT_EQ(out.size(), document ? 2 : 1);
        if (document) {
            EXPECT_EQ(out[1].sourceName, QStringLiteral("Selection from Editor"));
        }
    }
}

TEST(T4ResourceBuilderTest, BrowserWindowsTakeTheNearestPageAndFoldInTheirSitesPages) {
    T4ResourceBuildInput in;
    add(in, window(QStringLiteral("Chrome"), QStringLiteral("Docs"), 5.0, QStringLiteral("com.google.Chrome.beta")));
    add(in, window(QStringLiteral("Safari"), QStringLiteral("Blank"), 6.0, QStringLiteral("com.apple.Safari")));
    in.browserURLDetections.insert("https://site.io/", {"https://site.io/", "Chrome", 4.0});
    in.browserURLDetections.insert("https://site.io/a", {"https://site.io/a", "Chrome", 3.0});
    in.browserURLDetections.insert("https://other.net/", {"https://other.net/", "Firefox", 4.5});

    const auto out = T4ResourceBuilder::buildCandidates(in);
    // Chrome's window (res_001) took https://site.io/, 1 s away, and both site.io pages
    // (res_003, res_004) joined it; Safari's window has no page of its own.
    ASSERT_EQ(ids(out), QStringList({"res_001", "res_002", "res_005"}));
    EXPECT_EQ(out[0].openURL, QStringLiteral("https://site.io/"));
    EXPECT_EQ(out[0].sourceType, T4SourceType::url);
    EXPECT_EQ(artifactIDs(out[0]), QStringList({"res_003_art_001", "res_004_art_001"}));
    EXPECT_EQ(out[1].sourceType, T4SourceType::url);
    EXPECT_FALSE(out[1].openURL);
    EXPECT_EQ(out[2].sourceName, QStringLiteral("other.net"));

    // A receiver on a deeper path takes only the pages below it.
    T4ResourceBuildInput deep;
    add(deep, window(QStringLiteral("Chrome"), QStringLiteral("Docs"), 1.0, QStringLiteral("com.google.chrome")));
    deep.browserURLDetections.insert("https://s.io/docs", {"https://s.io/docs", "Chrome", 1.0});
    deep.browserURLDetections.insert("https://s.io/docs/b", {"https://s.io/docs/b", "Edge", 2.0});
    deep.browserURLDetections.insert("https://s.io/blog", {"https://s.io/blog", "Edge", 3.0});
    const auto merged = T4ResourceBuilder::buildCandidates(deep);
    ASSERT_EQ(ids(merged), QStringList({"res_001", "res_004"}));
    EXPECT_EQ(artifactIDs(merged[0]), QStringList({"res_002_art_001", "res_003_art_001"}));
}

TEST(T4ResourceBuilderTest, AddressesAreShownShortAndBrowsersAreKnownByTheirIdentifiers) {
    const QString path40 = "/" + QString(39, 'p');
    const QString path41 = "/" + QString(40, 'q');
    EXPECT_EQ(T4ResourceBuilder::displayName("https://h.com" + path40), "h.com" + path40);
    EXPECT_EQ(T4ResourceBuilder::displayName("https://h.com" + path41), "h.com..." + QString(37, 'q'));
    EXPECT_EQ(T4ResourceBuilder::displayName("https://h.com/"), "h.com");
    EXPECT_EQ(T4ResourceBuilder::displayName("not a url %%"), "not a url %%");
    EXPECT_EQ(T4ResourceBuilder::displayName("about:blank"), "about:blank");

    EXPECT_TRUE(T4ResourceBuilder::isBrowserBundleID("org.mozilla.Firefox"));
    EXPECT_TRUE(T4ResourceBuilder::isBrowserBundleID("com.google.chrome.canary"));
    EXPECT_FALSE(T4ResourceBuilder::isBrowserBundleID("com.google.chromecast"));
}

TEST(T4ResourceBuilderTest, TheTimelineIsSortedByTimeWithTiesInRecordingOrder) {
    EXPECT_TRUE(T4ResourceBuilder::buildTimeline({}).isEmpty());
    EXPECT_TRUE(T4ResourceBuilder::buildCandidates({}).isEmpty());
    const QList<T4TrackEvent> events = {
        {3.27, "window", "window: B"}, {1.0, "pointer", "first"}, {1.0, "pointer", "second"}, {0.04, "x", "start"}};
    EXPECT_EQ(T4ResourceBuilder::buildTimeline(events),
              QList<QString>({"[0.0s] start", "[1.0s] first", "[1.0s] second", "[3.3s] window: B"}));
}

} // namespace
