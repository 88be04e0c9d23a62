#include "ui/guide/GuideCards.h"

#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/SymbolTable.h"
#include "ui/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

using mainwindow::label;

namespace {

PillButton::Look pillLook(ActionPillButton::Prominence prominence) {
    PillButton::Look look;
    const bool primary = prominence == ActionPillButton::Prominence::primary;
    look.foreground = primary ? QColor(Qt::white) : Palette::accentBlue();
    look.background = primary ? Palette::accentBlue() : Palette::accentBlue(0.08);
    look.radius = 10;
    look.padding = QMargins(14, 9, 14, 9);
    look.textPoints = 12;
    look.textWeight = QFont::DemiBold;
    return look;
}

QString upper(const QString& text) { return text.toUpper(); }

} // namespace

ActionPillButton::ActionPillButton(const QString& title, Prominence prominence, QWidget* parent)
    : PillButton(QString(), title, pillLook(prominence), parent), prominence_(prominence) {
    setCursor(Qt::PointingHandCursor);
}

GuideSectionCard::GuideSectionCard(const QString& eyebrow, const QString& title, const QString& subtitle,
                                   QWidget* content, QWidget* parent)
    : QWidget(parent), eyebrow_(eyebrow), content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // The stored eyebrow keeps its case; only the drawn one is upper-cased.
    QLabel* eyebrowLabel = label(upper(eyebrow), 11, QFont::Bold, Palette::accentBlue(), this);
    QFont font = eyebrowLabel->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    eyebrowLabel->setFont(font);
    column->addWidget(eyebrowLabel);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    title_ = label(title, 22, QFont::Bold, Palette::slate900(), this);
    title_->setWordWrap(true);
    subtitle_ = label(subtitle, 13, QFont::Normal, Palette::slate500(), this);
    subtitle_->setWordWrap(true);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    column->addLayout(heading);
    if (content_) {
        content_->setParent(this);
        column->addWidget(content_);
    }
}

QString GuideSectionCard::title() const { return title_->text(); }
QString GuideSectionCard::subtitle() const { return subtitle_->text(); }

void GuideSectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(Palette::slate100(), 1));
    p.drawPath(shape);
}

GuidePermissionRow::GuidePermissionRow(const QString& title, bool granted, QWidget* parent)
    : QWidget(parent), title_(title), granted_(granted) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(
        new GuideSymbol(granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), 14,
                        granted ? Palette::accentGreen() : Palette::accentRed(), this));
    row->addWidget(label(title, 13, QFont::Medium, Palette::slate900(), this));
    row->addStretch(1);
}

GuideProgressPill::GuideProgressPill(const QString& title, bool isActive, bool isDone, QWidget* parent)
    : QWidget(parent), title_(title), active_(isActive), done_(isDone) {
    setFont(widgetFont(12, QFont::DemiBold));
}

QSize GuideProgressPill::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(title_) + 28 + (done_ ? 18 : 0), metrics.height() + 14};
}

void GuideProgressPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = done_ ? Palette::accentGreen() : active_ ? Palette::accentBlue() : Palette::slate400();
    QPainterPath shape;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(shape, active_ ? tone : QColor(tone.red(), tone.green(), tone.blue(), 26));
    QRectF text = box.adjusted(14, 0, -14, 0);
    if (done_) {
        SymbolTable::paint(p, QStringLiteral("checkmark.circle.fill"), 12,
                           QRectF(text.left(), text.top(), 14, text.height()), active_ ? QColor(Qt::white) : tone);
        text.setLeft(text.left() + 18);
    }
    p.setPen(active_ ? QColor(Qt::white) : tone);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title_);
}

GuideInlineNotice::GuideInlineNotice(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    label_ = label(text, 13, QFont::Medium, color, this);
    label_->setWordWrap(true);
    row->addWidget(label_);
}

QString GuideInlineNotice::text() const { return label_->text(); }

void GuideInlineNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    QColor wash = color_;
    wash.setAlphaF(0.08);
    p.fillPath(shape, wash);
}

GuideSymbol::GuideSymbol(QString name, double points, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), points_(points), color_(std::move(color)) {
    setFixedSize(sizeHint());
}

QSize GuideSymbol::sizeHint() const {
    const int side = qRound(points_ * 1.3);
    return {side, side};
}

void GuideSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolTable::paint(p, name_, points_, QRectF(rect()), color_);
}

} // namespace ostrel
