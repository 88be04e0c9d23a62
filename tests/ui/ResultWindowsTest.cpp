#include "ui/widgets/WidgetWindowManager.h"

#include "UiTestSupport.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "support/runtime/TestSupport.h"
#include "ui/island/NotchIslandController.h"
#include "ui/prompt/PromptWidgetView.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/TranscriptWidgetView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::drainMain;
using test::simDesktop;

const Screen kPrimary{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, QStringLiteral("primary")};
const Screen kLeft{2, CGRect(-1280, 100, 1280, 800), CGRect(-1280, 100, 1280, 760), 1, QStringLiteral("left")};

class ResultWindowsTest : public testing::Test {
protected:
    void SetUp() override {
        simDesktop().setScreens({kPrimary, kLeft});
        manager.setQuickAnswerSessionEnding({
            [this] { return current; },
            [this](const QString& id) {
                endedLocally << id;
                current.clear();
            },
            [this](const QString& id) { endedRemotely << id; },
        });
    }

    // A window whose view records the box its close action would read.
    WidgetPanel* open(const QString& key, WidgetPanelKind kind = WidgetPanelKind::quickAnswerResult,
                      std::optional<Screen> screen = std::nullopt, QString text = {}) {
        return manager.showResultWindow(key, kind, screen, [&](std::shared_ptr<WidgetWindowManager::WeakPanelRef> box) {
            boxes.push_back(box);
            return new QLabel(text);
        });
    }

    QList<WidgetPanel*> registered() const {
        QList<WidgetPanel*> out;
        for (const auto& w : manager.resultWindows()) out << w.data();
        return out;
    }

    NotchIslandController island;
    WidgetWindowManager manager{nullptr, &island};
    QString current;
    QStringList endedLocally;
    QStringList endedRemotely;
    std::vector<std::shared_ptr<WidgetWindowManager::WeakPanelRef>> boxes;
};

TEST_F(ResultWindowsTest, ASecondAskForTheSameKeyBringsTheOpenWindowForward) {
    WidgetPanel* first = open(QStringLiteral("qa:what is 2+2"), WidgetPanelKind::quickAnswerResult, std::nullopt,
                              QStringLiteral("four"));
    WidgetPanel* other = open(QStringLiteral("qa:other"));
    WidgetPanel* again = open(QStringLiteral("qa:what is 2+2"), WidgetPanelKind::quickAnswerResult, std::nullopt,
                              QStringLiteral("replaced?"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(boxes.size(), 2u); // no view was built the second time
    EXPECT_EQ(static_cast<QLabel*>(first->rootView())->text(), QStringLiteral("four"));
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{other, first}));
    EXPECT_EQ(boxes[0]->value.data(), first);
    EXPECT_EQ(first->size(), QSize(580, 420));
    EXPECT_EQ(first->level(), WidgetPanel::normalLevel);
}

TEST_F(ResultWindowsTest, NewWindowsCascadeAndStayInsideTheVisibleFrame) {
    open(QStringLiteral("qa:a"));
    open(QStringLiteral("qa:b"));
    WidgetPanel* third = open(QStringLiteral("qa:c"));
    // Centred on the visible frame (720, 462.5), then 60 right and 60 down.
    EXPECT_EQ(third->pos(), QPoint(720 - 290 + 60, qRound(462.5 - 210 + 60)));

    // Far down the cascade the window is pushed back inside.
    for (int i = 0; i < 20; ++i) open(QStringLiteral("qa:%1").arg(i));
    WidgetPanel* last = registered().back();
    EXPECT_EQ(last->x() + last->width(), 1440);
    EXPECT_EQ(last->y() + last->height(), 900);

    // On a given screen.
    manager.closeAllResultWindows();
    WidgetPanel* left = open(QStringLiteral("quickanswer-session:c1"), WidgetPanelKind::quickAnswerConversation, kLeft);
    EXPECT_EQ(left->pos(), QPoint(-640 - 300, 480 - 215));
}

TEST_F(ResultWindowsTest, AWindowTallerThanItsScreenKeepsItsBottomEdgeOnIt) {
    // y grows down: the bottom edge of the visible frame is its maxY (380 here).
    const Screen shortScreen{3, CGRect(2000, 0, 800, 400), CGRect(2000, 20, 800, 360), 1, QStringLiteral("short")};
    simDesktop().setScreens({kPrimary, kLeft, shortScreen});
    WidgetPanel* tall =
        open(QStringLiteral("quickanswer-session:c1"), WidgetPanelKind::quickAnswerConversation, shortScreen);
    ASSERT_GT(tall->height(), 360);
    EXPECT_EQ(tall->y() + tall->height(), 380);
    EXPECT_EQ(tall->x(), 2400 - tall->width() / 2);
}

