#pragma once
// The views hosted in result windows: a single answer (finished or streaming) and a Quick Answer
// conversation. They show their model and offer the actions their caller gave; closing is the
// window manager's, through `onClose`. A view shares its model with whoever feeds it.

#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Task.h"
#include "ui/answers/QAWidgetActionBar.h"
#include "ui/answers/QuickAnswerProviderRunningFooter.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class HistoryStore;
class LineText;
class MarkdownText;
class ProviderApprovalModeMenu;
class ProviderConversationModelPicker;
class QAStreamViewModel;
class QuickAnswerInternalSelectionMonitor;
class QuickAnswerTurnView;

// One Quick Answer: the question (editable before asking again), its screenshot, and the
// answer as it streams and once it has finished, with copy, re-ask, save image, download audio
// and close. Of the stream model it reads the answer and the streaming flag only.
class QAWidgetView : public QWidget {
    Q_OBJECT
public:
    QAWidgetView(QString question, std::shared_ptr<QAStreamViewModel> streamVM, std::optional<QString> roiImageBase64,
                 std::optional<QUuid> itemId, std::function<void(const QString&)> onRetry,
                 std::function<void()> onClose, QWidget* parent = nullptr);

    const QString& question() const { return question_; }
    QAStreamViewModel* streamVM() const { return streamVM_.get(); }
    const std::optional<QString>& roiImageBase64() const { return roiImageBase64_; }
    const std::optional<QUuid>& itemId() const { return itemId_; }
    QString answerText() const;
    // The view that draws the answer's Markdown.
    MarkdownText* answerView() const { return answer_; }
    QString editableQuestion() const;
    void setEditableQuestion(const QString& text);
    bool copied() const { return copied_; }
    // The screenshot, decoded afresh: none for absent, bad Base64 or unreadable image data.
    std::optional<QImage> screenshotImage() const;
    bool canCopy() const;
    QAWidgetActionBar* actionBar() const { return bar_; }
    QWidget* streamCursor() const { return cursor_; }
    QWidget* answeringPlaceholder() const { return placeholder_; }
    QScrollArea* answerScroll() const { return scroll_; }

    // Asks again with the question as edited; does nothing without a retry action.
    void retry();
    void copyAnswer();
    void requestClose();
    // The exports: where the user picks, as a sheet of the widget's window; nothing before the
    // widget is in a window.
    void saveImage();
    void downloadAudio();
    void openScreenshot();

private:
    void refresh();
    void rebuildBar();
    QWidget* hostWindow() const;
    HistoryStore* historyStore() const;
    void paintEvent(QPaintEvent* event) override;

    QString question_;
    std::shared_ptr<QAStreamViewModel> streamVM_;
    std::optional<QString> roiImageBase64_;
    std::optional<QUuid> itemId_;
    std::function<void(const QString&)> onRetry_;
    std::function<void()> onClose_;
    bool copied_ = false;
    bool wasStreaming_ = true;
    bool followsCursor_ = false;
    QPlainTextEdit* editor_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* placeholder_ = nullptr;
    MarkdownText* answer_ = nullptr;
    QWidget* cursor_ = nullptr;
    QWidget* barRule_ = nullptr;
    QPointer<QAWidgetActionBar> bar_;
    QVBoxLayout* column_ = nullptr;
};

// One Quick Answer conversation: a header with the agent's model and approval controls and a
// close button, a status row naming the provider and the conversation, the turns (question and
// answer each), and a footer: the actions once nothing streams, Stop while an agent answers.
// Everything shown follows the conversation model; the widget keeps only a little state of its
// own (copy feedback, the question being edited, the notice line, the hand-off confirmation).
class QuickAnswerConversationWidgetView : public QWidget {
    Q_OBJECT
public:
    // The texts of continuing a conversation in the agent's own application, looked up afresh.
    struct HandoffCopy {
        QString button;
        QString title;
        QString message;
        QString confirm;
        QString failed;
    };
    enum class FooterKind { action, running, none };

    QuickAnswerConversationWidgetView(std::shared_ptr<QuickAnswerConversationViewModel> viewModel,
                                      std::function<void()> onClose, std::function<void()> onDownloadAudio,
                                      std::function<void()> onReask, QWidget* parent = nullptr);
    ~QuickAnswerConversationWidgetView() override;

