#include "ui/island/NotchIslandViews.h"
#include "../UiTestSupport.h"
#include "support/runtime/TestSupport.h"
#include "ui/island/NotchIslandPalette.h"
#include "ui/island/NotchIslandViewParts.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using A = QuickAnswerDestinationAvailability;
using Kind = NotchIslandAction::Kind;

class NotchIslandViewsTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    static NotchIslandLayout layoutFor(const NotchIslandState& state) {
        return NotchIslandLayout::make(state, {CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 900), 0, {}, {}});
    }

    // The island drawn on a plain screen, collecting what it sends.
    std::unique_ptr<QWidget> host(const NotchIslandState& state, NotchIslandView** out = nullptr) {
        auto window = std::make_unique<QWidget>();
        auto* view = new NotchIslandView(window.get());
        view->onAction = [this](const NotchIslandAction& a) { sent << a; };
        view->setContent(state, layoutFor(state));
        window->resize(view->size());
        window->show();
        QApplication::processEvents();
        if (out) *out = view;
        return window;
    }

    static QList<NotchIslandControl*> controls(QWidget* root, const QString& description) {
        QList<NotchIslandControl*> found;
        for (auto* c : root->findChildren<NotchIslandControl*>())
            if (c->accessibleDescription() == description) found << c;
        return found;
    }

    QList<NotchIslandAction> sent;
};

TEST_F(NotchIslandViewsTest, ShapeAndRailGeometry) {
    struct Shape {
        QRectF rect;
        double radius;
    } shapes[] = {{{0, 0, 300, 40}, 18}, {{0, 0, 300, 20}, 10}, {{0, 0, 16, 40}, 8}, {{0, 0, 0, 0}, 0}};
    for (const auto& s : shapes) EXPECT_DOUBLE_EQ(notchIslandShapeRadius(s.rect, 18), s.radius) << s.rect.width();
    // The top edge is straight: both top corners lie on the path.
    const QPainterPath path = notchIslandShapePath(QRectF(0, 0, 300, 40), 18);
    EXPECT_EQ(path.elementAt(0), QPointF(0, 0));
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(300, 0));

    struct Fill {
        double progress, width, fill;
    } fills[] = {{1.4, 200, 200}, {-0.3, 200, 0}, {0.5, 200, 100}, {std::nan(""), 200, 0}};
    for (const auto& f : fills) EXPECT_DOUBLE_EQ(railFillWidth(f.progress, f.width), f.fill) << f.progress;
    EXPECT_DOUBLE_EQ(railSegmentWidth(200), 56);
    EXPECT_DOUBLE_EQ(railSegmentTravel(200), 144);
}

TEST_F(NotchIslandViewsTest, RowTexts) {
    EXPECT_EQ(countdownText(5), QStringLiteral("\u22120:05"));
    EXPECT_EQ(countdownText(30), QStringLiteral("\u22120:30"));
    using Style = NotchIslandTerminalRow::Style;
    EXPECT_EQ(terminalColor(Style::info, NotchIslandAccent::quickAnswer), softTint(NotchIslandAccent::quickAnswer));
    EXPECT_EQ(terminalColor(Style::error, NotchIslandAccent::dictaline), NotchIslandPalette::danger());

    NotchIslandDestinationControl control;
    EXPECT_EQ(destinationButtonText(control), QStringLiteral("Choose conversation"));
    control.mode = NotchIslandDestinationControl::Mode::frozen;
    EXPECT_EQ(destinationButtonText(control), QStringLiteral("Automatic"));
    control.label = {QuickAnswerDestinationLabel::Kind::existing, QuickAnswerProviderID::codex, QStringLiteral("Plan")};
    EXPECT_EQ(destinationButtonText(control), QStringLiteral("Plan"));

    NotchIslandLayout layout{CGRect(0, 0, 460, 40), 6, 0, false};
    EXPECT_DOUBLE_EQ(expansionAreaHeight(layout), 0);
    layout.topInset = 60;
    EXPECT_DOUBLE_EQ(expansionAreaHeight(layout), 0);
    layout = {CGRect(0, 0, 460, 300), 6, 0, false};
    EXPECT_DOUBLE_EQ(expansionAreaHeight(layout), 300 - 6 - 37);
}

