#include "ui/onboarding/MemoryLinkViews.h"

#include "foundation/Loc.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/SymbolTable.h"
#include "ui/guide/GuideCards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

MemoryLinkBadge::MemoryLinkBadge(double side, double symbolSize, QWidget* parent)
    : QWidget(parent), side_(side), symbolSize_(symbolSize) {
    setFixedSize(int(side), int(side));
}

void MemoryLinkBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::accentBlue(0.1));
    p.drawEllipse(QRectF(0, 0, side_, side_));
    const double box = symbolSize_ * 1.2;
    SymbolTable::paint(p, u"brain"_s, symbolSize_, QRectF((side_ - box) / 2, (side_ - box) / 2, box, box),
                       Palette::accentBlue());
}

const QList<MemoryLinkDisclosureBullets::Point>& MemoryLinkDisclosureBullets::standardPoints() {
    static const QList<Point> points{{u"hand.tap"_s, u"memoryIntro.point1"_s},
                                     {u"macwindow"_s, u"memoryIntro.point2"_s},
                                     {u"slider.horizontal.3"_s, u"memoryIntro.point3"_s},
                                     {u"doc.text.magnifyingglass"_s, u"memoryIntro.point4"_s}};
    return points;
}

MemoryLinkDisclosureBullets::MemoryLinkDisclosureBullets(QList<Point> points, QWidget* parent)
    : QWidget(parent), points_(std::move(points)) {
    setMaximumWidth(330);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    build();
    connect(&Loc::shared(), &ObservableObject::changed, this, &MemoryLinkDisclosureBullets::build);
}

void MemoryLinkDisclosureBullets::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QLayout* row = item->layout())
            while (QLayoutItem* inner = row->takeAt(0)) {
                if (QWidget* w = inner->widget()) {
                    w->hide();
                    w->setParent(nullptr);
                    w->deleteLater();
                }
                delete inner;
            }
        delete item;
    }
    for (const auto& [symbol, key] : points_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        auto* mark = new GuideSymbol(symbol, 12, Palette::accentBlue(), this);
        mark->setFixedWidth(18);
        mark->setContentsMargins(0, 1, 0, 0);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* text = mainwindow::label(Loc::shared().t(key), 12, QFont::Normal, Palette::slate600(), this);
        text->setObjectName(u"memoryIntro.bullet"_s);
        text->setWordWrap(true);
        // Never cut short: a wrapped point keeps the height of all its lines.
        text->setMinimumHeight(text->heightForWidth(maximumWidth() - 18 - 9));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
}

QStringList MemoryLinkDisclosureBullets::texts() const {
    QStringList out;
    for (const QLabel* text : findChildren<QLabel*>(u"memoryIntro.bullet"_s))
        if (text->parent() == this) out << text->text();
    return out;
}

} // namespace ostrel
