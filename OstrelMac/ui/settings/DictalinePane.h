#pragma once
// The Dictaline pane: the microphone's sound settings, spatial annotations, the polish mode and
// how selected text is delivered with the speech.

#include "ui/settings/SettingsControls.h"

#include <QWidget>

namespace ostrel {

class ChoiceDescriptionLine;
class SegmentedControl;
class ToggleSettingRow;

class DictalinePane : public QWidget {
    Q_OBJECT
public:
    static inline const QString polishModeKey = QStringLiteral("dictaline.polishMode");
    static inline const QString renderModeKey = QStringLiteral("dictaline.deliveryRenderMode");
    static inline const QString spatialAnnotationsKey = QStringLiteral("dictaline.spatialAnnotations");

    // Rewrites a stored legacy "adaptive" render mode as "detailed_context".
    DictalinePane(const SettingsPaneContext& context, QWidget* parent = nullptr);

    SegmentedControl* polishMode() const { return polish_; }
    SegmentedControl* renderMode() const { return render_; }
    ChoiceDescriptionLine* polishDescription() const { return polishLine_; }
    ChoiceDescriptionLine* renderDescription() const { return renderLine_; }
    ToggleSettingRow* spatialAnnotations() const { return spatial_; }
    void openSoundSettings();

private:
    void describe();

    SettingsPaneContext context_;
    SegmentedControl* polish_ = nullptr;
    SegmentedControl* render_ = nullptr;
    ChoiceDescriptionLine* polishLine_ = nullptr;
    ChoiceDescriptionLine* renderLine_ = nullptr;
    ToggleSettingRow* spatial_ = nullptr;
};

} // namespace ostrel
