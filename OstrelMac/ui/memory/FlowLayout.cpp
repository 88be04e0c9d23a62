#include "ui/memory/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (!items_.isEmpty()) delete items_.takeLast();
}

QSizeF FlowLayout::sizeThatFits(const QList<QSizeF>& sizes, std::optional<double> width, double spacing,
                                double lineSpacing) {
    const double maxWidth = width ? *width : std::numeric_limits<double>::infinity();
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double widest = 0;
    for (const QSizeF& size : sizes) {
        if (x > 0 && x + size.width() > maxWidth) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
        widest = std::max(widest, x - spacing);
    }
    return {std::min(maxWidth, widest), y + lineHeight};
}

QList<QPointF> FlowLayout::place(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing, double lineSpacing) {
    QList<QPointF> corners;
    corners.reserve(sizes.size());
    double x = bounds.left();
    double y = bounds.top();
    double lineHeight = 0;
    for (const QSizeF& size : sizes) {
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += lineHeight + lineSpacing;
            lineHeight = 0;
        }
        corners.append({x, y});
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return corners;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return int(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QList<QSizeF> FlowLayout::idealSizes() const {
    QList<QSizeF> sizes;
    sizes.reserve(items_.size());
    for (QLayoutItem* item : items_) sizes.append(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    const QSizeF size = sizeThatFits(idealSizes(), std::nullopt, spacing_, lineSpacing_);
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest single child; the height follows the width given.
    int widest = 0;
    for (const QSizeF& size : idealSizes()) widest = std::max(widest, int(std::ceil(size.width())));
    return {std::min(widest, 1), 0};
}

int FlowLayout::heightForWidth(int width) const {
    return int(std::ceil(sizeThatFits(idealSizes(), double(width), spacing_, lineSpacing_).height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QList<QSizeF> sizes = idealSizes();
    const QList<QPointF> corners = place(sizes, QRectF(rect), spacing_, lineSpacing_);
    for (qsizetype i = 0; i < items_.size(); ++i)
        items_[i]->setGeometry(QRect(corners[i].toPoint(), sizes[i].toSize()));
}

QWidget* flexWrap(const QStringList& items, const std::function<QWidget*(const QString&)>& content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new FlowLayout(6, 6, box);
    for (const QString& item : items) {
        QWidget* chip = content(item);
        chip->setParent(box);
        layout->addWidget(chip);
    }
    return box;
}

} // namespace ostrel