TEST_F(NotchIslandViewsTest, DestinationRowsInTheirSevenStates) {
    const NotchIslandAccent qa = NotchIslandAccent::quickAnswer;
    struct Case {
        A availability;
        QString text;
        QColor color;
        bool selectable;
        bool hasHelp;
    } cases[] = {
        {A::liveIdle, "Open here", NotchIslandPalette::success(), true, false},
        {A::resumable, "Can resume", NotchIslandPalette::success(), true, true},
        {A::externalOwnerUnknown, "Continue in original app", NotchIslandPalette::secondaryText(), false, true},
        {A::busy, "Answering", softTint(qa), false, true},
        {A::approvalPending, "Waiting for approval", softTint(qa), false, true},
        {A::providerDisabled, "Agent off", NotchIslandPalette::tertiaryText(), false, false},
        {A::notResumable, "Not resumable", NotchIslandPalette::tertiaryText(), false, false},
    };
    for (const Case& c : cases) {
        const DestinationStatus status = destinationStatus(c.availability, qa);
        EXPECT_EQ(Loc::shared().t(status.textKey), c.text);
        EXPECT_EQ(status.color, c.color) << c.text.toStdString();
        EXPECT_EQ(status.isSelectable, c.selectable) << c.text.toStdString();
        EXPECT_EQ(status.helpKey.has_value(), c.hasHelp) << c.text.toStdString();
        QuickAnswerDestinationEntry entry;
        entry.availability = c.availability;
        entry.externalSession = QuickAnswerExternalSession{};
        EXPECT_EQ(showsSourceButton(entry), !c.selectable) << c.text.toStdString();
        entry.externalSession.reset();
        EXPECT_FALSE(showsSourceButton(entry));
    }
    QuickAnswerDestinationEntry entry;
    entry.title = QStringLiteral("Plan");
    entry.providerID = QuickAnswerProviderID::codex;
    entry.availability = QuickAnswerDestinationAvailability::liveIdle;
    EXPECT_EQ(destinationRowDescription(entry), QStringLiteral("Plan · Codex · Open here"));
    entry.workspacePath = QString();
    EXPECT_EQ(destinationRowDescription(entry), QStringLiteral("Plan · Codex ·  · Open here"));
}

TEST_F(NotchIslandViewsTest, DestinationSectionTitleAndFooter) {
    NotchIslandDestinationPanel panel;
    panel.page.entries = QList<QuickAnswerDestinationEntry>(3);
    panel.page.totalCount = 40;
    panel.matchingCount = 3;
    EXPECT_EQ(destinationSectionTitle(panel), QStringLiteral("3 available"));
    EXPECT_EQ(destinationFooterCount(panel), QStringLiteral("3 / 3"));
    panel.matchingCount.reset();
    EXPECT_EQ(destinationFooterCount(panel), QStringLiteral("3 / 40"));
    panel.showsOtherSessions = true;
    EXPECT_EQ(destinationSectionTitle(panel), QStringLiteral("Other sessions"));
    panel.query = QStringLiteral("x");
    EXPECT_EQ(destinationSectionTitle(panel), QStringLiteral("Conversations · resumable first"));
    EXPECT_EQ(providerTileTooltip(panel, QuickAnswerProviderID::codex), QStringLiteral("New conversation in Codex"));
    panel.providerWorkspaces.insert(QuickAnswerProviderID::codex, QStringLiteral("~/w"));
    EXPECT_EQ(providerTileTooltip(panel, QuickAnswerProviderID::codex),
              QStringLiteral("New conversation in Codex · ~/w"));
}

TEST_F(NotchIslandViewsTest, PaginationEnableRulesAndClicks) {
    struct Case {
        int index, count;
        bool previous, next;
        const char* counter;
    } cases[] = {{0, 3, false, true, "1 / 3"},  {2, 3, true, false, "3 / 3"},  {1, 3, true, true, "2 / 3"},
                 {0, 0, false, false, "1 / 1"}, {0, 1, false, false, "1 / 1"}, {4, 3, true, false, "5 / 3"}};
    for (const Case& c : cases) {
        const PaginationButtons b = paginationButtons(c.index, c.count);
        EXPECT_EQ(b.previousEnabled, c.previous) << c.index << "/" << c.count;
        EXPECT_EQ(b.nextEnabled, c.next) << c.index << "/" << c.count;
        EXPECT_EQ(paginationCounter(c.index, c.count), QString::fromLatin1(c.counter));
    }
    QWidget parent;
    parent.resize(400, 24);
    QList<int> pages;
    NotchIslandPaginationBar bar(&parent, 400, QStringLiteral("7–12 / 14"), 1, 3, [&](int n) { pages << n; });
    parent.show();
    // The controls stand at the trailing edge of the width given; the label takes the rest.
    EXPECT_GT(bar.previousButton()->x(), 300);
    EXPECT_EQ(bar.nextButton()->geometry().right(), 399);
    QTest::mouseClick(bar.previousButton(), Qt::LeftButton);
    QTest::mouseClick(bar.nextButton(), Qt::LeftButton);
    EXPECT_EQ(pages, (QList<int>{0, 2}));
    NotchIslandPaginationBar first(&parent, 400, QString(), 0, 3, [&](int n) { pages << n; });
    first.show();
    EXPECT_FALSE(first.previousButton()->isInteractive());
}