    QuickAnswerConversationViewModel* viewModel() const { return viewModel_.get(); }
    void requestClose();
    // Each does nothing when its action was not given (its button is not shown then); re-ask
    // prefers the conversation's own action.
    void downloadAudio();
    void reask();

    // ---- State ----
    bool copied() const { return copied_; }
    const std::optional<QString>& editingQuestionTurnId() const { return editingQuestionTurnId_; }
    const std::optional<QString>& switchedModelNotice() const { return switchedModelNotice_; }
    bool showContinueConfirmation() const { return showContinueConfirmation_; }
    QWidget* hostWindow() const { return hostWindow_; }
    QuickAnswerInternalSelectionMonitor* internalSelectionMonitor() const { return selectionMonitor_; }

    // ---- Derived ----
    HandoffCopy handoffCopy() const;
    bool canEditQuestion(const QuickAnswerConversationTurn& turn) const;
    QString latestAnswerText() const;
    bool canCopyLatestAnswer() const;
    QList<QAWidgetAction> footerLeadingActions();
    QList<QAWidgetAction> footerTrailingActions();
    FooterKind footerKind() const;
    // The notice line's text: the widget's own notice before the provider's.
    std::optional<QString> noticeText() const;

    // ---- Actions ----
    void copyLatestAnswer();
    void recheckModelCatalog();
    void setShowContinueConfirmation(bool shown);
    // The confirmation's buttons.
    void confirmContinue();
    void cancelContinue();
    QCoro::Task<void> continueInProvider(QString failedText);
    // The header controls' choices.
    void chooseModel(const QuickAnswerModelSelection& selection);
    void useAutomaticEffort();
    void useProviderDefaultModel();
    void chooseApprovalMode(const QuickAnswerApprovalMode& mode);
    void scrollToNewestTurn();

    // ---- Parts, for tests and the gallery ----
    QList<QuickAnswerTurnView*> turnViews() const;
    QWidget* statusRow() const { return statusRow_; }
    QString statusText() const;
    QWidget* providerControls() const { return controls_; }
    ProviderConversationModelPicker* modelPicker() const { return picker_; }
    QLabel* noModelsLabel() const { return noModels_; }
    ProviderApprovalModeMenu* approvalMenu() const { return approvalMenu_; }
    QLabel* noticeLabel() const { return notice_; }
    QPushButton* recheckButton() const { return recheck_; }
    QAWidgetActionBar* actionBar() const { return bar_; }
    QuickAnswerProviderRunningFooter* runningFooter() const { return running_; }
    QMessageBox* continueAlert() const { return alert_; }
    QScrollArea* turnScroll() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshHeader();
    void refreshTurns();
    void refreshFooter();
    void rebuildActionFooter();
    void refreshAlert();
    void setHostWindow(QWidget* window);
    void setSelectableContentHover(bool hovering);
    void setEditing(const QString& turnID, bool editing);
    void setNotice(std::optional<QString> notice);
    void disappear();

    std::shared_ptr<QuickAnswerConversationViewModel> viewModel_;
    std::function<void()> onClose_;
    std::function<void()> onDownloadAudio_;
    std::function<void()> onReask_;
    bool copied_ = false;
    std::optional<QString> editingQuestionTurnId_;
    std::optional<QString> switchedModelNotice_;
    bool showContinueConfirmation_ = false;
    QPointer<QWidget> hostWindow_;
    QuickAnswerInternalSelectionMonitor* selectionMonitor_ = nullptr;
    std::optional<TaskHandle<void>> appearanceTask_;

    QWidget* controls_ = nullptr;
    ProviderConversationModelPicker* picker_ = nullptr;
    QLabel* noModels_ = nullptr;
    ProviderApprovalModeMenu* approvalMenu_ = nullptr;
    QWidget* statusRow_ = nullptr;
    LineText* statusProvider_ = nullptr;
    LineText* statusState_ = nullptr;
    LineText* statusTitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* turnColumn_ = nullptr;
    QHash<QString, QPointer<QuickAnswerTurnView>> turnViews_;
    QWidget* footerRule_ = nullptr;
    QWidget* footer_ = nullptr;
    QVBoxLayout* footerColumn_ = nullptr;
    QString footerSignature_;
    QPointer<QLabel> notice_;
    QPointer<QPushButton> recheck_;
    QPointer<QAWidgetActionBar> bar_;
    QPointer<QuickAnswerProviderRunningFooter> running_;
    QPointer<QMessageBox> alert_;
};

} // namespace ostrel
