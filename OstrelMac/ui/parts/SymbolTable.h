#pragma once
// The symbol names the widgets draw ("checkmark.circle.fill") and the project's own SVG icon for
// each, under Resources/symbols/. Icons are drawn in one colour at a size in points.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace ostrel {

class SymbolTable {
public:
    // The icon's file name below Resources/symbols/; nothing for a name the table lacks.
    static std::optional<QString> fileName(const QString& symbolName);
    // Every symbol name the table knows.
    static QStringList names();

    // The symbol tinted `color`, `points` high, centred in `box`; nothing for an unknown name or
    // a missing file. Rendered images are cached per name, size, scale and colour.
    static void paint(QPainter& painter, const QString& symbolName, double points, const QRectF& box,
                      const QColor& color);
    // The tinted image at `pixels` square; null for an unknown name or a missing file.
    static QImage image(const QString& symbolName, int pixels, const QColor& color);
};

} // namespace ostrel
