#include "ui/settings/HotkeyRow.h"

#include "hotkeys/HotkeyLabels.h"
#include "hotkeys/HotkeyManager.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

namespace ostrel {

using namespace Qt::StringLiterals;

QPointer<HotkeyRow> HotkeyRow::activeRecorder_;

namespace {

// The 110 × 30 face: the hotkey (or "Not set"), or three accent dots while recording.
class HotkeyFace final : public QAbstractButton {
public:
    explicit HotkeyFace(const HotkeyRow& row, QWidget* parent) : QAbstractButton(parent), row_(row) {
        setFixedSize(110, 30);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        const QColor accent = WidgetColor::rgb(WidgetColor::accent);
        if (row_.isRecording()) {
            paintShape(p, shape, WidgetColor::rgb(WidgetColor::accent, 0.04), accent, 1);
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            const double left = width() / 2.0 - 7.5 - 4;
            for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(left + i * 9, height() / 2.0 - 2.5, 5, 5));
            return;
        }
        paintShape(p, shape, WidgetColor::rgb(0xF8FAFC), WidgetColor::rgb(0xE2E8F0), 1);
        // A long combination ("Ctrl+Alt+Shift+Super+Space") takes smaller type before it is cut.
        QFont font = widgetFont(13, QFont::Normal, true);
        const int room = width() - 12;
        for (double size = 13; size > 9 && QFontMetrics(font).horizontalAdvance(text()) > room; --size)
            font = widgetFont(size - 1, QFont::Normal, true);
        p.setFont(font);
        p.setPen(WidgetColor::rgb(0x475569));
        p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font).elidedText(text(), Qt::ElideRight, room));
    }

private:
    const HotkeyRow& row_;
};

class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(18, 18);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolTable::paint(p, u"xmark.circle.fill"_s, 14, QRectF(rect()), WidgetColor::rgb(0xCBD5E1));
    }
};

} // namespace

HotkeyRow::HotkeyRow(const QString& label, const QString& description, const QString& binding,
                     const QString& defaultValue, HotkeyManager& hotkeys, InputEvents& events, QWidget* parent)
    : QWidget(parent), hotkeys_(hotkeys), events_(events), binding_(binding), defaultValue_(defaultValue) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 16);
    texts_ = new RowLabelStack(label, description, this);
    row->addWidget(texts_, 1);
    button_ = new HotkeyFace(*this, this);
    button_->setObjectName(u"hotkey"_s);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    clear_ = new ClearButton(this);
    clear_->setObjectName(u"clear"_s);
    // The hotkey faces of all rows line up whether or not a row shows its clear button.
    QSizePolicy keep = clear_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    clear_->setSizePolicy(keep);
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, &HotkeyRow::toggleRecording);
    connect(clear_, &QAbstractButton::clicked, this, &HotkeyRow::clear);
    refresh();
}

HotkeyRow::~HotkeyRow() {
    if (recording_) stopRecording();
}

void HotkeyRow::setTexts(const QString& label, const QString& description) { texts_->setTexts(label, description); }

void HotkeyRow::setBinding(const QString& value) {
    binding_ = value;
    refresh();
}

void HotkeyRow::refresh() {
    // The recorder's "Not set" is the same in every language.
    button_->setText(binding_.isEmpty() ? u"Not set"_s : hotkeyLabel(binding_));
    button_->setAccessibleName(texts_->label());
    clear_->setVisible(!binding_.isEmpty() && !recording_);
    button_->update();
}

void HotkeyRow::write(const QString& value) {
    binding_ = value;
    refresh();
    emit bindingChanged(value);
}

void HotkeyRow::clear() { write(QString()); }

void HotkeyRow::toggleRecording() {
    if (recording_) {
        stopRecording();
        return;
    }
    // Another row's recording ends first, so the flag below is never cleared under this one.
    if (activeRecorder_ && activeRecorder_ != this) activeRecorder_->stopRecording();
    recording_ = true;
    activeRecorder_ = this;
    pendingModifier_.reset();
    hotkeys_.setSettingHotkey(true);
    QPointer<HotkeyRow> self(this);
    localMonitor_ = events_.addLocalMonitor(
        eventMask(EventType::keyDown), [self](const InputEvent& e) { return self ? self->handleKeyDown(e) : false; });
    flagsMonitor_ = events_.addLocalMonitor(eventMask(EventType::flagsChanged), [self](const InputEvent& e) {
        return self ? self->handleFlagsChanged(e) : false;
    });
    refresh();
}

void HotkeyRow::stopRecording() {
    recording_ = false;
    if (activeRecorder_ == this) activeRecorder_ = nullptr;
    hotkeys_.setSettingHotkey(false);
    if (localMonitor_) {
        events_.removeMonitor(localMonitor_);
        localMonitor_ = 0;
    }
    if (flagsMonitor_) {
        events_.removeMonitor(flagsMonitor_);
        flagsMonitor_ = 0;
    }
    refresh();
}

QString HotkeyRow::keyComboString(const InputEvent& event) {
    if (event.keyCode == escapeKeyCode) return cancelCombo;
    // Modifier keys and keys without a name give "".
    return HotkeyManager::comboString(event);
}

bool HotkeyRow::handleKeyDown(const InputEvent& event) {
    if (!recording_) return false;
    const QString s = keyComboString(event);
    if (s == cancelCombo) {
        pendingModifier_.reset();
        stopRecording();
    } else if (!s.isEmpty()) {
        pendingModifier_.reset();
        write(s);
        stopRecording();
    }
    return true;
}

bool HotkeyRow::handleFlagsChanged(const InputEvent& event) {
    if (!recording_) return false;
    if (event.keyCode == functionKeyCode && (event.flags & EventFlag::secondaryFn)) {
        pendingModifier_.reset();
        write(u"Fn"_s);
        stopRecording();
        return false;
    }
    const std::optional<QString> name = modifierName(event.keyCode);
    if (!name) return false;
    if (isModifierDown(event)) {
        pendingModifier_ = name;
    } else if (pendingModifier_) {
        const QString committed = *pendingModifier_;
        pendingModifier_.reset();
        write(committed);
        stopRecording();
    }
    return false;
}

std::optional<QString> HotkeyRow::modifierName(quint16 keyCode) {
    if (keyCode < 54 || keyCode > 62) return std::nullopt;
    const auto entry = HotkeyManager::modifierKey(keyCode);
    if (!entry) return std::nullopt;
    return entry->first;
}

bool HotkeyRow::isModifierDown(const InputEvent& event) {
    if (event.keyCode < 54 || event.keyCode > 62) return false;
    const auto entry = HotkeyManager::modifierKey(event.keyCode);
    return entry && (event.flags & entry->second);
}

void HotkeyRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (recording_) stopRecording();
}

} // namespace ostrel
