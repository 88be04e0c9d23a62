#pragma once
// Small painted pieces the widgets are built from: one line of text, a symbol in a frame, an
// application icon (or its placeholder), and a chip (a leading graphic and a text on a capsule
// that can swell about its centre).

#include "ui/parts/ClockAnimation.h"

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QWidget>
#include <functional>

namespace ostrel {

// One line of text. At its natural width unless it elides, then cut at the tail with "…" when
// narrower; with `expands` it takes the width the row leaves.
class LineText : public QWidget {
    Q_OBJECT
public:
    LineText(const QFont& font, const QColor& color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setElides(bool elides, bool expands = false);
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    bool elides_ = false;
};

// A symbol at a size in points, centred in a fixed frame.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbolName, double points, const QColor& color, QSize frame, QWidget* parent = nullptr);
    void setSymbol(const QString& symbolName, double points, const QColor& color);
    QString symbolName() const { return name_; }
    QColor color() const { return color_; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    double points_;
    QColor color_;
    double opacity_ = 1;
};

// A filled circle of `diameter`, `top` below the widget's top edge.
class DotView : public QWidget {
    Q_OBJECT
public:
    DotView(const QColor& color, double diameter, double top = 0, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    double diameter_;
    double top_;
};

// A 14 x 14 application icon in a 3 pt rounded frame, or the accent-tinted placeholder with
// "app.dashed" when there is none.
void paintAppIcon(QPainter& painter, const QRectF& frame, const QIcon& icon);

// A capsule chip: an optional leading graphic, then an optional text that elides at the tail.
class ChipView : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor border; // invalid: none
        double borderWidth = 0;
        double scale = 1; // about the centre
    };
    using Painter = std::function<void(QPainter&, const QRectF&)>;

    ChipView(double spacing, double horizontalInset, double verticalInset, QWidget* parent = nullptr);

    void setLeading(QSizeF size, Painter paint);
    void setText(const QString& text, const QFont& font, const QColor& color);
    QString text() const { return text_; }
    QString shownText() const;
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    // Height fixed to the content; the width follows the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF textRect() const;

    double spacing_;
    double hInset_;
    double vInset_;
    QSizeF leadingSize_;
    Painter leading_;
    QString text_;
    QFont font_;
    QColor color_;
    Look look_;
};

} // namespace ostrel

namespace ostrel {

// The capsule every widget pill is drawn on; its children sit in a horizontal row.
class PillView : public QWidget {
    Q_OBJECT
public:
    PillView(const QColor& fill, QMargins insets, int spacing, QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }
    void setFill(const QColor& fill);
    // A soft glow of `color` drawn on the pill around a child while it is shown.
    void setGlow(QWidget* child, const QColor& color, double radius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
    QHBoxLayout* row_;
    QWidget* glowChild_ = nullptr;
    QColor glowColor_;
    double glowRadius_ = 0;
};

} // namespace ostrel

namespace ostrel {

// A chip whose look follows an emphasis from 0 (at rest) to 1 (highlighted), animated on the clock.
class HighlightChip : public ChipView {
    Q_OBJECT
public:
    using LookFor = std::function<Look(double emphasis)>;

    HighlightChip(double spacing, double horizontalInset, double verticalInset, QWidget* parent = nullptr);
    void setLookFor(LookFor lookFor);
    // Moves to or from the highlighted look along `curve` (none: at once).
    void setHighlighted(bool highlighted, const AnimationCurve& curve);
    bool isHighlighted() const { return highlighted_; }

private:
    void restyle();

    LookFor lookFor_;
    bool highlighted_ = false;
    ClockAnimation emphasis_;
};

} // namespace ostrel

namespace ostrel {

// Shows or hides a piece with a fade along `curve`: it appears at once and fades in, and stays
// until it has faded out. The first call sets the state at once; calls with an unchanged wish
// change nothing.
void fadeVisible(QWidget* widget, bool visible, const AnimationCurve& curve);

} // namespace ostrel
