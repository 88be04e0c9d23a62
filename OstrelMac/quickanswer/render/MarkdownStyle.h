#pragma once
// The answer renderer's colours (the application's grey-blue scale) and fonts.

#include <QColor>
#include <QFont>

namespace ostrel::MarkdownStyle {

inline constexpr unsigned heading = 0x1E293B;
inline constexpr unsigned code = 0x334155;
inline constexpr unsigned body = 0x475569;
inline constexpr unsigned marker = 0x94A3B8;
inline constexpr unsigned border = 0xE2E8F0;
inline constexpr unsigned chip = 0xF1F5F9;
inline constexpr unsigned formulaBackground = 0xF8FAFC;

QColor color(unsigned rgb, double opacity = 1.0);
// The system font at `points` (logical pixels), or its monospaced face.
QFont font(double points, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QFont headingFont(int level);

} // namespace ostrel::MarkdownStyle
