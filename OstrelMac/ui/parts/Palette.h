#pragma once
// The fixed colours the application's own windows draw with (main window, settings, onboarding,
// result widgets, prompt panel). Opaque sRGB, no dark variant: a view that needs a tint applies
// an opacity where it uses one (Palette::accentBlue(0.08)).

#include <QColor>

namespace ostrel {

class Palette {
public:
#define OSTREL_PALETTE_COLOUR(name, hex)                                                                               \
    static QColor name(double opacity = 1.0) { return make(hex, opacity); }
    OSTREL_PALETTE_COLOUR(accentBlue, 0x2D5BFF)
    OSTREL_PALETTE_COLOUR(accentGreen, 0x10B981)
    OSTREL_PALETTE_COLOUR(accentAmber, 0xF59E0B)
    OSTREL_PALETTE_COLOUR(accentRed, 0xEF4444)
    OSTREL_PALETTE_COLOUR(pageBackground, 0xF9FAFB)
    OSTREL_PALETTE_COLOUR(blue50, 0xEFF6FF)
    OSTREL_PALETTE_COLOUR(blue100, 0xDBEAFE)
    OSTREL_PALETTE_COLOUR(blue200, 0xBFDBFE)
    OSTREL_PALETTE_COLOUR(blue700, 0x1D4ED8)
    OSTREL_PALETTE_COLOUR(amber50, 0xFFFBEB)
    OSTREL_PALETTE_COLOUR(amber100, 0xFEF3C7)
    OSTREL_PALETTE_COLOUR(amber200, 0xFDE68A)
    OSTREL_PALETTE_COLOUR(amber700, 0xB45309)
    OSTREL_PALETTE_COLOUR(violet50, 0xF5F3FF)
    OSTREL_PALETTE_COLOUR(violet200, 0xDDD6FE)
    OSTREL_PALETTE_COLOUR(violet700, 0x6D28D9)
    OSTREL_PALETTE_COLOUR(slate50, 0xF8FAFC)
    OSTREL_PALETTE_COLOUR(slate100, 0xF1F5F9)
    OSTREL_PALETTE_COLOUR(slate200, 0xE2E8F0)
    OSTREL_PALETTE_COLOUR(slate300, 0xCBD5E1)
    OSTREL_PALETTE_COLOUR(slate400, 0x94A3B8)
    OSTREL_PALETTE_COLOUR(slate500, 0x64748B)
    OSTREL_PALETTE_COLOUR(slate600, 0x475569)
    OSTREL_PALETTE_COLOUR(slate700, 0x334155)
    OSTREL_PALETTE_COLOUR(slate800, 0x1E293B)
    OSTREL_PALETTE_COLOUR(slate900, 0x0F172A)
#undef OSTREL_PALETTE_COLOUR

private:
    static QColor make(unsigned hex, double opacity) {
        QColor c(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
        c.setAlphaF(float(opacity));
        return c;
    }
};

} // namespace ostrel