TEST_F(ResultWindowsTest, AHiddenWindowStaysRegisteredAndComesBack) {
    WidgetPanel* prompt = open(QStringLiteral("prompt:1"), WidgetPanelKind::prompt);
    const QPoint where = prompt->pos();
    manager.hideResultWindow(prompt);
    EXPECT_FALSE(prompt->isVisible());
    WidgetPanel* next = open(QStringLiteral("qa:b"));
    EXPECT_EQ(next->pos(), QPoint(720 - 290 + 30, qRound(462.5 - 210 + 30))); // the hidden one counts
    EXPECT_EQ(open(QStringLiteral("prompt:1"), WidgetPanelKind::prompt), prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->pos(), where);
    EXPECT_EQ(registered().back(), prompt);
}

TEST_F(ResultWindowsTest, BringingForwardReordersAndClosingUnregisters) {
    WidgetPanel* a = open(QStringLiteral("qa:a"));
    WidgetPanel* b = open(QStringLiteral("qa:b"));
    WidgetPanel* c = open(QStringLiteral("qa:c"));
    drainMain(); // the newest window becomes key
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{a, b, c}));
    manager.bringResultWindowToFront(a);
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{b, c, a}));
    QPointer<WidgetPanel> gone = b;
    manager.closeResultWindow(b, true);
    drainMain();
    EXPECT_FALSE(gone);
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{c, a}));
    EXPECT_FALSE(manager.resultWindow(QStringLiteral("qa:b")));

    // The window the user activates becomes the newest.
    WidgetPanel* d = open(QStringLiteral("qa:d"));
    drainMain();
    c->activateWindow();
    drainMain();
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{a, d, c}));

    // An unregistered window is left alone.
    std::unique_ptr<WidgetPanel> stray(
        WidgetPanel::makeHosting(new QWidget, WidgetPanel::ChromeStyle::standard, {100, 100}));
    manager.bringResultWindowToFront(stray.get());
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{a, d, c}));
}

TEST_F(ResultWindowsTest, ClosingAConversationWindowEndsOnlyTheCurrentConversation) {
    current = QStringLiteral("c1");
    WidgetPanel* stale = open(QStringLiteral("quickanswer-session:c0"), WidgetPanelKind::quickAnswerConversation);
    WidgetPanel* live = open(QStringLiteral("quickanswer-session:c1"), WidgetPanelKind::quickAnswerConversation);
    manager.closeResultWindow(stale, true);
    EXPECT_TRUE(endedLocally.isEmpty());
    manager.closeResultWindow(live, true);
    EXPECT_EQ(endedLocally, QStringList{QStringLiteral("c1")});
    EXPECT_EQ(endedRemotely, QStringList{QStringLiteral("c1")});

    current = QStringLiteral("c2");
    manager.endQuickAnswerSession(QStringLiteral("c2"), false);
    EXPECT_EQ(endedLocally.size(), 2);
    EXPECT_EQ(endedRemotely.size(), 1);
}

TEST_F(ResultWindowsTest, ClosingAllEndsEachConversationOnce) {
    current = QStringLiteral("c1");
    QPointer<WidgetPanel> one =
        open(QStringLiteral("quickanswer-session:c1"), WidgetPanelKind::quickAnswerConversation);
    open(QStringLiteral("qa:x"));
    // A second window of the same conversation, registered under the same key by the other path.
    QPointer<WidgetPanel> two =
        manager.showResultWindow(QStringLiteral("quickanswer-session:c1 "), WidgetPanelKind::quickAnswerConversation,
                                 std::nullopt, [](auto) { return new QWidget; });
    manager.closeAllResultWindows();
    drainMain();
    EXPECT_EQ(endedLocally, QStringList{QStringLiteral("c1")});
    EXPECT_EQ(endedRemotely, QStringList{QStringLiteral("c1")});
    EXPECT_FALSE(one);
    EXPECT_FALSE(two);
    EXPECT_TRUE(manager.resultWindows().isEmpty());
}

