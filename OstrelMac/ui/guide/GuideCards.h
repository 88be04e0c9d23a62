#pragma once
// The small pieces the getting-started surfaces share beside the guide's cards and tiles: the
// pill buttons of the permission card. They keep no state.

#include "ui/onboarding/GuideCards.h"
#include "ui/onboarding/GuideTiles.h"
#include "ui/parts/PillButton.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class ActionPillButton : public PillButton {
    Q_OBJECT
public:
    enum class Prominence { primary, secondary };
    ActionPillButton(const QString& title, Prominence prominence, QWidget* parent = nullptr);
    Prominence prominence() const { return prominence_; }

private:
    Prominence prominence_;
};

} // namespace ostrel
