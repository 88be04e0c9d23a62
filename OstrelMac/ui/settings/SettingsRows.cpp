#include "ui/settings/SettingsRows.h"

#include "ui/widgets/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

QLabel* makeLabel(double points, QFont::Weight weight, unsigned color, QWidget* parent, bool wraps,
                  bool monospaced = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight, monospaced));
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
    title_ = makeLabel(17, QFont::Bold, 0x0F172A, this, false);
    title_->setObjectName(u"title"_s);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    if (header) titleRow->addWidget(header);
    column->addLayout(titleRow);
    subtitle_ = makeLabel(13, QFont::Normal, 0x64748B, this, true);
    subtitle_->setObjectName(u"subtitle"_s);
    column->addWidget(subtitle_);
    // The subtitle keeps its place and the gap below it even when empty.
    column->addSpacing(12);
    if (content) column->addWidget(content);
    setTexts(title, subtitle);
}

void SettingsSection::setTexts(const QString& title, const QString& subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
}

QString SettingsSection::title() const { return title_->text(); }
QString SettingsSection::subtitle() const { return subtitle_->text(); }

RowLabelStack::RowLabelStack(const QString& labelText, const QString& description, QWidget* parent) : QWidget(parent) {
    auto* texts = new QVBoxLayout(this);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    label_ = makeLabel(13, QFont::DemiBold, 0x1E293B, this, true);
    label_->setObjectName(u"label"_s);
    description_ = makeLabel(12, QFont::Normal, 0x94A3B8, this, true);
    description_->setObjectName(u"description"_s);
    texts->addWidget(label_);
    texts->addWidget(description_);
    setTexts(labelText, description);
}

void RowLabelStack::setTexts(const QString& labelText, const QString& description) {
    label_->setText(labelText);
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

QString RowLabelStack::label() const { return label_->text(); }
QString RowLabelStack::description() const { return description_->text(); }

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor fill = isChecked() ? WidgetColor::rgb(WidgetColor::accent) : WidgetColor::rgb(0xE2E8F0);
    paintShape(p, capsulePath(track), isEnabled() ? fill : fill.lighter(115));
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

ToggleSettingRow::ToggleSettingRow(const QString& labelText, const QString& description, bool isOn, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 16);
    texts_ = new RowLabelStack(labelText, description, this);
    row->addWidget(texts_, 1);
    switch_ = new SettingsSwitch(this);
    switch_->setObjectName(u"switch"_s);
    switch_->setAccessibleName(labelText);
    switch_->setChecked(isOn);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { emit toggled(on); });
}

void ToggleSettingRow::setTexts(const QString& labelText, const QString& description) {
    texts_->setTexts(labelText, description);
    switch_->setAccessibleName(labelText);
}

bool ToggleSettingRow::isOn() const { return switch_->isChecked(); }
void ToggleSettingRow::setOn(bool on) { switch_->setChecked(on); }

MCPIntegrationInfoRow::MCPIntegrationInfoRow(const QString& labelText, const QString& value, bool monospace,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 14);
    column->setSpacing(6);
    label_ = makeLabel(11, QFont::Medium, 0x94A3B8, this, false);
    label_->setObjectName(u"label"_s);
    value_ = makeLabel(12, QFont::Normal, 0x334155, this, true, monospace);
    value_->setObjectName(u"value"_s);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(label_);
    column->addWidget(value_);
    setTexts(labelText, value);
}

void MCPIntegrationInfoRow::setTexts(const QString& labelText, const QString& value) {
    label_->setText(labelText);
    value_->setText(value);
}

QString MCPIntegrationInfoRow::value() const { return value_->text(); }

SettingsCard::SettingsCard(QWidget* parent, QMargins inset) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(inset.left(), inset.top(), inset.right(), inset.bottom() + shadowRoom);
    rows_->setSpacing(0);
}

void SettingsCard::addRow(QWidget* row) { rows_->addWidget(row); }

void SettingsCard::addDividedRow(QWidget* row) {
    if (rows_->count() > 0) rows_->addWidget(new SectionDivider(this));
    rows_->addWidget(row);
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowRoom), 14);
    paintShadow(p, shape, QColor(0, 0, 0, qRound(255 * 0.04)), 4, {0, 2});
    paintShape(p, shape, Qt::white, WidgetColor::rgb(0xF1F5F9), 1);
}

AdaptiveControlRow::AdaptiveControlRow(const QString& labelText, const QString& description, QWidget* control,
                                       QWidget* parent)
    : QWidget(parent), control_(control) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(20, 16, 20, 16);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(10);
    texts_ = new RowLabelStack(labelText, description, this);
    control_->setParent(this);
    control_->installEventFilter(this);
    arrange(sizeHint().width());
}

bool AdaptiveControlRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_ && event->type() == QEvent::LayoutRequest && isVisible()) arrange(width());
    return QWidget::eventFilter(watched, event);
}

void AdaptiveControlRow::setTexts(const QString& labelText, const QString& description) {
    texts_->setTexts(labelText, description);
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
