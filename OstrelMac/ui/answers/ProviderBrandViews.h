#pragma once
// A provider's mark (its installed application's icon, the built-in service's sparkles on a
// tinted square, or the agent's own artwork) and the row above an agent's answer naming the
// provider and the model that produced it.

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QWidget>

class QPainter;

namespace ostrel {

class Loc;
class LineText;

class ProviderBrandMark : public QWidget {
    Q_OBJECT
public:
    enum class Content { appIcon, sparkles, asset };

    ProviderBrandMark(QuickAnswerProviderID provider, double size, double cornerRadius, QWidget* parent = nullptr);

    void setProvider(QuickAnswerProviderID provider);
    QuickAnswerProviderID provider() const { return provider_; }

    // What the mark of `provider` draws, the first that fits.
    static Content content(QuickAnswerProviderID provider);
    // The agent's artwork under Resources/marks/; empty for the built-in service.
    static QString assetName(QuickAnswerProviderID provider);
    static double sparklesPoints(double size) { return size * 0.5; }
    // Draws the mark in `box`, clipped to its rounded corners.
    static void paint(QPainter& painter, const QRectF& box, QuickAnswerProviderID provider, double cornerRadius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshAccessibleName();

    QuickAnswerProviderID provider_;
    double cornerRadius_;
};

class ProviderAnswerIdentityRow : public QWidget {
    Q_OBJECT
public:
    ProviderAnswerIdentityRow(Loc& loc, QuickAnswerAnswerAttribution attribution, QWidget* parent = nullptr);

    void setAttribution(QuickAnswerAnswerAttribution attribution);
    QString providerText() const;
    QString answeredByText() const;

private:
    void refresh();

    Loc& loc_;
    QuickAnswerAnswerAttribution attribution_;
    LineText* provider_ = nullptr;
    LineText* answeredBy_ = nullptr;
};

} // namespace ostrel
