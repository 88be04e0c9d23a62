#pragma once
// The small pieces the getting-started surfaces share beside the guide's cards and tiles: the
// pill buttons of the permission card and a one-colour symbol. They keep no state.

#include "ui/PillButton.h"
#include "ui/onboarding/GuideCards.h"
#include "ui/onboarding/GuideTiles.h"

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

// A symbol drawn in one colour at a size in points.
class GuideSymbol : public QWidget {
    Q_OBJECT
public:
    GuideSymbol(QString name, double points, QColor color, QWidget* parent = nullptr);
    QString name() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    double points_;
    QColor color_;
};

} // namespace ostrel
