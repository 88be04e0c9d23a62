// The conversation widget and its turn views: what each turn's answer bubble shows for the
// stream's states, the footer chosen while turns stream, the action footer's buttons per
// provider, editing the newest question, the approval card's road back to the agent, the model
// and approval notices, the hand-off to the agent's application, and the selection monitor.

#include "UiTestSupport.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/render/MarkdownText.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/TestSupport.h"
#include "ui/answers/ProviderApprovalControls.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/answers/ProviderInlineApprovalView.h"
#include "ui/answers/ProviderModelPickers.h"
#include "ui/answers/QuickAnswerInternalSelectionMonitor.h"
#include "ui/answers/QuickAnswerMaterialChips.h"
#include "ui/answers/QuickAnswerProgressView.h"
#include "ui/answers/QuickAnswerTurnView.h"
#include "ui/parts/PillButton.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/ResultWidgetViews.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Provider = QuickAnswerProviderID;
using Role = QAWidgetActionButton::Role;
using Footer = QuickAnswerConversationWidgetView::FooterKind;
using Model = QuickAnswerConversationViewModel;

QuickAnswerModelSelection selection(Provider provider, const QString& model, std::optional<QString> effort = {}) {
    return {provider, model, model, std::move(effort)};
}

std::shared_ptr<QAStreamViewModel> stream(const QString& answer, bool streaming) {
    auto s = std::make_shared<QAStreamViewModel>();
    if (!answer.isEmpty()) s->appendChunk(answer);
    if (!streaming) s->endStreaming();
    return s;
}

QStringList labels(const QAWidgetActionBar* bar) {
    QStringList out;
    if (bar)
        for (QAWidgetActionButton* b : bar->buttons()) out << b->text();
    return out;
}

class QuickAnswerConversationWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        QuickAnswerProviderBridges::install(Provider::codex, codex);
        QuickAnswerProviderBridges::install(Provider::claudeCode, claude);
    }
    void TearDown() override {
        hosted.clear();
        test::drainMain();
        QuickAnswerProviderBridges::install(Provider::codex, nullptr);
        QuickAnswerProviderBridges::install(Provider::claudeCode, nullptr);
        QuickAnswerInternalSelectionMonitor::setSelectionHandler({});
    }

    std::shared_ptr<Model> conversation(Provider provider) {
        const QString id = u"conv-%1"_s.arg(++made);
        if (provider == Provider::ostrelBackend) return std::make_shared<Model>(id);
        return std::make_shared<Model>(id, QStringList{}, selection(provider, u"gpt-5"_s), QuickAnswerModelMode::manual,
                                       UserDefaults::standard());
    }
    QuickAnswerConversationWidgetView* show(std::shared_ptr<Model> model, std::function<void()> onDownload = {},
                                            std::function<void()> onReask = {}) {
        auto* view = new QuickAnswerConversationWidgetView(
            std::move(model), [this] { ++closed; }, std::move(onDownload), std::move(onReask));
        hosted.push_back(std::make_unique<test::HostedView>(view, QSize(600, 430)));
        test::drainMain();
        return view;
    }

    std::shared_ptr<test::FakeProviderBridge> codex = std::make_shared<test::FakeProviderBridge>(Provider::codex);
    std::shared_ptr<test::FakeProviderBridge> claude = std::make_shared<test::FakeProviderBridge>(Provider::claudeCode);
    std::vector<std::unique_ptr<test::HostedView>> hosted;
    int closed = 0;
    int made = 0;
};

