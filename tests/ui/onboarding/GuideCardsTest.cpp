#include "../UiTestSupport.h"

#include "ui/onboarding/GuideCards.h"

#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(GuideCardsTest, PillsTakeTheirSymbolFromDoneAndTheirTitleAndBackgroundFromActive) {
    const QColor green(0x10, 0xB9, 0x81);
    const QColor blue(0x2D, 0x5B, 0xFF);
    struct Case {
        bool active;
        bool done;
        const char* symbol;
        QColor symbolColor;
        QColor title;
        bool tinted;
    };
    for (const Case& c : {Case{true, true, "checkmark.circle.fill", green, QColor(0x0F, 0x17, 0x2A), true},
                          {false, true, "checkmark.circle.fill", green, QColor(0x64, 0x74, 0x8B), false},
                          {true, false, "circle", blue, QColor(0x0F, 0x17, 0x2A), true},
                          {false, false, "circle", QColor(0xCB, 0xD5, 0xE1), QColor(0x64, 0x74, 0x8B), false}}) {
        GuideProgressPill pill(u"Hotkeys"_qs, c.active, c.done);
        EXPECT_EQ(pill.symbolName(), QString::fromLatin1(c.symbol)) << c.active << c.done;
        EXPECT_EQ(pill.symbolColor(), c.symbolColor) << c.active << c.done;
        EXPECT_EQ(pill.titleColor(), c.title) << c.active << c.done;
        EXPECT_EQ(pill.background() == QColor(0xF8, 0xFA, 0xFC), !c.tinted);
    }
    GuidePermissionRow granted(u"Microphone"_qs, true);
    GuidePermissionRow missing(u"Microphone"_qs, false);
    EXPECT_EQ(granted.symbolName(), u"checkmark.circle.fill"_qs);
    EXPECT_EQ(missing.symbolName(), u"xmark.circle.fill"_qs);
    EXPECT_EQ(missing.symbolColor(), QColor(0xEF, 0x44, 0x44));
}

TEST(GuideCardsTest, TheEyebrowShowsInCapitalsAndTheShadowLiesOutsideTheCard) {
    GuideSectionCard card(u"start here · 开始"_qs, u"Getting started"_qs, u"Three modes"_qs, new QWidget);
    EXPECT_EQ(card.shownEyebrow(), u"START HERE · 开始"_qs);
    card.resize(400, 260);
    QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRectF inner = card.cardRect();
    EXPECT_EQ(image.pixelColor(int(inner.center().x()), int(inner.bottom()) - 30), QColor(Qt::white));
    const QColor below = image.pixelColor(int(inner.center().x()), int(inner.bottom()) + 3);
    EXPECT_GT(below.alpha(), 0);
    EXPECT_LT(below.alpha(), 40);
}

} // namespace
} // namespace ostrel
