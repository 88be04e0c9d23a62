#pragma once
// The footer of a conversation while a local agent answers: Download Audio when given, and the
// Stop button, which reads "Stopping…" and is off once a stop was asked for, and is on only
// while the turn can still be stopped.

#include <QWidget>
#include <functional>
#include <memory>

namespace ostrel {

class QAStreamViewModel;
class QAWidgetActionButton;

class QuickAnswerProviderRunningFooter : public QWidget {
    Q_OBJECT
public:
    static inline const QString stopAccessibleName = QStringLiteral("qa-stop-answer");

    QuickAnswerProviderRunningFooter(std::shared_ptr<QAStreamViewModel> streamVM, std::function<void()> onDownloadAudio,
                                     QWidget* parent = nullptr);

    QAWidgetActionButton* stopButton() const { return stop_; }
    QAWidgetActionButton* downloadButton() const { return download_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    std::shared_ptr<QAStreamViewModel> streamVM_;
    QAWidgetActionButton* download_ = nullptr;
    QAWidgetActionButton* stop_ = nullptr;
};

} // namespace ostrel
