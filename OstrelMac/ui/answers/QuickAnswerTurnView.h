#pragma once
// One question and its answer in a Quick Answer conversation: the question in a bubble beside
// a person avatar (with its material chips and, on the newest finished turn, a pencil that
// opens an editor to ask it again), then the answer beside the answering provider's mark: the
// identity row, the Markdown answer or "Answering…", the agent's progress, the delivery line and
// an approval card when the agent asks. It follows its own stream model; the conversation hands
// it a fresh copy of the turn when the turn changes.

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace ostrel {

class MarkdownText;
class ProviderAnswerIdentityRow;
class ProviderBrandMark;
class ProviderInlineApprovalView;
class QAStreamViewModel;
class QAWidgetActionButton;
class QuickAnswerDeliveryFeedbackView;
class QuickAnswerMaterialChipRow;
class QuickAnswerProgressView;
class SymbolButton;

class QuickAnswerTurnView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QString& turnID, const QString& question)> onReaskEditedQuestion;
        std::function<void(const QuickAnswerApprovalRequest&, QuickAnswerApprovalDecision)> onResolveApproval;
        std::function<void(bool editing)> onEditingChanged;
        std::function<void(bool hovering)> onSelectableContentHoverChanged;
    };

    QuickAnswerTurnView(QuickAnswerConversationTurn turn, QuickAnswerProviderID providerID, bool canEditQuestion,
                        Callbacks callbacks, QWidget* parent = nullptr);

    // The turn as the conversation has it now (same id), the provider and the editing rule.
    void update(QuickAnswerConversationTurn turn, QuickAnswerProviderID providerID, bool canEditQuestion);
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    const QuickAnswerConversationTurn& turn() const { return turn_; }
    QString displayedQuestion() const;
    // The provider that answered, when it is an agent.
    std::optional<QuickAnswerProviderID> answerProvider() const;
    bool canSubmitEditedQuestion() const;
    bool isEditingQuestion() const { return isEditingQuestion_; }
    QString draftQuestion() const;
    void setDraftQuestion(const QString& text);

    void setEditingQuestion(bool editing);
    void submitEditedQuestion();

    // The parts, for tests and the gallery; null (or hidden) where the state shows none.
    QLabel* questionLabel() const { return question_; }
    SymbolButton* pencilButton() const { return pencil_; }
    QPlainTextEdit* questionEditor() const { return editor_; }
    QAWidgetActionButton* submitButton() const { return submit_; }
    QAWidgetActionButton* cancelButton() const { return cancel_; }
    QuickAnswerMaterialChipRow* chipRow() const;
    ProviderBrandMark* brandMark() const { return brand_; }
    QWidget* sparklesAvatar() const { return sparkles_; }
    ProviderAnswerIdentityRow* identityRow() const;
    QWidget* answeringIndicator() const { return answering_; }
    MarkdownText* answerView() const { return answer_; }
    QuickAnswerProgressView* progressView() const;
    QuickAnswerDeliveryFeedbackView* deliveryView() const { return delivery_; }
    ProviderInlineApprovalView* approvalView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshQuestion();
    void refreshChips();
    void refreshAnswer();
    void fitEditor();

    QuickAnswerConversationTurn turn_;
    QuickAnswerProviderID providerID_;
    bool canEditQuestion_ = false;
    Callbacks callbacks_;
    bool isEditingQuestion_ = false;

    QVBoxLayout* questionBubble_ = nullptr;
    QWidget* questionRow_ = nullptr;
    QLabel* question_ = nullptr;
    SymbolButton* pencil_ = nullptr;
    QWidget* editorBox_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QAWidgetActionButton* cancel_ = nullptr;
    QAWidgetActionButton* submit_ = nullptr;
    QPointer<QuickAnswerMaterialChipRow> chips_;
    QList<QuickAnswerMaterialChip> shownChips_;

    QVBoxLayout* answerBubble_ = nullptr;
    ProviderBrandMark* brand_ = nullptr;
    QWidget* sparkles_ = nullptr;
    QPointer<ProviderAnswerIdentityRow> identity_;
    QWidget* answering_ = nullptr;
    QLabel* answeringText_ = nullptr;
    MarkdownText* answer_ = nullptr;
    QPointer<QuickAnswerProgressView> progress_;
    QuickAnswerDeliveryFeedbackView* delivery_ = nullptr;
    QPointer<ProviderInlineApprovalView> approval_;
};

} // namespace ostrel
