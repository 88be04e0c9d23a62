// The window picker's grid of cards: what each card pictures, the tab address line, the one
// highlighted card under the pointer, and the callbacks its owner decides about.

#include "ui/prompt/WindowPicker.h"

#include "../UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

TargetInstance instance(const QString& id, const QString& name = u"zsh"_s) {
    TargetInstance i;
    i.id = id;
    i.displayName = name;
    return i;
}

void hover(QWidget* card, bool enter) {
    if (enter) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(card, &event);
    } else {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(card, &event);
    }
}

TEST(WindowCardTest, ATabsAddressLineIsItsHostAndItsPathCutToTheLastEighteen) {
    const struct {
        std::optional<QString> url;
        std::optional<QString> expected;
    } cases[] = {
        {u"https://example.com/abcdefghijklmnopqrstuvwxyz"_s, u"example.com…ijklmnopqrstuvwxyz"_s}, // path of 27
        {u"https://example.com/abcdefghijklmnopqrs"_s, u"example.com/abcdefghijklmnopqrs"_s},       // exactly 20
        {u"https://example.com"_s, u"example.com"_s},
        {u"mailto:someone"_s, std::nullopt},       // no host
        {u"http://exa mple.com/"_s, std::nullopt}, // does not parse
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowCard::subtitle(c.url), c.expected) << c.url.value_or(u"(none)"_s).toStdString();
}

TEST(WindowCardTest, APictureGoesBeforeATabsGlobeAndOnlyAnActiveTabWithoutOneHasTheBadge) {
    TargetInstance pictured = instance(u"1"_s);
    pictured.thumbnail = QImage(40, 20, QImage::Format_RGB32);
    pictured.tabID = 7;
    pictured.isActive = true;
    TargetInstance activeTab = instance(u"2"_s);
    activeTab.tabID = 8;
    activeTab.isActive = true;
    TargetInstance quietTab = instance(u"3"_s);
    quietTab.tabID = 9;
    const TargetInstance window = instance(u"4"_s);
    const struct {
        TargetInstance instance;
        WindowCard::Picture picture;
        bool badge;
    } cases[] = {
        {pictured, WindowCard::Picture::thumbnail, false},
        {activeTab, WindowCard::Picture::tab, true},
        {quietTab, WindowCard::Picture::tab, false},
        {window, WindowCard::Picture::window, false},
    };
    for (const auto& c : cases) {
        const WindowCard card(c.instance);
        EXPECT_EQ(card.picture(), c.picture) << c.instance.id.toStdString();
        EXPECT_EQ(card.showsActiveBadge(), c.badge) << c.instance.id.toStdString();
        EXPECT_EQ(card.findChild<QLabel*>(u"windowCardSubtitle"_s), nullptr);
    }
}

class WindowPickerTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    WindowPicker* show(const QList<TargetInstance>& instances) {
        auto* picker = new WindowPicker;
        picker->setContent(u"Select Codex Terminal Window"_s, instances, u"No Codex windows found"_s,
                           u"Open Codex,\nthen click Refresh."_s);
        hosted = std::make_unique<test::HostedView>(picker, QSize(600, 640));
        test::drainMain();
        return picker;
    }

    std::unique_ptr<test::HostedView> hosted;
};

