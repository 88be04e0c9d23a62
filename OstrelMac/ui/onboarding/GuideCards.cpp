#include "ui/onboarding/GuideCards.h"

#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr QColor kBlue(0x2D, 0x5B, 0xFF);
constexpr QColor kGreen(0x10, 0xB9, 0x81);
// Room around the card for its shadow (blur 8, 3 points down).
constexpr int kShadowMargin = 10;

QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setFont(widgetFont(points, weight));
    out->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return out;
}

QLabel* symbol(const QString& name, int points, const QColor& colour, QWidget* parent) {
    auto* out = new QLabel(parent);
    out->setFixedSize(points, points);
    out->setScaledContents(true);
    SymbolTable::whenRead(out, [out, name, points, colour] {
        out->setPixmap(QPixmap::fromImage(SymbolTable::image(name, points * 2, colour)));
    });
    return out;
}

} // namespace

GuideSectionCard::GuideSectionCard(const QString& eyebrow, const QString& title, const QString& subtitle,
                                   QWidget* content, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24 + kShadowMargin, 24 + kShadowMargin, 24 + kShadowMargin, 24 + kShadowMargin);
    column->setSpacing(14);
    // Upper case only as shown; the host's text stays as it is.
    eyebrow_ = label(eyebrow.toUpper(), 11, QFont::Bold, kBlue, this);
    QFont tracked = eyebrow_->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    eyebrow_->setFont(tracked);
    column->addWidget(eyebrow_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(label(title, 22, QFont::Bold, QColor(0x0F, 0x17, 0x2A), this));
    QLabel* sub = label(subtitle, 13, QFont::Normal, QColor(0x64, 0x74, 0x8B), this);
    sub->setWordWrap(true);
    texts->addWidget(sub);
    column->addLayout(texts);
    if (content) {
        content->setParent(this);
        column->addWidget(content);
    }
}

QString GuideSectionCard::shownEyebrow() const { return eyebrow_->text(); }

QRectF GuideSectionCard::cardRect() const {
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void GuideSectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // A soft shadow, 3 points down, drawn as fading rings.
    for (int i = 8; i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(card.translated(0, 3).adjusted(-i, -i, i, i), 22 + i, 22 + i);
        p.fillPath(ring, QColor(0, 0, 0, int(255 * 0.04 / 8)));
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 22, 22);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(QColor(0xF1, 0xF5, 0xF9), 1));
    p.drawPath(shape);
}

GuidePermissionRow::GuidePermissionRow(const QString& title, bool granted, QWidget* parent, const QString& note)
    : QWidget(parent), title_(title), granted_(granted) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbol(symbolName(), 14, symbolColor(), this), 0, Qt::AlignVCenter);
    row->addWidget(label(title, 13, QFont::Normal, QColor(0x33, 0x41, 0x55), this), 0, Qt::AlignVCenter);
    if (!note.isEmpty())
        row->addWidget(label(note, 12, QFont::Normal, QColor(0x94, 0xA3, 0xB8), this), 0, Qt::AlignVCenter);
    row->addStretch();
}

QString GuidePermissionRow::symbolName() const {
    return granted_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

QColor GuidePermissionRow::symbolColor() const { return granted_ ? kGreen : QColor(0xEF, 0x44, 0x44); }

GuideProgressPill::GuideProgressPill(const QString& title, bool isActive, bool isDone, QWidget* parent)
    : QWidget(parent), isActive_(isActive), isDone_(isDone) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);
    row->addWidget(symbol(symbolName(), 12, symbolColor(), this), 0, Qt::AlignVCenter);
    row->addWidget(label(title, 12, QFont::DemiBold, titleColor(), this), 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Done alone picks the symbol; the colour takes both flags; active alone the title and background.
QString GuideProgressPill::symbolName() const {
    return isDone_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

QColor GuideProgressPill::symbolColor() const {
    if (isDone_) return kGreen;
    return isActive_ ? kBlue : QColor(0xCB, 0xD5, 0xE1);
}

QColor GuideProgressPill::titleColor() const { return isActive_ ? QColor(0x0F, 0x17, 0x2A) : QColor(0x64, 0x74, 0x8B); }

QColor GuideProgressPill::background() const {
    if (!isActive_) return {0xF8, 0xFA, 0xFC};
    QColor tint = kBlue;
    tint.setAlphaF(0.08f);
    return tint;
}

void GuideProgressPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box = rect();
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(capsule, background());
}

} // namespace ostrel
