#include "ui/parts/WrappedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace ostrel {

WrappedText::WrappedText(QString text, QFont font, QColor color, double lineSpacing, int maxLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)),
      lineSpacing_(lineSpacing), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QList<WrappedText::Line> WrappedText::layoutLines(double width, double* height) const {
    QList<Line> out;
    const QFontMetricsF metrics(font_);
    const double lineHeight = metrics.height();
    double y = 0;
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    bool cut = false;
    for (qsizetype p = 0; p < paragraphs.size() && !cut; ++p) {
        QString paragraph = paragraphs.at(p);
        if (paragraph.endsWith(QLatin1Char('\r'))) paragraph.chop(1);
        QTextLayout layout(paragraph, font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1.0, width));
            if (maxLines_ > 0 && out.size() == maxLines_ - 1) {
                // The last line allowed takes the rest of the text, cut to fit.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += QLatin1Char(' ') + paragraphs.at(q);
                const bool more = line.textStart() + line.textLength() < paragraph.size() || p + 1 < paragraphs.size();
                out.append({more ? metrics.elidedText(rest, Qt::ElideRight, width) : rest, y});
                y += lineHeight;
                cut = true;
                break;
            }
            out.append({paragraph.mid(line.textStart(), line.textLength()), y});
            y += lineHeight + lineSpacing_;
        }
        layout.endLayout();
    }
    if (!out.isEmpty() && !cut) y -= lineSpacing_;
    // An empty text still takes one line.
    if (out.isEmpty()) y = lineHeight;
    if (height) *height = y;
    return out;
}

QStringList WrappedText::shownLines(int width) const {
    QStringList out;
    for (const Line& line : layoutLines(width, nullptr)) out << line.text;
    return out;
}

int WrappedText::heightForWidth(int width) const {
    double height = 0;
    layoutLines(width, &height);
    return int(std::ceil(height));
}

QSize WrappedText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    const int width = int(std::ceil(std::min(420.0, metrics.horizontalAdvance(text_))));
    return QSize(width, heightForWidth(std::max(width, 1)));
}

QSize WrappedText::minimumSizeHint() const { return QSize(0, int(std::ceil(QFontMetricsF(font_).height()))); }

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_);
    const QFontMetricsF metrics(font_);
    for (const Line& line : layoutLines(width(), nullptr)) p.drawText(QPointF(0, line.y + metrics.ascent()), line.text);
}

} // namespace ostrel
