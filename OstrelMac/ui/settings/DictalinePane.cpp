#include "ui/settings/DictalinePane.h"

#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "platform/Workspace.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/SettingsRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// A section with a card holding the segmented control, and the description line under it.
QWidget* modeBlock(SegmentedControl* control, ChoiceDescriptionLine* line) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* card = new SettingsCard(block, {20, 16, 20, 16});
    control->setMaximumWidth(420);
    card->addRow(control);
    column->addWidget(card);
    line->setParent(block);
    column->addWidget(line);
    return block;
}

} // namespace

DictalinePane::DictalinePane(const SettingsPaneContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    const Loc& loc = Loc::shared();
    UserDefaults& defaults = context_.defaults;
    QVBoxLayout* column = settingsui::paneColumn(this);

    auto* micCard = new SettingsCard(nullptr, {20, 16, 20, 16});
    auto* micRow = new QWidget(micCard);
    auto* micLine = new QHBoxLayout(micRow);
    micLine->setContentsMargins(0, 0, 0, 0);
    micLine->addWidget(new RowLabelStack(loc.t(u"settings.microphone"_s), loc.t(u"settings.micDesc"_s), micRow), 1);
    QAbstractButton* sound = settingsui::linkButton(loc.t(u"settings.systemSettings"_s), micRow);
    sound->setObjectName(u"systemSettings"_s);
    micLine->addWidget(sound);
    micCard->addRow(micRow);
    connect(sound, &QAbstractButton::clicked, this, &DictalinePane::openSoundSettings);
    column->addWidget(
        new SettingsSection(loc.t(u"settings.audio"_s), loc.t(u"settings.audioDesc"_s), nullptr, micCard, this));

    auto* spatialCard = new SettingsCard;
    spatial_ = new ToggleSettingRow(loc.t(u"settings.spatialAnnotationsToggle"_s),
                                    loc.t(u"settings.spatialAnnotationsToggleDesc"_s),
                                    settingsui::flag(defaults, spatialAnnotationsKey, false), spatialCard);
    spatialCard->addRow(spatial_);
    connect(spatial_, &ToggleSettingRow::toggled, this, [this](bool on) {
        context_.defaults.setBool(spatialAnnotationsKey, on);
        if (context_.onSave) context_.onSave();
    });
    column->addWidget(new SettingsSection(loc.t(u"settings.spatialAnnotations"_s),
                                          loc.t(u"settings.spatialAnnotationsSectionDesc"_s), nullptr, spatialCard,
                                          this));

    polish_ = new SegmentedControl({{u"faithful"_s, loc.t(u"settings.polishModeFaithful"_s)},
                                    {u"polished"_s, loc.t(u"settings.polishModePolished"_s)},
                                    {u"auto"_s, loc.t(u"settings.polishModeAuto"_s)}});
    polish_->setObjectName(u"polishMode"_s);
    polish_->setValue(settingsui::string(defaults, polishModeKey, u"auto"_s));
    polishLine_ = new ChoiceDescriptionLine;
    column->addWidget(new SettingsSection(loc.t(u"settings.polishMode"_s), loc.t(u"settings.polishModeDesc"_s), nullptr,
                                          modeBlock(polish_, polishLine_), this));
    connect(polish_, &SegmentedControl::valueChanged, this, [this](const QString& value) {
        context_.defaults.setString(polishModeKey, value);
        describe();
        if (context_.onSave) context_.onSave();
    });

    // A stored legacy value becomes the one it always meant.
    if (defaults.stringForKey(renderModeKey) == u"adaptive"_s) defaults.setString(renderModeKey, u"detailed_context"_s);
    render_ = new SegmentedControl({{u"simple_stack"_s, loc.t(u"settings.deliveryRenderModeSimple"_s)},
                                    {u"clean_context"_s, loc.t(u"settings.deliveryRenderModeClean"_s)},
                                    {u"detailed_context"_s, loc.t(u"settings.deliveryRenderModeDetailed"_s)}});
    render_->setObjectName(u"deliveryRenderMode"_s);
    render_->setValue(settingsui::string(defaults, renderModeKey, u"clean_context"_s));
    renderLine_ = new ChoiceDescriptionLine;
    column->addWidget(new SettingsSection(loc.t(u"settings.deliveryRenderMode"_s),
                                          loc.t(u"settings.deliveryRenderModeDesc"_s), nullptr,
                                          modeBlock(render_, renderLine_), this));
    connect(render_, &SegmentedControl::valueChanged, this, [this](const QString& value) {
        context_.defaults.setString(renderModeKey, value);
        describe();
        if (context_.onSave) context_.onSave();
    });
    describe();
}

void DictalinePane::describe() {
    const Loc& loc = Loc::shared();
    const QString polish = polish_->value();
    if (polish == u"faithful"_s)
        polishLine_->show(u"checkmark.seal"_s, loc.t(u"settings.polishModeFaithfulDesc"_s));
    else if (polish == u"polished"_s)
        polishLine_->show(u"wand.and.stars"_s, loc.t(u"settings.polishModePolishedDesc"_s));
    else
        polishLine_->show(u"sparkles"_s, loc.t(u"settings.polishModeAutoDesc"_s));
    const QString render = render_->value();
    if (render == u"simple_stack"_s)
        renderLine_->show(u"text.alignleft"_s, loc.t(u"settings.deliveryRenderModeSimpleDesc"_s));
    else if (render == u"clean_context"_s)
        renderLine_->show(u"text.badge.checkmark"_s, loc.t(u"settings.deliveryRenderModeCleanDesc"_s));
    else
        renderLine_->show(u"wand.and.stars"_s, loc.t(u"settings.deliveryRenderModeDetailedDesc"_s));
}

void DictalinePane::openSoundSettings() {
    // The desktop's sound settings where it has them; nothing otherwise.
    Platform::shared().systemSettings().openPrivacyPane(SystemSettingsPane::microphone);
}

} // namespace ostrel