TEST_F(NotchIslandViewsTest, TheCloseControlSendsCloseOrCancelOnce) {
    NotchIslandView* view = nullptr;
    const NotchIslandState state{NotchIslandAccent::dictaline, NotchIslandRecordingRow{}, {}, true};
    auto window = host(state, &view);
    const auto close = controls(view, QStringLiteral("close"));
    ASSERT_EQ(close.size(), 1);
    QTest::mouseClick(close.first(), Qt::LeftButton);
    EXPECT_EQ(sent, (QList<NotchIslandAction>{NotchIslandAction::of(Kind::closeOrCancel)}));
    // The same state again builds nothing; the levels reach the bars alone.
    const int builds = view->buildCount();
    view->setContent(state, layoutFor(state));
    view->setWaveformLevels({0.5f, 1.0f});
    EXPECT_EQ(view->buildCount(), builds);
    ASSERT_TRUE(view->waveBars());
    EXPECT_DOUBLE_EQ(view->waveBars()->targetHeight(1), 16);
}

TEST_F(NotchIslandViewsTest, ARailAnimatesOnlyWhileSlidingOrPulsing) {
    NotchIslandView* view = nullptr;
    NotchIslandTerminalRow done{QStringLiteral("doc.badge.checkmark"),
                                QStringLiteral("Result ready"),
                                QStringLiteral("Result ready"),
                                NotchIslandTerminalRow::Style::info,
                                true,
                                1.0};
    auto window = host({NotchIslandAccent::dictaline, done, {}, true}, &view);
    ASSERT_TRUE(view->rail());
    EXPECT_FALSE(view->rail()->isAnimating());
    auto busy = host(
        {NotchIslandAccent::quickAnswer, NotchIslandProcessingRow{{}, {}, {}, 0, true, false, {}}, {}, true}, &view);
    EXPECT_TRUE(view->rail()->isAnimating());
    advanceSeconds(1.1);
    EXPECT_NEAR(view->rail()->segmentOffset(), railSegmentTravel(view->rail()->width()), 1);
}

TEST_F(NotchIslandViewsTest, NewProgressEasesTheSameRail) {
    NotchIslandView* view = nullptr;
    NotchIslandState state{
        NotchIslandAccent::dictaline,
        NotchIslandProcessingRow{{}, QStringLiteral("App"), QStringLiteral("App"), 0.2, false, false, {}},
        {},
        true};
    auto window = host(state, &view);
    NotchIslandRail* rail = view->rail();
    ASSERT_TRUE(rail);
    std::get<NotchIslandProcessingRow>(state.row).progress = 0.6;
    view->setContent(state, layoutFor(state));
    EXPECT_EQ(view->rail(), rail);
    EXPECT_TRUE(rail->isAnimating());
    advanceSeconds(0.3);
    EXPECT_NEAR(rail->fillWidth(), 0.6 * rail->width(), 0.5);
    EXPECT_FALSE(rail->isAnimating());
    // A row without a rail lets it go.
    state.row = NotchIslandTerminalRow{};
    view->setContent(state, layoutFor(state));
    EXPECT_FALSE(view->rail());
}

TEST_F(NotchIslandViewsTest, TheRetainedResultOffersOneDeliveryButton) {
    NotchIslandRetainedResultPanel panel;
    panel.exportDraft = QStringLiteral("draft");
    panel.text = QStringLiteral("shown");
    EXPECT_EQ(retainedDeliveryButton(panel), RetainedDeliveryButton::none);
    panel.canDeliverToCurrentInput = panel.canRedeliver = true;
    EXPECT_EQ(retainedDeliveryButton(panel), RetainedDeliveryButton::none); // no token
    const DictalineActionToken token{DictalineTurnID{QStringLiteral("s"), 1}, 3};
    panel.actionToken = token;
    EXPECT_EQ(retainedDeliveryButton(panel), RetainedDeliveryButton::deliverHere);
    panel.canDeliverToCurrentInput = false;
    EXPECT_EQ(retainedDeliveryButton(panel), RetainedDeliveryButton::redeliver);

    NotchIslandView* view = nullptr;
    NotchIslandState state{NotchIslandAccent::dictaline, NotchIslandTerminalRow{}, panel, true};
    auto window = host(state, &view);
    for (const char* key : {"island.retained.copy", "island.retained.redeliver"}) {
        const auto buttons = controls(view->expansionView(), QString::fromLatin1(key));
        ASSERT_EQ(buttons.size(), 1) << key;
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
    }
    EXPECT_TRUE(controls(view->expansionView(), QStringLiteral("island.retained.deliverHere")).isEmpty());
    EXPECT_EQ(sent, (QList<NotchIslandAction>{NotchIslandAction::copyRetainedResult(QStringLiteral("draft")),
                                              NotchIslandAction::redeliverRetainedResult(token)}));
}