TEST_F(QuickAnswerConversationWidgetTest, TheAnswerBubbleFollowsItsStreamModel) {
    struct Case {
        const char* name;
        QString answer;
        bool streaming;
        bool progress;
        bool answering, markdown, progressShown;
    };
    const Case cases[] = {
        {"backend before its first text", {}, true, false, true, false, false},
        {"agent before its first text", {}, true, true, false, false, true},
        {"answer", u"Paris"_s, true, false, false, true, false},
        {"agent answer", u"Paris"_s, false, true, false, true, true},
        {"nothing came", {}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = stream(c.answer, c.streaming);
        if (c.progress)
            s->providerProgress.set(QuickAnswerProgress::start(Provider::codex, QDateTime::currentDateTimeUtc()));
        QuickAnswerTurnView view({u"t1"_s, u"Where?"_s, s, {}, std::nullopt}, Provider::codex, false, {});
        EXPECT_EQ(test::shown(view.answeringIndicator(), &view), c.answering);
        EXPECT_EQ(test::shown(view.answerView(), &view), c.markdown);
        EXPECT_EQ(view.progressView() != nullptr, c.progress && c.progressShown);
        EXPECT_TRUE(view.deliveryView());
    }

    // The text arriving replaces the indicator in place.
    auto live = stream({}, true);
    QuickAnswerTurnView view({u"t1"_s, {}, live, {}, std::nullopt}, Provider::codex, false, {});
    EXPECT_EQ(view.questionLabel()->text(), u"Thinking…"_s);
    live->appendChunk(u"It is"_s);
    EXPECT_FALSE(test::shown(view.answeringIndicator(), &view));
    EXPECT_TRUE(test::shown(view.answerView(), &view));
}

TEST_F(QuickAnswerConversationWidgetTest, TheAvatarIdentityAndApprovalCardNameTheAnsweringAgent) {
    const QuickAnswerAnswerAttribution byClaude{selection(Provider::claudeCode, u"opus"_s), std::nullopt};
    const QuickAnswerAnswerAttribution byBackend{selection(Provider::ostrelBackend, u"x"_s), std::nullopt};
    const QuickAnswerApprovalRequest request{u"r1"_s, QuickAnswerApprovalKind::command, u"  "_s, u"rm -rf build"_s};
    struct Case {
        const char* name;
        std::optional<QuickAnswerAnswerAttribution> attribution;
        Provider cardProvider;
    };
    for (const Case& c : {Case{"claude", byClaude, Provider::claudeCode}, Case{"backend", byBackend, Provider::codex},
                          Case{"none", std::nullopt, Provider::codex}}) {
        SCOPED_TRACE(c.name);
        auto s = stream(u"ok"_s, true);
        s->enqueueApproval(request);
        QuickAnswerTurnView view({u"t"_s, u"q"_s, s, {}, c.attribution}, Provider::codex, false, {});
        const bool agent = c.cardProvider == Provider::claudeCode;
        EXPECT_EQ(test::shown(view.brandMark(), &view), agent);
        EXPECT_EQ(test::shown(view.sparklesAvatar(), &view), !agent);
        EXPECT_EQ(view.identityRow() != nullptr, agent);
        ASSERT_TRUE(view.approvalView());
        EXPECT_EQ(view.approvalView()->title(), ProviderInlineApprovalView(c.cardProvider, request, {}, {}).title());
        // A blank reason gives no reason line; the command is shown whole.
        EXPECT_FALSE(view.approvalView()->reasonLine());
        EXPECT_EQ(view.approvalView()->commandText(), u"rm -rf build"_s);
    }
}

TEST_F(QuickAnswerConversationWidgetTest, AnApprovalGoesBackThroughTheConversationOnlyAfterTheClickGuard) {
    auto model = conversation(Provider::codex);
    auto s = stream(u"working"_s, true);
    model->appendTurn(u"t1"_s, u"Build it"_s, s, {}, std::nullopt, false);
    model->isStreaming.set(true);
    const QuickAnswerApprovalRequest request{u"r1"_s, QuickAnswerApprovalKind::command, u"Needs a build"_s,
                                             u"make -j4 "_s + QString(400, u'x')};
    s->enqueueApproval(request);
    QuickAnswerConversationWidgetView* view = show(model);
    ASSERT_EQ(view->turnViews().size(), 1);
    ProviderInlineApprovalView* card = view->turnViews()[0]->approvalView();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->commandText(), request.command);
    card->allowButton()->click(); // the second click of a double click meant for something else
    EXPECT_TRUE(codex->approvals.isEmpty());
    test::advanceSeconds(0.41);
    card->allowButton()->click();
    ASSERT_EQ(codex->approvals.size(), 1);
    EXPECT_EQ(codex->approvals[0], qMakePair(u"r1"_s, QuickAnswerApprovalDecision::allowOnce));
    EXPECT_FALSE(s->pendingCodexApproval.get());
    EXPECT_FALSE(view->turnViews()[0]->approvalView());
}

