#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownStyle.h"
#include "quickanswer/render/MarkdownTextView.h"
#include "runtime/Text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using Alignment = MarkdownTableParser::ColumnAlignment;

constexpr double kFormulaStartHeight = 46;

MarkdownTextView::Style bodyStyle(double lineSpacing = 0) {
    return {MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::body), lineSpacing, Qt::AlignLeft, false};
}

// A `lines` block: its lines as paragraphs of one text, 2 points apart, headings with 6 points
// above and 2 below, list items indented 4 points, bullets behind their marker.
MarkdownTextView::Paragraph paragraphFor(const MarkdownText::Line& line, double spaceAbove) {
    MarkdownTextView::Paragraph p{line.content, bodyStyle(), spaceAbove, 0, std::nullopt};
    if (line.isHeading) {
        p.style.font = MarkdownStyle::headingFont(line.headingLevel);
        p.style.color = MarkdownStyle::color(MarkdownStyle::heading);
        p.top += 6;
    } else if (line.isBullet) {
        p.indent = 4;
        p.marker = MarkdownTextView::Style{MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::marker), 0,
                                           Qt::AlignLeft, false};
    } else if (line.isNumbered) {
        p.indent = 4;
    } else {
        p.style.lineSpacing = 5;
    }
    return p;
}

class LinesView : public MarkdownTextView {
public:
    LinesView(const QList<MarkdownText::Line>& lines, QWidget* parent) : MarkdownTextView(parent) {
        setObjectName(QStringLiteral("markdown.lines"));
        set(lines);
    }

    void set(const QList<MarkdownText::Line>& lines) {
        QList<Paragraph> paragraphs;
        double below = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            paragraphs.append(paragraphFor(lines[i], i == 0 ? 0 : 2 + below));
            below = lines[i].isHeading ? 2 : 0;
        }
        setParagraphs(paragraphs);
        setContentsMargins(0, 0, 0, int(below));
    }

    int heightForWidth(int width) const override {
        return MarkdownTextView::heightForWidth(width) + contentsMargins().bottom();
    }
};

// A fenced code block: the language label (when there is one) over the code, on a light card.
class CodeBlockView : public QWidget {
public:
    CodeBlockView(const QString& language, const QString& code, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("markdown.code"));
        column_ = new QVBoxLayout(this);
        column_->setSpacing(0);
        column_->setContentsMargins(0, 4, 0, 4);
        label_ = new MarkdownTextView(this);
        label_->setObjectName(QStringLiteral("markdown.code.language"));
        code_ = new MarkdownTextView(this);
        code_->setObjectName(QStringLiteral("markdown.code.text"));
        labelBox_ = boxed(label_, 10, 6, 10, 2);
        codeBox_ = new QVBoxLayout;
        codeBox_->addWidget(code_);
        column_->addLayout(labelBox_);
        column_->addLayout(codeBox_);
        set(language, code);
    }

    void set(const QString& language, const QString& code) {
        const bool labelled = !language.isEmpty();
        label_->setVisible(labelled);
        labelBox_->setContentsMargins(labelled ? QMargins(10, 6, 10, 2) : QMargins());
        label_->setPlainText(language, {MarkdownStyle::font(10, QFont::Medium, true),
                                        MarkdownStyle::color(MarkdownStyle::marker), 0, Qt::AlignLeft, false});
        const int vertical = labelled ? 4 : 8;
        codeBox_->setContentsMargins(10, vertical, 10, vertical);
        code_->setPlainText(code, {MarkdownStyle::font(12.5, QFont::Normal, true),
                                   MarkdownStyle::color(MarkdownStyle::code), 3, Qt::AlignLeft, true});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5), 6, 6);
        p.fillPath(shape, MarkdownStyle::color(MarkdownStyle::chip, 0.6));
        p.setPen(QPen(MarkdownStyle::color(MarkdownStyle::border, 0.5), 1));
        p.drawPath(shape);
    }

private:
    static QVBoxLayout* boxed(QWidget* w, int l, int t, int r, int b) {
        auto* box = new QVBoxLayout;
        box->setContentsMargins(l, t, r, b);
        box->addWidget(w);
        return box;
    }

    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* labelBox_ = nullptr;
    QVBoxLayout* codeBox_ = nullptr;
    MarkdownTextView* label_ = nullptr;
    MarkdownTextView* code_ = nullptr;
};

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