TEST_F(ResultWindowsTest, AnAccountSwitchEndsTheConversationAndClosesResultWindows) {
    current = QStringLiteral("c1");
    open(QStringLiteral("qa:x"));
    manager.handleActiveContextChange();
    EXPECT_EQ(endedLocally, QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(manager.resultWindows().isEmpty());
}

TEST_F(ResultWindowsTest, AWindowDestroyedFromOutsideLeavesTheRegistry) {
    WidgetPanel* a = open(QStringLiteral("transcript-history:1"), WidgetPanelKind::quickAnswerResult);
    WidgetPanel* b = open(QStringLiteral("qa:b"));
    delete a;
    EXPECT_FALSE(manager.resultWindow(QStringLiteral("transcript-history:1")));
    EXPECT_EQ(registered(), QList<WidgetPanel*>{b});
    EXPECT_FALSE(manager.resultKey(a));
}

TEST_F(ResultWindowsTest, WithNoScreenANewWindowIsStillOrderedFront) {
    simDesktop().setScreens({});
    WidgetPanel* w = open(QStringLiteral("qa:x"));
    EXPECT_TRUE(w->isVisible());
}

QAWidgetView* qaView(WidgetPanel* window) { return qobject_cast<QAWidgetView*>(window->rootView()); }

TEST_F(ResultWindowsTest, AnswersAreKeyedByTheQuestionAndKeepTheirContent) {
    QStringList retried;
    const QUuid item = QUuid::createUuid();
    WidgetPanel* first =
        manager.showQAResultWidget(QStringLiteral("2+2?"), QStringLiteral("four"), QStringLiteral("aW1n"), item,
                                   [&](const QString& q) { retried << q; });
    EXPECT_EQ(manager.resultKey(first), QStringLiteral("qa:2+2?"));
    EXPECT_EQ(first->size(), QSize(580, 420));
    EXPECT_EQ(first->minimumSize(), QSize(480, 300));
    QAWidgetView* view = qaView(first);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->answerText(), QStringLiteral("four"));
    EXPECT_FALSE(view->streamVM()->isStreaming.get());
    EXPECT_EQ(view->itemId(), item);
    view->retry();
    EXPECT_EQ(retried, QStringList{QStringLiteral("2+2?")});

    // The same question again, finished: the open window comes forward unchanged.
    WidgetPanel* other = manager.showQAResultWidget(QStringLiteral("other"), QStringLiteral("x"));
    EXPECT_EQ(manager.showQAResultWidget(QStringLiteral("2+2?"), QStringLiteral("five")), first);
    EXPECT_EQ(view->answerText(), QStringLiteral("four"));
    // Live (a re-ask): the same window comes forward showing the new answer.
    auto stream = std::make_shared<QAStreamViewModel>();
    EXPECT_EQ(manager.showQAStreamWidget(QStringLiteral("2+2?"), stream), first);
    stream->appendChunk(QStringLiteral("six"));
    ASSERT_TRUE(qaView(first));
    EXPECT_EQ(qaView(first)->answerText(), QStringLiteral("six"));
    EXPECT_EQ(registered(), (QList<WidgetPanel*>{other, first}));

    // A live window follows its stream; its close action closes and unregisters it.
    WidgetPanel* live = manager.showQAStreamWidget(QStringLiteral("live"), stream);
    stream->appendChunk(QStringLiteral("!"));
    EXPECT_EQ(qaView(live)->answerText(), QStringLiteral("six!"));
    QPointer<WidgetPanel> gone = live;
    qaView(live)->requestClose();
    drainMain();
    EXPECT_FALSE(gone);
    EXPECT_FALSE(manager.resultWindow(QStringLiteral("qa:live")));
    EXPECT_EQ(registered().size(), 2);
}