TEST_F(QuickAnswerConversationWidgetTest, TheFooterIsChosenByWhatStreams) {
    struct Case {
        const char* name;
        Provider provider;
        bool conversationStreams;
        QList<bool> turnsStreaming;
        Footer footer;
        int runningTurn;
    };
    const Case cases[] = {
        {"finished", Provider::codex, false, {false}, Footer::action, -1},
        {"backend streaming", Provider::ostrelBackend, true, {true}, Footer::none, -1},
        {"agent before any turn streams", Provider::codex, true, {false}, Footer::none, -1},
        {"agent streaming", Provider::codex, true, {false, true, true}, Footer::running, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = conversation(c.provider);
        QList<std::shared_ptr<QAStreamViewModel>> streams;
        for (int i = 0; i < c.turnsStreaming.size(); ++i) {
            streams << stream(u"a"_s, c.turnsStreaming[i]);
            model->appendTurn(u"t%1"_s.arg(i), u"q"_s, streams.last(), {}, std::nullopt, false);
        }
        model->isStreaming.set(c.conversationStreams);
        QuickAnswerConversationWidgetView* view = show(model, [] {});
        EXPECT_EQ(view->footerKind(), c.footer);
        EXPECT_EQ(view->actionBar() != nullptr, c.footer == Footer::action);
        EXPECT_EQ(view->runningFooter() != nullptr, c.footer == Footer::running);
        if (c.runningTurn >= 0) {
            // The first streaming turn's Stop: its model is the one stopped.
            bool cancelled = false;
            streams[c.runningTurn]->cancelProviderTurn = [&] { cancelled = true; };
            streams[c.runningTurn]->providerProgress.set(
                QuickAnswerProgress::start(Provider::codex, QDateTime::currentDateTimeUtc()));
            view->runningFooter()->stopButton()->click();
            EXPECT_TRUE(cancelled);
        }
    }

    // The conversation ending swaps the running footer for the actions.
    auto model = conversation(Provider::codex);
    auto s = stream(u"a"_s, true);
    model->appendTurn(u"t"_s, u"q"_s, s, {}, std::nullopt, false);
    model->isStreaming.set(true);
    QuickAnswerConversationWidgetView* view = show(model);
    EXPECT_TRUE(view->runningFooter());
    s->endStreaming();
    model->isStreaming.set(false);
    EXPECT_FALSE(view->runningFooter());
    EXPECT_TRUE(view->actionBar());
}

TEST_F(QuickAnswerConversationWidgetTest, TheActionFooterOffersContinueOnlyForACodexSession) {
    struct Case {
        const char* name;
        Provider provider;
        bool session;
        QStringList buttons;
        Role reaskRole;
    };
    const Case cases[] = {
        {"backend", Provider::ostrelBackend, false, {u"Copy Answer"_s, u"Re-ask"_s}, Role::primary},
        {"codex with a session",
         Provider::codex,
         true,
         {u"Copy Answer"_s, u"Answer again with current model"_s, u"Continue in Codex"_s},
         Role::normal},
        {"codex without a session",
         Provider::codex,
         false,
         {u"Copy Answer"_s, u"Answer again with current model"_s},
         Role::primary},
        {"claude with a session",
         Provider::claudeCode,
         true,
         {u"Copy Answer"_s, u"Answer again with current model"_s},
         Role::primary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = conversation(c.provider);
        model->appendTurn(u"t"_s, u"q"_s, stream(u"  the answer"_s, false), {}, std::nullopt, false);
        if (c.session) model->providerSessionID.set(u"thread-1"_s);
        int reasked = 0;
        model->isStreaming.set(false);
        QuickAnswerConversationWidgetView* view = show(model, {}, [&] { ++reasked; });
        ASSERT_TRUE(view->actionBar());
        EXPECT_EQ(labels(view->actionBar()), c.buttons);
        EXPECT_EQ(view->actionBar()->reaskButton()->role(), c.reaskRole);
        if (c.provider == Provider::codex && c.session) {
            QAWidgetActionButton* cont = view->actionBar()->buttons().last();
            EXPECT_EQ(cont->providerMark(), Provider::codex);
            EXPECT_EQ(cont->role(), Role::primary);
        }
        view->actionBar()->reaskButton()->click();
        EXPECT_EQ(reasked, 1);
        view->actionBar()->copyButton()->click();
        EXPECT_EQ(Platform::shared().pasteboard().string(), u"  the answer"_s); // untrimmed
    }

    // Download Audio leads when given; no answer worth copying gives no Copy button.
    auto model = conversation(Provider::codex);
    model->appendTurn(u"t"_s, u"q"_s, stream(u" \n "_s, false), {}, std::nullopt, false);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model, [] {});
    EXPECT_EQ(labels(view->actionBar()), QStringList{u"Download Audio"_s});
    EXPECT_EQ(labels(show(conversation(Provider::codex))->actionBar()), QStringList{});
}

TEST_F(QuickAnswerConversationWidgetTest, OnlyTheNewestFinishedQuestionIsEditedAndItsEditorStartsFromTheQuestion) {
    auto model = conversation(Provider::codex);
    QStringList asked;
    model->reaskEditedQuestionAction = [&](const QString& turnID, const QString& q) { asked << turnID + ":" + q; };
    model->reaskAction = [] {};
    model->appendTurn(u"t1"_s, u"First"_s, stream(u"a"_s, false), {}, std::nullopt, false);
    model->appendTurn(u"t2"_s, QString(), stream(u"b"_s, false), {}, std::nullopt, false);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model);
    QList<QuickAnswerTurnView*> turns = view->turnViews();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_FALSE(test::shown(turns[0]->pencilButton(), turns[0]));
    ASSERT_TRUE(test::shown(turns[1]->pencilButton(), turns[1]));

    // A question not known yet shows "Thinking…", but the editor never offers it as a question.
    turns[1]->pencilButton()->click();
    EXPECT_EQ(view->editingQuestionTurnId(), u"t2"_s);
    EXPECT_TRUE(turns[1]->draftQuestion().isEmpty());
    EXPECT_FALSE(turns[1]->submitButton()->isEnabled());
    // Editing takes Copy and Re-ask away from the footer.
    EXPECT_EQ(labels(view->actionBar()), QStringList{});
    turns[1]->setDraftQuestion(u" \n "_s);
    EXPECT_FALSE(turns[1]->submitButton()->isEnabled());
    turns[1]->submitEditedQuestion();
    EXPECT_TRUE(asked.isEmpty());
    turns[1]->setDraftQuestion(u"  Second, edited \n"_s);
    EXPECT_TRUE(turns[1]->submitButton()->isEnabled());
    turns[1]->submitButton()->click();
    EXPECT_EQ(asked, QStringList{u"t2:Second, edited"_s}); // the edit names its turn
    EXPECT_FALSE(view->editingQuestionTurnId());
    EXPECT_FALSE(turns[1]->isEditingQuestion());
    EXPECT_EQ(labels(view->actionBar()), (QStringList{u"Copy Answer"_s, u"Answer again with current model"_s}));

    // Cancel puts the question back; ending an edit of a turn no longer recorded changes nothing.
    model->setQuestion(u"t2"_s, u"Second"_s);
    turns[1]->pencilButton()->click();
    turns[1]->setDraftQuestion(u"typed"_s);
    turns[1]->cancelButton()->click();
    EXPECT_EQ(turns[1]->draftQuestion(), u"Second"_s);
    EXPECT_FALSE(view->editingQuestionTurnId());

    // While streaming nothing can be edited.
    model->isStreaming.set(true);
    EXPECT_FALSE(view->canEditQuestion(model->turns.get().last()));
    EXPECT_FALSE(test::shown(view->turnViews()[1]->pencilButton(), view->turnViews()[1]));
}

