#pragma once
// A symbol in one colour, `points` high, centred in a box of its own size (the onboarding pages'
// icons, the disclosure bullets' marks). It keeps no state.

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

namespace ostrel {

class OnboardingSymbol : public QWidget {
    Q_OBJECT
public:
    // An empty `box` is a square a little larger than the symbol.
    OnboardingSymbol(QString name, double points, QColor color, QSize box = {}, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double points_;
    QColor color_;
};

} // namespace ostrel
