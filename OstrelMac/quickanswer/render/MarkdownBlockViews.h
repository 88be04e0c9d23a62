#pragma once
// The views of an answer's code blocks and tables. Each is one widget however large the block:
// a code block is its selectable code text with the card and the language label drawn around
// it; a table lays out and draws its cells itself, so a table of thousands of cells costs one
// widget and a text layout per cell, not a widget per cell.

#include "quickanswer/render/MarkdownInline.h"
#include "quickanswer/render/MarkdownTableParser.h"
#include "quickanswer/render/MarkdownTextView.h"

#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <vector>

namespace ostrel {

// A fenced code block: the language label (when there is one) over the code, on a light card.
class MarkdownCodeBlockView : public MarkdownTextView {
    Q_OBJECT
public:
    MarkdownCodeBlockView(const QString& language, const QString& code, QWidget* parent = nullptr);

    void set(const QString& language, const QString& code);
    const QString& language() const { return language_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString language_;
};

// A pipe table: header row on a light band, one divider, then the body rows, in a rounded frame.
class MarkdownTableView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownTableView(const MarkdownTableParser::Table& table, QWidget* parent = nullptr);

    void set(const MarkdownTableParser::Table& table);

    int columnCount() const { return columns_; }
    // Body rows; the header row is row -1.
    int rowCount() const { return rows_; }
    const QString& cellText(int row, int column) const { return cell(row, column).text; }
    const MarkdownTextView::Style& cellStyle(int row, int column) const { return cell(row, column).style; }
    const QList<MarkdownInline::Run>& cellRuns(int row, int column) const { return cell(row, column).runs; }
    // Where a cell's text is drawn, at the current width.
    QRectF cellTextRect(int row, int column) const;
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

private:
    struct Cell {
        QString text;
        MarkdownTextView::Style style;
        QList<MarkdownInline::Run> runs;
        // The runs' text, with the link that covers each range.
        QList<std::pair<QTextLayout::FormatRange, QString>> links;
        // None for an empty cell.
        std::unique_ptr<QTextLayout> layout;
        bool made = false;
        double natural = 0;
        // Its height on one line: at any width from `natural` on.
        double single = 0;
        // The width the layout last wrapped to, and the height it took.
        double wrappedWidth = -1;
        double height = 0;
    };
    // Columns and rows at one width.
    struct Grid {
        int width = -1;
        std::vector<double> left;
        std::vector<double> columnWidth;
        // The top of each row, the header row first, and the bottom of the last; only the rows
        // placed so far.
        std::vector<double> top;
        double divider = 0;
    };

    const Cell& cell(int row, int column) const;
    Cell& cell(int row, int column);
    const Grid& grid(int width) const;
    void wrap(Cell& cell, double width) const;
    // The cell's text laid out to its column at this grid, for drawing and finding links.
    const Cell& wrapped(const Grid& grid, int row, int column) const;
    QString linkAt(const QPoint& pos) const;

    MarkdownTableParser::Table table_;
    bool set_ = false;
    int columns_ = 0;
    int rows_ = 0;
    // The header row, then the body rows, each of `columns_` cells.
    mutable std::vector<Cell> cells_;
    // Each column's width with no cell wrapped, its padding included.
    std::vector<double> naturalColumns_;
    // Each row's height with no cell wrapped, the header row first.
    std::vector<double> rowSingle_;
    // The grids of the last two widths asked for: layouts ask for the height at the width the
    // table has and at its size hint's, one after the other.
    mutable Grid grid_;
    mutable Grid spare_;
    QString pressedLink_;
};

} // namespace ostrel