TEST_F(QuickAnswerConversationWidgetTest, TheHeaderAndStatusRowAppearForAgentConversations) {
    QuickAnswerConversationWidgetView* backend = show(conversation(Provider::ostrelBackend));
    EXPECT_FALSE(test::shown(backend->providerControls(), backend));
    EXPECT_FALSE(test::shown(backend->statusRow(), backend));

    auto model = conversation(Provider::codex);
    QuickAnswerConversationWidgetView* view = show(model);
    EXPECT_TRUE(test::shown(view->providerControls(), view));
    EXPECT_FALSE(test::shown(view->statusRow(), view)); // no turns yet
    model->appendTurn(u"t"_s, u"  What is a monad?  "_s, stream(u"a"_s, false), {}, std::nullopt, false);
    model->providerSessionID.set(u"thread-9"_s);
    EXPECT_TRUE(test::shown(view->statusRow(), view));
    EXPECT_TRUE(view->statusText().startsWith(u"Codex · "_s)) << view->statusText().toStdString();
    EXPECT_TRUE(view->statusText().endsWith(u" · What is a monad?"_s)) << view->statusText().toStdString();
    EXPECT_EQ(view->statusRow()->toolTip(), u"What is a monad?\nthread-9"_s);

    // No usable model: the text instead of the picker, the approval menu stays; streaming
    // disables both controls.
    model->hasNoCompatibleModels.set(true);
    EXPECT_TRUE(test::shown(view->noModelsLabel(), view));
    EXPECT_EQ(view->noModelsLabel()->text(), u"No usable model"_s);
    EXPECT_FALSE(test::shown(view->modelPicker(), view));
    EXPECT_TRUE(test::shown(view->approvalMenu(), view));
    model->hasNoCompatibleModels.set(false);
    model->isStreaming.set(true);
    EXPECT_FALSE(view->modelPicker()->isEnabled());
    EXPECT_FALSE(view->approvalMenu()->isEnabled());
}