TEST_F(WindowPickerTest, OnlyTheCardUnderThePointerIsHighlighted) {
    WindowPicker* picker = show({instance(u"a"_s), instance(u"b"_s), instance(u"c"_s)});
    const QList<WindowCard*> cards = picker->cards();
    ASSERT_EQ(cards.size(), 3);
    const auto highlighted = [&] {
        QStringList ids;
        for (WindowCard* card : cards)
            if (card->isHovered()) ids << card->instance().id;
        return ids;
    };
    hover(cards[0], true);
    EXPECT_EQ(highlighted(), QStringList{u"a"_s});
    // Leaving one card for the next: the next alone.
    hover(cards[0], false);
    hover(cards[1], true);
    EXPECT_EQ(highlighted(), QStringList{u"b"_s});
    EXPECT_EQ(picker->hoveredID(), u"b"_s);
    hover(cards[1], false);
    EXPECT_TRUE(highlighted().isEmpty());
    EXPECT_EQ(picker->hoveredID(), std::nullopt);

    // A new list of the owner's starts without a highlight; the same list keeps it.
    hover(picker->cards()[2], true);
    picker->setContent(u"t"_s, {instance(u"a"_s), instance(u"b"_s), instance(u"c"_s)}, {}, {});
    EXPECT_EQ(picker->hoveredID(), u"c"_s);
    picker->setContent(u"t"_s, {instance(u"a"_s)}, {}, {});
    EXPECT_EQ(picker->hoveredID(), std::nullopt);
}

TEST_F(WindowPickerTest, CardsFillTwoColumnsAndTheGridScrollsBeyondItsLimit) {
    WindowPicker* picker = show({instance(u"a"_s), instance(u"b"_s), instance(u"c"_s)});
    EXPECT_EQ(picker->width(), WindowPicker::pickerWidth);
    const QList<WindowCard*> cards = picker->cards();
    EXPECT_EQ(cards[0]->y(), cards[1]->y());
    EXPECT_LT(cards[0]->x(), cards[1]->x());
    EXPECT_GT(cards[2]->y(), cards[0]->y());
    EXPECT_EQ(cards[2]->x(), cards[0]->x());
    auto* grid = picker->findChild<QScrollArea*>(u"pickerGrid"_s);
    EXPECT_LT(grid->height(), WindowPicker::maxGridHeight);

    QList<TargetInstance> many;
    for (int i = 0; i < 8; ++i) many << instance(QString::number(i), u"A window title long enough to wrap"_s);
    picker->setContent(u"t"_s, many, {}, {});
    test::drainMain();
    EXPECT_EQ(grid->height(), WindowPicker::maxGridHeight);
    EXPECT_EQ(picker->findChild<QLabel*>(u"pickerCount"_s)->text(), u"8 window(s)"_s);
}

TEST_F(WindowPickerTest, TheOwnerDecidesWhatChoosingClosingAndRefreshingDo) {
    WindowPicker* picker = show({});
    // The empty state carries the owner's texts, the count 0, and Refresh stays there.
    EXPECT_TRUE(test::shown(picker->findChild<QWidget*>(u"pickerEmpty"_s), picker));
    EXPECT_FALSE(test::shown(picker->findChild<QWidget*>(u"pickerGrid"_s), picker));
    EXPECT_EQ(picker->findChild<QLabel*>(u"pickerEmptyTitle"_s)->text(), u"No Codex windows found"_s);
    EXPECT_EQ(picker->findChild<QLabel*>(u"pickerCount"_s)->text(), u"0 window(s)"_s);
    auto* refresh = picker->findChild<QToolButton*>(u"pickerRefresh"_s);
    refresh->click(); // without a refresh action: nothing

    int refreshes = 0, cancels = 0;
    QList<TargetInstance> chosen;
    picker->onRefresh = [&] { ++refreshes; };
    picker->onCancel = [&] { ++cancels; };
    picker->onSelect = [&](const TargetInstance& i) { chosen << i; };
    refresh->click();
    picker->findChild<QToolButton*>(u"pickerCancel"_s)->click();
    TargetInstance tab = instance(u"t1"_s, u"Docs"_s);
    tab.tabID = 3;
    tab.tabURL = u"https://docs.example.org/guide"_s;
    picker->setContent(u"t"_s, {tab}, {}, {});
    picker->cards().front()->click();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(chosen, QList<TargetInstance>{tab});
    EXPECT_TRUE(picker->isVisible()) << "the picker never closes itself";
    EXPECT_TRUE(picker->cards().front()->findChild<QLabel*>(u"windowCardSubtitle"_s));
}

} // namespace
} // namespace ostrel
