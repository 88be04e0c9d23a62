#include "../UiTestSupport.h"

#include "ui/onboarding/GuideTiles.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(GuideTilesTest, KeyTileStatusFollowsConfirmationAndTheLanguage) {
    Loc::shared().language = Loc::kEnglish;
    GettingStartedKeyTile waiting(u"Fn"_qs, u"Dictation"_qs, u"Hold to speak"_qs, false);
    GettingStartedKeyTile detected(u"Fn"_qs, u"Dictation"_qs, u"Hold to speak"_qs, true);
    EXPECT_EQ(waiting.statusText(), u"Waiting for press"_qs);
    EXPECT_EQ(waiting.statusSymbol(), u"circle.dotted"_qs);
    EXPECT_EQ(detected.statusText(), u"Detected"_qs);
    EXPECT_EQ(detected.statusSymbol(), u"checkmark.circle.fill"_qs);

    PromptBubble bubble(u"Summarise this page"_qs);
    EXPECT_EQ(bubble.labelText(), u"Suggested prompt"_qs);
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(detected.statusText(), Loc::shared().t(u"gettingStarted.detected"_qs));
    EXPECT_NE(detected.statusText(), u"Detected"_qs);
    EXPECT_NE(bubble.labelText(), u"Suggested prompt"_qs);
    // The host's texts are shown as given.
    EXPECT_EQ(bubble.findChild<QLabel*>(u"prompt"_qs)->text(), u"Summarise this page"_qs);
    Loc::shared().language = Loc::kEnglish;
}

TEST(GuideTilesTest, LongTextsWrapAndTheNoticeDotStaysByTheFirstLine) {
    const QString longText = QString(u"word "_qs).repeated(60);
    GuideInlineNotice notice(longText, Qt::red);
    notice.resize(240, notice.heightForWidth(240) > 0 ? notice.heightForWidth(240) : 100);
    notice.show();
    QApplication::processEvents();
    EXPECT_GT(notice.textLabel()->height(), 3 * notice.textLabel()->fontMetrics().height());
    EXPECT_EQ(notice.dotRect(), QRectF(0, 4, 8, 8));
    EXPECT_GE(notice.textLabel()->x(), 16);

    GettingStartedKeyTile tile(u"R⌥"_qs, u"Screenshot"_qs, longText, false);
    tile.resize(360, tile.heightForWidth(360) > 0 ? tile.heightForWidth(360) : tile.sizeHint().height());
    tile.show();
    QApplication::processEvents();
    auto* description = tile.findChild<QLabel*>(u"description"_qs);
    EXPECT_TRUE(description->wordWrap());
    EXPECT_GE(description->height(), description->heightForWidth(description->width()) - 1);
}

} // namespace
} // namespace ostrel