TEST_F(QuickAnswerConversationWidgetTest, ModelAndApprovalChoicesAreAnnouncedOnlyWhenTaken) {
    auto model = conversation(Provider::codex);
    model->appendTurn(u"t"_s, u"q"_s, stream(u"a"_s, false), {}, std::nullopt, false);
    model->providerNotice.set(u"Ostrel could not read this Agent's model list"_s);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model);
    EXPECT_EQ(view->noticeLabel()->text(), u"Ostrel could not read this Agent's model list"_s);

    // Another provider's model is not taken, so nothing is announced.
    view->chooseModel(selection(Provider::claudeCode, u"opus"_s));
    EXPECT_FALSE(view->switchedModelNotice());
    EXPECT_EQ(model->modelSelection.get().providerID, Provider::codex);

    view->chooseModel(selection(Provider::codex, u"gpt-5-mini"_s, u"high"_s));
    EXPECT_EQ(model->modelSelection.get().modelID, u"gpt-5-mini"_s);
    EXPECT_EQ(model->modelMode.get(), QuickAnswerModelMode::manual);
    const QString effort = *QuickAnswerModelCatalog::effortDisplayName(u"high"_s);
    EXPECT_EQ(view->noticeLabel()->text(), u"Later questions in this conversation will use gpt-5-mini · "_s + effort);
    view->chooseModel(selection(Provider::codex, u"gpt-5"_s));
    EXPECT_EQ(view->noticeLabel()->text(), u"Later questions in this conversation will use gpt-5"_s);

    model->providerNotice.set(u"catalog failed"_s);
    view->useAutomaticEffort();
    EXPECT_FALSE(model->providerNotice.get());
    EXPECT_EQ(model->modelMode.get(), QuickAnswerModelMode::automatic);
    EXPECT_EQ(view->noticeLabel()->text(), u"Auto effort"_s);
    view->useProviderDefaultModel();
    EXPECT_EQ(model->modelMode.get(), QuickAnswerModelMode::manual);
    EXPECT_EQ(view->noticeLabel()->text(), u"Provider default model"_s);

    const QuickAnswerApprovalMode mode = QuickAnswerApprovalCatalog::catalog(Provider::codex).options.last().id;
    view->chooseApprovalMode(mode);
    EXPECT_EQ(model->approvalMode.get(), mode);
    EXPECT_EQ(view->noticeLabel()->text(),
              u"Later actions in this conversation will use "_s +
                  Loc::shared().t(QuickAnswerApprovalCatalog::displayName(mode, Provider::codex)));
}

