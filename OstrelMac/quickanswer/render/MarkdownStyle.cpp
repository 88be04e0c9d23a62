#include "quickanswer/render/MarkdownStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace ostrel::MarkdownStyle {

QColor color(unsigned rgb, double opacity) {
    QColor c = QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    c.setAlphaF(float(opacity));
    return c;
}

QFont font(double points, QFont::Weight weight, bool monospaced) {
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // A point size replaces a pixel size the base font may carry (setPixelSize(0) only warns).
    f.setPointSizeF(points);
    f.setWeight(weight);
    if (monospaced) f.setStyleHint(QFont::Monospace);
    return f;
}

QFont headingFont(int level) {
    const double size = level == 1 ? 18 : level == 2 ? 16 : 15;
    return font(size, QFont::DemiBold);
}

} // namespace ostrel::MarkdownStyle
