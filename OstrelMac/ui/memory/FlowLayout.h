#pragma once
// Rows of chips that wrap over as many lines as the width needs: children left to right in their
// ideal sizes, a new line when the next one would pass the right edge, lines top-aligned and as
// tall as their tallest child. A child wider than the width sits alone on its line.

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

class FlowLayout : public QLayout {
public:
    FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    double itemSpacing() const { return spacing_; }
    double lineSpacing() const { return lineSpacing_; }

    // The two passes over the children's ideal sizes: the size for a proposed width (none: one
    // line), and the top-left corner of each child inside `bounds`.
    static QSizeF sizeThatFits(const QList<QSizeF>& sizes, std::optional<double> width, double spacing,
                               double lineSpacing);
    static QList<QPointF> place(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing, double lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    QList<QSizeF> idealSizes() const;

    double spacing_;
    double lineSpacing_;
    QList<QLayoutItem*> items_;
};

// One chip per item, in order, identified by position (equal texts make separate chips), laid out
// by a FlowLayout with gaps of 6 in both directions.
QWidget* flexWrap(const QStringList& items, const std::function<QWidget*(const QString&)>& content,
                  QWidget* parent = nullptr);

} // namespace ostrel
