// The history page's card for data kept from before the current account.

#include "UiTestSupport.h"

#include "ui/pages/LegacyRecoveryEmptyState.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LegacyRecoveryEmptyStateTest, EachPressRunsTheActionOnce) {
    Loc::shared().language = Loc::kEnglish;
    int restores = 0;
    LegacyRecoveryEmptyState card([&] { ++restores; });
    EXPECT_EQ(card.restoreButton()->text(), QStringLiteral("Go to Account"));
    QTest::mouseClick(card.restoreButton(), Qt::LeftButton);
    QTest::mouseClick(card.restoreButton(), Qt::LeftButton);
    EXPECT_EQ(restores, 2);
}

TEST(LegacyRecoveryEmptyStateTest, FollowsTheInterfaceLanguage) {
    Loc::shared().language = Loc::kEnglish;
    LegacyRecoveryEmptyState card({});
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("No history yet"));
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(card.titleLabel()->text(), Loc::shared().t(QStringLiteral("history.emptyWithLegacyTitle")));
    EXPECT_NE(card.titleLabel()->text(), QStringLiteral("No history yet"));
    EXPECT_EQ(card.restoreButton()->text(), Loc::shared().t(QStringLiteral("history.emptyWithLegacyCTA")));
    Loc::shared().language = Loc::kEnglish;
}

TEST(LegacyRecoveryEmptyStateTest, TheMessageWrapsWithinItsWidthWhileTheCardSpansThePage) {
    Loc::shared().language = Loc::kEnglish;
    for (int width : {900, 360}) {
        QWidget page;
        page.resize(width, 500);
        auto* card = new LegacyRecoveryEmptyState({}, &page);
        card->setGeometry(0, 0, width, card->sizeHint().height());
        page.show();
        QApplication::processEvents();
        EXPECT_EQ(card->width(), width);
        EXPECT_LE(card->messageLabel()->width(), 320);
        EXPECT_TRUE(card->messageLabel()->wordWrap());
        // Centred: as much room on the left as on the right.
        const QRect message = card->messageLabel()->geometry();
        EXPECT_NEAR(message.left(), width - message.right() - 1, 2);
    }
}

} // namespace
} // namespace ostrel