// A pipe table: header row on a light band, one divider, then the body rows, in a rounded frame.
class TableView : public QWidget {
public:
    TableView(const MarkdownTableParser::Table& table, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("markdown.table"));
        set(table);
    }

    void set(const MarkdownTableParser::Table& table) {
        if (layout() && table == table_) return;
        table_ = table;
        delete layout();
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        auto* grid = new QGridLayout(this);
        grid->setSpacing(0);
        grid->setContentsMargins(0, 4, 0, 4);
        qsizetype columns = table.headers.size();
        for (const QStringList& row : table.rows) columns = std::max(columns, row.size());
        const auto cell = [&](const QStringList& texts, qsizetype column, bool header) {
            auto* view = new MarkdownTextView(this);
            view->setObjectName(header ? QStringLiteral("markdown.table.header")
                                       : QStringLiteral("markdown.table.cell"));
            const Alignment a = column < table.alignments.size() ? table.alignments[column] : Alignment::leading;
            view->setMarkdown(column < texts.size() ? texts[column] : QString(),
                              {MarkdownStyle::font(13, header ? QFont::DemiBold : QFont::Normal),
                               MarkdownStyle::color(header ? MarkdownStyle::heading : MarkdownStyle::body), 0,
                               textAlignment(a), false});
            auto* box = new QVBoxLayout;
            box->setContentsMargins(10, 7, 10, 7);
            box->addWidget(view);
            return box;
        };
        for (qsizetype c = 0; c < columns; ++c) grid->addLayout(cell(table.headers, c, true), 0, int(c));
        divider_ = new QWidget(this);
        divider_->setFixedHeight(1);
        divider_->setAutoFillBackground(true);
        QPalette line = divider_->palette();
        line.setColor(QPalette::Window, MarkdownStyle::color(MarkdownStyle::border));
        divider_->setPalette(line);
        grid->addWidget(divider_, 1, 0, 1, std::max(1, int(columns)));
        for (qsizetype r = 0; r < table.rows.size(); ++r)
            for (qsizetype c = 0; c < columns; ++c) grid->addLayout(cell(table.rows[r], c, false), int(r) + 2, int(c));
        columns_ = int(columns);
    }

    int columnCount() const { return columns_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF frame = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
        shape.addRoundedRect(frame, 8, 8);
        if (divider_) {
            p.save();
            p.setClipPath(shape);
            p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), divider_->y() - frame.top()),
                       MarkdownStyle::color(MarkdownStyle::chip, 0.6));
            p.restore();
        }
        p.setPen(QPen(MarkdownStyle::color(MarkdownStyle::border), 1));
        p.drawPath(shape);
    }

private:
    MarkdownTableParser::Table table_;
    QWidget* divider_ = nullptr;
    int columns_ = 0;
};

QString blockKind(const MarkdownText::Block& block) {
    switch (block.kind) {
    case MarkdownText::Block::Kind::code:
        return MarkdownText::isMathLanguage(block.language) ? QStringLiteral("formula") : QStringLiteral("code");
    case MarkdownText::Block::Kind::math:
        return QStringLiteral("formula");
    case MarkdownText::Block::Kind::table:
        return QStringLiteral("table");
    case MarkdownText::Block::Kind::lines:
        break;
    }
    return QStringLiteral("lines");
}

} // namespace

MarkdownText::MarkdownText(QString source, QWidget* parent) : QWidget(parent) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(2);
    stack_->setAlignment(Qt::AlignTop);
    source_ = std::move(source);
    rebuild();
}

void MarkdownText::setSource(const QString& source) {
    if (source == source_) return;
    source_ = source;
    rebuild();
}

bool MarkdownText::hasHeightForWidth() const { return true; }

int MarkdownText::heightForWidth(int width) const { return stack_->heightForWidth(width); }

QList<QList<QWidget*>> MarkdownText::blockViews() const {
    QList<QList<QWidget*>> out(blocks_.size());
    for (const Shown& s : shown_) out[s.block].append(s.view);
    return out;
}

void MarkdownText::rebuild() {
    blocks_ = blocks(source_);
    struct Wanted {
        int block;
        int line;
        QString kind;
    };
    QList<Wanted> wanted;
    for (int b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        wanted.append({b, -1, blockKind(block)});
    }
    // Views past the new end go; a view whose place now holds another kind is replaced.
    while (shown_.size() > wanted.size()) delete shown_.takeLast().view;
    for (int i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        const Block& block = blocks_[w.block];
        if (i < shown_.size()) {
            Shown& s = shown_[i];
            if (s.block == w.block && s.line == w.line && s.kind == w.kind) {
                if (w.kind == u"lines") {
                    static_cast<LinesView*>(s.view)->set(block.lines);
                } else if (w.kind == u"formula") {
                    static_cast<MathFormulaView*>(s.view)->setTex(trimmedWhitespaceAndNewlines(block.code));
                } else if (w.kind == u"code") {
                    static_cast<CodeBlockView*>(s.view)->set(block.language, block.code);
                } else {
                    static_cast<TableView*>(s.view)->set(block.table);
                }
                continue;
            }
        }
        QWidget* view = nullptr;
        if (w.kind == u"lines") {
            view = new LinesView(block.lines, this);
        } else if (w.kind == u"formula") {
            view = new MathFormulaView(trimmedWhitespaceAndNewlines(block.code), kFormulaStartHeight, this);
            view->setObjectName(QStringLiteral("markdown.formula"));
        } else if (w.kind == u"code") {
            view = new CodeBlockView(block.language, block.code, this);
        } else {
            view = new TableView(block.table, this);
        }
        if (i < shown_.size()) {
            delete shown_[i].view;
            shown_[i] = {w.block, w.line, w.kind, view};
        } else {
            shown_.append({w.block, w.line, w.kind, view});
        }
        stack_->insertWidget(i, view);
    }
    updateGeometry();
}

} // namespace ostrel