TEST_F(NotchIslandViewsTest, ANewTokenReachesTheDrawnDeliveryButton) {
    NotchIslandRetainedResultPanel panel;
    panel.text = QStringLiteral("shown");
    panel.canRedeliver = true;
    panel.actionToken = DictalineActionToken{DictalineTurnID{QStringLiteral("s"), 1}, 3};
    NotchIslandView* view = nullptr;
    NotchIslandState state{NotchIslandAccent::dictaline, NotchIslandTerminalRow{}, panel, true};
    auto window = host(state, &view);
    // The panel counts as unchanged, yet the button must carry the token that moved on.
    const DictalineActionToken moved{DictalineTurnID{QStringLiteral("s"), 1}, 4};
    std::get<NotchIslandRetainedResultPanel>(state.expansion).actionToken = moved;
    ASSERT_EQ(NotchIslandState(*view->shownState()), state);
    view->setContent(state, layoutFor(state));
    QApplication::processEvents();
    const auto buttons = controls(view->expansionView(), QStringLiteral("island.retained.redeliver"));
    ASSERT_EQ(buttons.size(), 1);
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    EXPECT_EQ(sent, (QList<NotchIslandAction>{NotchIslandAction::redeliverRetainedResult(moved)}));
}

TEST_F(NotchIslandViewsTest, TheDestinationPanelSendsUserInputOnly) {
    auto makeEntry = [](const char* id, A availability, bool external) {
        QuickAnswerDestinationEntry e;
        e.conversationGroupID = QString::fromLatin1(id);
        e.title = QString::fromLatin1(id);
        e.providerID = QuickAnswerProviderID::codex;
        e.availability = availability;
        if (external) e.externalSession = QuickAnswerExternalSession{};
        return e;
    };
    NotchIslandDestinationPanel panel;
    panel.query = QStringLiteral("stored");
    panel.page.entries = {makeEntry("open", A::liveIdle, true), makeEntry("busy", A::busy, true)};
    panel.page.totalCount = 2;
    NotchIslandState state{NotchIslandAccent::quickAnswer, NotchIslandRecordingRow{}, panel, true};
    NotchIslandView* view = nullptr;
    auto window = host(state, &view);
    auto* destination = qobject_cast<NotchIslandDestinationPanelView*>(view->expansionView());
    ASSERT_TRUE(destination);
    // Filled on appear without a search; typing sends each new text.
    EXPECT_EQ(destination->searchField()->text(), QStringLiteral("stored"));
    EXPECT_TRUE(sent.isEmpty());
    destination->searchField()->clear();
    sent.clear();
    QTest::keyClicks(destination->searchField(), QStringLiteral("ab"));
    EXPECT_EQ(sent, (QList<NotchIslandAction>{NotchIslandAction::destinationSearch("a"),
                                              NotchIslandAction::destinationSearch("ab")}));

    // Only the selectable row commits; only the other one has the source button.
    sent.clear();
    const auto rows = controls(destination, QStringLiteral("conversation"));
    ASSERT_EQ(rows.size(), 2);
    for (auto* row : rows) QTest::mouseClick(row, Qt::LeftButton);
    const auto sources = controls(destination, QStringLiteral("source"));
    ASSERT_EQ(sources.size(), 1);
    QTest::mouseClick(sources.first(), Qt::LeftButton);
    QTest::mouseClick(controls(destination, QStringLiteral("close")).first(), Qt::LeftButton);
    EXPECT_EQ(sent, (QList<NotchIslandAction>{NotchIslandAction::commitDestination(QuickAnswerDestination::existing(
                                                  QStringLiteral("open"), QuickAnswerProviderID::codex)),
                                              NotchIslandAction::openDestinationSource(QStringLiteral("busy")),
                                              NotchIslandAction::of(Kind::toggleDestinationMenu)}));

    // A refresh with a new query keeps the field as the user left it (the same view stays).
    panel.query = QStringLiteral("other");
    state.expansion = panel;
    view->setContent(state, layoutFor(state));
    EXPECT_EQ(view->expansionView(), destination);
    EXPECT_EQ(destination->searchField()->text(), QStringLiteral("ab"));
}

} // namespace
} // namespace ostrel::test
