#include "ui/widgets/WidgetParts.h"

#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace ostrel {

namespace {
int up(double v) { return int(std::ceil(v - 1e-9)); }
} // namespace

LineText::LineText(const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), font_(font), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LineText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void LineText::setColor(const QColor& color) {
    color_ = color;
    update();
}

void LineText::setElides(bool elides, bool expands) {
    elides_ = elides;
    setSizePolicy(expands ? QSizePolicy::Expanding : (elides ? QSizePolicy::Preferred : QSizePolicy::Fixed),
                  QSizePolicy::Fixed);
    updateGeometry();
}

QString LineText::shownText() const {
    if (!elides_) return text_;
    return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
}

QSize LineText::sizeHint() const {
    const QFontMetricsF m(font_);
    return {up(m.horizontalAdvance(text_)), up(m.height())};
}

QSize LineText::minimumSizeHint() const {
    if (!elides_) return sizeHint();
    const QFontMetricsF m(font_);
    return {up(m.horizontalAdvance(QStringLiteral("…"))), up(m.height())};
}

void LineText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

SymbolView::SymbolView(const QString& symbolName, double points, const QColor& color, QSize frame, QWidget* parent)
    : QWidget(parent), name_(symbolName), points_(points), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(frame);
}

void SymbolView::setSymbol(const QString& symbolName, double points, const QColor& color) {
    name_ = symbolName;
    points_ = points;
    color_ = color;
    update();
}

void SymbolView::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(opacity_);
    SymbolTable::paint(p, name_, points_, rect(), color_);
}

DotView::DotView(const QColor& color, double diameter, double top, QWidget* parent)
    : QWidget(parent), color_(color), diameter_(diameter), top_(top) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(std::ceil(diameter)), int(std::ceil(diameter + top)));
}

void DotView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(0, top_, diameter_, diameter_));
}

void paintAppIcon(QPainter& painter, const QRectF& frame, const QIcon& icon) {
    const QPainterPath shape = roundedPath(frame, 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull()) {
        painter.setClipPath(shape, Qt::IntersectClip);
        const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels(up(frame.width() * scale), up(frame.height() * scale));
        painter.drawPixmap(frame, icon.pixmap(pixels), QRectF());
    } else {
        painter.fillPath(shape, WidgetColor::rgb(WidgetColor::accent, 0.14));
        SymbolTable::paint(painter, QStringLiteral("app.dashed"), 7, frame, WidgetColor::rgb(WidgetColor::accent));
    }
    painter.restore();
}

ChipView::ChipView(double spacing, double horizontalInset, double verticalInset, QWidget* parent)
    : QWidget(parent), spacing_(spacing), hInset_(horizontalInset), vInset_(verticalInset) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ChipView::setLeading(QSizeF size, Painter paint) {
    leadingSize_ = size;
    leading_ = std::move(paint);
    updateGeometry();
    update();
}

void ChipView::setText(const QString& text, const QFont& font, const QColor& color) {
    text_ = text;
    font_ = font;
    color_ = color;
    updateGeometry();
    update();
}

void ChipView::setLook(const Look& look) {
    look_ = look;
    update();
}

QSize ChipView::sizeHint() const {
    const QFontMetricsF m(font_);
    double w = 2 * hInset_ + (leading_ ? leadingSize_.width() : 0);
    if (!text_.isEmpty()) w += (leading_ ? spacing_ : 0) + m.horizontalAdvance(text_);
    const double h = 2 * vInset_ + std::max(leading_ ? leadingSize_.height() : 0.0, text_.isEmpty() ? 0.0 : m.height());
    return {up(w), up(h)};
}

QSize ChipView::minimumSizeHint() const {
    const QSize natural = sizeHint();
    if (text_.isEmpty()) return natural;
    const QFontMetricsF m(font_);
    const double w =
        2 * hInset_ + (leading_ ? leadingSize_.width() + spacing_ : 0) + m.horizontalAdvance(QStringLiteral("…"));
    return {std::min(natural.width(), up(w)), natural.height()};
}

