#include "ui/settings/SettingsControls.h"

#include "runtime/UserDefaults.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

class SegmentButton final : public QAbstractButton {
public:
    explicit SegmentButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(widgetFont(12, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 24, 26}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked())
            paintShape(p, roundedPath(QRectF(rect()).adjusted(2, 2, -2, -2), 6), Qt::white, WidgetColor::rgb(0xE2E8F0),
                       1);
        p.setPen(WidgetColor::rgb(isChecked() ? 0x0F172A : 0x64748B));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

SegmentedControl::SegmentedControl(QList<Segment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setAutoFillBackground(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (int i = 0; i < segments_.size(); ++i) {
        auto* button = new SegmentButton(segments_[i].label, this);
        button->setObjectName(u"segment."_s + segments_[i].value);
        buttons_.append(button);
        row->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, i] { choose(i); });
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WidgetColor::rgb(0xF1F5F9));
    setPalette(pal);
    setAutoFillBackground(true);
}

void SegmentedControl::setValue(const QString& value) {
    value_ = value;
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(segments_[i].value == value);
}

int SegmentedControl::selectedIndex() const {
    for (int i = 0; i < segments_.size(); ++i)
        if (segments_[i].value == value_) return i;
    return -1;
}

QAbstractButton* SegmentedControl::segment(int index) const { return buttons_.value(index); }

void SegmentedControl::choose(int index) {
    if (index < 0 || index >= segments_.size()) return;
    const QString value = segments_[index].value;
    const bool changed = value != value_;
    setValue(value);
    // The one already chosen writes nothing new.
    if (changed) emit valueChanged(value);
}

ChoiceDescriptionLine::ChoiceDescriptionLine(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(17, 0, 0, 0);
    row->setSpacing(5);
    text_ = settingsui::text(QString(), 12, QFont::Normal, 0x94A3B8, this);
    text_->setWordWrap(true);
    text_->setObjectName(u"description"_s);
    row->addWidget(text_, 1);
}

void ChoiceDescriptionLine::show(const QString& symbol, const QString& text) {
    symbol_ = symbol;
    text_->setText(text);
    update();
}

QString ChoiceDescriptionLine::text() const { return text_->text(); }

void ChoiceDescriptionLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolTable::paint(p, symbol_, 12, QRectF(0, 2, 12, 12), WidgetColor::rgb(0x94A3B8));
}

namespace settingsui {

QVBoxLayout* paneColumn(QWidget* pane) {
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(32);
    return column;
}

QLabel* text(const QString& value, double points, int weight, unsigned colour, QWidget* parent) {
    return plainLabel(new QLabel(value, parent), points, QFont::Weight(weight), WidgetColor::rgb(colour));
}

QAbstractButton* linkButton(const QString& title, QWidget* parent, double points) {
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(widgetFont(points, QFont::DemiBold));
    b->setStyleSheet(u"QPushButton { border: none; background: transparent; color: #2D5BFF; padding: 0; }"_s);
    return b;
}

bool flag(UserDefaults& defaults, const QString& key, bool absent) {
    return defaults.object(key) ? defaults.boolForKey(key) : absent;
}

QString string(UserDefaults& defaults, const QString& key, const QString& absent) {
    return defaults.stringForKey(key).value_or(absent);
}

} // namespace settingsui

} // namespace ostrel
