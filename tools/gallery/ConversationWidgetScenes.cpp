// The Quick Answer conversation window: a finished backend conversation, an agent answering with
// its progress and Stop, an agent waiting for an approval, the newest question being edited,
// an unreadable model list with "Check again", and the hand-off confirmation of a Codex session.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/UserDefaults.h"
#include "ui/answers/QuickAnswerTurnView.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QDateTime>

namespace ostrel::gallery {
namespace {

using Provider = QuickAnswerProviderID;

const QString kFirst = QStringLiteral("What does this stack trace say went wrong?");
const QString kFirstAnswer = QStringLiteral(
    "The crash comes from a **null pointer** in `ImageCache::load`: the cache is read before `setUp()` filled it.");
const QString kSecond = QStringLiteral("How do I fix it without changing the public interface?");
const QString kSecondAnswer = QStringLiteral(
    "Call `setUp()` from the constructor:\n\n```cpp\nImageCache::ImageCache() { setUp(); }\n```\n\nThe interface "
    "stays as it is, and every reader finds the cache filled.");

std::shared_ptr<QAStreamViewModel> stream(const QString& text, bool streaming) {
    auto model = std::make_shared<QAStreamViewModel>();
    if (!text.isEmpty()) model->appendChunk(text);
    if (!streaming) model->endStreaming();
    return model;
}

std::shared_ptr<QuickAnswerConversationViewModel> agentConversation(Stage& stage, const QString& id) {
    auto model = std::make_shared<QuickAnswerConversationViewModel>(
        id, QStringList{},
        QuickAnswerModelSelection{Provider::codex, QStringLiteral("gpt-5"), QStringLiteral("GPT-5"),
                                  QStringLiteral("medium")},
        QuickAnswerModelMode::manual, UserDefaults::standard());
    stage.hold(model);
    return model;
}

QuickAnswerAnswerAttribution byCodex() {
    return {QuickAnswerModelSelection{Provider::codex, QStringLiteral("gpt-5"), QStringLiteral("GPT-5"),
                                      QStringLiteral("medium")},
            std::nullopt};
}

WidgetPanel* open(Stage& stage, const std::shared_ptr<QuickAnswerConversationViewModel>& model) {
    return stage.widgets().showQuickAnswerConversationWindow(
        model, [] {}, [] {});
}

Shot shot(Stage& stage, WidgetPanel* panel) {
    stage.advance(0.3);
    return Shot{panel};
}

QuickAnswerConversationWidgetView* viewOf(WidgetPanel* panel) {
    return qobject_cast<QuickAnswerConversationWidgetView*>(panel->rootView());
}

const GalleryScenes conversationWidgetScenes{
    {"conversation.finished", "A finished backend conversation of two turns, with audio download and re-ask",
     [](Stage& stage) {
         auto model = std::make_shared<QuickAnswerConversationViewModel>(QStringLiteral("conv-finished"));
         stage.hold(model);
         model->appendTurn(QStringLiteral("t1"), kFirst, stream(kFirstAnswer, false), {}, std::nullopt, false);
         model->appendTurn(QStringLiteral("t2"), kSecond, stream(kSecondAnswer, false), {}, std::nullopt, false);
         model->isStreaming.set(false);
         return shot(stage, open(stage, model));
     }},
    {"conversation.agent-running", "Codex answers: its identity row, progress and the Stop footer",
     [](Stage& stage) {
         auto model = agentConversation(stage, QStringLiteral("conv-running"));
         auto live = stream(QStringLiteral("The cache is read in two places; "), true);
         live->cancelProviderTurn = [] {};
         QuickAnswerProgress progress = QuickAnswerProgress::start(Provider::codex, stage.clock().now());
         progress.phase = QuickAnswerProgressPhase::writing;
         live->providerProgress.set(progress);
         model->appendTurn(QStringLiteral("t1"), kFirst, live, {}, byCodex(), false);
         model->providerSessionID.set(QStringLiteral("thread-7"));
         return shot(stage, open(stage, model));
     }},
    {"conversation.approval", "Codex waits for permission to run a command",
     [](Stage& stage) {
         auto model = agentConversation(stage, QStringLiteral("conv-approval"));
         auto live = stream(QString(), true);
         live->cancelProviderTurn = [] {};
         live->providerProgress.set(QuickAnswerProgress::start(Provider::codex, stage.clock().now()));
         live->enqueueApproval({QStringLiteral("r1"), QuickAnswerApprovalKind::command,
                                QStringLiteral("Run the tests to check the fix."),
                                QStringLiteral("ctest --test-dir build --output-on-failure")});
         model->appendTurn(QStringLiteral("t1"), kSecond, live, {}, byCodex(), false);
         return shot(stage, open(stage, model));
     }},
    {"conversation.editing", "The newest question open in its editor: Copy and Re-ask leave the footer",
     [](Stage& stage) {
         auto model = agentConversation(stage, QStringLiteral("conv-editing"));
         model->reaskEditedQuestionAction = [](const QString&, const QString&) {};
         model->appendTurn(QStringLiteral("t1"), kFirst, stream(kFirstAnswer, false), {}, byCodex(), false);
         model->isStreaming.set(false);
         WidgetPanel* panel = open(stage, model);
         QuickAnswerTurnView* turn = viewOf(panel)->turnViews().value(0);
         if (turn) turn->setEditingQuestion(true);
         return shot(stage, panel);
     }},
    {"conversation.catalog-unavailable", "The model list could not be read: the notice and Check again",
     [](Stage& stage) {
         auto model = agentConversation(stage, QStringLiteral("conv-catalog"));
         model->appendTurn(QStringLiteral("t1"), kFirst, stream(kFirstAnswer, false), {}, byCodex(), false);
         model->isStreaming.set(false);
         model->catalogUnavailable.set(true);
         model->providerNotice.set(Loc::shared().t(QStringLiteral("provider.model.catalogUnavailable")));
         return shot(stage, open(stage, model));
     }},
    {"conversation.continue", "A Codex session offers Continue in Codex, with its confirmation",
     [](Stage& stage) {
         auto model = agentConversation(stage, QStringLiteral("conv-continue"));
         model->appendTurn(QStringLiteral("t1"), kFirst, stream(kFirstAnswer, false), {}, byCodex(), false);
         model->isStreaming.set(false);
         model->providerSessionID.set(QStringLiteral("thread-7"));
         WidgetPanel* panel = open(stage, model);
         QuickAnswerConversationWidgetView* view = viewOf(panel);
         view->setShowContinueConfirmation(true);
         stage.advance(0.3);
         return Shot{panel, view->continueAlert()};
     }},
};

} // namespace
} // namespace ostrel::gallery
