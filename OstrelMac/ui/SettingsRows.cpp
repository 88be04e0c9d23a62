#include "ui/SettingsRows.h"

#include "ui/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

QLabel* label(double points, QFont::Weight weight, unsigned color, QWidget* parent, bool wraps) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, WidgetColor::rgb(color));
    l->setPalette(p);
    return l;
}

} // namespace

SettingsSection::SettingsSection(const QString& title, const QString& subtitle, QWidget* header, QWidget* content,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    title_ = label(15, QFont::DemiBold, 0x1E293B, this, false);
    title_->setObjectName(u"title"_s);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    if (header) titleRow->addWidget(header);
    column->addLayout(titleRow);
    subtitle_ = label(12, QFont::Normal, 0x64748B, this, true);
    subtitle_->setObjectName(u"subtitle"_s);
    column->addWidget(subtitle_);
    if (content) column->addWidget(content);
    setTexts(title, subtitle);
}

void SettingsSection::setTexts(const QString& title, const QString& subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
}

QString SettingsSection::title() const { return title_->text(); }
QString SettingsSection::subtitle() const { return subtitle_->text(); }

AdaptiveControlRow::AdaptiveControlRow(const QString& labelText, const QString& description, QWidget* control,
                                       QWidget* parent)
    : QWidget(parent), control_(control) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(20, 16, 20, 16);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(10);
    texts_ = new QWidget(this);
    auto* texts = new QVBoxLayout(texts_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    label_ = label(13, QFont::DemiBold, 0x1E293B, texts_, true);
    label_->setObjectName(u"label"_s);
    description_ = label(12, QFont::Normal, 0x64748B, texts_, true);
    description_->setObjectName(u"description"_s);
    texts->addWidget(label_);
    texts->addWidget(description_);
    control_->setParent(this);
    control_->installEventFilter(this);
    setTexts(labelText, description);
    arrange(sizeHint().width());
}

bool AdaptiveControlRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_ && event->type() == QEvent::LayoutRequest && isVisible()) arrange(width());
    return QWidget::eventFilter(watched, event);
}

void AdaptiveControlRow::setTexts(const QString& labelText, const QString& description) {
    label_->setText(labelText);
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

void AdaptiveControlRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

// Beside when the texts keep at least their minimum width next to the control's natural width.
void AdaptiveControlRow::arrange(int width) {
    const int room = width - 40 - grid_->horizontalSpacing() - control_->sizeHint().width();
    const bool stacked = room < minimumTextWidth;
    if (stacked == stacked_ && grid_->count() > 0) return;
    stacked_ = stacked;
    grid_->removeWidget(texts_);
    grid_->removeWidget(control_);
    grid_->setColumnStretch(0, 1);
    if (stacked) {
        grid_->addWidget(texts_, 0, 0);
        grid_->addWidget(control_, 1, 0, Qt::AlignLeft);
        grid_->setColumnStretch(1, 0);
    } else {
        grid_->addWidget(texts_, 0, 0);
        grid_->addWidget(control_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

SectionDivider::SectionDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WidgetColor::rgb(0xF8FAFC));
}

} // namespace ostrel
