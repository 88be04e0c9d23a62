#pragma once
// One run of answer text laid out with Qt's text layout: the lines of a block or the code of a
// code block. It wraps to its width inside its contents margins and reports the height that takes. Links open through
// the desktop only for http, https and mailto; code text can be selected and copied.
//
// A new text replaces the document only from its first change on: while an answer streams in,
// the paragraphs before the one that grows keep their text, formats and layout, so a piece costs
// what it adds, not the whole answer again.

#include "quickanswer/render/MarkdownInline.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QWidget>
#include <optional>
#include <vector>

class QTextCursor;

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

    // One paragraph of a text with several: the lines of one block share one layout.
    struct Paragraph {
        QString markdown;
        Style style;
        // Space above it, and padding on its leading side, in points.
        double top = 0;
        double indent = 0;
        // A bullet marker ("•") in this style before the text, 6 points from it; wrapped lines
        // start under the text, not under the marker.
        std::optional<Style> marker;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };

    explicit MarkdownTextView(QWidget* parent = nullptr);

    // Inline Markdown of `text`, drawn in `style` (inline code keeps its own font).
    void setMarkdown(const QString& text, const Style& style);
    // `text` character for character, no markup.
    void setPlainText(const QString& text, const Style& style);
    // Each paragraph's inline Markdown, in order.
    void setParagraphs(const QList<Paragraph>& paragraphs);
    // The paragraphs before `from` stay; `tail` replaces the rest.
    void replaceParagraphs(qsizetype from, const QList<Paragraph>& tail);

    // The first paragraph's source and style.
    const QString& sourceText() const { return paragraphs_.isEmpty() ? empty_ : paragraphs_.front().markdown; }
    const Style& style() const { return paragraphs_.isEmpty() ? emptyStyle_ : paragraphs_.front().style; }
    const QList<Paragraph>& paragraphs() const { return paragraphs_; }
    const QList<MarkdownInline::Run>& runs(qsizetype paragraph = 0) const { return runs_[paragraph]; }
    QTextDocument* document() { return &document_; }
    QString selectedText() const;
    // Opens the link under `pos`, when it may be opened; true when it did.
    bool activateLink(const QPoint& pos);

    // How a run of inline Markdown is drawn in `style`: inline code in its own font and
    // background, links that may open in `link` colour and underlined.
    static QTextCharFormat runFormat(const MarkdownInline::Run& run, const Style& style, const QColor& link);
    // Opens a link through the desktop when it is one that may open (http, https, mailto).
    static bool openLink(const QString& link);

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
    // `tail` replaces the paragraphs from `from` on, parsed as inline Markdown unless `plain`.
    void replace(qsizetype from, const QList<Paragraph>& tail, bool plain);
    // Writes the document again from paragraph `from` on, keeping the first `kept` characters of
    // its text, or (`kept` < 0) none of it, its block and marker included.
    void rebuild(qsizetype from, qsizetype kept);
    void write(QTextCursor& cursor, qsizetype paragraph, qsizetype skip);
    // The width the text wraps to inside the contents margins.
    int textWidth(int width) const;
    // The width the text takes with no line wrapped, measuring the blocks not measured before.
    int naturalWidth() const;
    QString linkAt(const QPoint& pos) const;
    int positionAt(const QPoint& pos) const;

    QList<Paragraph> paragraphs_;
    bool plain_ = false;
    QList<QList<MarkdownInline::Run>> runs_;
    // Where each paragraph's first block begins in the document.
    QList<int> starts_;
    // For the size hint: the widest and the total height of the document's blocks laid out on one
    // line each, over the first n + 1 blocks; blocks past the end are measured when asked for.
    struct Natural {
        double width = 0;
        double height = 0;
    };
    mutable std::vector<Natural> naturals_;
    QString empty_;
    Style emptyStyle_;
    mutable QTextDocument document_;
    mutable QSize naturalSize_;
    mutable int heightWidth_ = -1;
    mutable int heightForWidth_ = -1;
    int anchor_ = -1;
    int cursor_ = -1;
    QString pressedLink_;
};

} // namespace ostrel
