#pragma once
// Stands in the Eye Tracking entry until the eye-tracking pane is part of this build: the
// section title and a line saying the settings are not available here.

#include "ui/settings/SettingsControls.h"

#include <QWidget>

namespace ostrel {

class EyeTrackingPanePlaceholder : public QWidget {
    Q_OBJECT
public:
    EyeTrackingPanePlaceholder(const SettingsPaneContext& context, QWidget* parent = nullptr);
};

} // namespace ostrel
