#include "ui/onboarding/OnboardingSymbol.h"

#include "ui/parts/SymbolTable.h"

#include <QPainter>

namespace ostrel {

OnboardingSymbol::OnboardingSymbol(QString name, double points, QColor color, QSize box, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), points_(points), color_(std::move(color)) {
    if (box.isEmpty()) box = QSize(qCeil(points * 1.3), qCeil(points * 1.3));
    setFixedSize(box);
}

void OnboardingSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(contentsRect());
    SymbolTable::paint(p, name_, points_, area, color_);
}

} // namespace ostrel
