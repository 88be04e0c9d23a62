#include "quickanswer/render/MarkdownBlockViews.h"

#include "quickanswer/render/MarkdownStyle.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ostrel {

namespace {

using Alignment = MarkdownTableParser::ColumnAlignment;

// The card's padding around the code, and the label's above it.
constexpr int kCardMargin = 4;
constexpr int kSide = 10;

QFont labelFont() { return MarkdownStyle::font(10, QFont::Medium, true); }

// Cells are padded 10 left and right, 7 above and below; the grid 4 above and below.
constexpr double kCellSide = 10;
constexpr double kCellTop = 7;
constexpr double kGridMargin = 4;

Qt::Alignment textAlignment(Alignment a) {
    switch (a) {
    case Alignment::center:
        return Qt::AlignHCenter;
    case Alignment::trailing:
        return Qt::AlignRight;
    case Alignment::leading:
        break;
    }
    return Qt::AlignLeft;
}

} // namespace

MarkdownCodeBlockView::MarkdownCodeBlockView(const QString& language, const QString& code, QWidget* parent)
    : MarkdownTextView(parent) {
    setObjectName(QStringLiteral("markdown.code"));
    set(language, code);
}

void MarkdownCodeBlockView::set(const QString& language, const QString& code) {
    language_ = language;
    // The label, 6 above and 2 below, then the code 4 from it; without a label the code has 8.
    const bool labelled = !language.isEmpty();
    const int label = labelled ? 6 + int(std::ceil(QFontMetricsF(labelFont()).height())) + 2 : 0;
    const int vertical = labelled ? 4 : 8;
    setContentsMargins(kSide, kCardMargin + label + vertical, kSide, vertical + kCardMargin);
    setPlainText(code, {MarkdownStyle::font(12.5, QFont::Normal, true), MarkdownStyle::color(MarkdownStyle::code), 3,
                        Qt::AlignLeft, true});
    updateGeometry();
    update();
}

void MarkdownCodeBlockView::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, kCardMargin + 0.5, -0.5, -kCardMargin - 0.5), 6, 6);
        p.fillPath(shape, MarkdownStyle::color(MarkdownStyle::chip, 0.6));
        p.setPen(QPen(MarkdownStyle::color(MarkdownStyle::border, 0.5), 1));
        p.drawPath(shape);
        if (!language_.isEmpty()) {
            p.setFont(labelFont());
            p.setPen(MarkdownStyle::color(MarkdownStyle::marker));
            const QFontMetricsF metrics(labelFont());
            const QRectF label(kSide, kCardMargin + 6, width() - 2 * kSide, metrics.height());
            p.drawText(label, Qt::AlignLeft | Qt::AlignTop,
                       metrics.elidedText(language_, Qt::ElideRight, label.width()));
        }
    }
    MarkdownTextView::paintEvent(event);
}

