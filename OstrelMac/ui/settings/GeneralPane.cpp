#include "ui/settings/GeneralPane.h"

#include "foundation/Loc.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/LaunchAtLoginRow.h"
#include "ui/settings/SettingsRows.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using settingsui::text;

GeneralPane::GeneralPane(const SettingsPaneContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    const Loc& loc = Loc::shared();
    UserDefaults& defaults = context_.defaults;
    QVBoxLayout* column = settingsui::paneColumn(this);

    // Language: the two choices are named in their own language everywhere.
    auto* languageBlock = new QWidget;
    auto* languageColumn = new QVBoxLayout(languageBlock);
    languageColumn->setContentsMargins(0, 0, 0, 0);
    languageColumn->setSpacing(4);
    auto* languageCard = new SettingsCard(languageBlock);
    auto* languageRow = new QWidget(languageCard);
    auto* languageLine = new QHBoxLayout(languageRow);
    languageLine->setContentsMargins(20, 16, 20, 16);
    languageLine->addWidget(
        new RowLabelStack(loc.t(u"settings.interfaceLang"_s), loc.t(u"settings.interfaceLangDesc"_s), languageRow), 1);
    language_ = new QComboBox(languageRow);
    language_->setObjectName(u"language"_s);
    language_->setFixedWidth(140);
    language_->addItem(u"English"_s, u"English"_s);
    language_->addItem(u"简体中文"_s, u"简体中文"_s);
    // A stored language that is neither shows no choice.
    language_->setCurrentIndex(language_->findData(settingsui::string(defaults, languageKey, u"English"_s)));
    languageLine->addWidget(language_);
    languageCard->addRow(languageRow);
    languageColumn->addWidget(languageCard);
    auto* note = text(loc.t(u"settings.langNote"_s), 12, QFont::Normal, 0x94A3B8, languageBlock);
    note->setWordWrap(true);
    languageColumn->addWidget(note);
    column->addWidget(new SettingsSection(loc.t(u"settings.language"_s), loc.t(u"settings.languageDesc"_s), nullptr,
                                          languageBlock, this));
    connect(language_, &QComboBox::activated, this, [this](int index) {
        const QString chosen = language_->itemData(index).toString();
        if (context_.defaults.stringForKey(languageKey) == chosen) return;
        context_.defaults.setString(languageKey, chosen);
        if (context_.onSave) context_.onSave();
    });

    // Display mode: the notch island (true) or the classic capsule (false).
    auto* modeCard = new SettingsCard(nullptr, {20, 16, 20, 16});
    displayMode_ = new SegmentedControl(
        {{u"true"_s, loc.t(u"settings.displayModeIsland"_s)}, {u"false"_s, loc.t(u"settings.displayModeClassic"_s)}},
        modeCard);
    displayMode_->setObjectName(u"settings.displayMode"_s);
    displayMode_->setAccessibleName(loc.t(u"settings.displayMode"_s));
    displayMode_->setMaximumWidth(300);
    displayMode_->setValue(settingsui::flag(defaults, notchIslandKey, true) ? u"true"_s : u"false"_s);
    modeCard->addRow(displayMode_);
    modeCard->rows()->addSpacing(10);
    auto* location = text(loc.t(u"settings.displayModeLocation"_s), 12, QFont::Normal, 0x94A3B8, modeCard);
    location->setWordWrap(true);
    modeCard->addRow(location);
    column->addWidget(new SettingsSection(loc.t(u"settings.displayMode"_s), loc.t(u"settings.displayModeDesc"_s),
                                          nullptr, modeCard, this));
    connect(displayMode_, &SegmentedControl::valueChanged, this, [this](const QString& value) {
        context_.defaults.setBool(notchIslandKey, value == u"true"_s);
        if (context_.onSave) context_.onSave();
    });

    // Sounds: stored only, without the saved notice.
    auto* soundsCard = new SettingsCard;
    sounds_ = new ToggleSettingRow(loc.t(u"settings.interactionSounds"_s), loc.t(u"settings.interactionSoundsDesc"_s),
                                   settingsui::flag(defaults, soundsKey, true), soundsCard);
    sounds_->setObjectName(u"sounds"_s);
    soundsCard->addRow(sounds_);
    column->addWidget(
        new SettingsSection(loc.t(u"settings.audio"_s), loc.t(u"settings.audioDesc"_s), nullptr, soundsCard, this));
    connect(sounds_, &ToggleSettingRow::toggled, this, [this](bool on) { context_.defaults.setBool(soundsKey, on); });

    auto* behaviourCard = new SettingsCard;
    launch_ = new LaunchAtLoginRow(defaults, context_.workspace, context_.onSave, behaviourCard);
    dock_ = new ShowInDockRow(defaults, context_.workspace, context_.onSave, behaviourCard);
    behaviourCard->addDividedRow(launch_);
    // Linux desktops have no dock to show the program in or keep it out of: it lives in the
    // tray either way, so the row is not offered.
    dock_->hide();
    column->addWidget(new SettingsSection(loc.t(u"settings.appBehavior"_s), loc.t(u"settings.appBehaviorDesc"_s),
                                          nullptr, behaviourCard, this));
}

} // namespace ostrel
