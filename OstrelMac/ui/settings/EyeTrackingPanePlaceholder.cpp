#include "ui/settings/EyeTrackingPanePlaceholder.h"

#include "foundation/Loc.h"
#include "ui/SettingsRows.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

EyeTrackingPanePlaceholder::EyeTrackingPanePlaceholder(const SettingsPaneContext&, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* column = settingsui::paneColumn(this);
    const Loc& loc = Loc::shared();
    auto* card = new SettingsCard(nullptr, {20, 16, 20, 16});
    QLabel* text = settingsui::text(loc.t(u"settings.pane.eyeTracking"_s), 13, QFont::DemiBold, 0x1E293B, card);
    card->addRow(text);
    column->addWidget(new SettingsSection(loc.t(u"settings.pane.eyeTracking"_s), QString(), nullptr, card, this));
}

} // namespace ostrel