MarkdownTableView::MarkdownTableView(const MarkdownTableParser::Table& table, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("markdown.table"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    set(table);
}

void MarkdownTableView::set(const MarkdownTableParser::Table& table) {
    if (set_ && table == table_) return;
    qsizetype columns = table.headers.size();
    for (const QStringList& row : table.rows) columns = std::max(columns, row.size());
    // While a table streams in it grows by rows at its end: with the same header row and columns
    // the cells of the rows before the first that changed stay, with their layouts, and so does
    // any later cell whose text stays.
    const bool sameFrame =
        set_ && int(columns) == columns_ && table.headers == table_.headers && table.alignments == table_.alignments;
    int kept = 0;
    if (sameFrame) {
        const int common = int(std::min(table.rows.size(), table_.rows.size()));
        while (kept < common && table.rows[kept] == table_.rows[kept]) ++kept;
    } else {
        cells_.clear();
    }
    const int oldRows = sameFrame ? rows_ : -1;
    set_ = true;
    table_ = table;
    columns_ = int(columns);
    rows_ = int(table.rows.size());
    cells_.resize(std::size_t(columns_) * std::size_t(rows_ + 1));
    // The first row (the header row is -1) whose height may have changed, and whether a column
    // may have become narrower.
    int firstChanged = sameFrame ? std::min(rows_, oldRows) : -1;
    bool narrower = !sameFrame || rows_ < oldRows;
    if (!sameFrame) naturalColumns_.assign(std::size_t(columns_), 2 * kCellSide);
    const QColor link = palette().color(QPalette::Link);
    // One font and colour for the header cells and one for the others, made once.
    const MarkdownTextView::Style headerStyle{MarkdownStyle::font(13, QFont::DemiBold),
                                              MarkdownStyle::color(MarkdownStyle::heading), 0, Qt::AlignLeft, false};
    const MarkdownTextView::Style bodyStyle{MarkdownStyle::font(13, QFont::Normal),
                                            MarkdownStyle::color(MarkdownStyle::body), 0, Qt::AlignLeft, false};
    const double headerLine = QFontMetricsF(headerStyle.font).height();
    const double bodyLine = QFontMetricsF(bodyStyle.font).height();
    rowSingle_.resize(std::size_t(rows_) + 1);
    for (int r = sameFrame ? kept : -1; r < rows_; ++r) {
        const bool header = r < 0;
        const QStringList& texts = header ? table.headers : table.rows[r];
        for (int c = 0; c < columns_; ++c) {
            Cell& cell = this->cell(r, c);
            const QString text = c < texts.size() ? texts[c] : QString();
            if (r < oldRows && cell.made && cell.text == text) continue;
            firstChanged = std::min(firstChanged, r);
            const double before = cell.natural;
            cell = Cell{};
            cell.made = true;
            cell.text = text;
            const Alignment a = c < table.alignments.size() ? table.alignments[c] : Alignment::leading;
            cell.style = header ? headerStyle : bodyStyle;
            cell.style.alignment = textAlignment(a);
            cell.single = header ? headerLine : bodyLine;
            // An empty cell (a short row's missing ones, or those of a row still streaming in)
            // draws nothing and needs no layout.
            if (text.isEmpty()) {
                narrower = narrower || before > 0;
                continue;
            }
            cell.runs = MarkdownInline::parse(cell.text);
            QString plain;
            QList<QTextLayout::FormatRange> formats;
            // A cell of plain text is drawn in the layout's font and the cell's colour, with no
            // formats to make and apply: most cells of a long table are.
            const bool plainCell = cell.runs.size() == 1 && !cell.runs[0].code && !cell.runs[0].strong &&
                                   !cell.runs[0].emphasis && !cell.runs[0].strikethrough && cell.runs[0].link.isEmpty();
            if (plainCell) {
                plain = cell.runs[0].text;
            } else {
                for (const MarkdownInline::Run& run : std::as_const(cell.runs)) {
                    const QTextCharFormat format = MarkdownTextView::runFormat(run, cell.style, link);
                    const bool linked = format.isAnchor();
                    const QTextLayout::FormatRange range{int(plain.size()), int(run.text.size()), format};
                    formats.append(range);
                    if (linked) cell.links.append({range, run.link});
                    plain += run.text;
                }
            }
            cell.layout = std::make_unique<QTextLayout>(plain, cell.style.font);
            // Kept shaped: each paint of a streaming table draws the same cells again.
            cell.layout->setCacheEnabled(true);
            QTextOption option(cell.style.alignment);
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            cell.layout->setTextOption(option);
            if (!formats.isEmpty()) cell.layout->setFormats(formats);
            // One line as wide as it needs: the width the column asks for.
            cell.layout->beginLayout();
            QTextLine line = cell.layout->createLine();
            if (line.isValid()) line.setLineWidth(1e6);
            cell.layout->endLayout();
            cell.natural = line.isValid() ? line.naturalTextWidth() : 0;
            cell.single = std::max(line.isValid() ? line.height() : 0.0, cell.single);
            narrower = narrower || cell.natural < before;
            double& column = naturalColumns_[std::size_t(c)];
            column = std::max(column, cell.natural + 2 * kCellSide);
        }
        // Its height with no cell wrapped, kept for the size the table asks for.
        double single = 0;
        for (int c = 0; c < columns_; ++c) single = std::max(single, cell(r, c).single);
        rowSingle_[std::size_t(r + 1)] = single;
    }
    if (narrower) {
        naturalColumns_.assign(std::size_t(columns_), 2 * kCellSide);
        for (int r = -1; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c)
                naturalColumns_[std::size_t(c)] =
                    std::max(naturalColumns_[std::size_t(c)], cell(r, c).natural + 2 * kCellSide);
    }
    // The rows above the first that changed keep their place in the grids, as long as the
    // columns keep their widths.
    for (Grid* g : {&grid_, &spare_}) {
        if (!sameFrame) *g = Grid{};
        if (g->top.size() > std::size_t(firstChanged + 2)) g->top.resize(std::size_t(firstChanged + 2));
    }
    updateGeometry();
    update();
}

const MarkdownTableView::Cell& MarkdownTableView::cell(int row, int column) const {
    return cells_[std::size_t(row + 1) * std::size_t(columns_) + std::size_t(column)];
}

MarkdownTableView::Cell& MarkdownTableView::cell(int row, int column) {
    return cells_[std::size_t(row + 1) * std::size_t(columns_) + std::size_t(column)];
}

void MarkdownTableView::wrap(Cell& cell, double width) const {
    if (cell.wrappedWidth == width) return;
    cell.wrappedWidth = width;
    if (!cell.layout) {
        cell.height = cell.single;
        return;
    }
    double y = 0;
    cell.layout->beginLayout();
    for (QTextLine line = cell.layout->createLine(); line.isValid(); line = cell.layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    cell.layout->endLayout();
    cell.height = std::max(y, QFontMetricsF(cell.style.font).height());
}

const MarkdownTableView::Cell& MarkdownTableView::wrapped(const Grid& g, int row, int column) const {
    Cell& one = cells_[std::size_t(row + 1) * std::size_t(columns_) + std::size_t(column)];
    wrap(one, std::max(1.0, g.columnWidth[std::size_t(column)] - 2 * kCellSide));
    return one;
}

const MarkdownTableView::Grid& MarkdownTableView::grid(int width) const {
    if (grid_.width != width && spare_.width == width) std::swap(grid_, spare_);
    if (grid_.width == width && grid_.top.size() == std::size_t(rows_) + 2) return grid_;
    const std::vector<double>& natural = naturalColumns_;
    std::vector<double> columnWidth = natural;
    const double wanted = std::accumulate(natural.begin(), natural.end(), 0.0);
    if (columns_ > 0 && wanted <= width) {
        // Room to spare goes to every column alike.
        for (double& w : columnWidth) w += (width - wanted) / columns_;
    } else if (columns_ > 0) {
        // Too narrow: narrow columns keep their width, the others share what is left alike.
        std::vector<int> order(static_cast<std::size_t>(columns_));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return natural[std::size_t(a)] < natural[std::size_t(b)]; });
        double left = std::max(0, width);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const double share = left / double(order.size() - i);
            const double w = std::max(2 * kCellSide + 1, std::min(natural[std::size_t(order[i])], share));
            columnWidth[std::size_t(order[i])] = w;
            left = std::max(0.0, left - w);
        }
    }
    // Rows already placed at these column widths stay; otherwise all are placed again.
    if (grid_.width != width || grid_.columnWidth != columnWidth) {
        if (grid_.width != width) spare_ = std::move(grid_);
        grid_ = Grid{};
        grid_.width = width;
        grid_.columnWidth = std::move(columnWidth);
        grid_.left.resize(std::size_t(columns_));
        double x = 0;
        for (int c = 0; c < columns_; ++c) {
            grid_.left[std::size_t(c)] = x;
            x += grid_.columnWidth[std::size_t(c)];
        }
    }
    Grid& g = grid_;
    // g.top[i] is the top of row i - 1 (the header row first), and the last the bottom of all.
    if (g.top.empty()) g.top.push_back(kGridMargin);
    for (int r = int(g.top.size()) - 2; r < rows_; ++r) {
        double height = 0;
        for (int c = 0; c < columns_; ++c) {
            Cell& one = cells_[std::size_t(r + 1) * std::size_t(columns_) + std::size_t(c)];
            // A cell that fits on one line needs no layout for its height.
            const double text = std::max(1.0, g.columnWidth[std::size_t(c)] - 2 * kCellSide);
            if (text >= one.natural) {
                height = std::max(height, one.single);
                continue;
            }
            wrap(one, text);
            height = std::max(height, one.height);
        }
        double y = g.top.back() + std::ceil(height + 2 * kCellTop);
        if (r < 0) {
            g.divider = y;
            y += 1;
        }
        g.top.push_back(y);
    }
    return g;
}

