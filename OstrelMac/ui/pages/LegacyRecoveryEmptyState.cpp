#include "ui/pages/LegacyRecoveryEmptyState.h"

#include "foundation/Loc.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

class SymbolView final : public QWidget {
public:
    SymbolView(QString symbol, double points, QColor colour, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), points_(points), colour_(std::move(colour)) {
        setFixedSize(int(std::ceil(points * 1.3)), int(std::ceil(points * 1.2)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolTable::paint(p, symbol_, points_, rect(), colour_);
    }

private:
    QString symbol_;
    double points_;
    QColor colour_;
};

// The filled accent button: white semibold text on the accent colour, 18 by 10 around it.
class FilledButton final : public QAbstractButton {
public:
    explicit FilledButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(13, QFont::DemiBold));
        return {int(std::ceil(m.horizontalAdvance(text()) + 36)), int(std::ceil(m.height() + 20))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(rect(), 10), Palette::accentBlue(isDown() ? 0.85 : 1.0));
        p.setFont(widgetFont(13, QFont::DemiBold));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QLabel* styledLabel(double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFont(widgetFont(points, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

constexpr int kMessageWidth = 320;

} // namespace

LegacyRecoveryEmptyState::LegacyRecoveryEmptyState(std::function<void()> onRestore, QWidget* parent)
    : QWidget(parent), onRestore_(std::move(onRestore)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 32, 24, 32);
    stack->setSpacing(14);
    stack->addWidget(new SymbolView(u"tray.full.fill"_s, 24, Palette::accentBlue(), this), 0, Qt::AlignHCenter);
    title_ = styledLabel(16, QFont::DemiBold, Palette::slate900(), this);
    stack->addWidget(title_, 0, Qt::AlignHCenter);
    message_ = styledLabel(13, QFont::Normal, Palette::slate500(), this);
    message_->setWordWrap(true);
    message_->setFixedWidth(kMessageWidth);
    stack->addWidget(message_, 0, Qt::AlignHCenter);
    button_ = new FilledButton(this);
    stack->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onRestore_) onRestore_();
    });
    retranslate();
    Loc::shared().language.subscribe(this, [this](const QString&) { retranslate(); });
}

void LegacyRecoveryEmptyState::retranslate() {
    const Loc& loc = Loc::shared();
    title_->setText(loc.t(u"history.emptyWithLegacyTitle"_s));
    message_->setText(loc.t(u"history.emptyWithLegacyMessage"_s));
    button_->setText(loc.t(u"history.emptyWithLegacyCTA"_s));
    button_->updateGeometry();
    fitMessage();
}

void LegacyRecoveryEmptyState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitMessage();
}

void LegacyRecoveryEmptyState::fitMessage() {
    // The message wraps within 320 points, or within the card when it is narrower, and takes the
    // height of its wrapped lines.
    const bool laidOut = testAttribute(Qt::WA_Resized) || isVisible();
    const int target = laidOut ? std::min(kMessageWidth, std::max(80, width() - 48)) : kMessageWidth;
    message_->setFixedWidth(target);
    message_->setFixedHeight(message_->heightForWidth(target));
}

void LegacyRecoveryEmptyState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath card = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(Palette::slate100(), 1));
    p.drawPath(card);
}

} // namespace ostrel
