#pragma once
// A captured text of a Quick Answer turn read in full in a white floating preview (one at a
// time, beside the image preview): the title, the text selectable in a scroll area, and a Copy
// Text button that confirms the copy for 2 s.

#include "ui/widgets/PreviewPanel.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace ostrel {

class QAWidgetActionButton;
class SelectableTextArea;

class QATextEvidencePreview {
public:
    QATextEvidencePreview() = delete;

    static void show(const QString& title, const QString& text);
    static void close();
    static PreviewPanel* panel();

    // 0.56 of the visible frame, at most 640 x 460.
    static QSize panelSize(QSizeF visible);
};

class QATextEvidencePreviewView : public QWidget {
    Q_OBJECT
public:
    QATextEvidencePreviewView(QString title, QString text, std::function<void()> onClose, QWidget* parent = nullptr);

    void copyText();
    bool copied() const { return copied_; }
    QAWidgetActionButton* copyButton() const { return copyButton_; }
    SelectableTextArea* textArea() const { return textArea_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setCopied(bool copied);

    QString title_;
    QString text_;
    std::function<void()> onClose_;
    bool copied_ = false;
    QAWidgetActionButton* copyButton_ = nullptr;
    SelectableTextArea* textArea_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
};

} // namespace ostrel