QRectF MarkdownTableView::cellTextRect(int row, int column) const {
    const Grid& g = grid(width());
    const double top = g.top[std::size_t(row + 1)];
    const double bottom = row < 0 ? g.divider : g.top[std::size_t(row + 2)];
    return QRectF(g.left[std::size_t(column)] + kCellSide, top + kCellTop,
                  std::max(1.0, g.columnWidth[std::size_t(column)] - 2 * kCellSide), bottom - top - 2 * kCellTop);
}

int MarkdownTableView::heightForWidth(int width) const { return int(std::ceil(grid(width).top.back() + kGridMargin)); }

QSize MarkdownTableView::sizeHint() const {
    // As wide as the cells on one line, where no cell wraps: the height is the rows' own, and the
    // grids of the widths the table is shown at stay as they are.
    const int w = int(std::ceil(std::accumulate(naturalColumns_.begin(), naturalColumns_.end(), 0.0)));
    double y = kGridMargin + 1;
    for (const double single : rowSingle_) y += std::ceil(single + 2 * kCellTop);
    return {w, int(std::ceil(y + kGridMargin))};
}

// The rows' height at the width the table has, once a layout gave it one: a table just made is far
// narrower than it is shown, and its cells there wrap to many more lines.
QSize MarkdownTableView::minimumSizeHint() const {
    return {0, testAttribute(Qt::WA_Resized) ? heightForWidth(std::max(1, width())) : 0};
}

