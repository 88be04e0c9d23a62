#pragma once
// The island's colours: always black with light text, whatever the desktop theme, with three
// colours that follow the mode of the turn.

#include "ui/island/NotchIslandState.h"

#include <QColor>

namespace ostrel {

struct NotchIslandPalette {
    static QColor background() { return QColor(0, 0, 0); }
    static QColor hairline() { return QColor(48, 48, 45); }
    static QColor surface() { return QColor(22, 22, 22); }
    static QColor control() { return QColor(32, 32, 32); }
    static QColor controlHover() { return QColor(43, 43, 43); }
    static QColor primaryText() { return QColor(238, 238, 233); }
    static QColor secondaryText() { return QColor(197, 197, 189); }
    static QColor tertiaryText() { return QColor(161, 161, 154); }
    static QColor track() { return QColor(40, 40, 37); }
    static QColor success() { return QColor(141, 210, 173); }
    static QColor danger() { return QColor(255, 146, 146); }
};

// Level bars and the rail's fill.
inline QColor tint(NotchIslandAccent accent) {
    return accent == NotchIslandAccent::dictaline ? QColor(111, 135, 255) : QColor(245, 158, 11);
}
// Icons, counts and information text.
inline QColor softTint(NotchIslandAccent accent) {
    return accent == NotchIslandAccent::dictaline ? QColor(162, 178, 255) : QColor(245, 206, 115);
}
// The dark fill behind accent-coloured controls.
inline QColor fill(NotchIslandAccent accent) {
    return accent == NotchIslandAccent::dictaline ? QColor(25, 32, 60) : QColor(48, 37, 14);
}

} // namespace ostrel
