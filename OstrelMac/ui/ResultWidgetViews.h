#pragma once
// The views hosted in result windows: a single answer (finished or streaming) and a Quick Answer
// conversation. They show their model and offer the actions their caller gave; closing is the
// window manager's, through `onClose`. A view shares its model with whoever feeds it.

#include "ui/QAWidgetActionBar.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class HistoryStore;
class MarkdownText;
class QAStreamViewModel;
class QuickAnswerConversationViewModel;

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