TEST_F(ResultWindowsTest, APromptWindowHidesItselfAndIsReplacedOnlyForNewMaterials) {
    const QUuid item = QUuid::createUuid();
    WidgetPanel* prompt = manager.showPromptWidget(QStringLiteral("draft"), {}, item);
    EXPECT_EQ(manager.resultKey(prompt), QStringLiteral("prompt:") + item.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(prompt->size(), QSize(740, 580));
    const QPoint where = prompt->pos();
    qobject_cast<PromptWidgetView*>(prompt->rootView())->requestClose();
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(manager.resultWindow(manager.resultKey(prompt).value()), prompt);

    // Without materials the hidden window comes back where it was.
    EXPECT_EQ(manager.showPromptWidget(QStringLiteral("ignored"), {}, item), prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->pos(), where);

    // With materials it is replaced by a window that starts with them.
    QPointer<WidgetPanel> old = prompt;
    PromptMaterial material;
    material.id = QStringLiteral("m1");
    material.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"));
    const QList<PromptMaterial> materials{material};
    WidgetPanel* fresh = manager.showPromptWidget(QStringLiteral("draft 2"), materials, item);
    drainMain();
    EXPECT_FALSE(old);
    auto* view = qobject_cast<PromptWidgetView*>(fresh->rootView());
    EXPECT_EQ(view->initialMaterials(), materials);
    EXPECT_EQ(view->promptText(), QStringLiteral("draft 2"));
    EXPECT_EQ(registered(), QList<WidgetPanel*>{fresh});
}

TEST_F(ResultWindowsTest, AConversationWindowEndsItsConversationWhenClosedEvenAfterItsWindow) {
    current = QStringLiteral("c1");
    auto model = std::make_shared<QuickAnswerConversationViewModel>(QStringLiteral("c1"));
    int reasked = 0;
    WidgetPanel* window = manager.showQuickAnswerConversationWindow(model, {}, [&] { ++reasked; });
    EXPECT_EQ(manager.resultKey(window), QStringLiteral("quickanswer-session:c1"));
    EXPECT_EQ(window->size(), QSize(600, 430));
    EXPECT_EQ(window->minimumSize(), QSize(520, 340));
    auto* view = qobject_cast<QuickAnswerConversationWidgetView*>(window->rootView());
    view->reask();
    view->downloadAudio(); // not given: nothing
    EXPECT_EQ(reasked, 1);
    view->requestClose();
    drainMain();
    EXPECT_EQ(endedLocally, QStringList{QStringLiteral("c1")});
    EXPECT_EQ(endedRemotely, QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(manager.resultWindows().isEmpty());

    // A view kept past its window still ends its conversation, and only the current one.
    current = QStringLiteral("c2");
    auto next = std::make_shared<QuickAnswerConversationViewModel>(QStringLiteral("c2"));
    WidgetPanel* second = manager.showQuickAnswerConversationWindow(next);
    QWidget* kept = second->rootView();
    kept->setParent(nullptr);
    std::unique_ptr<QWidget> owner(kept);
    delete second;
    static_cast<QuickAnswerConversationWidgetView*>(kept)->requestClose();
    EXPECT_EQ(endedLocally, (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
    static_cast<QuickAnswerConversationWidgetView*>(kept)->requestClose();
    EXPECT_EQ(endedRemotely.size(), 2);
}

// Every result view paints an opaque rounded card: its windows are see-through, so a view that
// painted nothing would float its text over whatever is behind.
TEST_F(ResultWindowsTest, EveryResultViewPaintsAnOpaqueRoundedCard) {
    const QUuid item = QUuid::createUuid();
    auto failed = std::make_shared<QAStreamViewModel>();
    failed->fail(QStringLiteral("lost"));
    auto streaming = std::make_shared<QAStreamViewModel>();
    streaming->appendChunk(QStringLiteral("par"));
    auto conversation = std::make_shared<QuickAnswerConversationViewModel>(QStringLiteral("c1"));
    const std::vector<std::pair<const char*, std::function<WidgetPanel*()>>> cases = {
        {"answer", [&] { return manager.showQAResultWidget(QStringLiteral("q1"), QStringLiteral("a"), {}, item); }},
        {"streaming", [&] { return manager.showQAStreamWidget(QStringLiteral("q2"), streaming); }},
        {"failed", [&] { return manager.showQAStreamWidget(QStringLiteral("q3"), failed); }},
        {"prompt", [&] { return manager.showPromptWidget(QStringLiteral("draft"), {}, item); }},
        {"conversation",
         [&] {
             return manager.showQuickAnswerConversationWindow(
                 conversation, [] {}, [] {});
         }},
        {"transcript",
         [&] {
             TranscriptWidgetView::Content content;
             content.original = QStringLiteral("dictated");
             showTranscriptWidgetWindow(manager, QStringLiteral("transcript:t"), content, std::nullopt,
                                        WidgetPanel::statusLevel);
             return manager.resultWindow(QStringLiteral("transcript:t"));
         }},
    };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        WidgetPanel* panel = open();
        ASSERT_TRUE(panel);
        QApplication::processEvents();
        // The view alone, over nothing: only what it paints itself shows.
        QWidget* view = panel->rootView();
        QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view->render(&image, {}, {}, QWidget::DrawChildren);
        // Inside the card, clear of the content's margins: opaque white, or the opaque tint of a
        // conversation's turn list along the side.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 3), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(3, image.height() / 2).alpha(), 255);
        // The rounded corner leaves the window's own corner see-through.
        EXPECT_LT(image.pixelColor(0, 0).alpha(), 255);
    }
}

} // namespace
} // namespace ostrel
