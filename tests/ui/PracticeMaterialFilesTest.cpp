// The guide's practice files: where they go, what the page holds, the hotkeys in its hint, and
// a folder that cannot be made.

#include "UiTestSupport.h"

#include "runtime/AppPaths.h"
#include "ui/guide/GettingStartedGuideView.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/PracticeMaterialFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
namespace Files = PracticeMaterialFiles;

QString read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

class PracticeMaterialFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        QDir(Files::folder()).removeRecursively();
        QFile::remove(Files::folder());
    }
    void TearDown() override {
        QFile::remove(Files::folder());
        QDir(Files::folder()).removeRecursively();
    }
};

TEST_F(PracticeMaterialFilesTest, BothFilesAreWrittenIntoThePrivateTemporaryFolder) {
    GuideHotkeys::shared().transcriptHotkey.set(u"Fn"_s);
    GuideHotkeys::shared().screenshotHotkey.set(u"\u2325 S"_s);
    const PracticeAssets assets = Files::writePracticeAssets();
    EXPECT_EQ(QFileInfo(assets.imagePath).absolutePath(),
              QDir(AppPaths::shared().temporary()).filePath(Files::folderName));
    EXPECT_NE(AppPaths::shared().temporary(), QDir::tempPath()) << "never the shared temporary folder";
    const QImage image(assets.imagePath, "PNG");
    EXPECT_EQ(image.size(), QSize(1200, 760));
    EXPECT_EQ(assets.image.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32))
        << "the guide shows what was written";

    const QString html = read(assets.htmlPath);
    EXPECT_TRUE(html.startsWith(u"<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"_s));
    EXPECT_TRUE(html.endsWith(u"</body>\n</html>"_s)) << "no line break after the last tag";
    EXPECT_FALSE(html.contains(u'\r'));
    EXPECT_TRUE(html.contains(u"\n        <img src=\"practice-sample.png\" alt=\"Practice sample image\">\n"_s));
    EXPECT_TRUE(html.contains(u"\n    * { box-sizing: border-box; }\n"_s));
    EXPECT_TRUE(html.contains(u"\n      <h1>Practice the full context flow</h1>\n"_s));
    EXPECT_TRUE(
        html.contains(u"<p class=\"hint\">Start a transcript with Fn, then highlight any part of this sentence. "
                      u"Press Alt+S if you also want to capture a screenshot.</p>"_s));
    EXPECT_EQ(html.count(u"<li>"_s), 3);
}

TEST_F(PracticeMaterialFilesTest, EachPreparationOverwritesAndFollowsTheLanguage) {
    const PracticeAssets english = Files::writePracticeAssets();
    const QImage first(english.imagePath);
    Loc::shared().language = u"简体中文"_s;
    const PracticeAssets chinese = Files::writePracticeAssets();
    EXPECT_EQ(chinese.htmlPath, english.htmlPath);
    EXPECT_NE(QImage(chinese.imagePath), first);
    EXPECT_FALSE(read(chinese.htmlPath).contains(u"Practice the full context flow"_s));
}

TEST_F(PracticeMaterialFilesTest, HotkeyNamesGoIntoThePageAsText) {
    const QString html = Files::practiceHTML(u"practice-sample.png"_s, u"<b>Fn</b>"_s, u"a&b"_s);
    EXPECT_FALSE(html.contains(u"<b>Fn</b>"_s));
    EXPECT_TRUE(html.contains(u"&lt;b&gt;Fn&lt;/b&gt;"_s));
    EXPECT_TRUE(html.contains(u"Press a&amp;b if"_s));
}

TEST_F(PracticeMaterialFilesTest, AFolderThatCannotBeMadeIsReportedAndKeepsTheShownImage) {
    GettingStartedGuideView guide(GettingStartedGuideStep::hotkeys, [] {});
    ASSERT_FALSE(guide.practiceWorkspaceImage().isNull()) << "written and read back when the guide opens";
    EXPECT_EQ(guide.browserActionError(), std::nullopt);
    const QImage shown = guide.practiceWorkspaceImage();

    QDir(Files::folder()).removeRecursively();
    QFile blocker(Files::folder()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(Files::writePracticeAssets(), PracticeMaterialError);
    guide.preparePracticeWorkspace(true);
    ASSERT_TRUE(guide.browserActionError().has_value());
    EXPECT_TRUE(guide.browserActionError()->contains(Files::folderName));
    EXPECT_EQ(guide.practiceWorkspaceImage(), shown);

    QFile::remove(Files::folder());
    guide.skipCurrentStep();
    guide.skipCurrentStep(); // arriving at the last step writes them again after a reset
    EXPECT_EQ(guide.currentStep(), GettingStartedGuideStep::advancedContext);
    EXPECT_EQ(guide.browserActionError(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(QDir(Files::folder()).filePath(Files::htmlFileName)));
}

} // namespace
} // namespace ostrel
