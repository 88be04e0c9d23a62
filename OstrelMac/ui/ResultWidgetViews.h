#pragma once
// The views hosted in result windows: a single answer (finished or streaming) and a Quick Answer
// conversation. They show their model and offer the actions their caller gave; closing is the
// window manager's, through `onClose`. A view shares its model with whoever feeds it.

#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace ostrel {

class MarkdownText;
class QAStreamViewModel;
class QuickAnswerConversationViewModel;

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
    // Asks again with the question as shown; does nothing without a retry action.
    void retry();
    void requestClose();

private:
    void refresh();
    void paintEvent(QPaintEvent* event) override;

    QString question_;
    std::shared_ptr<QAStreamViewModel> streamVM_;
    std::optional<QString> roiImageBase64_;
    std::optional<QUuid> itemId_;
    std::function<void(const QString&)> onRetry_;
    std::function<void()> onClose_;
    MarkdownText* answer_ = nullptr;
};

class QuickAnswerConversationWidgetView : public QWidget {
    Q_OBJECT
public:
    QuickAnswerConversationWidgetView(std::shared_ptr<QuickAnswerConversationViewModel> viewModel,
                                      std::function<void()> onClose, std::function<void()> onDownloadAudio,
                                      std::function<void()> onReask, QWidget* parent = nullptr);

    QuickAnswerConversationViewModel* viewModel() const { return viewModel_.get(); }
    void requestClose();
    // Each does nothing when its action was not given (its button is not shown then).
    void downloadAudio();
    void reask();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<QuickAnswerConversationViewModel> viewModel_;
    std::function<void()> onClose_;
    std::function<void()> onDownloadAudio_;
    std::function<void()> onReask_;
};

} // namespace ostrel
