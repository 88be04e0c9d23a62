#pragma once
// The floating widget that shows a dictation's text when it could not be put into the target
// application: the text (and its translation), the captured images, and buttons to copy the
// text or the full draft, retry the transcription and close.

#include "history/HistoryItem.h"
#include "history/SerializedDLMaterial.h"
#include "platform/WindowServer.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ostrel {

class WidgetWindowManager;

class TranscriptWidgetView : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString original;
        std::optional<QString> translated;
        std::function<void()> onRetry;
        std::optional<QUuid> itemId;
        QList<SerializedDLMaterial> materials;
        QList<QImage> materialImages;
        QList<TranscriptImageAttachment> materialImageAttachments;
        std::optional<QString> fullDraftText;
        std::function<void()> onClose;
    };

    explicit TranscriptWidgetView(Content content, QWidget* parent = nullptr);

    const Content& content() const { return content_; }
    // Which copy button was used last: "text", "draft" or empty.
    const QString& copiedTarget() const { return copiedTarget_; }
    bool showsAllSelectedTexts() const { return showsAllSelectedTexts_; }

    void copyText();
    void copyDraft();
    void retry();
    void closeWidget();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copy(const QString& text, const QString& target);

    Content content_;
    QString copiedTarget_;
    bool showsAllSelectedTexts_ = false;
};

// Raises the open widget under `key`, else opens one for `content` (its close action bound to
// its own panel), sized for whether it shows materials.
void showTranscriptWidgetWindow(WidgetWindowManager& widgets, const QString& key, TranscriptWidgetView::Content content,
                                const std::optional<Screen>& screen, int level);

} // namespace ostrel
