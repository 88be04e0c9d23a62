#pragma once
// The widgets' shared look: their sRGB colours, the system font at a size given in points, and
// the capsule and rounded-card shapes every pill and card is drawn with.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QLabel;
class QPainter;

namespace ostrel {

namespace WidgetColor {
QColor rgb(unsigned hex, double opacity = 1.0);

inline constexpr unsigned accent = 0x2D5BFF;
inline constexpr unsigned text = 0x334155;
inline constexpr unsigned hint = 0x94A3B8;
inline constexpr unsigned track = 0xE2E8F0;
inline constexpr unsigned chip = 0xF1F5F9;
inline constexpr unsigned muted = 0x64748B;
inline constexpr unsigned success = 0x10B981;
inline constexpr unsigned deliveryGreen = 0x118243;
inline constexpr unsigned deliveryAmber = 0xB46E00;
inline constexpr unsigned amber = 0xF59E0B;
inline constexpr unsigned violet = 0x8B5CF6;
inline constexpr unsigned alert = 0xEF4444;
// The platform palette's standard colours.
inline constexpr unsigned systemRed = 0xFF3B30;
inline constexpr unsigned systemOrange = 0xFF9500;
inline constexpr unsigned systemBlue = 0x007AFF;
inline constexpr unsigned systemGray = 0x8E8E93;
// The frosted pill background, drawn as a near-opaque light fill.
QColor regularMaterial();
} // namespace WidgetColor

// The system font; `points` are the widgets' logical pixels.
QFont widgetFont(double points, QFont::Weight weight, bool monospaced = false);
// `label` showing plain text (never markup) in widgetFont(points, weight) and `colour`.
QLabel* plainLabel(QLabel* label, double points, QFont::Weight weight, const QColor& colour);

// A capsule filling `rect` (the radius is half the shorter side).
QPainterPath capsulePath(const QRectF& rect);
QPainterPath roundedPath(const QRectF& rect, double radius);

// Fills the shape and strokes it `borderWidth` inside its edge (no border when the colour is
// invalid or the width 0).
void paintShape(QPainter& painter, const QPainterPath& shape, const QColor& fill, const QColor& border = {},
                double borderWidth = 0);

// A result window's card filling `rect`: opaque white, rounded, with a thin light border inside
// its edge, so the text never shows what is behind the window.
void paintResultCard(QPainter& painter, const QRectF& rect, double radius);

// A soft shadow under `shape`, kept within the painter's device.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset);

// Scales the painter about the centre of `rect`.
void scaleAbout(QPainter& painter, const QRectF& rect, double scale);

} // namespace ostrel