TEST_F(QuickAnswerConversationWidgetTest, TheHandOffClosesTheWidgetOnlyWhenTheAgentsLinkOpened) {
    auto model = conversation(Provider::codex);
    model->appendTurn(u"t"_s, u"q"_s, stream(u"a"_s, false), {}, std::nullopt, false);
    model->providerSessionID.set(u"thread-1"_s);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model);
    view->actionBar()->buttons().last()->click();
    ASSERT_TRUE(view->continueAlert());
    EXPECT_EQ(view->continueAlert()->text(), u"Continue this conversation in Codex"_s);
    // A language switch while it is shown changes its texts.
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(view->continueAlert()->text(), Loc::shared().t(u"codex.handoff.title"_s));
    EXPECT_NE(view->continueAlert()->text(), u"Continue this conversation in Codex"_s);
    Loc::shared().language = Loc::kEnglish;
    view->cancelContinue();
    EXPECT_FALSE(view->showContinueConfirmation());
    EXPECT_FALSE(view->switchedModelNotice());

    struct Case {
        const char* name;
        std::optional<QuickAnswerHandoffTarget> target;
        bool opens;
    };
    using Kind = QuickAnswerHandoffTarget::Kind;
    const Case cases[] = {
        {"no target", std::nullopt, false},
        {"a web page", QuickAnswerHandoffTarget{Kind::deepLink, QUrl(u"https://example.com/"_s)}, false},
        {"another program", QuickAnswerHandoffTarget{Kind::terminalCommand, QUrl::fromLocalFile(u"/bin/sh"_s)}, false},
        {"the thread", QuickAnswerHandoffTarget{Kind::deepLink, QUrl(u"codex://threads/thread-1"_s)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codex->handoff = c.target;
        view->setShowContinueConfirmation(true);
        view->confirmContinue();
        EXPECT_FALSE(view->continueAlert());
        test::drainMain();
        EXPECT_EQ(closed, c.opens ? 1 : 0);
        if (c.opens)
            EXPECT_FALSE(view->switchedModelNotice());
        else
            EXPECT_EQ(view->noticeLabel()->text(), u"Codex could not open this conversation."_s);
    }
    EXPECT_EQ(test::simDesktop().openedURLs(), QList<QUrl>{QUrl(u"codex://threads/thread-1"_s)});
    EXPECT_TRUE(test::simDesktop().terminalScripts().isEmpty());
}

TEST_F(QuickAnswerConversationWidgetTest, HoveringSelectableTextKeepsThePanelFromMoving) {
    auto model = conversation(Provider::codex);
    model->appendTurn(u"t"_s, u"q"_s, stream(u"answer"_s, false), {}, std::nullopt, false);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model);
    auto* panel = qobject_cast<WidgetPanel*>(view->hostWindow());
    ASSERT_TRUE(panel);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(view->turnViews()[0]->questionLabel(), &enter);
    EXPECT_FALSE(panel->isMovableByWindowBackground());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->turnViews()[0]->questionLabel(), &leave);
    EXPECT_TRUE(panel->isMovableByWindowBackground());
    QApplication::sendEvent(view->turnViews()[0]->questionLabel(), &enter);
    hosted.back()->panel->hide();
    EXPECT_TRUE(panel->isMovableByWindowBackground());
    EXPECT_FALSE(view->internalSelectionMonitor()->isWatching());
}