void MarkdownTableView::resizeEvent(QResizeEvent* event) {
    // The minimum height follows the width: layouts keep the figure from before until told.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void MarkdownTableView::paintEvent(QPaintEvent* event) {
    const Grid& g = grid(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF frame = QRectF(rect()).adjusted(0.5, kGridMargin + 0.5, -0.5, -kGridMargin - 0.5);
    shape.addRoundedRect(frame, 8, 8);
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), g.divider - frame.top()),
               MarkdownStyle::color(MarkdownStyle::chip, 0.6));
    p.fillRect(QRectF(0, g.divider, width(), 1), MarkdownStyle::color(MarkdownStyle::border));
    // Only the rows the event asks for.
    const QRectF dirty = event->rect();
    for (int r = -1; r < rows_; ++r) {
        const double top = g.top[std::size_t(r + 1)];
        const double bottom = g.top[std::size_t(r + 2)];
        if (bottom < dirty.top() || top > dirty.bottom()) continue;
        for (int c = 0; c < columns_; ++c)
            if (const Cell& one = wrapped(g, r, c); one.layout) {
                p.setPen(one.style.color);
                one.layout->draw(&p, QPointF(g.left[std::size_t(c)] + kCellSide, top + kCellTop));
            }
    }
    p.restore();
    p.setPen(QPen(MarkdownStyle::color(MarkdownStyle::border), 1));
    p.drawPath(shape);
}

QString MarkdownTableView::linkAt(const QPoint& pos) const {
    if (columns_ == 0) return {};
    const Grid& g = grid(width());
    const auto column = std::upper_bound(g.left.begin(), g.left.end(), double(pos.x()));
    const auto row = std::upper_bound(g.top.begin(), g.top.end(), double(pos.y()));
    if (column == g.left.begin() || row == g.top.begin() || row == g.top.end()) return {};
    const int c = int(column - g.left.begin()) - 1;
    const int r = int(row - g.top.begin()) - 2;
    if (cell(r, c).links.isEmpty()) return {};
    const Cell& one = wrapped(g, r, c);
    const QPointF at = QPointF(pos) - QPointF(g.left[std::size_t(c)] + kCellSide, g.top[std::size_t(r + 1)] + kCellTop);
    for (int i = 0; i < one.layout->lineCount(); ++i) {
        const QTextLine line = one.layout->lineAt(i);
        const QRectF text = line.naturalTextRect();
        if (at.y() < text.top() || at.y() >= text.bottom() || at.x() < text.left() || at.x() >= text.right()) continue;
        int character = line.xToCursor(at.x(), QTextLine::CursorBetweenCharacters);
        if (character > line.textStart() && line.cursorToX(character) > at.x()) --character;
        for (const auto& [range, target] : one.links)
            if (character >= range.start && character < range.start + range.length) return target;
    }
    return {};
}

bool MarkdownTableView::activateLink(const QPoint& pos) { return MarkdownTextView::openLink(linkAt(pos)); }

void MarkdownTableView::mousePressEvent(QMouseEvent* event) {
    pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QString();
    if (pressedLink_.isEmpty()) event->ignore();
}

void MarkdownTableView::mouseMoveEvent(QMouseEvent* event) {
    setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->ignore();
}

void MarkdownTableView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!pressedLink_.isEmpty() && linkAt(pos) == pressedLink_) activateLink(pos);
    pressedLink_.clear();
    event->ignore();
}

} // namespace ostrel