QRectF ChipView::textRect() const {
    double x = hInset_ + (leading_ ? leadingSize_.width() + spacing_ : 0);
    return QRectF(x, 0, std::max(0.0, width() - hInset_ - x), height());
}

QString ChipView::shownText() const {
    return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, textRect().width());
}

void ChipView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    scaleAbout(p, bounds, look_.scale);
    paintShape(p, capsulePath(bounds), look_.fill, look_.border, look_.borderWidth);
    if (leading_) {
        const QRectF box(hInset_, (height() - leadingSize_.height()) / 2, leadingSize_.width(), leadingSize_.height());
        leading_(p, box);
    }
    if (!text_.isEmpty()) {
        p.setFont(font_);
        p.setPen(color_);
        p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }
}

} // namespace ostrel

#include <QHBoxLayout>

namespace ostrel {

PillView::PillView(const QColor& fill, QMargins insets, int spacing, QWidget* parent)
    : QWidget(parent), fill_(fill), row_(new QHBoxLayout(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    row_->setContentsMargins(insets);
    row_->setSpacing(spacing);
    row_->setAlignment(Qt::AlignVCenter);
}

void PillView::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void PillView::setGlow(QWidget* child, const QColor& color, double radius) {
    glowChild_ = child;
    glowColor_ = color;
    glowRadius_ = radius;
    update();
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintShape(p, capsulePath(QRectF(rect())), fill_);
    if (glowChild_ && glowChild_->isVisibleTo(this) && glowRadius_ > 0) {
        const QRectF around = QRectF(glowChild_->geometry());
        const double r = around.width() / 2 + glowRadius_;
        QRadialGradient glow(around.center(), r);
        glow.setColorAt(0, glowColor_);
        glow.setColorAt(1, Qt::transparent);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(around.center(), r, r);
    }
}

} // namespace ostrel

namespace ostrel {

HighlightChip::HighlightChip(double spacing, double horizontalInset, double verticalInset, QWidget* parent)
    : ChipView(spacing, horizontalInset, verticalInset, parent), emphasis_(this, [this] { restyle(); }) {}

void HighlightChip::setLookFor(LookFor lookFor) {
    lookFor_ = std::move(lookFor);
    restyle();
}

void HighlightChip::setHighlighted(bool highlighted, const AnimationCurve& curve) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    emphasis_.animateTo(highlighted ? 1 : 0, curve);
    restyle();
}

void HighlightChip::restyle() {
    if (lookFor_) setLook(lookFor_(emphasis_.value()));
}

} // namespace ostrel

namespace ostrel {

namespace {

class Fader : public QObject {
public:
    explicit Fader(QWidget* widget)
        : QObject(widget), widget_(widget), effect_(new QGraphicsOpacityEffect(widget)),
          opacity_(
              this, [this] { frame(); }, widget->isVisibleTo(widget->parentWidget()) ? 1 : 0),
          wanted_(!widget->isHidden()) {
        setObjectName(QStringLiteral("fader"));
        effect_->setOpacity(opacity_.value());
        widget->setGraphicsEffect(effect_);
    }

    void want(bool visible, const AnimationCurve& curve) {
        if (visible == wanted_) return;
        wanted_ = visible;
        if (visible) widget_->setVisible(true);
        opacity_.animateTo(visible ? 1 : 0, curve);
        frame();
    }

private:
    void frame() {
        effect_->setOpacity(opacity_.value());
        if (!wanted_ && !opacity_.isRunning()) widget_->setVisible(false);
    }

    QWidget* widget_;
    QGraphicsOpacityEffect* effect_;
    ClockAnimation opacity_;
    bool wanted_;
};

} // namespace

void fadeVisible(QWidget* widget, bool visible, const AnimationCurve& curve) {
    auto* fader = widget->findChild<Fader*>(QStringLiteral("fader"), Qt::FindDirectChildrenOnly);
    if (!fader) {
        // The first state is shown as it is, not faded to.
        fader = new Fader(widget);
        fader->want(visible, AnimationCurve::none());
        return;
    }
    fader->want(visible, curve);
}

} // namespace ostrel