class SelectionMonitorTest : public QuickAnswerConversationWidgetTest {
protected:
    void SetUp() override {
        QuickAnswerConversationWidgetTest::SetUp();
        QuickAnswerInternalSelectionMonitor::setSelectionHandler(
            [this](const QString& text, const QString& id) { handed << qMakePair(text, id); });
    }
    static void release(QWidget* window, bool key) {
        if (key) {
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::ShiftModifier);
            QApplication::sendEvent(window->windowHandle(), &up);
        } else {
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QApplication::sendEvent(window->windowHandle(), &up);
        }
        test::drainMain();
    }
    QList<QPair<QString, QString>> handed;
};

TEST_F(SelectionMonitorTest, ASelectionInTheConversationsWindowIsHandedOnAtEachRelease) {
    auto model = conversation(Provider::codex);
    model->appendTurn(u"t"_s, u"What does the second paragraph mean?"_s, stream(u"a"_s, false), {}, std::nullopt,
                      false);
    model->isStreaming.set(false);
    QuickAnswerConversationWidgetView* view = show(model);
    QuickAnswerInternalSelectionMonitor* monitor = view->internalSelectionMonitor();
    ASSERT_TRUE(monitor->isWatching());
    EXPECT_EQ(monitor->conversationID(), model->sessionId.get());
    int accessibilityReads = 0;
    monitor->accessibilityRead = [&]() -> std::optional<QString> {
        ++accessibilityReads;
        return u"from accessibility"_s;
    };
    QWidget* window = view->hostWindow();
    QLabel* question = view->turnViews()[0]->questionLabel();
    question->setFocus();
    question->setSelection(0, 4);
    release(window, false);
    question->setSelection(0, 9);
    release(window, true);
    EXPECT_EQ(handed, (QList<QPair<QString, QString>>{{u"What"_s, model->sessionId.get()},
                                                      {u"What does"_s, model->sessionId.get()}}));
    EXPECT_EQ(accessibilityReads, 0);

    // Another window of the application is not watched.
    test::HostedView other(new QLabel(u"preview"_s), QSize(100, 100));
    release(other.panel.get(), false);
    EXPECT_EQ(handed.size(), 2);

    // No text view selection: the accessibility read of this process; blanks go nowhere.
    question->setSelection(0, 0);
    release(window, false);
    EXPECT_EQ(accessibilityReads, 1);
    EXPECT_EQ(handed.last().first, u"from accessibility"_s);
    monitor->accessibilityRead = [] { return std::optional<QString>(u" \n\t"_s); };
    release(window, false);
    EXPECT_EQ(handed.size(), 3);
}

TEST_F(SelectionMonitorTest, TheMonitorWatchesOneWindowAndOnlyWithAConversation) {
    test::HostedView host(new QLabel(u"x"_s), QSize(100, 100));
    QuickAnswerInternalSelectionMonitor monitor;
    monitor.accessibilityRead = [] { return std::optional<QString>(u"selected"_s); };
    monitor.start(host.panel.get(), QString());
    EXPECT_FALSE(monitor.isWatching());
    monitor.start(nullptr, u"c"_s);
    EXPECT_FALSE(monitor.isWatching());
    monitor.start(host.panel.get(), u"c"_s);
    monitor.start(host.panel.get(), u"c"_s);
    release(host.panel.get(), false);
    EXPECT_EQ(handed.size(), 1); // one filter, one capture
    monitor.stop();
    monitor.stop();
    release(host.panel.get(), false);
    EXPECT_EQ(handed.size(), 1);
}

} // namespace
} // namespace ostrel
