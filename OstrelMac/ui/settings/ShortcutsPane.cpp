#include "ui/settings/ShortcutsPane.h"

#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/HotkeyRow.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using settingsui::text;

namespace {

// Amber at 5 % with a 20 % outline and the warning symbol while the bus is off; green with a
// check mark while it is on.
class WarningCard final : public QWidget {
public:
    using QWidget::QWidget;
    void setOn(bool on) {
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const unsigned colour = on_ ? WidgetColor::success : WidgetColor::amber;
        paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10), WidgetColor::rgb(colour, 0.05),
                   WidgetColor::rgb(colour, 0.2), 1);
        SymbolTable::paint(p, on_ ? u"checkmark.circle.fill"_s : u"exclamationmark.triangle.fill"_s, 14,
                           QRectF(12, 12, 16, 16), WidgetColor::rgb(colour));
    }

private:
    bool on_ = false;
};

} // namespace

const QList<ShortcutsPane::Hotkey>& ShortcutsPane::hotkeys() {
    static const QList<Hotkey> list{
        {HotkeyManager::promptKey, HotkeyManager::defaultPromptHotkey, u"settings.promptGeneration"_s,
         u"settings.promptGenDesc"_s},
        {HotkeyManager::transcriptKey, HotkeyManager::defaultTranscriptHotkey, u"settings.voiceInput"_s,
         u"settings.voiceInputDesc"_s},
        {HotkeyManager::qaKey, HotkeyManager::defaultQAHotkey, u"settings.quickQA"_s, u"settings.quickQADesc"_s},
        {HotkeyManager::screenshotKey, HotkeyManager::defaultScreenshotHotkey, u"settings.selectionTrigger"_s,
         u"settings.selectionTriggerDesc"_s},
        {HotkeyManager::qaDestinationKey, HotkeyManager::defaultQADestinationHotkey, u"settings.qaDestination"_s,
         u"settings.qaDestinationDesc"_s},
    };
    return list;
}

ShortcutsPane::ShortcutsPane(const SettingsPaneContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    const Loc& loc = Loc::shared();
    QVBoxLayout* column = settingsui::paneColumn(this);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addStretch(1);
    QAbstractButton* restore = settingsui::linkButton(loc.t(u"settings.restoreDefaults"_s), header);
    restore->setObjectName(u"restoreDefaults"_s);
    headerRow->addWidget(restore);
    connect(restore, &QAbstractButton::clicked, this, &ShortcutsPane::restoreDefaults);

    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(4);
    auto* card = new SettingsCard(content);
    for (const Hotkey& h : hotkeys()) {
        auto* row = new HotkeyRow(loc.t(h.labelKey), loc.t(h.descriptionKey),
                                  settingsui::string(context_.defaults, h.key, h.defaultValue), h.defaultValue,
                                  context_.hotkeys, context_.events, card);
        row->setObjectName(h.key);
        // A recorded hotkey is stored at once; the hotkey manager picks it up from the change.
        const QString key = h.key;
        connect(row, &HotkeyRow::bindingChanged, this,
                [this, key](const QString& value) { context_.defaults.setString(key, value); });
        card->addRow(row);
        rows_.append(row);
    }
    contentColumn->addWidget(card);

    warning_ = new WarningCard(content);
    warning_->setObjectName(u"accessibilityWarning"_s);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(12 + 14 + 8, 12, 12, 12);
    auto* warningTexts = new QVBoxLayout;
    warningTexts->setSpacing(2);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    headingRow->addWidget(text(loc.t(u"settings.axPermission"_s), 12, QFont::DemiBold, 0x1E293B, warning_));
    status_ = text(QString(), 11, QFont::DemiBold, 0x64748B, warning_);
    status_->setObjectName(u"accessibilityStatus"_s);
    headingRow->addWidget(status_);
    headingRow->addStretch(1);
    warningTexts->addLayout(headingRow);
    QLabel* required = text(loc.t(u"settings.axRequired"_s), 11, QFont::Normal, 0x64748B, warning_);
    required->setWordWrap(true);
    warningTexts->addWidget(required);
    turnOn_ = settingsui::linkButton(loc.t(u"settings.openSystemSettings"_s), warning_, 11);
    turnOn_->setObjectName(u"openSystemSettings"_s);
    warningTexts->addWidget(turnOn_, 0, Qt::AlignLeft);
    warningRow->addLayout(warningTexts, 1);
    connect(turnOn_, &QAbstractButton::clicked, this, &ShortcutsPane::requestAccessibilityAccess);
    contentColumn->addWidget(warning_);

    column->addWidget(
        new SettingsSection(loc.t(u"settings.shortcuts"_s), loc.t(u"settings.shortcutsDesc"_s), header, content, this));
    updateWarning();
    context_.permissions.accessibilityGranted.subscribe(this, [this](bool) { updateWarning(); });
    // Restored or outside changes show in the rows.
    NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, this,
        [this](const Notification&) {
            for (int i = 0; i < rows_.size(); ++i) {
                const Hotkey& h = hotkeys()[i];
                rows_[i]->setBinding(settingsui::string(context_.defaults, h.key, h.defaultValue));
            }
        },
        NotificationCenter::DeliverOn::main);
}

void ShortcutsPane::updateWarning() {
    // Hotkeys need nothing of the desktop here; the card says whether the accessibility bus,
    // through which other programs' fields are found and written, is switched on.
    const bool on = context_.permissions.accessibilityGranted.get();
    static_cast<WarningCard*>(warning_)->setOn(on);
    status_->setText(Loc::shared().t(on ? u"settings.axGranted"_s : u"settings.axNotGranted"_s));
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, WidgetColor::rgb(on ? WidgetColor::deliveryGreen : 0xDC2626));
    status_->setPalette(palette);
    turnOn_->setVisible(!on);
}

void ShortcutsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The desktop's switch may have been turned since the pane was last seen.
    context_.hotkeys.recheckAccessibility();
}

void ShortcutsPane::restoreDefaults() {
    for (const Hotkey& h : hotkeys()) context_.defaults.setString(h.key, h.defaultValue);
    if (context_.onSave) context_.onSave();
}

void ShortcutsPane::requestAccessibilityAccess() {
    context_.permissions.requestAccessibility();
    context_.hotkeys.recheckAccessibility();
}

} // namespace ostrel
