#pragma once
// The full text of a selection captured in a dictation, opened from the transcript widget in
// a floating preview panel (one at a time: a new one replaces it), with the text selectable
// and a Copy Text button; and the image tile the transcript widget shows its screenshots as.

#include "ui/widgets/PreviewPanel.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QTextEdit;

namespace ostrel {

class PillButton;

class TranscriptTextPreviewPanel : public PreviewPanel {
    Q_OBJECT
public:
    using PreviewPanel::PreviewPanel;
};

class TranscriptTextPreview {
public:
    TranscriptTextPreview() = delete;

    // Replaces any open preview with one showing `text`, sized to the main screen's visible
    // frame (55 % of its width up to 680, 60 % of its height up to 520) and centred on it.
    static void show(const std::optional<QString>& title, const QString& text);
    static void dismiss();
    // The open panel, if any.
    static TranscriptTextPreviewPanel* panel();

    static QSize panelSize(QSizeF visible);
};

// Read-only text that can be scrolled and selected. Its text is replaced only when it changed,
// so a selection the user made survives a refresh with the same text.
class SelectableTextArea : public QWidget {
    Q_OBJECT
public:
    struct Style {
        double points = 14;
        QColor color; // invalid: the palette's text colour
        double lineSpacing = 0;
        double padding = 0; // on every side
    };

    explicit SelectableTextArea(const QString& text, QWidget* parent = nullptr);
    SelectableTextArea(const QString& text, Style style, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QTextEdit* textView() const { return textView_; }

private:
    void fill(const QString& text);

    Style style_;
    QTextEdit* textView_;
};

class TranscriptTextPreviewView : public QWidget {
    Q_OBJECT
public:
    TranscriptTextPreviewView(std::optional<QString> title, QString text, std::function<void()> onClose,
                              QWidget* parent = nullptr);

    // The title shown: the given one, "Attachment" when it is missing or empty.
    QString shownTitle() const;
    SelectableTextArea* textArea() const { return textArea_; }
    // Puts the whole text on the pasteboard (whatever is selected).
    void copyText();
    void close();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QString> title_;
    QString text_;
    std::function<void()> onClose_;
    SelectableTextArea* textArea_ = nullptr;
};

// An image scaled to fill 88 x 60, clipped to a rounded rectangle, with a small expand badge in
// its bottom-right corner. The scaled picture is made off the main thread; until it arrives the
// tile shows its frame only. It takes no clicks itself: its container decides what a click does.
class TranscriptAttachmentThumbnailButton : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize tileSize{88, 60};

    TranscriptAttachmentThumbnailButton(QImage image, double cornerRadius, QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    QSize sizeHint() const override { return tileSize; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    double cornerRadius_;
    QImage thumbnail_;
};

} // namespace ostrel
