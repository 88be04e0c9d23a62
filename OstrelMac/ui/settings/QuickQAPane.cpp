#include "ui/settings/QuickQAPane.h"

#include "foundation/Loc.h"
#include "providers/AnswerModelSettingsViewModel.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/CodexAnswerModelSection.h"
#include "ui/settings/SettingsRows.h"

#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

QuickQAPane::QuickQAPane(const SettingsPaneContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    Loc& loc = Loc::shared();
    QVBoxLayout* column = settingsui::paneColumn(this);

    // The answer-model section stores its own settings and shows no saved notice.
    answerModel_ = new AnswerModelSettingsViewModel(context_.defaults, this);
    column->addWidget(new CodexAnswerModelSection(*answerModel_, loc, this));

    auto* block = new QWidget;
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(4);
    auto* card = new SettingsCard(block);
    picker_ = new SegmentedControl({{u"minimal"_s, loc.t(u"settings.csMinimal"_s)},
                                    {u"balanced"_s, loc.t(u"settings.csBalanced"_s)},
                                    {u"full"_s, loc.t(u"settings.csFull"_s)}});
    picker_->setObjectName(u"contextSharing"_s);
    picker_->setFixedWidth(220);
    picker_->setValue(settingsui::string(context_.defaults, contextSharingKey, u"balanced"_s));
    card->addRow(new AdaptiveControlRow(loc.t(u"settings.contextSharing"_s), loc.t(u"settings.contextSharingDesc"_s),
                                        picker_, card));
    blockColumn->addWidget(card);
    line_ = new ChoiceDescriptionLine(block);
    blockColumn->addWidget(line_);
    column->addWidget(new SettingsSection(loc.t(u"settings.contextSharing"_s), loc.t(u"settings.contextSharingDesc"_s),
                                          nullptr, block, this));
    connect(picker_, &SegmentedControl::valueChanged, this, [this](const QString& value) {
        context_.defaults.setString(contextSharingKey, value);
        describe();
        if (context_.onSave) context_.onSave();
    });
    describe();
}

void QuickQAPane::describe() {
    const Loc& loc = Loc::shared();
    const QString level = picker_->value();
    if (level == u"minimal"_s)
        line_->show(u"lock.fill"_s, loc.t(u"settings.csMinimalDesc"_s));
    else if (level == u"balanced"_s)
        line_->show(u"shield.fill"_s, loc.t(u"settings.csBalancedDesc"_s));
    else
        line_->show(u"globe"_s, loc.t(u"settings.csFullDesc"_s));
}

} // namespace ostrel
