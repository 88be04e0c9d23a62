#pragma once
// One run of answer text laid out with Qt's text layout: a line, a table cell or the code of a
// code block. It wraps to its width and reports the height that takes. Links open through the
// desktop only for http, https and mailto; code text can be selected and copied.

#include "quickanswer/render/MarkdownInline.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QTextDocument>
#include <QWidget>
#include <optional>

namespace ostrel {

class MarkdownTextView : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        QColor color;
        // Extra space between wrapped lines, in points.
        double lineSpacing = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
        bool selectable = false;
        friend bool operator==(const Style&, const Style&) = default;
    };

    explicit MarkdownTextView(QWidget* parent = nullptr);

    // Inline Markdown of `text`, drawn in `style` (inline code keeps its own font).
    void setMarkdown(const QString& text, const Style& style);
    // `text` character for character, no markup.
    void setPlainText(const QString& text, const Style& style);

    const QString& sourceText() const { return text_; }
    const Style& style() const { return style_; }
    const QList<MarkdownInline::Run>& runs() const { return runs_; }
    QTextDocument* document() { return &document_; }
    QString selectedText() const;
    // Opens the link under `pos`, when it may be opened; true when it did.
    bool activateLink(const QPoint& pos);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QString linkAt(const QPoint& pos) const;
    int positionAt(const QPoint& pos) const;

    QString text_;
    bool plain_ = false;
    Style style_;
    QList<MarkdownInline::Run> runs_;
    mutable QTextDocument document_;
    int anchor_ = -1;
    int cursor_ = -1;
    QString pressedLink_;
};

} // namespace ostrel
